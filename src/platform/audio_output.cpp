#include "platform/audio_output.h"

#include <RtAudio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <thread>

#include "platform/doorbell.h"
#include "platform/jack_stream.h"
#include "platform/library_noise.h"

namespace tonalith {
namespace {

using Clock = std::chrono::steady_clock;

int64_t Ticks(Clock::time_point t) { return t.time_since_epoch().count(); }
Clock::time_point FromTicks(int64_t n) { return Clock::time_point(Clock::duration(n)); }

// A device that takes nothing for this long while it should be playing has
// gone (a stopped audio server, an unplugged card).
constexpr auto kStalled = std::chrono::milliseconds(500);

// Bounds the ring to what a run can sensibly queue.
int RingSize(int ringBlocks) { return std::clamp(ringBlocks, 2, 64); }

// The ring between the engine (one writer) and the device's callback (one
// reader): whole blocks move by two counters, with no lock on either side.
// The callback rings the doorbell after each block it takes, which is what a
// waiting writer sleeps on. The callback reaches it through a plain pointer.
class TBlockRing {
 public:
  TBlockRing(uint32_t blockFrames, int ringBlocks)
      : frames_(size_t(RingSize(ringBlocks)) * blockFrames * 2, 0),
        blockFrames_(blockFrames),
        ring_(static_cast<uint32_t>(RingSize(ringBlocks))) {
    positionAt_ = lastPull_ = Ticks(Clock::now());
  }

  TWriteResult Write(const int16_t* frames, std::string& error) {
    feeding_.store(true, std::memory_order_relaxed);
    const uint32_t w = written_.load(std::memory_order_relaxed);
    for (;;) {
      const uint32_t seen = bell_.Seen();
      if (interrupt_.exchange(false, std::memory_order_acq_rel)) return TWriteResult::Interrupted;
      if (failed_.load(std::memory_order_acquire)) {
        if (error.empty()) error = "the sound card stopped playing";
        return TWriteResult::Failed;
      }
      const uint32_t r = read_.load(std::memory_order_acquire);
      if (w - r < ring_) break;
      if (paused_.load(std::memory_order_acquire)) {
        bell_.Wait(seen);
        continue;
      }
      bell_.Wait(seen, std::chrono::milliseconds(100));
      const auto quiet = Clock::now() - FromTicks(lastPull_.load(std::memory_order_acquire));
      if (!paused_.load(std::memory_order_acquire) && quiet > kStalled && read_.load(std::memory_order_acquire) == r) {
        error = "the audio output stopped taking sound for " +
                std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(quiet).count()) +
                " ms (has the audio server stopped?)";
        stalled_.store(true, std::memory_order_release);
        failed_.store(true, std::memory_order_release);
        return TWriteResult::Failed;
      }
    }
    std::memcpy(&frames_[size_t{w % ring_} * blockFrames_ * 2], frames, size_t{blockFrames_} * 4);
    written_.store(w + 1, std::memory_order_release);
    return TWriteResult::Written;
  }

  void Interrupt() {
    interrupt_.store(true, std::memory_order_release);
    bell_.Ring();
  }
  void Pause() { paused_.store(true, std::memory_order_release); }
  void Resume() {
    lastPull_.store(Ticks(Clock::now()), std::memory_order_release);
    paused_.store(false, std::memory_order_release);
    bell_.Ring();
  }
  void Reset() {
    // The callback skips to the newest block; what is queued is dropped.
    resetTo_.store(written_.load(std::memory_order_relaxed), std::memory_order_release);
  }
  void Drain(int timeoutMs) {
    feeding_.store(false, std::memory_order_relaxed);
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const uint32_t seen = bell_.Seen();
      if (failed_.load(std::memory_order_acquire) ||
          read_.load(std::memory_order_acquire) == written_.load(std::memory_order_relaxed))
        return;
      const auto left = end - Clock::now();
      if (left <= Clock::duration::zero()) return;
      bell_.Wait(seen, std::min<Clock::duration>(left, std::chrono::milliseconds(100)));
    }
  }
  TPlayPosition Position() const {
    TPlayPosition p;
    p.When = FromTicks(positionAt_.load(std::memory_order_acquire));
    p.Frames = position_.load(std::memory_order_acquire);
    return p;
  }
  uint32_t Underruns() const { return underruns_.load(std::memory_order_relaxed); }
  uint32_t CallbackFrames() const { return callbackFrames_.load(std::memory_order_relaxed); }
  // The writer gave up on a device that stopped taking blocks.
  bool Stalled() const { return stalled_.load(std::memory_order_acquire); }

