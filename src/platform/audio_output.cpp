#include "platform/audio_output.h"

#include <RtAudio.h>
#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace tonalith {
namespace {

using Clock = std::chrono::steady_clock;

// ALSA prints every failed probe (a machine without a card has many) to
// stderr; what matters reaches the user as our own message.
void QuietAlsaError(const char*, int, const char*, int, const char*, ...) {}

void QuietAlsa() {
  static const bool once = [] {
    snd_lib_error_set_handler(&QuietAlsaError);
    return true;
  }();
  (void)once;
}

// Bounds the ring to what a run can sensibly queue.
int RingSize(int ringBlocks) { return std::clamp(ringBlocks, 2, 64); }

class TNullAudioOutput final : public TAudioOutput {
 public:
  bool Open(uint32_t sampleRate, uint32_t blockFrames, int ringBlocks) override {
    if (sampleRate == 0 || blockFrames == 0) {
      error_ = "bad output format";
      return false;
    }
    block_ = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(blockFrames) / sampleRate));
    ring_ = RingSize(ringBlocks);
    start_ = Clock::now();
    written_ = 0;
    return true;
  }
  bool Write(const int16_t*) override {
    // The block may be queued once the block `ring_` places earlier has played.
    const auto due = start_ + block_ * (written_ - ring_ + 1);
    if (written_ >= ring_) std::this_thread::sleep_until(due);
    ++written_;
    return true;
  }
  void Reset() override {
    start_ = Clock::now();
    written_ = 0;
  }
  void Drain(int timeoutMs) override {
    const auto end = std::min(start_ + block_ * written_, Clock::now() + std::chrono::milliseconds(timeoutMs));
    std::this_thread::sleep_until(end);
  }
  void Close() override {}

 private:
  Clock::duration block_{};
  Clock::time_point start_{};
  int64_t written_ = 0;
  int64_t ring_ = 2;
};

// The ring between the engine (one writer) and the device callback (one
// reader): whole blocks move by two counters, with no lock on either side.
class TRtAudioOutput final : public TAudioOutput {
 public:
  TRtAudioOutput(RtAudio::Api api, unsigned device) : api_(api), device_(device) {}
  ~TRtAudioOutput() override { Close(); }

  bool Open(uint32_t sampleRate, uint32_t blockFrames, int ringBlocks) override {
    Close();
    blockFrames_ = blockFrames;
    ring_ = static_cast<uint32_t>(RingSize(ringBlocks));
    frames_.assign(size_t{ring_} * blockFrames * 2, 0);
    written_ = read_ = 0;
    offset_ = 0;
    failed_ = false;
    try {
      audio_ = std::make_unique<RtAudio>(api_);
      RtAudio::StreamParameters out;
      out.deviceId = device_;
      out.nChannels = 2;
      RtAudio::StreamOptions options;
      options.streamName = "Tonalith";
      unsigned frames = std::min<uint32_t>(blockFrames, 1024);
      audio_->openStream(&out, nullptr, RTAUDIO_SINT16, sampleRate, &frames, &TRtAudioOutput::Callback, this,
                         &options, &TRtAudioOutput::ErrorCallback);
      audio_->startStream();
    } catch (const RtAudioError& e) {
      error_ = "Could not open wave out device (" + e.getMessage() + ")";
      audio_.reset();
      return false;
    }
    return true;
  }

  bool Write(const int16_t* frames) override {
    if (!audio_) return false;
    const uint32_t w = written_.load(std::memory_order_relaxed);
    for (;;) {
      if (failed_.load(std::memory_order_acquire)) {
        error_ = "the sound card stopped playing";
        return false;
      }
      const uint32_t r = read_.load(std::memory_order_acquire);
      if (w - r < ring_) break;
      read_.wait(r, std::memory_order_acquire);
    }
    std::memcpy(&frames_[size_t{w % ring_} * blockFrames_ * 2], frames, size_t{blockFrames_} * 4);
    written_.store(w + 1, std::memory_order_release);
    return true;
  }

  void Reset() override {
    // The callback skips to the newest block; what is queued is dropped.
    resetTo_.store(written_.load(std::memory_order_relaxed), std::memory_order_release);
  }

