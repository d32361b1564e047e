#pragma once
// The MP3 writer over LAME (libmp3lame, loaded at run time): constant bit
// rate with LAME's information frame (encoder delay and padding, for gapless
// playing), an ID3 version 2 tag at the start and a version 1 tag at the end.
#include <memory>
#include <string>
#include <vector>

#include "encoders/encoded_file.h"
#include "encoders/encoder.h"

namespace tonalith {

class TMP3Out final : public TEncoderOut {
 public:
  TMP3Out();
  ~TMP3Out() override;
  // 16-bit input only. A bit rate MPEG audio does not have at the sample
  // rate is replaced by the nearest one it has, and a sample rate MP3 does
  // not have (above 48 kHz) by the one LAME chooses; the information log
  // says so.
  bool Prepare(const TEncoderParams& params) override;
  bool DoOutput(uint32_t len) override;
  bool Done() override;

  // Whether LAME can be loaded; when not, `why` names what is missing.
  static bool Available(std::string* why = nullptr);
  // The bit rate written for `kbps` at `sampleRate`: `kbps` itself when MPEG
  // audio has it at that rate, else the nearest one (the lower on a tie);
  // 0 when MP3 has no such sample rate.
  static uint16_t NearestBitRate(uint32_t sampleRate, uint16_t kbps);
  // The 128-byte ID3 version 1 tag for `title` (UTF-8; stored as Latin-1,
  // cut to 30 bytes) and `year`.
  static std::string ID3v1Tag(const std::string& title, const std::string& year);
  // The ID3 version 2.4 tag at the file's start: title, year and comment in
  // UTF-8, whole.
  static std::string ID3v2Tag(const std::string& title, const std::string& year, const std::string& comment);

  uint16_t BitRate = 128;            // kbit/s
  bool FOriginal = true;
  bool FCopyright = false;
  bool FEnableBitReservoir = false;

 private:
  bool Fail(const std::string& what);
  void Close();

  struct TLame;
  std::unique_ptr<TLame> lame_;
  TEncodedFile file_;
  const void* source_ = nullptr;
  std::string title_;
  uint64_t infoFrameAt_ = 0;          // where LAME's information frame begins
  int chunkFrames_ = 0;               // stereo frames LAME is handed per call at most
  std::vector<short> chunk_;
  std::vector<unsigned char> mp3buf_;
};

} // namespace tonalith
