#pragma once
// The sound card as the engine sees it: a ring of 16-bit stereo blocks that
// the device pulls from in its own callback. Writing a block waits while the
// ring is full, so the device paces whoever feeds it; the wait ends early
// when another thread interrupts it, and with an error when the device or
// its audio server stops taking blocks.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/midi_input.h"

namespace tonalith {

enum class TWriteResult : uint8_t {
  Written,      // the block is queued
  Interrupted,  // Interrupt() was called; the block is not queued
  Failed,       // the device stopped; LastError() says why
};

// Where the stream stands: `Frames` stream frames have left the ring for the
// device (frames dropped by Reset count too) at `When`.
struct TPlayPosition {
  uint64_t Frames = 0;
  std::chrono::steady_clock::time_point When{};
};

// What a pulled stream plays: asked for every period on the device's own
// thread, so it must not block, allocate or take a lock.
class TPullSource {
 public:
  virtual ~TPullSource() = default;
  // Fills `frames` stereo frames. `streamFrame` counts the frames the stream
  // played before these; `when` is when the device asked.
  virtual void Fill(int16_t* out, uint32_t frames, uint64_t streamFrame, std::chrono::steady_clock::time_point when) = 0;
};

class TAudioOutput {
 public:
  virtual ~TAudioOutput() = default;
  // Opens the device for 16-bit stereo at `sampleRate` with a ring of
  // `ringBlocks` blocks of `blockFrames` frames. False with `LastError` set.
  virtual bool Open(uint32_t sampleRate, uint32_t blockFrames, int ringBlocks) = 0;
  // Opens the device without a ring: its callback asks `source` for every
  // period of about `periodFrames` frames (a JACK server keeps its own), so
  // what is played is rendered the moment it is needed. Write fails on such
  // a stream. False with `LastError` set.
  virtual bool OpenPull(uint32_t sampleRate, uint32_t periodFrames, TPullSource* source);
  // A MIDI input that the pulled stream's own callback reads (a JACK port of
  // a JACK stream), so its messages reach the source stamped with the frame
  // they came at; null (`error` untouched) when this device has none of
  // that kind: the port is then opened on its own.
  virtual std::unique_ptr<TMidiInput> OpenMidiInputHere(const std::string& /*name*/, TMidiInHandler, void*,
                                                        std::string* /*error*/) {
    return nullptr;
  }
  // Queues one block of `blockFrames` frames, waiting while the ring is full.
  virtual TWriteResult Write(const int16_t* frames) = 0;
  // From any thread: a waiting Write (or the next one) returns Interrupted.
  virtual void Interrupt() = 0;
  // The device plays silence and keeps what is queued, until Resume.
  virtual void Pause() = 0;
  virtual void Resume() = 0;
  // Drops the queued blocks (a jump).
  virtual void Reset() = 0;
  // Waits until the queued blocks have been played (at most `timeoutMs`).
  virtual void Drain(int timeoutMs) = 0;
  virtual void Close() = 0;

  virtual TPlayPosition Position() const = 0;
  // Frames between leaving the ring and being heard, and the frames the
  // device takes at a time.
  virtual uint32_t LatencyFrames() const = 0;
  virtual uint32_t CallbackFrames() const = 0;
  // Times the device wanted a block and found the ring empty while a run
  // was feeding it.
  virtual uint32_t Underruns() const = 0;
  // The one rate the device plays (a JACK server's), 0 when it takes any.
  virtual uint32_t FixedRate() const { return 0; }
  // The stream frame heard at `now`, estimated from the position and the
  // latency; 0 before anything was heard.
  uint64_t HeardFrame(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now()) const;

  uint32_t SampleRate() const { return sampleRate_; }
  const std::string& LastError() const { return error_; }

 protected:
  std::string error_;
  uint32_t sampleRate_ = 0;
};

// A device that plays nothing but takes blocks at the pace a sound card would.
std::unique_ptr<TAudioOutput> CreateNullAudioOutput();

struct TAudioDeviceInfo {
  std::string Name;   // "api:device name", as the settings and --device name it
  bool IsDefault = false;
};
// The output devices of every audio system this machine offers (ALSA,
// PulseAudio, JACK).
std::vector<TAudioDeviceInfo> ListAudioOutputs();
// A device by name: empty or "default" for the system's default device, an
// exact name from ListAudioOutputs, or "null". Nullptr with `error` set when
// no such device exists.
std::unique_ptr<TAudioOutput> CreateAudioOutput(const std::string& name, std::string* error);

} // namespace tonalith
