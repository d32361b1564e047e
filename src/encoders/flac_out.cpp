/*
 * Writes stereo FLAC through a libFLAC loaded at run time, whose library and entry points are
 * resolved once. Prepare creates the temporary output file and a stream encoder whose write, seek
 * and tell callbacks land in that file. DoOutput widens each block to 32-bit integers and feeds it
 * as interleaved frames, and Done finishes the stream, closes the file and puts it in place. Along
 * the way the library's comment metadata block is replaced by one holding the title, year and
 * program comment. Any failure drops both the encoder and the temporary file.
 */
#include "encoders/flac_out.h"

#include <FLAC/stream_encoder.h>

#include "encoders/codec_library.h"
#include "encoders/sample_convert.h"

namespace tonalith {
namespace {

// The libFLAC entry points the writer calls.
struct TFlacApi {
  decltype(&::FLAC__stream_encoder_new) FLAC__stream_encoder_new;
  decltype(&::FLAC__stream_encoder_set_verify) FLAC__stream_encoder_set_verify;
  decltype(&::FLAC__stream_encoder_set_channels) FLAC__stream_encoder_set_channels;
  decltype(&::FLAC__stream_encoder_set_bits_per_sample) FLAC__stream_encoder_set_bits_per_sample;
  decltype(&::FLAC__stream_encoder_set_sample_rate) FLAC__stream_encoder_set_sample_rate;
  decltype(&::FLAC__stream_encoder_set_do_mid_side_stereo) FLAC__stream_encoder_set_do_mid_side_stereo;
  decltype(&::FLAC__stream_encoder_set_loose_mid_side_stereo) FLAC__stream_encoder_set_loose_mid_side_stereo;
  decltype(&::FLAC__stream_encoder_set_blocksize) FLAC__stream_encoder_set_blocksize;
  decltype(&::FLAC__stream_encoder_set_compression_level) FLAC__stream_encoder_set_compression_level;
  decltype(&::FLAC__stream_encoder_set_max_lpc_order) FLAC__stream_encoder_set_max_lpc_order;
  decltype(&::FLAC__stream_encoder_set_qlp_coeff_precision) FLAC__stream_encoder_set_qlp_coeff_precision;
  decltype(&::FLAC__stream_encoder_set_do_qlp_coeff_prec_search) FLAC__stream_encoder_set_do_qlp_coeff_prec_search;
  decltype(&::FLAC__stream_encoder_set_min_residual_partition_order)
      FLAC__stream_encoder_set_min_residual_partition_order;
  decltype(&::FLAC__stream_encoder_set_max_residual_partition_order)
      FLAC__stream_encoder_set_max_residual_partition_order;
  decltype(&::FLAC__stream_encoder_set_do_exhaustive_model_search) FLAC__stream_encoder_set_do_exhaustive_model_search;
  decltype(&::FLAC__stream_encoder_init_stream) FLAC__stream_encoder_init_stream;
  decltype(&::FLAC__stream_encoder_process_interleaved) FLAC__stream_encoder_process_interleaved;
  decltype(&::FLAC__stream_encoder_finish) FLAC__stream_encoder_finish;
  decltype(&::FLAC__stream_encoder_delete) FLAC__stream_encoder_delete;
  decltype(&::FLAC__stream_encoder_get_state) FLAC__stream_encoder_get_state;
  // String tables exported by the library, indexed by encoder state and by init status.
  const char* const* FLAC__StreamEncoderStateString;
  const char* const* FLAC__StreamEncoderInitStatusString;
};

// The loaded library, its entry points, and whether every one of them was found.
struct TFlacLoad {
  TCodecLibrary library;
  TFlacApi api{};
  bool ok = false;
};

// Fills the member of `a` from the exported symbol of the same name, so each field name must match
// the library's symbol exactly.
#define TONALITH_RESOLVE(name) lib.Resolve(a.name, #name)

const TFlacLoad& Flac() {
  // Runs once on first use; a function-local static is initialised only once even with several
  // threads. The record is never freed, so its pointers stay valid for the whole run. The && chain
  // stops at the first missing symbol, leaving ok false and that symbol named in the library's
  // error.
  static const TFlacLoad* load = [] {
    auto* l = new TFlacLoad;
    TCodecLibrary& lib = l->library;
    TFlacApi& a = l->api;
    l->ok = lib.Open("libFLAC.so.12", "FLAC") && TONALITH_RESOLVE(FLAC__stream_encoder_new) &&
            TONALITH_RESOLVE(FLAC__stream_encoder_set_verify) && TONALITH_RESOLVE(FLAC__stream_encoder_set_channels) &&
            TONALITH_RESOLVE(FLAC__stream_encoder_set_bits_per_sample) &&
            TONALITH_RESOLVE(FLAC__stream_encoder_set_sample_rate) &&
            TONALITH_RESOLVE(FLAC__stream_encoder_set_do_mid_side_stereo) &&
            TONALITH_RESOLVE(FLAC__stream_encoder_set_loose_mid_side_stereo) &&
            TONALITH_RESOLVE(FLAC__stream_encoder_set_blocksize) &&
            TONALITH_RESOLVE(FLAC__stream_encoder_set_compression_level) &&
            TONALITH_RESOLVE(FLAC__stream_encoder_set_max_lpc_order) &&
            TONALITH_RESOLVE(FLAC__stream_encoder_set_qlp_coeff_precision) &&
            TONALITH_RESOLVE(FLAC__stream_encoder_set_do_qlp_coeff_prec_search) &&
            TONALITH_RESOLVE(FLAC__stream_encoder_set_min_residual_partition_order) &&
            TONALITH_RESOLVE(FLAC__stream_encoder_set_max_residual_partition_order) &&
            TONALITH_RESOLVE(FLAC__stream_encoder_set_do_exhaustive_model_search) &&
            TONALITH_RESOLVE(FLAC__stream_encoder_init_stream) &&
            TONALITH_RESOLVE(FLAC__stream_encoder_process_interleaved) &&
            TONALITH_RESOLVE(FLAC__stream_encoder_finish) && TONALITH_RESOLVE(FLAC__stream_encoder_delete) &&
            TONALITH_RESOLVE(FLAC__stream_encoder_get_state) && TONALITH_RESOLVE(FLAC__StreamEncoderStateString) &&
            TONALITH_RESOLVE(FLAC__StreamEncoderInitStatusString);
    return l;
  }();
  return *load;
}

#undef TONALITH_RESOLVE

// The client pointer is the writer passed to init_stream; a failed file write is reported as
// fatal, so the library stops encoding.
FLAC__StreamEncoderWriteStatus EncWriteCBFunc(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                              uint32_t, uint32_t, void* client) {
  return static_cast<TFLACOut*>(client)->WriteBytes(buffer, bytes) ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK
                                                                    : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
}

// Lets the library move back within the temporary file, which it does at finish to rewrite the
// stream info header.
FLAC__StreamEncoderSeekStatus EncSeekCBFunc(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* client) {
  return static_cast<TFLACOut*>(client)->SeekTo(offset) ? FLAC__STREAM_ENCODER_SEEK_STATUS_OK
                                                        : FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
}

// The position goes through a local, so `*offset` is written only on success.
FLAC__StreamEncoderTellStatus EncTellCBFunc(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* client) {
  uint64_t pos = 0;
  if (!static_cast<TFLACOut*>(client)->TellPosition(pos)) return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
  *offset = pos;
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

// The final metadata is ignored; the writer keeps nothing from it.
void EncMetadataCBFunc(const FLAC__StreamEncoder*, const FLAC__StreamMetadata*, void*) {}

void PutLE32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}

// One length-prefixed comment entry: "title=ab" becomes 08 00 00 00 followed by its 8 bytes.
void PutEntry(std::string& s, const std::string& entry) {
  PutLE32(s, uint32_t(entry.size()));
  s += entry;
}

// The metadata block type of a Vorbis comment; the top bit of the block header byte marks the last
// metadata block.
constexpr uint8_t kVorbisCommentBlock = 4;

} // namespace

// Keeps the libFLAC handle out of the header; initialised is true from a successful init_stream
// until Done begins or a failure deletes the encoder.
struct TFLACOut::TEncoder {
  FLAC__StreamEncoder* handle = nullptr;
  bool initialised = false;
};

TFLACOut::TFLACOut() : enc_(std::make_unique<TEncoder>()) {}

TFLACOut::~TFLACOut() {
  // Deleting an unfinished encoder makes it finish; with the file gone first
  // those last writes fail at once instead of landing in a file about to go.
  file_.Abandon();
  DeleteEncoder();
}

bool TFLACOut::Available(std::string* why) {
  const TFlacLoad& l = Flac();
  if (!l.ok && why) *why = "FLAC output needs " + l.library.Error();
  return l.ok;
}

// The block is a header byte holding the type and the last-block flag, a 24-bit big-endian body
// length, then the vendor entry, the count 3 and the three entries. A 70-byte body gives the
// header 04 00 00 46, or 84 00 00 46 as the last block.
std::string TFLACOut::CommentsBlock(const std::string& vendor, const std::string& title, const std::string& year,
                                    bool last) {
  std::string body;
  PutEntry(body, vendor);
  PutLE32(body, 3);
  PutEntry(body, "title=" + title);
  PutEntry(body, "date=" + year);
  PutEntry(body, std::string("comment=") + kTagComment);
  std::string block(1, static_cast<char>(last ? kVorbisCommentBlock | 0x80 : kVorbisCommentBlock));
  block += static_cast<char>((body.size() >> 16) & 0xff);
  block += static_cast<char>((body.size() >> 8) & 0xff);
  block += static_cast<char>(body.size() & 0xff);
  return block + body;
}

bool TFLACOut::WriteBytes(const uint8_t* buffer, size_t bytes) {
  // The first write whose first byte carries the comment type is replaced whole by our block, and
  // its last-block flag is carried over. After that, every write passes through unchanged.
  if (!BlockInserted && bytes >= 4 && (buffer[0] & 0x7f) == kVorbisCommentBlock) {
    // The library's block starts with its vendor string, which names the
    // encoder that made the stream; ours keeps it.
    std::string vendor;
    if (bytes >= 8) {
      // The vendor length is little-endian right after the 4-byte block header; it is used only
      // when it fits in the bytes given, otherwise the vendor stays empty.
      const uint32_t n = uint32_t(buffer[4]) | uint32_t(buffer[5]) << 8 | uint32_t(buffer[6]) << 16 |
                         uint32_t(buffer[7]) << 24;
      if (n <= bytes - 8) vendor.assign(reinterpret_cast<const char*>(buffer + 8), n);
    }
    BlockInserted = true;
    const std::string block = CommentsBlock(vendor, title_, TagYear(), (buffer[0] & 0x80) != 0);
    if (!file_.Write(block.data(), block.size(), &writeError_)) return false;
    return true;
  }
  return file_.Write(buffer, bytes, &writeError_);
}

void TFLACOut::DeleteEncoder() {
  // Resetting both fields lets Prepare, Fail, Done and the destructor all call this in any order.
  if (enc_->handle) Flac().api.FLAC__stream_encoder_delete(enc_->handle);
  enc_->handle = nullptr;
  enc_->initialised = false;
}

// Every failure ends here. The message is kept for LastError, the temporary file is removed and
// the encoder deleted, so later DoOutput and Done calls return false.
bool TFLACOut::Fail(const std::string& what) {
  error_ = what;
  file_.Abandon();
  DeleteEncoder();
  return false;
}

std::string TFLACOut::EncoderFailure(const char* during) {
  // A file write that failed inside a callback is the cause, so its message takes precedence over
  // the encoder's state text.
  if (!writeError_.empty()) return writeError_;
  const TFlacApi& a = Flac().api;
  return std::string("the FLAC encoder failed ") + during + ": " +
         a.FLAC__StreamEncoderStateString[a.FLAC__stream_encoder_get_state(enc_->handle)];
}

bool TFLACOut::Prepare(const TEncoderParams& params) {
  DeleteEncoder();
  outputName_ = ChangeFileExt(params.FileName, FormatExtension(ofFLAC));
  std::string why;
  if (!Available(&why)) return Fail(why);
  if (params.Bits != 16 && params.Bits != 24 && params.Bits != 32)
    return Fail("FLAC output takes 16-bit, 24-bit or 32-bit float samples");
  if (!params.Source) return Fail("FLAC output has no source buffer");
  source_ = params.Source;
  sourceBits_ = params.Bits;
  title_ = TagTitle(outputName_);
  // Reset for each file so each stream gets its own comment block.
  BlockInserted = false;
  writeError_.clear();
  // The file must exist before init_stream, which already writes the stream header through the
  // callbacks.
  if (!file_.Create(outputName_, &why)) return Fail(why);

  const TFlacApi& a = Flac().api;
  enc_->handle = a.FLAC__stream_encoder_new();
  if (!enc_->handle) return Fail("the FLAC encoder cannot be created");
  FLAC__StreamEncoder* e = enc_->handle;
  // 32-bit float input is stored as 24-bit samples, 16-bit input as 16.
  const unsigned streamBits = params.Bits == 16 ? 16 : 24;
  a.FLAC__stream_encoder_set_verify(e, FVerify);
  a.FLAC__stream_encoder_set_channels(e, 2);
  a.FLAC__stream_encoder_set_bits_per_sample(e, streamBits);
  a.FLAC__stream_encoder_set_sample_rate(e, params.SampleRate);
  a.FLAC__stream_encoder_set_do_mid_side_stereo(e, FEnableMidSideStereo);
  a.FLAC__stream_encoder_set_loose_mid_side_stereo(e, FEnableLooseMidSideStereo);
  a.FLAC__stream_encoder_set_blocksize(e, 0);
  // A negative level selects the individual settings below; otherwise the level sets them all.
  if (FCompressionLevel < 0) {
    unsigned precision = FQLPCoeffPrecision;
    // The coefficient precision plus the sample width must stay below 32: with 24-bit samples, a
    // precision of 10 becomes 31 - 24 = 7.
    if (precision + streamBits >= 32) precision = 31 - streamBits;
    a.FLAC__stream_encoder_set_max_lpc_order(e, FMaxLPCOrder);
    a.FLAC__stream_encoder_set_qlp_coeff_precision(e, precision);
    a.FLAC__stream_encoder_set_do_qlp_coeff_prec_search(e, FQLPCoeffPrecisionSearch);
    a.FLAC__stream_encoder_set_min_residual_partition_order(e, FMinResidualPartitionOrder);
    a.FLAC__stream_encoder_set_max_residual_partition_order(e, FMaxResidualPartitionOrder);
    a.FLAC__stream_encoder_set_do_exhaustive_model_search(e, FBestModelSearch);
  } else {
    a.FLAC__stream_encoder_set_compression_level(e, unsigned(FCompressionLevel));
  }
  const FLAC__StreamEncoderInitStatus status = a.FLAC__stream_encoder_init_stream(
      e, EncWriteCBFunc, EncSeekCBFunc, EncTellCBFunc, EncMetadataCBFunc, this);
  if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    if (!writeError_.empty()) return Fail(writeError_);
    return Fail(std::string("the FLAC encoder cannot be started at ") + std::to_string(params.SampleRate) + " Hz: " +
                a.FLAC__StreamEncoderInitStatusString[status]);
  }
  enc_->initialised = true;
  return true;
}

