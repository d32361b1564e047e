#pragma once
// A bounded queue between exactly one producing and one consuming thread,
// without locks: each side owns one counter and only reads the other's.
// Records are copied in and out; nothing is allocated after construction.
#include <atomic>
#include <cstdint>
#include <new>
#include <type_traits>
#include <vector>

namespace tonalith {

template <typename T>
class TSpscQueue {
  static_assert(std::is_trivially_copyable_v<T>, "records cross threads by copy");

 public:
  // Room for at least `capacity` records (rounded up to a power of two).
  explicit TSpscQueue(size_t capacity) {
    size_t n = 2;
    while (n < capacity) n *= 2;
    slots_.resize(n);
    mask_ = n - 1;
  }
  TSpscQueue(const TSpscQueue&) = delete;
  TSpscQueue& operator=(const TSpscQueue&) = delete;

  // Producer side: false when the queue is full (the record is not queued).
  bool Push(const T& item) {
    const size_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_.load(std::memory_order_acquire) > mask_) return false;
    slots_[head & mask_] = item;
    head_.store(head + 1, std::memory_order_release);
    return true;
  }
  // Consumer side: false when the queue is empty.
  bool Pop(T& item) {
    const size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail == head_.load(std::memory_order_acquire)) return false;
    item = slots_[tail & mask_];
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }
  // Either side: a snapshot.
  bool Empty() const { return tail_.load(std::memory_order_acquire) == head_.load(std::memory_order_acquire); }
  size_t Capacity() const { return mask_ + 1; }

 private:
  std::vector<T> slots_;
  size_t mask_ = 1;
  // The counters live on their own cache lines, so the two threads do not
  // contend for one line on every record.
  alignas(64) std::atomic<size_t> head_{0};
  alignas(64) std::atomic<size_t> tail_{0};
};

} // namespace tonalith
