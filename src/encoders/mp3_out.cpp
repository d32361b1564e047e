/*
 * Writes MP3 files through LAME, loaded at run time. Lame() opens the library and resolves its
 * entry points once, and all writers share the result. Prepare checks the input, picks a bit rate,
 * configures and starts LAME, writes an ID3 version 2 tag and records where LAME's first frame
 * will begin. DoOutput feeds 16-bit stereo to LAME in chunks no larger than its frame size and
 * appends the encoded bytes. Done flushes, appends the version 1 tag, then seeks back to overwrite
 * LAME's first information frame before closing and putting the file in place. Fail closes LAME
 * and abandons the file.
 */
#include "encoders/mp3_out.h"

#include <lame/lame.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "encoders/codec_library.h"
#include "platform/diagnostics.h"

namespace tonalith {
namespace {

// The LAME entry points the writer calls.
struct TLameApi {
  // Each pointer is typed by decltype of LAME's own declaration, so a resolved symbol is called
  // with exactly the header's signature.
  decltype(&::lame_init) init;
  decltype(&::lame_set_in_samplerate) set_in_samplerate;
  decltype(&::lame_set_out_samplerate) set_out_samplerate;
  decltype(&::lame_set_num_channels) set_num_channels;
  decltype(&::lame_set_mode) set_mode;
  decltype(&::lame_set_brate) set_brate;
  decltype(&::lame_set_VBR) set_VBR;
  decltype(&::lame_set_bWriteVbrTag) set_bWriteVbrTag;
  decltype(&::lame_set_error_protection) set_error_protection;
  decltype(&::lame_set_copyright) set_copyright;
  decltype(&::lame_set_original) set_original;
  decltype(&::lame_set_disable_reservoir) set_disable_reservoir;
  decltype(&::lame_set_strict_ISO) set_strict_ISO;
  decltype(&::lame_set_write_id3tag_automatic) set_write_id3tag_automatic;
  decltype(&::lame_init_params) init_params;
  decltype(&::lame_get_out_samplerate) get_out_samplerate;
  decltype(&::lame_get_brate) get_brate;
  decltype(&::lame_get_lametag_frame) get_lametag_frame;
  decltype(&::lame_get_framesize) get_framesize;
  decltype(&::lame_encode_buffer_interleaved) encode_buffer_interleaved;
  decltype(&::lame_encode_flush) encode_flush;
  decltype(&::lame_close) close;
};

// The library object is kept beside the pointers resolved from it. ok is true only when the
// library opened and every symbol resolved.
struct TLameLoad {
  TCodecLibrary library;
  TLameApi api{};
  bool ok = false;
};

const TLameLoad& Lame() {
  // The load is made once on first use and is never deleted. The library and its pointers
  // therefore stay valid for the whole run, including writers' destructors, which call close.
  static const TLameLoad* load = [] {
    auto* l = new TLameLoad;
    TCodecLibrary& lib = l->library;
    TLameApi& a = l->api;
    // The && chain stops at the first failure. ok is then false, and every pointer not yet
    // resolved stays null from api{}.
    l->ok = lib.Open("libmp3lame.so.0", "LAME") && lib.Resolve(a.init, "lame_init") &&
            lib.Resolve(a.set_in_samplerate, "lame_set_in_samplerate") &&
            lib.Resolve(a.set_out_samplerate, "lame_set_out_samplerate") &&
            lib.Resolve(a.set_num_channels, "lame_set_num_channels") && lib.Resolve(a.set_mode, "lame_set_mode") &&
            lib.Resolve(a.set_brate, "lame_set_brate") && lib.Resolve(a.set_VBR, "lame_set_VBR") &&
            lib.Resolve(a.set_bWriteVbrTag, "lame_set_bWriteVbrTag") &&
            lib.Resolve(a.set_error_protection, "lame_set_error_protection") &&
            lib.Resolve(a.set_copyright, "lame_set_copyright") && lib.Resolve(a.set_original, "lame_set_original") &&
            lib.Resolve(a.set_disable_reservoir, "lame_set_disable_reservoir") &&
            lib.Resolve(a.set_strict_ISO, "lame_set_strict_ISO") &&
            lib.Resolve(a.set_write_id3tag_automatic, "lame_set_write_id3tag_automatic") &&
            lib.Resolve(a.init_params, "lame_init_params") && lib.Resolve(a.get_framesize, "lame_get_framesize") &&
            lib.Resolve(a.get_out_samplerate, "lame_get_out_samplerate") && lib.Resolve(a.get_brate, "lame_get_brate") &&
            lib.Resolve(a.get_lametag_frame, "lame_get_lametag_frame") &&
            lib.Resolve(a.encode_buffer_interleaved, "lame_encode_buffer_interleaved") &&
            lib.Resolve(a.encode_flush, "lame_encode_flush") && lib.Resolve(a.close, "lame_close");
    return l;
  }();
  return *load;
}

// MPEG-1 at 32, 44.1 and 48 kHz; MPEG-2 at half those rates; MPEG-2.5 at a
// quarter, which stops at 64 kbit/s.
constexpr uint16_t kMpeg1Rates[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr uint16_t kMpeg2Rates[] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
constexpr uint16_t kMpeg25Rates[] = {8, 16, 24, 32, 40, 48, 56, 64};

// ID3 version 2 sizes: 28 bits, seven to a byte, most significant first.
std::string SyncSafe(uint32_t n) {
  // Each byte keeps only 7 bits. For example, 300 (2 × 128 + 44) gives the bytes 0, 0, 2, 44.
  return {char((n >> 21) & 0x7F), char((n >> 14) & 0x7F), char((n >> 7) & 0x7F), char(n & 0x7F)};
}

// The worst case LAME documents for the output of `frames` frames per call.
size_t OutputBufferSize(int frames) { return size_t(frames) * 5 / 4 + 7200; }

// Writes at most `room` bytes and adds no terminator. Bytes it does not reach keep what `out`
// held, which is zeros in ID3v1Tag.
void PutLatin1(const std::string& utf8, char* out, size_t room) {
  size_t n = 0;
  for (size_t i = 0; i < utf8.size() && n < room;) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out[n++] = static_cast<char>(c);
      ++i;
      continue;
    }
    // Two-byte sequences up to U+00FF exist in Latin-1; anything else does not.
    if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size() && (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
      // For example, "é" is C3 A9 in UTF-8: (3 << 6) | 0x29 gives 0xE9, its Latin-1 byte.
      out[n++] = static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
      i += 2;
      continue;
    }
    // Any other lead byte, such as the E2 of a three-byte "€", becomes one '?'. Its continuation
    // bytes are then skipped, so one character gives exactly one byte.
    out[n++] = '?';
    ++i;
    while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) ++i;
  }
}

