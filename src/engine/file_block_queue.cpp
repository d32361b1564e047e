/*
 * This is a ring of fixed slots between one pushing thread and a writer thread. The free-running
 * counters pushed_ and popped_ give the fill level by subtraction, even after they wrap. After a
 * failed write the writer still pops slots without writing them, so a Push waiting on a full ring
 * wakes and returns false. Finish makes the writer exit only once the ring is empty.
 */
#include "engine/file_block_queue.h"

#include <algorithm>
#include <cstring>

namespace tonalith {

TFileBlockQueue::TFileBlockQueue(size_t slots, size_t slotBytes, TWrite write)
    : slots_(std::max<size_t>(slots, 2)), write_(std::move(write)) {
  for (auto& s : slots_) s.data.resize(slotBytes);
  thread_ = std::thread([this] { Run(); });
}

TFileBlockQueue::~TFileBlockQueue() { Finish(); }

bool TFileBlockQueue::Push(int channel, const uint8_t* data, uint32_t bytes) {
  const uint32_t p = pushed_.load(std::memory_order_relaxed);
  for (;;) {
    if (failed_.load(std::memory_order_acquire)) return false;
    const uint32_t q = popped_.load(std::memory_order_acquire);
    // The unsigned difference stays correct across wraparound.
    if (p - q < slots_.size()) break;
    popped_.wait(q, std::memory_order_acquire);
  }
  TSlot& s = slots_[p % slots_.size()];
  s.channel = channel;
  s.bytes = std::min<uint32_t>(bytes, static_cast<uint32_t>(s.data.size()));
  std::memcpy(s.data.data(), data, s.bytes);
  pushed_.store(p + 1, std::memory_order_release);
  signal_.fetch_add(1, std::memory_order_release);
  signal_.notify_one();
  return true;
}

void TFileBlockQueue::Run() {
  for (;;) {
    // signal_ is read before the counters, so a push made after the check changes it and the wait
    // returns at once.
    const uint32_t sig = signal_.load(std::memory_order_acquire);
    const uint32_t q = popped_.load(std::memory_order_relaxed);
    const uint32_t p = pushed_.load(std::memory_order_acquire);
    if (p == q) {
      if (finishing_.load(std::memory_order_acquire)) return;
      signal_.wait(sig, std::memory_order_acquire);
      continue;
    }
    TSlot& s = slots_[q % slots_.size()];
    if (!failed_.load(std::memory_order_relaxed)) {
      std::string error;
      if (!write_(s.channel, s.data.data(), s.bytes, error)) {
        error_ = error.empty() ? "cannot write the output file" : error;
        failed_.store(true, std::memory_order_release);
      }
    }
    popped_.store(q + 1, std::memory_order_release);
    popped_.notify_one();
  }
}

bool TFileBlockQueue::Finish() {
  if (thread_.joinable()) {
    finishing_.store(true, std::memory_order_release);
    signal_.fetch_add(1, std::memory_order_release);
    signal_.notify_one();
    thread_.join();
  }
  return !failed_.load(std::memory_order_acquire);
}

} // namespace tonalith
