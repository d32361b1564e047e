/*
 * Writes stereo WAV data, as 16- or 24-bit PCM or 32-bit float, into a temporary pending file that
 * replaces the named output only once the file is complete. Prepare opens the temporary file and
 * writes a header whose size fields are 0. DoOutput appends raw frames taken from the caller's
 * source buffer. Done rewinds, rewrites the header with the final sizes, closes the file and puts
 * it in place. Any error goes through Fail, which closes the stream and abandons the pending file;
 * every later call then returns false because out_ is null.
 */
#include "encoders/wav_out.h"

#include <cerrno>
#include <cstring>

#include "platform/atomic_file.h"

namespace tonalith {
namespace {

// Little-endian, as RIFF requires: Put16(s, 0x1234) appends 0x34 and then 0x12.
void Put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>((v >> 8) & 0xff);
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xffff);
  Put16(s, v >> 16);
}

// The data size field is 32 bits wide.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - 64;

} // namespace

// The result has the same length whether or not it is finished, which lets Done overwrite the
// placeholder header in place. The RIFF size is the data size plus 36 for PCM or 38 for float,
// because float's format chunk is 2 bytes longer. For 44100 Hz 16-bit, the byte rate is 44100*16/4
// = 176400 and the block align is 4.
std::string TWavOut::Header(uint32_t sampleRate, int bits, uint32_t dataBytes, bool finished) {
  const bool isFloat = bits == 32;
  const uint32_t fmtSize = isFloat ? 18 : 16;
  std::string h = "RIFF";
  Put32(h, finished ? dataBytes + (isFloat ? 38 : 36) : 0);
  h += "WAVEfmt ";
  Put32(h, fmtSize);
  Put16(h, isFloat ? 3 : 1);
  Put16(h, 2);
  Put32(h, sampleRate);
  Put32(h, sampleRate * static_cast<uint32_t>(bits) / 4);
  Put16(h, static_cast<uint32_t>(bits) / 4);
  Put16(h, static_cast<uint32_t>(bits));
  if (isFloat) Put16(h, 0);
  h += "data";
  Put32(h, finished ? dataBytes : 0);
  return h;
}

// The pending file is left to its own destructor.
TWavOut::~TWavOut() {
  if (out_) std::fclose(out_);
}

// out_ is nulled so that the destructor and later calls do not close the stream again.
bool TWavOut::Fail(const std::string& what) {
  error_ = what;
  if (out_) std::fclose(out_);
  out_ = nullptr;
  file_.Abandon();
  return false;
}

bool TWavOut::Prepare(const TEncoderParams& params) {
  if (params.Bits != 16 && params.Bits != 24 && params.Bits != 32) return Fail("unsupported sample width");
  outputName_ = ChangeFileExt(params.FileName, FormatExtension(ofWAV));
  source_ = params.Source;
  rate_ = params.SampleRate;
  bits_ = params.Bits;
  dataBytes_ = 0;
  std::string err;
  if (!file_.Begin(outputName_, &err)) return Fail("Cannot create output wave file: " + err);
  out_ = std::fopen(file_.TempName().c_str(), "wb");
  if (!out_) return Fail("Cannot create output wave file: " + outputName_ + ": " + std::strerror(errno));
  const std::string h = Header(rate_, bits_, 0, false);
  if (std::fwrite(h.data(), 1, h.size(), out_) != h.size())
    return Fail("cannot write " + outputName_ + ": " + std::strerror(errno));
  return true;
}

bool TWavOut::DoOutput(uint32_t len) {
  if (!out_) return false;
  if (len == 0) return true;
  // Keeping data below kMaxDataBytes lets both dataBytes_ and dataBytes_ plus 38 fit in the
  // header's 32-bit fields.
  if (dataBytes_ + len > kMaxDataBytes) return Fail("cannot write " + outputName_ + ": a WAV file holds at most 4 GiB");
  // When SaveFaultInjected reports the write stage for this name, the call fails exactly as a full
  // disk would.
  if (SaveFaultInjected(TSaveStage::Write, outputName_)) return Fail("cannot write " + outputName_ + ": " + std::strerror(ENOSPC));
  if (std::fwrite(source_, 1, len, out_) != len)
    return Fail("cannot write " + outputName_ + ": " + std::strerror(errno));
  dataBytes_ += len;
  return true;
}

bool TWavOut::Done() {
  if (!out_) return false;
  const std::string h = Header(rate_, bits_, static_cast<uint32_t>(dataBytes_), true);
  if (std::fseek(out_, 0, SEEK_SET) != 0 || std::fwrite(h.data(), 1, h.size(), out_) != h.size() ||
      std::fflush(out_) != 0)
    return Fail("cannot write " + outputName_ + ": " + std::strerror(errno));
  const bool closed = std::fclose(out_) == 0;
  out_ = nullptr;
  if (!closed) return Fail("cannot write " + outputName_ + ": " + std::strerror(errno));
  // Fail is given error_ as it stands after PutInPlace.
  if (!PutInPlace(file_)) return Fail(error_);
  return true;
}

} // namespace tonalith