// An ID3 version 2.4 frame holding `body`.
void PutFrame(std::string& tag, const char* id, const std::string& body) {
  // The frame header is the 4-byte id, the sync-safe body size (the 10-byte header not counted),
  // then two flag bytes.
  tag += id;
  tag += SyncSafe(uint32_t(body.size()));
  tag += std::string(2, '\0');  // no flags
  tag += body;
}

} // namespace

std::string TMP3Out::ID3v2Tag(const std::string& title, const std::string& year, const std::string& comment) {
  // Text frames begin with their encoding: 3 is UTF-8.
  const std::string utf8(1, '\x03');
  std::string frames;
  PutFrame(frames, "TIT2", utf8 + title);
  PutFrame(frames, "TDRC", utf8 + year);
  // Language, an empty description and its terminator, then the text.
  PutFrame(frames, "COMM", utf8 + "eng" + std::string(1, '\0') + comment);
  // "ID3", version 4.0, no flags, then the sync-safe size of the frames only. For example, 100
  // bytes of frames give a 110-byte tag.
  return std::string("ID3\x04\x00\x00", 6) + SyncSafe(uint32_t(frames.size())) + frames;
}

// The LAME handle, null whenever no encoder is running.
struct TMP3Out::TLame {
  lame_global_flags* flags = nullptr;
};

TMP3Out::TMP3Out() : lame_(std::make_unique<TLame>()) {}

TMP3Out::~TMP3Out() { Close(); }

bool TMP3Out::Available(std::string* why) {
  const TLameLoad& l = Lame();
  if (!l.ok && why) *why = "MP3 output needs " + l.library.Error();
  return l.ok;
}