  // The device's callback: `nFrames` frames into `out`, silence where
  // nothing is queued or while paused.
  void Pull(int16_t* out, unsigned nFrames) {
    const auto now = Clock::now();
    lastPull_.store(Ticks(now), std::memory_order_release);
    callbackFrames_.store(nFrames, std::memory_order_relaxed);
    const uint32_t reset = resetTo_.exchange(UINT32_MAX, std::memory_order_acq_rel);
    uint64_t position = position_.load(std::memory_order_relaxed);
    if (reset != UINT32_MAX) {
      const uint32_t r = read_.load(std::memory_order_relaxed);
      // The dropped frames count as passed, so stream positions stay those
      // the writer counted.
      if (reset != r) position += uint64_t{reset - r} * blockFrames_ - offset_;
      read_.store(reset, std::memory_order_release);
      offset_ = 0;
    }
    unsigned done = 0;
    if (!paused_.load(std::memory_order_acquire)) {
      while (done < nFrames) {
        const uint32_t r = read_.load(std::memory_order_relaxed);
        if (r == written_.load(std::memory_order_acquire)) {
          if (feeding_.load(std::memory_order_relaxed)) underruns_.fetch_add(1, std::memory_order_relaxed);
          break;
        }
        const unsigned n = std::min(nFrames - done, blockFrames_ - offset_);
        std::memcpy(out + size_t{done} * 2, &frames_[(size_t{r % ring_} * blockFrames_ + offset_) * 2], size_t{n} * 4);
        done += n;
        offset_ += n;
        if (offset_ == blockFrames_) {
          offset_ = 0;
          read_.store(r + 1, std::memory_order_release);
        }
      }
    }
    positionAt_.store(Ticks(now), std::memory_order_relaxed);
    position_.store(position + done, std::memory_order_release);
    if (done < nFrames) std::memset(out + size_t{done} * 2, 0, size_t{nFrames - done} * 4);
    bell_.Ring();
  }

  // Ends every wait: the device is gone.
  void Stopped() {
    failed_.store(true, std::memory_order_release);
    bell_.Ring();
  }

 private:
  std::vector<int16_t> frames_;
  const uint32_t blockFrames_;
  const uint32_t ring_;
  std::atomic<uint32_t> written_{0}, read_{0};
  std::atomic<uint32_t> resetTo_{UINT32_MAX};
  unsigned offset_ = 0;  // frames of the current block already played (callback only)
  std::atomic<uint64_t> position_{0};
  std::atomic<int64_t> positionAt_{0}, lastPull_{0};
  std::atomic<uint32_t> underruns_{0};
  std::atomic<uint32_t> callbackFrames_{0};
  std::atomic<bool> failed_{false}, interrupt_{false}, paused_{false}, feeding_{false}, stalled_{false};
  TDoorbell bell_;
};

// A pulled stream's side of the callback: the source renders straight into
// the device's buffer, and the feed counts the frames for Position.
class TPullFeed {
 public:
  explicit TPullFeed(TPullSource* source) : source_(source) {}
  void Pull(int16_t* out, unsigned nFrames) {
    const auto now = Clock::now();
    const uint64_t at = frames_.load(std::memory_order_relaxed);
    if (TPullSource* s = source_.load(std::memory_order_acquire))
      s->Fill(out, nFrames, at, now);
    else
      std::memset(out, 0, size_t{nFrames} * 4);
    callbackFrames_.store(nFrames, std::memory_order_relaxed);
    positionAt_.store(Ticks(now), std::memory_order_relaxed);
    frames_.store(at + nFrames, std::memory_order_release);
  }
  // After this the source is never asked again (a callback already in it
  // finishes first where the device's stop waits for it).
  void Detach() { source_.store(nullptr, std::memory_order_release); }
  TPlayPosition Position() const {
    TPlayPosition p;
    p.When = FromTicks(positionAt_.load(std::memory_order_acquire));
    p.Frames = frames_.load(std::memory_order_acquire);
    return p;
  }
  uint32_t CallbackFrames() const { return callbackFrames_.load(std::memory_order_relaxed); }

