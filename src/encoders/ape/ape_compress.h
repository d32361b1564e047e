#pragma once
// The Monkey's Audio compressor (file version 3990, levels 1000 and 2000):
// the caller fills a locked buffer with interleaved PCM and unlocks it, whole
// frames are compressed and written as they fill, and Finish writes the
// header and seek table and puts the file in place.
//
// The file grows without a name in the target's folder (see TPendingFile);
// only a successful Finish puts it in place. Any failure, and destroying a
// compressor that did not finish, removes it, so no half-written file is left
// behind and an older file at the target stays as it was.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "encoders/ape/ape_result.h"
#include "encoders/ape/md5.h"
#include "encoders/ape/wave_format.h"
#include "platform/atomic_file.h"

namespace tonalith {

class TAPEFrameEncoder;

class TAPECompress {
 public:
  // Blocks per frame at levels 1000 to 3000, as Monkey's Audio writes them.
  static constexpr uint32_t kBlocksPerFrame = 73728;
  // Passed as the maximum audio size when the length is not known beforehand.
  static constexpr int64_t kMaxAudioBytesUnknown = -1;

  TAPECompress();
  ~TAPECompress();
  TAPECompress(const TAPECompress&) = delete;
  TAPECompress& operator=(const TAPECompress&) = delete;

  // Creates the temporary file beside `fileName`. `maxAudioBytes` only sizes
  // the space kept for the seek table (more or less audio is fine). A level
  // other than 1000 or 2000 is compressed at 2000, and the information log
  // says so. A stored WAV header is not supported: pass none.
  TAPEResult Start(const std::string& fileName, const TWaveFormatEx& format, int64_t maxAudioBytes,
                   int32_t compressionLevel, const void* headerData = nullptr, int64_t headerBytes = 0);
  // The same on a file the caller opened (for reading and writing) and puts
  // in place itself; `name` names it in messages. The compressor writes
  // from its start and leaves it open.
  TAPEResult StartOnFile(int fd, const std::string& name, const TWaveFormatEx& format, int64_t maxAudioBytes,
                         int32_t compressionLevel);
  // The free part of the input buffer; nullptr (and 0 bytes) unless compressing.
  uint8_t* LockBuffer(int64_t& bytesAvailable);
  // Hands over `bytesAdded` bytes written into the locked buffer. With
  // `process`, a full buffer is compressed at once.
  TAPEResult UnlockBuffer(int64_t bytesAdded, bool process = true);
  // Compresses what is left, completes the file and renames it into place.
  // Terminating data after the audio is not supported: pass none.
  TAPEResult Finish(const void* terminatingData = nullptr, int64_t terminatingBytes = 0,
                    int64_t wavTerminatingBytes = 0);

  // What went wrong last, with the system's reason; empty after success.
  const std::string& ErrorText() const { return errorText_; }
  // The level the file is compressed at (after any fallback).
  int32_t CompressionLevel() const { return level_; }

 private:
  enum class TState { Idle, Compressing, Finished, Failed };

  TAPEResult Fail(TAPEResult result, const std::string& text);
  TAPEResult CheckStart(const std::string& fileName, const TWaveFormatEx& format, const void* headerData,
                        int64_t headerBytes);
  TAPEResult Begin(int fd, const std::string& name, const TWaveFormatEx& format, int64_t maxAudioBytes,
                   int32_t compressionLevel);
  TAPEResult CompressFrame(uint32_t blocks);
  TAPEResult WritePendingWords();
  TAPEResult WriteAt(const uint8_t* data, size_t size, uint64_t offset);
  TAPEResult MoveRegion(uint64_t from, uint64_t to, uint64_t size);
  TAPEResult WriteHeaders(uint64_t firstFrame, uint64_t regionBytes);
  TAPEResult CloseAndRename();
  void RemoveTemporary();

  TState state_ = TState::Idle;
  std::string target_;
  TPendingFile own_;  // the file of Start; StartOnFile writes the caller's
  int fd_ = -1;
  TWaveFormatEx format_{};
  int32_t level_ = 2000;
  std::unique_ptr<TAPEFrameEncoder> encoder_;

  std::vector<uint8_t> input_;  // one frame of PCM, filled through LockBuffer
  size_t inputBytes_ = 0;

  // The frame region is one byte stream whose 4-byte groups are stored
  // reversed. Frames end at any byte, so up to 3 bytes wait here for the
  // next frame to complete their group.
  std::vector<uint8_t> pending_;
  uint64_t logicalBytes_ = 0;       // bytes of the stream produced so far
  uint64_t regionStart_ = 0;        // where the region is being written
  uint64_t regionWritten_ = 0;      // bytes of it in the file
  std::vector<uint64_t> frameStarts_;  // each frame's offset in the stream
  uint64_t totalBlocks_ = 0;
  uint32_t lastFrameBlocks_ = 0;
  TMD5 md5_;  // over the region as written, then the header and seek table

  TAPEResult failure_ = TAPEResult::Success;  // what stopped a failed compressor
  std::string errorText_;
};

} // namespace tonalith
