#pragma once
// The FLAC writer over libFLAC's stream encoder (loaded at run time). The
// encoder hands every byte to our callbacks, which write the file and put our
// own Vorbis-comment block in place of the library's.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "encoders/encoded_file.h"
#include "encoders/encoder.h"

namespace tonalith {

class TFLACOut final : public TEncoderOut {
 public:
  TFLACOut();
  ~TFLACOut() override;
  // 16 and 24-bit blocks are stored as they are; 32-bit float blocks become
  // 24-bit integers (the values the engine writes for 24-bit output).
  bool Prepare(const TEncoderParams& params) override;
  bool DoOutput(uint32_t len) override;
  bool Done() override;

  static bool Available(std::string* why = nullptr);
  // The library's compression level 0..8 (above 8 is 8) instead of the
  // detailed settings below; a negative level keeps the detailed settings.
  void SetCompressionLevel(int level) { FCompressionLevel = level > 8 ? 8 : level; }

  // The Vorbis-comment metadata block that replaces the library's: `vendor`
  // (the library's own), then "title=", "date=" and "comment=" entries;
  // header byte 4, or 132 when it is the last metadata block.
  static std::string CommentsBlock(const std::string& vendor, const std::string& title, const std::string& year,
                                   bool last);

  bool FVerify = false;
  bool FBestModelSearch = false;
  bool FEnableMidSideStereo = true;
  bool FEnableLooseMidSideStereo = false;
  int FCompressionLevel = -1;
  unsigned FMaxLPCOrder = 0, FQLPCoeffPrecision = 0;
  bool FQLPCoeffPrecisionSearch = false;
  unsigned FMinResidualPartitionOrder = 0, FMaxResidualPartitionOrder = 0;

  // The library's callbacks (public for the C callback trampolines).
  bool WriteBytes(const uint8_t* buffer, size_t bytes);
  bool SeekTo(uint64_t offset) { return file_.Seek(offset); }
  bool TellPosition(uint64_t& offset) { return file_.Tell(offset); }

 private:
  bool Fail(const std::string& what);
  void DeleteEncoder();
  std::string EncoderFailure(const char* during);

  struct TEncoder;
  std::unique_ptr<TEncoder> enc_;
  TEncodedFile file_;
  const void* source_ = nullptr;
  int sourceBits_ = 16;
  std::string title_;
  bool BlockInserted = false;
  std::string writeError_;
  std::vector<int32_t> samples_;
};

} // namespace tonalith