 private:
  std::atomic<TPullSource*> source_;
  std::atomic<uint64_t> frames_{0};
  std::atomic<int64_t> positionAt_{0};
  std::atomic<uint32_t> callbackFrames_{0};
};

// Objects a vanished device's late callback might still reach are kept for
// the life of the program, where leak checkers can see them.
void Abandoned(const void* object) {
  static std::array<std::atomic<const void*>, 64> kept{};
  for (auto& slot : kept) {
    const void* empty = nullptr;
    if (slot.compare_exchange_strong(empty, object)) return;
  }
}

// A device behind a block ring; the subclasses start and stop the callback.
class TRingOutput : public TAudioOutput {
 public:
  ~TRingOutput() override { DropRing(); }
  TWriteResult Write(const int16_t* frames) override {
    return ring_ ? ring_->Write(frames, error_) : TWriteResult::Failed;
  }
  void Interrupt() override {
    if (ring_) ring_->Interrupt();
  }
  void Pause() override {
    if (ring_) ring_->Pause();
  }
  void Resume() override {
    if (ring_) ring_->Resume();
  }
  void Reset() override {
    if (ring_) ring_->Reset();
  }
  void Drain(int timeoutMs) override {
    if (ring_ && Running()) ring_->Drain(timeoutMs);
  }
  TPlayPosition Position() const override {
    return feed_ ? feed_->Position() : ring_ ? ring_->Position() : TPlayPosition{};
  }
  uint32_t Underruns() const override { return ring_ ? ring_->Underruns() : 0; }
  uint32_t LatencyFrames() const override { return latency_; }
  uint32_t CallbackFrames() const override {
    return feed_ ? feed_->CallbackFrames() : ring_ ? ring_->CallbackFrames() : 0;
  }

 protected:
  virtual bool Running() const = 0;

  void MakeRing(uint32_t sampleRate, uint32_t blockFrames, int ringBlocks) {
    DropRing();
    sampleRate_ = sampleRate;
    error_.clear();
    ring_ = new TBlockRing(blockFrames, ringBlocks);
    ownRing_ = true;
  }
  void MakeFeed(uint32_t sampleRate, TPullSource* source) {
    DropRing();
    sampleRate_ = sampleRate;
    error_.clear();
    feed_ = new TPullFeed(source);
    ownRing_ = true;
  }
  // What the device's callback is handed.
  void* CallbackData() const { return feed_ ? static_cast<void*>(feed_) : static_cast<void*>(ring_); }
  // The callback's end of a stream that stops: a waiting writer returns, a
  // source is asked no more.
  void StopFeeding() {
    if (ring_) ring_->Stopped();
    if (feed_) feed_->Detach();
  }
  bool Stalled() const { return ring_ && ring_->Stalled(); }
  // A ring that a late callback of a vanished device might still reach is
  // never freed: a few hundred kilobytes once, rather than a crash.
  void AbandonRing() {
    Abandoned(CallbackData());
    ownRing_ = false;
  }
  void DropRing() {
    if (ownRing_) {
      delete ring_;
      delete feed_;
    }
    ring_ = nullptr;
    feed_ = nullptr;
    ownRing_ = false;
  }

  TBlockRing* ring_ = nullptr;
  TPullFeed* feed_ = nullptr;
  bool ownRing_ = false;
  uint32_t latency_ = 0;
};

