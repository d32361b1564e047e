#pragma once
// The contract every output file writer keeps, whatever its format: the
// render thread creates one writer per output file, prepares it with the
// block buffer it will fill, hands over each full block (and the last partial
// one) by its byte count, and finishes it. The writer reads the block from
// the start of that buffer every time.
//
// A writer never leaves a half-written file under the final name: it writes
// a file without a name beside it (platform/atomic_file.h) that takes its
// name at `Done` (or at `Place`). A writer destroyed before that removes what
// it wrote.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/atomic_file.h"

namespace tonalith {

enum TOutputFileFormat : uint8_t { ofWAV = 0, ofMP3 = 1, ofOGG = 2, ofFLAC = 3, ofAPE = 4, ofWMA = 5 };
// Sample format of the file blocks: 16-bit, 24-bit (3 little-endian bytes per
// side) or 32-bit float (full scale 1.0).
enum TOutputBitFormat : uint8_t { obf16 = 0, obf24 = 1, obfFloat = 2 };

struct TEncoderParams {
  std::string FileName;          // the name asked for; the writer puts its own extension on it
  uint32_t SampleRate = 44100;
  uint16_t BitRate = 128;        // kbit/s, for the lossy formats
  const void* Source = nullptr;  // the block buffer: interleaved stereo frames, left first
  int Bits = 16;                 // 16, 24 or 32 (float)
};

class TEncoderOut {
 public:
  virtual ~TEncoderOut() = default;
  // Creates the output and starts the codec. False with `LastError` set and
  // no file left behind.
  virtual bool Prepare(const TEncoderParams& params) = 0;
  // Encodes `len` bytes of the source buffer, from its start. False when the
  // codec or the disk failed; the run then stops and the writer is destroyed.
  virtual bool DoOutput(uint32_t len) = 0;
  // Flushes the codec, writes trailers and tags, and puts the file in place
  // under `OutputFileName`. False when that failed (nothing is left then).
  virtual bool Done() = 0;

  // For a run of several files: `Done` finishes the file but leaves it
  // without its name until `Place`, so a run that fails with its last file
  // leaves every older file of those names as it was.
  void DeferPlacing() { deferPlacing_ = true; }
  // Gives the file that `Done` finished its name; true when none waits.
  bool Place();

  // The final name, with the writer's extension; known after `Prepare`.
  const std::string& OutputFileName() const { return outputName_; }
  const std::string& LastError() const { return error_; }

 protected:
  // The last step of `Done`: the finished file takes its name now, or at
  // `Place`. False with `error_` set (the file is then dropped).
  bool PutInPlace(TPendingFile& file);

  std::string outputName_;
  std::string error_;

 private:
  bool deferPlacing_ = false;
  TPendingFile* waiting_ = nullptr;
};

// ".wav", ".mp3", ".ogg", ".flac", ".ape" or ".wma".
const char* FormatExtension(TOutputFileFormat format);
// The format's caption in messages: "WAV", "MP3", "OGG", "FLAC", "APE", "WMA".
const char* FormatName(TOutputFileFormat format);
// Whether a writer of the format can work on this machine (its codec library
// is present); when not, `why` says what is missing.
bool EncoderAvailable(TOutputFileFormat format, std::string* why = nullptr);
// A new writer of the format; nullptr when the format is not available.
std::unique_ptr<TEncoderOut> CreateEncoder(TOutputFileFormat format);
// `name` with its extension (after the last dot of its last path part)
// replaced by `extension`, or `extension` added when it has none.
std::string ChangeFileExt(const std::string& name, const std::string& extension);
// The tag title of every format: the file name without folder and extension.
std::string TagTitle(const std::string& fileName);
// The tags' year: the current year as four digits.
std::string TagYear();
inline constexpr const char* kTagComment = "Made with Tonalith";

} // namespace tonalith
