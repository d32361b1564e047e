#pragma once
// Hands file blocks from the engine to a writer thread, so encoding and disk
// writes never hold up the sound card. The queue is bounded: when the writer
// falls that far behind, the engine waits for it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tonalith {

class TFileBlockQueue {
 public:
  // `write` runs on the writer thread for each block; false (with a message)
  // ends the writing.
  using TWrite = std::function<bool(int channel, const uint8_t* data, uint32_t bytes, std::string& error)>;
  TFileBlockQueue(size_t slots, size_t slotBytes, TWrite write);
  ~TFileBlockQueue();
  TFileBlockQueue(const TFileBlockQueue&) = delete;
  TFileBlockQueue& operator=(const TFileBlockQueue&) = delete;

  // Copies a block into the queue, waiting while it is full. False once the
  // writer has failed.
  bool Push(int channel, const uint8_t* data, uint32_t bytes);
  // Waits until every queued block is written and stops the thread. False
  // when some write failed.
  bool Finish();
  // Why writing failed (valid once Push or Finish returned false).
  const std::string& Error() const { return error_; }

 private:
  struct TSlot {
    int channel = 0;
    uint32_t bytes = 0;
    std::vector<uint8_t> data;
  };
  void Run();

  std::vector<TSlot> slots_;
  TWrite write_;
  std::atomic<uint32_t> pushed_{0}, popped_{0};
  std::atomic<uint32_t> signal_{0};  // bumped on every push and at the finish: the writer's wake-up
  std::atomic<bool> finishing_{false}, failed_{false};
  std::string error_;
  std::thread thread_;
};

} // namespace tonalith
