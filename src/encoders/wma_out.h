#pragma once
// The WMA writer: ffmpeg's Windows Media Audio 2 encoder (libavcodec) in an
// ASF file (libavformat), both loaded at run time.
#include <cstdint>
#include <memory>
#include <string>

#include "encoders/encoder.h"
#include "platform/atomic_file.h"

namespace tonalith {

class TWMAOut final : public TEncoderOut {
 public:
  TWMAOut();
  ~TWMAOut() override;
  // 16-bit input only.
  bool Prepare(const TEncoderParams& params) override;
  bool DoOutput(uint32_t len) override;
  bool Done() override;

  static bool Available(std::string* why = nullptr);

  uint16_t Bitrate = 128;  // kbit/s

 private:
  bool Fail(const std::string& what);
  void Release();
  bool SendFrame(bool last);
  bool WritePackets();

  struct TState;
  std::unique_ptr<TState> s_;
  TPendingFile file_;
  const void* source_ = nullptr;
};

} // namespace tonalith
