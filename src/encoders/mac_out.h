#pragma once
// The Monkey's Audio writer over our own APE compressor: each block is fed
// through the compressor's lock/unlock rounds, and the finished file gets an
// APE tag before it is put in place.
#include <cstdint>
#include <string>
#include <vector>

#include "encoders/ape/ape_library.h"
#include "encoders/encoder.h"
#include "platform/atomic_file.h"

namespace tonalith {

class TMACOut final : public TEncoderOut {
 public:
  ~TMACOut() override;
  // 16 and 24-bit blocks are compressed as they are; 32-bit float blocks
  // become 24-bit integers (the values the engine writes for 24-bit output).
  bool Prepare(const TEncoderParams& params) override;
  bool DoOutput(uint32_t len) override;
  bool Done() override;

  // The compressor is part of the program.
  static bool Available(std::string* = nullptr) { return true; }
  // Levels 1000 and 2000 are taken as they are; any other level is
  // compressed at 2000, and the information log says so.
  void SetCompressionLevel(int32_t level);
  int32_t CompressionLevel() const { return FCompressionLevel; }

 private:
  bool Fail(const std::string& what);
  bool CompressorFailed(const char* during);
  void DestroyCompressor();

  int32_t FCompressionLevel = 2000;
  int64_t FMaxAudioBytes = TAPECompress::kMaxAudioBytesUnknown;
  TAPECompress* FHandle = nullptr;
  TWaveFormatEx WaveFormatEx{};
  TPendingFile file_;
  const void* source_ = nullptr;
  int sourceBits_ = 16;
  std::vector<uint8_t> converted_;  // a float block as 24-bit integers
};

} // namespace tonalith
