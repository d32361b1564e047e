/*
 * Writes a compressed audio file in one pass. Start or StartOnFile checks the arguments and
 * reserves space at the front for the descriptor, the header and a seek table sized from the
 * expected audio length. PCM arrives through LockBuffer and UnlockBuffer into a one-frame buffer;
 * each full frame is encoded into pending_, and its whole 4-byte groups are byte-reversed, written
 * after the reserved space and fed to MD5. Finish encodes the remainder and pads the stream. If
 * the real frame count needs a different table size, it moves the region, then truncates, writes
 * the headers with the digest and commits. Fail drops the file and latches the Failed state, so
 * later calls return the same result.
 */
#include "encoders/ape/ape_compress.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "encoders/ape/frame_encoder.h"
#include "platform/atomic_file.h"
#include "platform/diagnostics.h"

namespace tonalith {
namespace {

// This value is written into the descriptor as the file version.
constexpr uint16_t kFileVersion = 3990;
constexpr uint32_t kDescriptorBytes = 52;
constexpr uint32_t kHeaderBytes = 24;
constexpr uint16_t kCreateWavHeader = 32;  // no stored header: decoders make up a plain one
// When the length is unknown, room for about half an hour of 44.1 kHz audio;
// a different count costs one move of the compressed data at Finish.
constexpr uint64_t kDefaultSeekEntries = 1024;
// Caps the reserved table at 2^20 entries, which is 4 MiB.
constexpr uint64_t kMaxSeekEntries = 1u << 20;

// The file layout is descriptor, header, 4 bytes per seek entry, then the frames. With 1024
// entries the first frame sits at 52 + 24 + 4096 = 4172.
uint64_t FirstFrameOffset(uint64_t frames) { return kDescriptorBytes + kHeaderBytes + 4 * frames; }

// Values are stored little-endian: Put32 of 0x12345678 writes 78 56 34 12.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}

std::string SystemError(const std::string& what, int err) { return what + ": " + std::strerror(err); }

} // namespace

TAPECompress::TAPECompress() = default;

// RemoveTemporary abandons the compressor's own pending file. A descriptor from StartOnFile is
// only forgotten here, never closed.
TAPECompress::~TAPECompress() { RemoveTemporary(); }

void TAPECompress::RemoveTemporary() {
  // A file the caller opened is the caller's to remove.
  own_.Abandon();
  fd_ = -1;
}

// Every later UnlockBuffer or Finish sees the Failed state and returns failure_ without touching
// the file.
TAPEResult TAPECompress::Fail(TAPEResult result, const std::string& text) {
  RemoveTemporary();
  state_ = TState::Failed;
  failure_ = result;
  errorText_ = text;
  return result;
}

TAPEResult TAPECompress::Start(const std::string& fileName, const TWaveFormatEx& format, int64_t maxAudioBytes,
                               int32_t compressionLevel, const void* headerData, int64_t headerBytes) {
  if (const TAPEResult r = CheckStart(fileName, format, headerData, headerBytes); r != TAPEResult::Success) return r;
  std::string why;
  // All writes go through the pending file's descriptor. Only a successful Commit in Finish puts
  // the file at its name.
  if (!own_.Begin(fileName, &why)) return Fail(TAPEResult::CannotCreateFile, why);
  return Begin(own_.Descriptor(), fileName, format, maxAudioBytes, compressionLevel);
}

TAPEResult TAPECompress::StartOnFile(int fd, const std::string& name, const TWaveFormatEx& format,
                                     int64_t maxAudioBytes, int32_t compressionLevel) {
  if (const TAPEResult r = CheckStart(name, format, nullptr, 0); r != TAPEResult::Success) return r;
  // The descriptor is checked after CheckStart, and an invalid one leaves the compressor Failed.
  if (fd < 0) return Fail(TAPEResult::InvalidArgument, "no open file");
  return Begin(fd, name, format, maxAudioBytes, compressionLevel);
}

TAPEResult TAPECompress::CheckStart(const std::string& fileName, const TWaveFormatEx& format, const void* headerData,
                                    int64_t headerBytes) {
  // This returns WrongState without calling Fail, so a second Start leaves a running compression
  // untouched. A compressor starts at most once.
  if (state_ != TState::Idle) return TAPEResult::WrongState;
  if (!IsCompressibleFormat(format))
    return Fail(TAPEResult::InvalidWaveFormat, "only 8, 16 or 24-bit integer PCM, mono or stereo, can be compressed");
  if (headerData != nullptr || headerBytes != 0)
    return Fail(TAPEResult::InvalidArgument, "a stored WAV header is not supported");
  if (fileName.empty()) return Fail(TAPEResult::InvalidArgument, "no file name");
  return TAPEResult::Success;
}

TAPEResult TAPECompress::Begin(int fd, const std::string& name, const TWaveFormatEx& format, int64_t maxAudioBytes,
                               int32_t compressionLevel) {
  fd_ = fd;
  level_ = compressionLevel;
  if (level_ != 1000 && level_ != 2000) {
    Info(Format("Monkey's Audio compression level %d is not available; compressing at level 2000 instead.",
                static_cast<int>(compressionLevel)));
    level_ = 2000;
  }
  format_ = format;
  target_ = name;

  uint64_t seekEntries = kDefaultSeekEntries;
  if (maxAudioBytes >= 0) {
    // The seek table gets one entry per frame, rounded up. For example, 16-bit stereo (BlockAlign
    // 4) over 105,840,000 bytes is 26,460,000 blocks; divided by 73728 per frame that rounds up to
    // 359 entries. A size of 0 still reserves 1 entry.
    const uint64_t blocks = static_cast<uint64_t>(maxAudioBytes) / format.BlockAlign;
    seekEntries = std::clamp<uint64_t>((blocks + kBlocksPerFrame - 1) / kBlocksPerFrame, 1, kMaxSeekEntries);
  }
  regionStart_ = FirstFrameOffset(seekEntries);

  encoder_ = std::make_unique<TAPEFrameEncoder>(format.BitsPerSample, format.Channels, level_);
  // The input buffer holds exactly one frame, kBlocksPerFrame blocks of BlockAlign bytes.
  input_.assign(size_t(kBlocksPerFrame) * format.BlockAlign, 0);
  pending_.clear();
  // The space reserved is one encoded frame plus a quarter plus some slack. It is only a capacity
  // hint.
  pending_.reserve(input_.size() + input_.size() / 4 + 64);
  inputBytes_ = 0;
  logicalBytes_ = regionWritten_ = totalBlocks_ = 0;
  lastFrameBlocks_ = 0;
  frameStarts_.clear();
  md5_ = TMD5();
  errorText_.clear();
  state_ = TState::Compressing;
  return TAPEResult::Success;
}

// The returned pointer is just past what is already buffered, so a frame can be filled over
// several lock and unlock rounds.
uint8_t* TAPECompress::LockBuffer(int64_t& bytesAvailable) {
  bytesAvailable = 0;
  if (state_ != TState::Compressing) return nullptr;
  bytesAvailable = static_cast<int64_t>(input_.size() - inputBytes_);
  return input_.data() + inputBytes_;
}

TAPEResult TAPECompress::UnlockBuffer(int64_t bytesAdded, bool process) {
  if (state_ != TState::Compressing) return state_ == TState::Failed ? failure_ : TAPEResult::WrongState;
  // Unlocking more bytes than were free fails the whole compressor, not just this call.
  if (bytesAdded < 0 || static_cast<uint64_t>(bytesAdded) > input_.size() - inputBytes_)
    return Fail(TAPEResult::InvalidArgument, "more bytes unlocked than the buffer holds");
  inputBytes_ += static_cast<size_t>(bytesAdded);
  // Without `process`, a full buffer is kept: LockBuffer then offers 0 bytes until an unlock with
  // `process`, or Finish, which encodes it as the last frame.
  if (process && inputBytes_ == input_.size()) {
    inputBytes_ = 0;
    return CompressFrame(kBlocksPerFrame);
  }
  return TAPEResult::Success;
}

// The frame's start is recorded as an offset in the stream before it is encoded, and that offset
// becomes its seek entry.
TAPEResult TAPECompress::CompressFrame(uint32_t blocks) {
  frameStarts_.push_back(logicalBytes_);
  const size_t before = pending_.size();
  encoder_->Encode(input_.data(), blocks, pending_);
  logicalBytes_ += pending_.size() - before;
  totalBlocks_ += blocks;
  lastFrameBlocks_ = blocks;
  // Seek entries are 32-bit file offsets; the table only grows, so checking
  // against the current frame count is already a lower bound.
  if (FirstFrameOffset(frameStarts_.size()) + frameStarts_.back() > UINT32_MAX)
    return Fail(TAPEResult::FileTooLarge, "the compressed audio does not fit in 4 GiB");
  return WritePendingWords();
}

// Only whole 4-byte groups are written, each with its bytes reversed. Bytes 01 02 03 04 05 are
// written as 04 03 02 01, and 05 waits in pending_.
TAPEResult TAPECompress::WritePendingWords() {
  const size_t whole = pending_.size() & ~size_t(3);
  for (size_t i = 0; i < whole; i += 4) {
    uint32_t group;
    std::memcpy(&group, &pending_[i], 4);
    group = __builtin_bswap32(group);
    std::memcpy(&pending_[i], &group, 4);
  }
  // The MD5 is updated only after a successful write, so it covers exactly the bytes in the file.
  if (const TAPEResult r = WriteAt(pending_.data(), whole, regionStart_ + regionWritten_); r != TAPEResult::Success)
    return r;
  md5_.Update(pending_.data(), whole);
  regionWritten_ += whole;
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(whole));
  return TAPEResult::Success;
}

