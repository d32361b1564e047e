#pragma once
// How the engine reaches the user interface: typed notifications posted from
// the engine's thread (the user interface's window messages), and calls that
// must run on the user interface's thread, queued for it to drain.
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace tonalith {

class TEngineNotify {
 public:
  virtual ~TEngineNotify() = default;
  virtual void RunEnded(bool /*couldNotStart*/) {}
  virtual void Progress(uint32_t /*milliseconds*/, uint32_t /*tick*/) {}
  virtual void TempoChanged(int32_t /*microsecondsPerQuarter*/) {}
  virtual void ProgramShown(int /*track*/, int /*programEntry*/) {}
  virtual void KeysChanged() {}
  virtual void ControllerSeen(int /*track*/, int /*controller*/, int /*value*/) {}
  virtual void AudioInputBlock() {}
  // A lyric or text of the lyrics track, for the lyrics view.
  virtual void LyricText(const std::string& /*text*/, bool /*newLine*/) {}
  // Peak levels of the last block (0..32767 and above when clipping).
  virtual void Levels(int /*left*/, int /*right*/) {}
  // The loop repeats still to come.
  virtual void LoopCountShown(int /*count*/) {}
  // The main window's status text ("Playing... to speakers - Output rate = 44100 Hz").
  virtual void StatusText(const std::string& /*text*/) {}
};

// Calls for the user interface's thread. Never used inside the block loop.
class TUiCallQueue {
 public:
  void Post(std::function<void()> call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  // Runs what is queued; the user interface calls this from its own loop.
  int Drain() {
    std::deque<std::function<void()>> calls;
    {
      std::lock_guard lock(mutex_);
      calls.swap(calls_);
    }
    for (auto& c : calls) c();
    return static_cast<int>(calls.size());
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> calls_;
};

} // namespace tonalith