  void Drain(int timeoutMs) override {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (audio_ && !failed_ && read_.load(std::memory_order_acquire) != written_.load(std::memory_order_relaxed) &&
           Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  void Close() override {
    if (!audio_) return;
    try {
      if (audio_->isStreamRunning()) audio_->stopStream();
      if (audio_->isStreamOpen()) audio_->closeStream();
    } catch (const RtAudioError&) {
    }
    audio_.reset();
    failed_ = true;
    read_.notify_all();
  }

 private:
  static int Callback(void* output, void*, unsigned int nFrames, double, RtAudioStreamStatus, void* user) {
    auto* self = static_cast<TRtAudioOutput*>(user);
    auto* out = static_cast<int16_t*>(output);
    const uint32_t reset = self->resetTo_.exchange(UINT32_MAX, std::memory_order_acq_rel);
    if (reset != UINT32_MAX) {
      self->read_.store(reset, std::memory_order_release);
      self->offset_ = 0;
      self->read_.notify_one();
    }
    unsigned done = 0;
    while (done < nFrames) {
      const uint32_t r = self->read_.load(std::memory_order_relaxed);
      if (r == self->written_.load(std::memory_order_acquire)) break;  // nothing queued: silence
      const unsigned n = std::min(nFrames - done, self->blockFrames_ - self->offset_);
      std::memcpy(out + size_t{done} * 2, &self->frames_[(size_t{r % self->ring_} * self->blockFrames_ + self->offset_) * 2],
                  size_t{n} * 4);
      done += n;
      self->offset_ += n;
      if (self->offset_ == self->blockFrames_) {
        self->offset_ = 0;
        self->read_.store(r + 1, std::memory_order_release);
        self->read_.notify_one();
      }
    }
    if (done < nFrames) std::memset(out + size_t{done} * 2, 0, size_t{nFrames - done} * 4);
    return 0;
  }

  static void ErrorCallback(RtAudioError::Type type, const std::string&) {
    (void)type;  // warnings and errors alike surface as a failed write
  }

  RtAudio::Api api_;
  unsigned device_;
  std::unique_ptr<RtAudio> audio_;
  std::vector<int16_t> frames_;
  uint32_t blockFrames_ = 0;
  uint32_t ring_ = 2;
  std::atomic<uint32_t> written_{0}, read_{0};
  std::atomic<uint32_t> resetTo_{UINT32_MAX};
  unsigned offset_ = 0;  // frames of the current block already played (callback only)
  std::atomic<bool> failed_{false};
};

std::string ApiName(RtAudio::Api api) { return RtAudio::getApiName(api); }

template <typename F>
void ForEachOutput(F&& f) {
  QuietAlsa();
  std::vector<RtAudio::Api> apis;
  RtAudio::getCompiledApi(apis);
  for (RtAudio::Api api : apis) {
    if (api == RtAudio::RTAUDIO_DUMMY) continue;
    try {
      RtAudio audio(api);
      audio.showWarnings(false);
      const unsigned count = audio.getDeviceCount();
      for (unsigned i = 0; i < count; ++i) {
        RtAudio::DeviceInfo info = audio.getDeviceInfo(i);
        if (!info.probed || info.outputChannels < 2) continue;
        f(api, i, ApiName(api) + ":" + info.name, info.isDefaultOutput);
      }
    } catch (const RtAudioError&) {
    }
  }
}

} // namespace

std::unique_ptr<TAudioOutput> CreateNullAudioOutput() { return std::make_unique<TNullAudioOutput>(); }

std::vector<TAudioDeviceInfo> ListAudioOutputs() {
  std::vector<TAudioDeviceInfo> list;
  ForEachOutput([&](RtAudio::Api, unsigned, const std::string& name, bool isDefault) {
    list.push_back({name, isDefault});
  });
  return list;
}

std::unique_ptr<TAudioOutput> CreateAudioOutput(const std::string& name, std::string* error) {
  if (name == "null") return CreateNullAudioOutput();
  std::unique_ptr<TAudioOutput> found;
  const bool wantDefault = name.empty() || name == "default";
  ForEachOutput([&](RtAudio::Api api, unsigned index, const std::string& devName, bool isDefault) {
    if (found) return;
    if (wantDefault ? isDefault : devName == name) found = std::make_unique<TRtAudioOutput>(api, index);
  });
  if (!found && error)
    *error = wantDefault ? "No sound card found: no audio output device is available"
                         : "No audio output device named \"" + name + "\" (see tonalith-cli devices)";
  return found;
}

} // namespace tonalith
