/*
 * Writes Monkey's Audio files through the APE compressor. Prepare checks the sample width, opens a
 * pending file, creates the compressor and starts it on that file's descriptor. DoOutput copies
 * each block, with float blocks first turned into 24-bit integers, into the compressor's buffers
 * in lock and unlock rounds. Done finishes the stream, destroys the compressor, tags the temporary
 * file and puts it in place. Every failure goes through Fail, which records the message, destroys
 * the compressor and abandons the pending file. A null FHandle marks a writer that is not ready,
 * and DoOutput and Done then return false.
 */
#include "encoders/mac_out.h"

#include <algorithm>
#include <cstring>

#include "encoders/sample_convert.h"
#include "platform/diagnostics.h"

namespace tonalith {

TMACOut::~TMACOut() { DestroyCompressor(); }

void TMACOut::SetCompressionLevel(int32_t level) {
  if (level == 1000 || level == 2000) {
    FCompressionLevel = level;
    return;
  }
  Info(Format("Monkey's Audio compression level %d is not available; compressing at level 2000 instead.", int(level)));
  FCompressionLevel = 2000;
}

// Nulling FHandle after destroying it lets the destructor, Fail and Prepare each call this again
// without destroying the compressor twice.
void TMACOut::DestroyCompressor() {
  // The compressor writes into file_, which goes with Fail or the destructor.
  if (FHandle) c_APECompress_Destroy(FHandle);
  FHandle = nullptr;
}

bool TMACOut::Fail(const std::string& what) {
  error_ = what;
  DestroyCompressor();
  file_.Abandon();
  return false;
}

// Uses the compressor's own error text when there is a handle and its text is not empty, else
// "failed". For example, a missing buffer gives "cannot write x.ape: the Monkey's Audio compressor
// has no buffer: failed".
bool TMACOut::CompressorFailed(const char* during) {
  const std::string reason = FHandle && !FHandle->ErrorText().empty() ? FHandle->ErrorText() : std::string("failed");
  return Fail("cannot write " + outputName_ + ": the Monkey's Audio compressor " + during + ": " + reason);
}

bool TMACOut::Prepare(const TEncoderParams& params) {
  // Any compressor from an earlier run is destroyed first, so one writer can be prepared again.
  DestroyCompressor();
  // The name is set before any check, so every later message can name the output.
  outputName_ = ChangeFileExt(params.FileName, FormatExtension(ofAPE));
  if (params.Bits != 16 && params.Bits != 24 && params.Bits != 32)
    return Fail("Monkey's Audio output takes 16-bit, 24-bit or 32-bit float samples");
  if (!params.Source) return Fail("Monkey's Audio output has no source buffer");
  source_ = params.Source;
  sourceBits_ = params.Bits;
  std::string why;
  if (!file_.Begin(outputName_, &why)) return Fail(why);

  TAPEResult created = TAPEResult::Success;
  FHandle = c_APECompress_Create(&created);
  if (!FHandle) return Fail("the Monkey's Audio compressor cannot be created: " + std::string(APEResultText(created)));
  // The wave format says 16 bits for 16-bit input and 24 bits for both 24-bit and 32-bit float
  // input, because DoOutput turns floats into 24-bit integers. It always has two channels.
  if (FillWaveFormatEx(WaveFormatEx, int(params.SampleRate), params.Bits == 16 ? 16 : 24, 2) != TAPEResult::Success)
    return Fail(Format("Monkey's Audio cannot be written at %u Hz", params.SampleRate));
  // The compressor writes into our file, which is still without a name; the
  // tag goes on before the file takes its final name.
  if (c_APECompress_StartFile(FHandle, file_.Descriptor(), outputName_, &WaveFormatEx, FMaxAudioBytes,
                              FCompressionLevel) != TAPEResult::Success)
    return CompressorFailed("cannot start");
  return true;
}

bool TMACOut::DoOutput(uint32_t len) {
  if (!FHandle) return false;
  // Bytes per stereo frame are 4 for 16-bit, 6 for 24-bit and 8 for float. For example, a 24-bit
  // block of 12 bytes is two frames, and one of 10 bytes is refused.
  const uint32_t frameBytes = uint32_t(sourceBits_ / 8) * 2;
  if (len % frameBytes != 0) return Fail("a Monkey's Audio block must hold whole stereo frames");
  const uint8_t* data = static_cast<const uint8_t*>(source_);
  size_t remaining = len;
  // Each 4-byte float becomes 3 bytes, so an 8-byte block (2 samples) becomes 6 bytes in
  // converted_. From here on, data and remaining refer to the converted bytes, not the source.
  if (sourceBits_ == 32) {
    const size_t samples = len / 4;
    converted_.resize(samples * 3);
    FloatsTo24Bytes(source_, samples, converted_.data());
    data = converted_.data();
    remaining = converted_.size();
  }
  // The compressor may offer less room than the block holds, so the block is handed over in pieces
  // until it is all copied. Treating a room of zero or less as a failure keeps the loop from
  // spinning.
  while (remaining > 0) {
    int64_t available = 0;
    uint8_t* buffer = c_APECompress_LockBuffer(FHandle, &available);
    if (!buffer || available <= 0) return CompressorFailed("has no buffer");
    const size_t n = std::min(remaining, size_t(available));
    std::memcpy(buffer, data, n);
    if (c_APECompress_UnlockBuffer(FHandle, int64_t(n), true) != TAPEResult::Success)
      return CompressorFailed("failed");
    data += n;
    remaining -= n;
  }
  return true;
}

bool TMACOut::Done() {
  if (!FHandle) return false;
  // Finish completes the stream. The compressor is destroyed before the tag is written to the
  // temporary file by its name, and PutInPlace comes last, so the file takes its final name only
  // once the tag is on it.
  if (c_APECompress_Finish(FHandle, nullptr, 0, 0) != TAPEResult::Success) return CompressorFailed("cannot finish");
  DestroyCompressor();
  const TAPEResult tagged = TagFileSimple(file_.TempName(), "", "", TagTitle(outputName_), kTagComment, "", TagYear(),
                                          "", true, false);
  if (tagged != TAPEResult::Success)
    return Fail("cannot write " + outputName_ + ": the tag cannot be written: " + APEResultText(tagged));
  if (!PutInPlace(file_)) return Fail(error_);
  return true;
}

} // namespace tonalith