// Picks the table for the sample rate, then scans it. The strict < keeps the first of two equal
// distances, and the tables ascend, so a tie goes to the lower rate. For example, 44100 Hz at 120
// gives 112 (112 and 128 both differ by 8), 44100 Hz at 150 gives 160, 22050 Hz at 320 gives 160,
// and 96000 Hz gives 0.
uint16_t TMP3Out::NearestBitRate(uint32_t sampleRate, uint16_t kbps) {
  const uint16_t* first;
  const uint16_t* last;
  switch (sampleRate) {
    case 32000: case 44100: case 48000: first = std::begin(kMpeg1Rates); last = std::end(kMpeg1Rates); break;
    case 16000: case 22050: case 24000: first = std::begin(kMpeg2Rates); last = std::end(kMpeg2Rates); break;
    case 8000: case 11025: case 12000: first = std::begin(kMpeg25Rates); last = std::end(kMpeg25Rates); break;
    default: return 0;
  }
  uint16_t best = *first;
  for (const uint16_t* p = first; p != last; ++p)
    if (std::abs(int(*p) - int(kbps)) < std::abs(int(best) - int(kbps))) best = *p;
  return best;
}

std::string TMP3Out::ID3v1Tag(const std::string& title, const std::string& year) {
  // The 128 bytes are "TAG", then the title at 3 (30 bytes), artist and album at 33..92 (left
  // zero), the year at 93 (4 bytes), the comment at 97 (30 bytes) and the genre at 127.
  std::string tag(128, '\0');
  std::memcpy(tag.data(), "TAG", 3);
  PutLatin1(title, tag.data() + 3, 30);
  // The year is copied as raw bytes, cut to 4.
  std::memcpy(tag.data() + 93, year.data(), std::min<size_t>(year.size(), 4));
  const std::string comment = kTagComment;
  std::memcpy(tag.data() + 97, comment.data(), std::min<size_t>(comment.size(), 30));
  // 255 is "no genre"; 0 would file every song under Blues.
  tag[127] = static_cast<char>(0xFF);
  return tag;
}

// Nulling the handle lets Close run again from Fail, Done or the destructor without closing LAME
// twice.
void TMP3Out::Close() {
  if (lame_->flags) Lame().api.close(lame_->flags);
  lame_->flags = nullptr;
}

bool TMP3Out::Fail(const std::string& what) {
  error_ = what;
  Close();
  file_.Abandon();
  return false;
}

bool TMP3Out::Prepare(const TEncoderParams& params) {
  // LAME from any earlier run is closed, so the writer can be prepared again.
  Close();
  outputName_ = ChangeFileExt(params.FileName, FormatExtension(ofMP3));
  std::string why;
  if (!Available(&why)) return Fail(why);
  if (params.Bits != 16) return Fail("MP3 output takes 16-bit samples");
  if (!params.Source) return Fail("MP3 output has no source buffer");
  // A rate MP3 does not have (96 kHz and every other rate above 48 kHz) is
  // resampled to the one LAME chooses for the bit rate.
  const bool resample = NearestBitRate(params.SampleRate, params.BitRate) == 0;
  // When resampling, the requested bit rate is passed on as it is and LAME settles it. Otherwise
  // it is snapped first; for example, 48000 Hz at 150 becomes 160.
  const uint16_t kbps = resample ? params.BitRate : NearestBitRate(params.SampleRate, params.BitRate);
  source_ = params.Source;
  title_ = TagTitle(outputName_);

  if (!file_.Create(outputName_, &why)) return Fail(why);
  const TLameApi& a = Lame().api;
  lame_->flags = a.init();
  if (!lame_->flags) return Fail("the MP3 encoder cannot be started: LAME is out of memory");
  lame_global_flags* g = lame_->flags;
  a.set_in_samplerate(g, int(params.SampleRate));
  // The file keeps the render's rate where MP3 has it; LAME would otherwise
  // pick a lower one for low bit rates.
  a.set_out_samplerate(g, resample ? 0 : int(params.SampleRate));
  a.set_num_channels(g, 2);
  a.set_mode(g, STEREO);
  a.set_VBR(g, vbr_off);
  a.set_brate(g, kbps);
  // The information frame tells players the encoder's delay and padding, so
  // they play exactly the rendered samples (gapless).
  a.set_bWriteVbrTag(g, 1);
  a.set_error_protection(g, 0);
  a.set_copyright(g, FCopyright ? 1 : 0);
  a.set_original(g, FOriginal ? 1 : 0);
  a.set_disable_reservoir(g, FEnableBitReservoir ? 0 : 1);
  a.set_strict_ISO(g, 0);
  a.set_write_id3tag_automatic(g, 0);
  if (a.init_params(g) < 0)
    return Fail(Format("the MP3 encoder cannot be started at %u Hz and %u kbit/s", params.SampleRate, unsigned(kbps)));
  // BitRate is overwritten with the rate LAME actually uses, and is then compared with the request
  // for the log.
  BitRate = uint16_t(a.get_brate(g));
  const unsigned outRate = unsigned(a.get_out_samplerate(g));
  if (resample)
    Info(Format("MP3: there is no MP3 at %u Hz; %s is written at %u Hz.", params.SampleRate, outputName_.c_str(),
                outRate));
  if (BitRate != params.BitRate)
    Info(Format("MP3: %u kbit/s is not possible at %u Hz; %s is written at %u kbit/s.", unsigned(params.BitRate),
                outRate, outputName_.c_str(), unsigned(BitRate)));
  // A frame size that is not positive falls back to 1152. chunk_ holds two shorts per stereo
  // frame.
  chunkFrames_ = a.get_framesize(g);
  if (chunkFrames_ <= 0) chunkFrames_ = 1152;
  chunk_.resize(size_t(chunkFrames_) * 2);
  // For example, 1152 frames give 1152 × 5 / 4 + 7200 = 8640 bytes.
  mp3buf_.resize(OutputBufferSize(chunkFrames_));
  // LAME's first frame, the information frame's place, follows the tag.
  const std::string tag = ID3v2Tag(title_, TagYear(), kTagComment);
  // LAME's first frame is written right after this tag, so the tag's size is the offset where Done
  // overwrites the information frame.
  infoFrameAt_ = tag.size();
  if (!file_.Write(tag.data(), tag.size(), &error_)) return Fail(error_);
  return true;
}