// pwrite writes at a fixed position without moving the file offset. The loop continues after a
// short write or EINTR. When SaveFaultInjected reports true for the write stage, the call fails as
// if with EIO.
TAPEResult TAPECompress::WriteAt(const uint8_t* data, size_t size, uint64_t offset) {
  if (SaveFaultInjected(TSaveStage::Write, target_)) return Fail(TAPEResult::WriteFailed, SystemError("cannot write " + target_, EIO));
  while (size > 0) {
    const ssize_t w = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
    if (w < 0) {
      if (errno == EINTR) continue;
      return Fail(TAPEResult::WriteFailed, SystemError("cannot write " + target_, errno));
    }
    data += w;
    size -= static_cast<size_t>(w);
    offset += static_cast<uint64_t>(w);
  }
  return TAPEResult::Success;
}

// Moving up copies from the end backward; moving down copies from the front. For example, 600 KiB
// moved up in 256 KiB chunks copies offsets 344K, 88K and then 0, in that order. A size of 0
// copies nothing.
TAPEResult TAPECompress::MoveRegion(uint64_t from, uint64_t to, uint64_t size) {
  // Chunks are copied from the end when moving up, so no byte is overwritten
  // before it has been read.
  // Every byte of the chunk is read before it is written: no need to clear it first.
  const uint64_t chunkBytes = std::min<uint64_t>(size, 256 << 10);
  const std::unique_ptr<uint8_t[]> chunk(new uint8_t[chunkBytes]);
  for (uint64_t done = 0; done < size;) {
    const uint64_t n = std::min<uint64_t>(chunkBytes, size - done);
    const uint64_t at = to > from ? size - done - n : done;
    for (uint64_t got = 0; got < n;) {
      const ssize_t r = ::pread(fd_, chunk.get() + got, n - got, static_cast<off_t>(from + at + got));
      if (r < 0 && errno == EINTR) continue;
      // A read returning 0 means the file is shorter than expected, which is reported as EIO.
      if (r <= 0) return Fail(TAPEResult::WriteFailed, SystemError("cannot read back " + target_, r < 0 ? errno : EIO));
      got += static_cast<uint64_t>(r);
    }
    if (const TAPEResult r = WriteAt(chunk.get(), n, to + at); r != TAPEResult::Success) return r;
    done += n;
  }
  return TAPEResult::Success;
}

