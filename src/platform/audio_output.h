#pragma once
// The sound card as the engine sees it: a ring of 16-bit stereo blocks that
// the device plays in order. Writing a block waits while the ring is full, so
// the device paces whoever feeds it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tonalith {

class TAudioOutput {
 public:
  virtual ~TAudioOutput() = default;
  // Opens the device for 16-bit stereo at `sampleRate` with a ring of
  // `ringBlocks` blocks of `blockFrames` frames. False with `LastError` set.
  virtual bool Open(uint32_t sampleRate, uint32_t blockFrames, int ringBlocks) = 0;
  // Queues one block of `blockFrames` frames, waiting while the ring is full.
  // False when the device has failed.
  virtual bool Write(const int16_t* frames) = 0;
  // Drops the queued blocks (a jump).
  virtual void Reset() = 0;
  // Waits until the queued blocks have been played (at most `timeoutMs`).
  virtual void Drain(int timeoutMs) = 0;
  virtual void Close() = 0;
  const std::string& LastError() const { return error_; }

 protected:
  std::string error_;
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