bool TFLACOut::DoOutput(uint32_t len) {
  if (!enc_->initialised) return false;
  // A frame is two samples of the source width: 4 bytes at 16 bits, 6 at 24, 8 for float.
  const uint32_t frameBytes = uint32_t(sourceBits_ / 8) * 2;
  if (len % frameBytes != 0) return Fail("a FLAC block must hold whole stereo frames");
  // For 4800 bytes of 24-bit input: 6-byte frames, 1600 samples, and 800 frames handed to the
  // library.
  const size_t count = len / (frameBytes / 2);
  // The widened buffer is reused across blocks; resize never gives back capacity, so it only
  // grows.
  samples_.resize(count);
  WidenSamples(source_, count, sourceBits_, samples_.data());
  if (!Flac().api.FLAC__stream_encoder_process_interleaved(enc_->handle, samples_.data(), unsigned(count / 2)))
    return Fail(EncoderFailure("while encoding"));
  return true;
}

bool TFLACOut::Done() {
  if (!enc_->initialised) return false;
  // Cleared before finish, so neither a failed finish nor a second Done reaches the encoder again.
  enc_->initialised = false;
  if (!Flac().api.FLAC__stream_encoder_finish(enc_->handle)) return Fail(EncoderFailure("at the end"));
  DeleteEncoder();
  // Close flushes and closes the stream before PutInPlace names the file, or leaves it waiting for
  // Place when placing is deferred.
  if (!file_.Close(&error_) || !PutInPlace(file_.File())) return Fail(error_);
  return true;
}

} // namespace tonalith