// Builds the descriptor, header and seek table in one zeroed buffer of firstFrame bytes and writes
// it at offset 0. Each seek entry is the absolute file offset of its frame.
TAPEResult TAPECompress::WriteHeaders(uint64_t firstFrame, uint64_t regionBytes) {
  const uint32_t frames = static_cast<uint32_t>(frameStarts_.size());
  std::vector<uint8_t> head(firstFrame, 0);
  uint8_t* descriptor = head.data();
  uint8_t* header = descriptor + kDescriptorBytes;
  uint8_t* seekTable = header + kHeaderBytes;

  Put16(header + 0, static_cast<uint32_t>(level_));
  Put16(header + 2, kCreateWavHeader);
  Put32(header + 4, kBlocksPerFrame);
  Put32(header + 8, lastFrameBlocks_);
  Put32(header + 12, frames);
  Put16(header + 16, format_.BitsPerSample);
  Put16(header + 18, format_.Channels);
  Put32(header + 20, format_.SamplesPerSec);
  for (uint32_t i = 0; i < frames; ++i) Put32(seekTable + 4 * i, static_cast<uint32_t>(firstFrame + frameStarts_[i]));

  // The checksum covers the frame region (already fed), the header and the seek table.
  md5_.Update(header, kHeaderBytes);
  md5_.Update(seekTable, 4 * size_t(frames));
  const std::array<uint8_t, 16> digest = md5_.Final();

  std::memcpy(descriptor, "MAC ", 4);
  Put16(descriptor + 4, kFileVersion);
  Put32(descriptor + 8, kDescriptorBytes);
  Put32(descriptor + 12, kHeaderBytes);
  Put32(descriptor + 16, 4 * frames);
  Put32(descriptor + 20, 0);  // no stored WAV header
  // The 64-bit region size is stored as a low word and then a high word.
  Put32(descriptor + 24, static_cast<uint32_t>(regionBytes));
  Put32(descriptor + 28, static_cast<uint32_t>(regionBytes >> 32));
  Put32(descriptor + 32, 0);  // no terminating data
  std::memcpy(descriptor + 36, digest.data(), digest.size());
  return WriteAt(head.data(), head.size(), 0);
}

