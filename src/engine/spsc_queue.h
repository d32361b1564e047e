#pragma once
// A bounded queue between exactly one producing and one consuming thread,
// without locks: each side owns one counter and only reads the other's.
// Records are copied in and out; nothing is allocated once it has its room.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

namespace tonalith {

template <typename T>
class TSpscQueue {
  static_assert(std::is_trivially_copyable_v<T>, "records cross threads by copy");
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

 public:
  // Room for at least `capacity` records (rounded up to a power of two).
  explicit TSpscQueue(size_t capacity) { Allocate(capacity); }
  // No room yet: every Push fails and every Pop finds it empty until
  // Allocate, for a queue that most runs never use.
  TSpscQueue() = default;
  // Makes the room; only while no thread pushes or pops.
  void Allocate(size_t capacity) {
    size_t n = 2;
    while (n < capacity) n *= 2;
    // Left unwritten: a slot is always filled before it is read, and a large
    // queue that is mostly unused then costs no memory it never touches.
    slots_ = std::make_unique_for_overwrite<std::byte[]>(n * sizeof(T));
    size_ = n;
    mask_ = n - 1;
  }
  TSpscQueue(const TSpscQueue&) = delete;
  TSpscQueue& operator=(const TSpscQueue&) = delete;

  // Producer side: false when the queue is full (the record is not queued).
  bool Push(const T& item) {
    const size_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_.load(std::memory_order_acquire) >= size_) return false;
    std::memcpy(&slots_[(head & mask_) * sizeof(T)], &item, sizeof(T));
    head_.store(head + 1, std::memory_order_release);
    return true;
  }
  // Consumer side: false when the queue is empty.
  bool Pop(T& item) {
    const size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail == head_.load(std::memory_order_acquire)) return false;
    std::memcpy(&item, &slots_[(tail & mask_) * sizeof(T)], sizeof(T));
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }
  // Either side: a snapshot.
  bool Empty() const { return tail_.load(std::memory_order_acquire) == head_.load(std::memory_order_acquire); }
  size_t Capacity() const { return size_; }

 private:
  std::unique_ptr<std::byte[]> slots_;
  size_t size_ = 0;
  size_t mask_ = 0;
  // The counters live on their own cache lines, so the two threads do not
  // contend for one line on every record.
  alignas(64) std::atomic<size_t> head_{0};
  alignas(64) std::atomic<size_t> tail_{0};
};

} // namespace tonalith
