#pragma once
// The WAV writer: a RIFF file with one format chunk and one data chunk.
#include <cstdio>

#include "encoders/encoder.h"
#include "platform/atomic_file.h"

namespace tonalith {

class TWavOut final : public TEncoderOut {
 public:
  ~TWavOut() override;
  bool Prepare(const TEncoderParams& params) override;
  bool DoOutput(uint32_t len) override;
  bool Done() override;

  // The header of a file with `dataBytes` of frames (sizes 0 while writing).
  static std::string Header(uint32_t sampleRate, int bits, uint32_t dataBytes, bool finished);

 private:
  bool Fail(const std::string& what);
  TPendingFile file_;
  std::FILE* out_ = nullptr;
  const void* source_ = nullptr;
  uint32_t rate_ = 0;
  int bits_ = 16;
  uint64_t dataBytes_ = 0;
};

} // namespace tonalith