// With StartOnFile, own_ is not open, so the caller's file is neither committed nor closed here.
TAPEResult TAPECompress::CloseAndRename() {
  fd_ = -1;
  if (!own_.IsOpen()) return TAPEResult::Success;  // the caller's file: the caller puts it in place
  std::string why;
  if (!own_.Commit(&why)) return Fail(TAPEResult::WriteFailed, why);
  return TAPEResult::Success;
}

TAPEResult TAPECompress::Finish(const void* terminatingData, int64_t terminatingBytes, int64_t wavTerminatingBytes) {
  if (state_ != TState::Compressing) return state_ == TState::Failed ? failure_ : TAPEResult::WrongState;
  if (terminatingData != nullptr || terminatingBytes != 0 || wavTerminatingBytes != 0)
    return Fail(TAPEResult::InvalidArgument, "terminating data is not supported");
  // A partial block is rejected rather than dropped, and the compressor fails.
  if (inputBytes_ % format_.BlockAlign != 0)
    return Fail(TAPEResult::PartialBlock, "the audio ends in the middle of a block");
  if (inputBytes_ > 0) {
    const uint32_t blocks = static_cast<uint32_t>(inputBytes_ / format_.BlockAlign);
    inputBytes_ = 0;
    if (const TAPEResult r = CompressFrame(blocks); r != TAPEResult::Success) return r;
  }
  // A Finish straight after Start, with no audio, fails and removes the file.
  if (totalBlocks_ == 0) return Fail(TAPEResult::NoAudio, "there is no audio to compress");

  // The region ends on a whole 4-byte group; like Monkey's Audio, a whole zero
  // group is added when the stream already ends on one.
  pending_.resize(pending_.size() + 4 - logicalBytes_ % 4, 0);
  if (const TAPEResult r = WritePendingWords(); r != TAPEResult::Success) return r;

  const uint64_t firstFrame = FirstFrameOffset(frameStarts_.size());
  // This is checked again with the final table size, which can be larger than the size reserved.
  if (firstFrame + frameStarts_.back() > UINT32_MAX)
    return Fail(TAPEResult::FileTooLarge, "the compressed audio does not fit in 4 GiB");
  // For example, 1024 entries were reserved but 300 frames were written: the first frame belongs
  // at 76 + 1200 = 1276, not 4172, so the region is moved down.
  if (firstFrame != regionStart_) {
    if (const TAPEResult r = MoveRegion(regionStart_, firstFrame, regionWritten_); r != TAPEResult::Success) return r;
    regionStart_ = firstFrame;
  }
  // Truncating cuts off what lies past the region, such as the old tail after a move down or older
  // content in a file the caller passed in.
  if (::ftruncate(fd_, static_cast<off_t>(firstFrame + regionWritten_)) != 0)
    return Fail(TAPEResult::WriteFailed, SystemError("cannot write " + target_, errno));
  if (const TAPEResult r = WriteHeaders(firstFrame, regionWritten_); r != TAPEResult::Success) return r;
  if (const TAPEResult r = CloseAndRename(); r != TAPEResult::Success) return r;
  // The encoder and the input buffer are released. In the Finished state, later calls return
  // WrongState.
  encoder_.reset();
  std::vector<uint8_t>().swap(input_);
  state_ = TState::Finished;
  return TAPEResult::Success;
}

} // namespace tonalith