// Pulls blocks on a thread of its own at the pace of the sample rate.
class TNullAudioOutput final : public TRingOutput {
 public:
  ~TNullAudioOutput() override { Close(); }
  bool Open(uint32_t sampleRate, uint32_t blockFrames, int ringBlocks) override {
    Close();
    if (sampleRate == 0 || blockFrames == 0) {
      error_ = "bad output format";
      return false;
    }
    MakeRing(sampleRate, blockFrames, ringBlocks);
    Run(std::min<uint32_t>(blockFrames, 512), [ring = ring_](int16_t* out, unsigned n) { ring->Pull(out, n); });
    return true;
  }
  bool OpenPull(uint32_t sampleRate, uint32_t periodFrames, TPullSource* source) override {
    Close();
    if (sampleRate == 0 || periodFrames == 0 || !source) {
      error_ = "bad output format";
      return false;
    }
    MakeFeed(sampleRate, source);
    Run(periodFrames, [feed = feed_](int16_t* out, unsigned n) { feed->Pull(out, n); });
    return true;
  }
  void Close() override {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
    StopFeeding();
  }

 protected:
  bool Running() const override { return thread_.joinable(); }

 private:
  template <typename TPull>
  void Run(uint32_t period, TPull pull) {
    period_ = period;
    scratch_.assign(size_t{period_} * 2, 0);
    stop_ = false;
    thread_ = std::thread([this, pull] {
      const auto step = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(period_) / sampleRate_));
      auto next = Clock::now();
      while (!stop_.load(std::memory_order_acquire)) {
        pull(scratch_.data(), period_);
        next += step;
        std::this_thread::sleep_until(next);
      }
    });
  }

  uint32_t period_ = 512;
  std::vector<int16_t> scratch_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class TRtAudioOutput final : public TRingOutput {
 public:
  TRtAudioOutput(RtAudio::Api api, unsigned device) : api_(api), device_(device) {}
  ~TRtAudioOutput() override { Close(); }

  bool Open(uint32_t sampleRate, uint32_t blockFrames, int ringBlocks) override {
    Close();
    MakeRing(sampleRate, blockFrames, ringBlocks);
    return Start(sampleRate, std::min<uint32_t>(blockFrames, 1024), &TRtAudioOutput::Callback);
  }
  bool OpenPull(uint32_t sampleRate, uint32_t periodFrames, TPullSource* source) override {
    Close();
    if (api_ == RtAudio::UNIX_JACK) {
      // A client of our own, whose MIDI inputs share its process cycle.
      sampleRate_ = sampleRate;
      error_.clear();
      jack_ = std::make_unique<TJackStream>();
      if (!jack_->Open(source, error_)) {
        jack_.reset();
        return false;
      }
      if (jack_->Rate() != sampleRate) {
        error_ = "Could not open wave out device (the JACK server runs at " + std::to_string(jack_->Rate()) + " Hz)";
        jack_.reset();
        return false;
      }
      latency_ = jack_->Period();
      return true;
    }
    MakeFeed(sampleRate, source);
    return Start(sampleRate, periodFrames, &TRtAudioOutput::PullCallback);
  }
  std::unique_ptr<TMidiInput> OpenMidiInputHere(const std::string& name, TMidiInHandler handler, void* user,
                                                std::string* error) override {
    if (!jack_ || name.rfind("jack:", 0) != 0) return nullptr;
    return jack_->OpenMidiInput(name, name.substr(5), handler, user, error);
  }
  TPlayPosition Position() const override { return jack_ ? jack_->Position() : TRingOutput::Position(); }
  uint32_t CallbackFrames() const override { return jack_ ? jack_->Period() : TRingOutput::CallbackFrames(); }

  bool Start(uint32_t sampleRate, unsigned frames, RtAudioCallback callback) {
    // RtAudio announces a vanished JACK server on std::cerr, from the
    // server's thread; the engine reports it in its own words.
    if (api_ == RtAudio::UNIX_JACK) quiet_ = std::make_unique<TQuietCerr>();
    try {
      audio_ = std::make_unique<RtAudio>(api_);
      audio_->showWarnings(false);
      RtAudio::StreamParameters out;
      out.deviceId = device_;
      out.nChannels = 2;
      RtAudio::StreamOptions options;
      options.streamName = "Tonalith";
      // A pulled stream asks for real-time scheduling where the system
      // allows it (JACK's own thread has it already) and plays without.
      if (feed_) options.flags |= RTAUDIO_SCHEDULE_REALTIME;
      audio_->openStream(&out, nullptr, RTAUDIO_SINT16, sampleRate, &frames, callback, CallbackData(), &options,
                         &TRtAudioOutput::ErrorCallback);
      latency_ = static_cast<uint32_t>(audio_->getStreamLatency()) + frames;
      audio_->startStream();
    } catch (const RtAudioError& e) {
      error_ = "Could not open wave out device (" + e.getMessage() + ")";
      audio_.reset();
      Unquiet();
      return false;
    }
    return true;
  }

  void Close() override {
    jack_.reset();
    if (!audio_) return;
    // A stream its server closed under us, or one that stopped taking
    // blocks, may still have a callback on its way: the library object and
    // the ring stay where that callback can reach them.
    const bool vanished = Stalled() || !audio_->isStreamOpen();
    try {
      if (!vanished && audio_->isStreamRunning()) {
        // Our ring is drained by now; JACK's stop would also wait for the
        // library's own drain on a mutex it never locked, so there the
        // stream is cut at once.
        if (api_ == RtAudio::UNIX_JACK)
          audio_->abortStream();
        else
          audio_->stopStream();
      }
      if (!vanished && audio_->isStreamOpen()) audio_->closeStream();
    } catch (const RtAudioError&) {
    }
    StopFeeding();
    if (vanished) {
      Abandoned(audio_.release());
      AbandonRing();
    }
    audio_.reset();
    Unquiet();
  }

  uint32_t FixedRate() const override {
    if (api_ != RtAudio::UNIX_JACK) return 0;
    try {
      RtAudio audio(api_);
      audio.showWarnings(false);
      return audio.getDeviceInfo(device_).preferredSampleRate;
    } catch (const RtAudioError&) {
      return 0;
    }
  }

 protected:
  bool Running() const override { return audio_ != nullptr || jack_ != nullptr; }

 private:
  static int Callback(void* output, void*, unsigned int nFrames, double, RtAudioStreamStatus, void* ring) {
    static_cast<TBlockRing*>(ring)->Pull(static_cast<int16_t*>(output), nFrames);
    return 0;
  }

  static int PullCallback(void* output, void*, unsigned int nFrames, double, RtAudioStreamStatus, void* feed) {
    static_cast<TPullFeed*>(feed)->Pull(static_cast<int16_t*>(output), nFrames);
    return 0;
  }

  static void ErrorCallback(RtAudioError::Type, const std::string&) {
    // Warnings and errors alike surface as a stalled or failed write.
  }

  void Unquiet() { quiet_.reset(); }

  RtAudio::Api api_;
  unsigned device_;
  std::unique_ptr<RtAudio> audio_;
  std::unique_ptr<TQuietCerr> quiet_;
  std::unique_ptr<TJackStream> jack_;
};

std::string ApiName(RtAudio::Api api) { return RtAudio::getApiName(api); }

template <typename F>
void ForEachOutput(F&& f) {
  QuietSoundLibraries();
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

bool TAudioOutput::OpenPull(uint32_t, uint32_t, TPullSource*) {
  error_ = "this device plays only what is queued for it";
  return false;
}

uint64_t TAudioOutput::HeardFrame(std::chrono::steady_clock::time_point now) const {
  if (sampleRate_ == 0) return 0;
  const TPlayPosition p = Position();
  const double since = std::max(0.0, std::chrono::duration<double>(now - p.When).count());
  // Between two callbacks the sound moves on at the sample rate, but never
  // past what the device was given.
  const double ahead = std::min(since * sampleRate_, static_cast<double>(CallbackFrames()));
  const double heard = static_cast<double>(p.Frames) + ahead - LatencyFrames();
  return heard <= 0 ? 0 : static_cast<uint64_t>(heard);
}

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