bool TMP3Out::DoOutput(uint32_t len) {
  if (!lame_->flags || !file_.IsOpen()) return false;
  // A 16-bit stereo frame is 4 bytes.
  if (len % 4 != 0) return Fail("an MP3 block must hold whole 16-bit stereo frames");
  const TLameApi& a = Lame().api;
  const uint8_t* src = static_cast<const uint8_t*>(source_);
  const size_t frames = len / 4;
  // LAME is never handed more than the frames its output buffer was sized for.
  for (size_t done = 0; done < frames;) {
    // For example, 2500 frames with 1152-frame chunks go in as 1152, 1152 and 196.
    const size_t n = std::min(frames - done, size_t(chunkFrames_));
    // The chunk is copied into chunk_, so LAME reads a short array rather than the untyped source
    // pointer.
    std::memcpy(chunk_.data(), src + done * 4, n * 4);
    const int bytes = a.encode_buffer_interleaved(lame_->flags, chunk_.data(), int(n), mp3buf_.data(), int(mp3buf_.size()));
    if (bytes < 0) return Fail(Format("the MP3 encoder failed (LAME error %d)", bytes));
    // LAME may return 0 bytes while it buffers audio; writing 0 bytes is still done.
    if (!file_.Write(mp3buf_.data(), size_t(bytes), &error_)) return Fail(error_);
    done += n;
  }
  return true;
}

bool TMP3Out::Done() {
  if (!lame_->flags || !file_.IsOpen()) return false;
  const TLameApi& a = Lame().api;
  // The flush returns the audio LAME still holds, written before the version 1 tag so the tag
  // stays last.
  const int bytes = a.encode_flush(lame_->flags, mp3buf_.data(), int(mp3buf_.size()));
  if (bytes < 0) return Fail(Format("the MP3 encoder failed at the end (LAME error %d)", bytes));
  if (!file_.Write(mp3buf_.data(), size_t(bytes), &error_)) return Fail(error_);
  const std::string tag = ID3v1Tag(title_, TagYear());
  if (!file_.Write(tag.data(), tag.size(), &error_)) return Fail(error_);
  // The information frame, complete now, replaces the empty one LAME wrote first.
  const size_t infoSize = a.get_lametag_frame(lame_->flags, mp3buf_.data(), mp3buf_.size());
  // A size larger than the buffer means the frame was not copied into it.
  if (infoSize > mp3buf_.size()) return Fail("the MP3 encoder's information frame does not fit its buffer");
  // A size of 0 leaves the first frame as it is. The fallback message covers a failed Seek, which
  // does not set error_.
  if (infoSize > 0 && (!file_.Seek(infoFrameAt_) || !file_.Write(mp3buf_.data(), infoSize, &error_)))
    return Fail(error_.empty() ? "cannot write the MP3 information frame of " + outputName_ : error_);
  // LAME is closed before the file, because the information frame was its last output.
  Close();
  if (!file_.Close(&error_) || !PutInPlace(file_.File())) return Fail(error_);
  return true;
}

} // namespace tonalith
