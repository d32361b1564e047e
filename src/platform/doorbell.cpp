/*
 * Builds the doorbell on a Linux futex whose word is the count atomic itself. Ring bumps the count
 * and makes the wake system call only while waiters_ is nonzero. Wait registers in waiters_ before
 * it compares the count, and FUTEX_WAIT sleeps only while the word still equals `seen`, so a ring
 * that lands between the compare and the sleep makes the call return at once instead of being
 * lost.
 */
#include "platform/doorbell.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

namespace tonalith {
namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the futex word is the atomic itself");

uint32_t* Word(std::atomic<uint32_t>& a) { return reinterpret_cast<uint32_t*>(&a); }

void FutexWait(std::atomic<uint32_t>& word, uint32_t seen, const timespec* timeout) {
  syscall(SYS_futex, Word(word), FUTEX_WAIT_PRIVATE, seen, timeout, nullptr, 0);
}

} // namespace

void TDoorbell::Ring() {
  count_.fetch_add(1, std::memory_order_acq_rel);
  if (waiters_.load(std::memory_order_seq_cst) != 0)
    syscall(SYS_futex, Word(count_), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

bool TDoorbell::Wait(uint32_t seen, std::chrono::nanoseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + timeout;
  waiters_.fetch_add(1, std::memory_order_seq_cst);
  bool rang = false;
  for (;;) {
    if (count_.load(std::memory_order_acquire) != seen) {
      rang = true;
      break;
    }
    // Recomputed on each round, so early wakeups and interrupted calls do not stretch the total
    // wait past `end`.
    const auto left = end - Clock::now();
    if (left <= Clock::duration::zero()) break;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    // Splits the remaining nanoseconds into seconds and nanoseconds: 1,500,000,000 ns left gives
    // {1, 500000000}.
    const timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    FutexWait(count_, seen, &ts);
  }
  waiters_.fetch_sub(1, std::memory_order_seq_cst);
  return rang;
}

void TDoorbell::Wait(uint32_t seen) {
  waiters_.fetch_add(1, std::memory_order_seq_cst);
  while (count_.load(std::memory_order_acquire) == seen) FutexWait(count_, seen, nullptr);
  waiters_.fetch_sub(1, std::memory_order_seq_cst);
}

} // namespace tonalith
