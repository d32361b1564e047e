#pragma once
// Wakes a thread that waits for another thread's news, without a lock on
// either side: the waiter remembers the count it saw, the ringer bumps it.
// Ringing costs a system call only while someone waits, so an audio
// callback may ring it on every block.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace tonalith {

class TDoorbell {
 public:
  // The count to hand to Wait: a ring after this call ends the wait.
  uint32_t Seen() const { return count_.load(std::memory_order_acquire); }
  void Ring();
  // Waits until the bell rings after `seen` was read, or `timeout` passes;
  // true when it rang.
  bool Wait(uint32_t seen, std::chrono::nanoseconds timeout);
  // Waits without a time limit.
  void Wait(uint32_t seen);

 private:
  std::atomic<uint32_t> count_{0};
  std::atomic<uint32_t> waiters_{0};
};

} // namespace tonalith
