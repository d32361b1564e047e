#pragma once
// The Ogg Vorbis writer over libvorbisenc, libvorbis and libogg (loaded at
// run time), at a managed nominal bit rate.
#include <memory>
#include <string>

#include "encoders/encoded_file.h"
#include "encoders/encoder.h"

namespace tonalith {

class TVorbisOut final : public TEncoderOut {
 public:
  TVorbisOut();
  ~TVorbisOut() override;
  // 16-bit input only. A nominal bit rate Vorbis cannot reach at the sample
  // rate is replaced by the nearest one it can, and the information log says so.
  bool Prepare(const TEncoderParams& params) override;
  // Encodes `len` bytes; 0 does nothing (the stream ends at Done).
  bool DoOutput(uint32_t len) override;
  bool Done() override;

  static bool Available(std::string* why = nullptr);
  // The nominal bit rate (kbit/s) written for `kbps` at `sampleRate` in
  // stereo: `kbps` when Vorbis can do it, else the nearest it can; 0 when
  // Vorbis has no setup for that rate at all.
  static uint16_t NearestBitRate(uint32_t sampleRate, uint16_t kbps);

  int32_t FDesiredNominalBitrate = 128000;  // bit/s
  int32_t FDesiredMaximumBitrate = -1;      // -1: no limit
  int32_t FMinimumBitrate = -1;
  int32_t FSerial = 0;

 private:
  bool Fail(const std::string& what);
  void Clear();
  bool Drain();
  bool WritePage(const void* page);

  struct TState;
  std::unique_ptr<TState> s_;
  TEncodedFile file_;
  const void* source_ = nullptr;
};

} // namespace tonalith
