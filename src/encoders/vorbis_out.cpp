/*
 * Writes Ogg Vorbis files through libogg, libvorbis and libvorbisenc, all loaded at run time.
 * Vorbis() loads the three libraries once for all writers. Prepare snaps the bit rate to one
 * libvorbisenc accepts, starts the encoder, adds the comments and writes the three header packets
 * on pages of their own. DoOutput turns each 16-bit block into float channels and calls Drain,
 * which moves finished blocks through analysis and bitrate management into Ogg pages written to
 * the file. Done marks the end of the stream, drains the last pages and puts the file in place.
 * TState's flags let Clear undo only what was started.
 */
#include "encoders/vorbis_out.h"

#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>

#include <cstring>

#include "encoders/codec_library.h"
#include "platform/diagnostics.h"

namespace tonalith {
namespace {

// The libogg, libvorbis and libvorbisenc entry points the writer calls.
struct TVorbisApi {
  // Each pointer has the header's own type through decltype, so calls are checked against the
  // declared signatures.
  decltype(&::ogg_stream_init) ogg_stream_init;
  decltype(&::ogg_stream_clear) ogg_stream_clear;
  decltype(&::ogg_page_eos) ogg_page_eos;
  decltype(&::ogg_stream_packetin) ogg_stream_packetin;
  decltype(&::ogg_stream_pageout) ogg_stream_pageout;
  decltype(&::ogg_stream_flush) ogg_stream_flush;
  decltype(&::vorbis_info_init) vorbis_info_init;
  decltype(&::vorbis_info_clear) vorbis_info_clear;
  decltype(&::vorbis_comment_init) vorbis_comment_init;
  decltype(&::vorbis_comment_add_tag) vorbis_comment_add_tag;
  decltype(&::vorbis_comment_clear) vorbis_comment_clear;
  decltype(&::vorbis_block_init) vorbis_block_init;
  decltype(&::vorbis_block_clear) vorbis_block_clear;
  decltype(&::vorbis_dsp_clear) vorbis_dsp_clear;
  decltype(&::vorbis_analysis_init) vorbis_analysis_init;
  decltype(&::vorbis_analysis_headerout) vorbis_analysis_headerout;
  decltype(&::vorbis_analysis_buffer) vorbis_analysis_buffer;
  decltype(&::vorbis_analysis_wrote) vorbis_analysis_wrote;
  decltype(&::vorbis_analysis_blockout) vorbis_analysis_blockout;
  decltype(&::vorbis_analysis) vorbis_analysis;
  decltype(&::vorbis_bitrate_addblock) vorbis_bitrate_addblock;
  decltype(&::vorbis_bitrate_flushpacket) vorbis_bitrate_flushpacket;
  decltype(&::vorbis_encode_init) vorbis_encode_init;
  decltype(&::vorbis_encode_setup_managed) vorbis_encode_setup_managed;
};

// error holds the message of the first library that failed.
struct TVorbisLoad {
  TCodecLibrary ogg, vorbis, vorbisenc;
  TVorbisApi api{};
  bool ok = false;
  std::string error;
};

// #name turns the field's name into the symbol's name, so a field and its symbol cannot drift
// apart.
#define TONALITH_RESOLVE(lib, name) lib.Resolve(a.name, #name)

const TVorbisLoad& Vorbis() {
  static const TVorbisLoad* load = [] {
    auto* l = new TVorbisLoad;
    TVorbisApi& a = l->api;
    const bool ogg = l->ogg.Open("libogg.so.0", "Ogg") && TONALITH_RESOLVE(l->ogg, ogg_stream_init) &&
                     TONALITH_RESOLVE(l->ogg, ogg_stream_clear) && TONALITH_RESOLVE(l->ogg, ogg_page_eos) &&
                     TONALITH_RESOLVE(l->ogg, ogg_stream_packetin) && TONALITH_RESOLVE(l->ogg, ogg_stream_pageout) &&
                     TONALITH_RESOLVE(l->ogg, ogg_stream_flush);
    // Each library is tried only when the one before it loaded fully, so the error describes the
    // first library that is missing.
    const bool vorbis =
        ogg && l->vorbis.Open("libvorbis.so.0", "Vorbis") && TONALITH_RESOLVE(l->vorbis, vorbis_info_init) &&
        TONALITH_RESOLVE(l->vorbis, vorbis_info_clear) && TONALITH_RESOLVE(l->vorbis, vorbis_comment_init) &&
        TONALITH_RESOLVE(l->vorbis, vorbis_comment_add_tag) && TONALITH_RESOLVE(l->vorbis, vorbis_comment_clear) &&
        TONALITH_RESOLVE(l->vorbis, vorbis_block_init) && TONALITH_RESOLVE(l->vorbis, vorbis_block_clear) &&
        TONALITH_RESOLVE(l->vorbis, vorbis_dsp_clear) && TONALITH_RESOLVE(l->vorbis, vorbis_analysis_init) &&
        TONALITH_RESOLVE(l->vorbis, vorbis_analysis_headerout) && TONALITH_RESOLVE(l->vorbis, vorbis_analysis_buffer) &&
        TONALITH_RESOLVE(l->vorbis, vorbis_analysis_wrote) && TONALITH_RESOLVE(l->vorbis, vorbis_analysis_blockout) &&
        TONALITH_RESOLVE(l->vorbis, vorbis_analysis) && TONALITH_RESOLVE(l->vorbis, vorbis_bitrate_addblock) &&
        TONALITH_RESOLVE(l->vorbis, vorbis_bitrate_flushpacket);
    l->ok = vorbis && l->vorbisenc.Open("libvorbisenc.so.2", "Vorbis encoder") &&
            TONALITH_RESOLVE(l->vorbisenc, vorbis_encode_init) &&
            TONALITH_RESOLVE(l->vorbisenc, vorbis_encode_setup_managed);
    // The first non-empty library error is chosen, in load order.
    if (!l->ok)
      l->error = !l->ogg.Error().empty() ? l->ogg.Error()
                 : !l->vorbis.Error().empty() ? l->vorbis.Error()
                                              : l->vorbisenc.Error();
    return l;
  }();
  return *load;
}

#undef TONALITH_RESOLVE

// Whether libvorbisenc has a stereo setup for `bitsPerSecond` at `sampleRate`.
bool CanEncode(uint32_t sampleRate, long bitsPerSecond) {
  // A throwaway vorbis_info is set up and cleared. A maximum and minimum of −1 ask for a nominal
  // rate only.
  const TVorbisApi& a = Vorbis().api;
  vorbis_info vi;
  a.vorbis_info_init(&vi);
  const int r = a.vorbis_encode_setup_managed(&vi, 2, long(sampleRate), -1, bitsPerSecond, -1);
  a.vorbis_info_clear(&vi);
  return r == 0;
}

} // namespace

// The flags record which objects were initialised, so Clear releases only those.
struct TVorbisOut::TState {
  vorbis_info vi{};
  vorbis_comment vc{};
  vorbis_dsp_state vd{};
  vorbis_block vb{};
  ogg_stream_state os{};
  bool info = false, comment = false, dsp = false, block = false, stream = false;
  bool ended = false;
};

TVorbisOut::TVorbisOut() : s_(std::make_unique<TState>()) {}

TVorbisOut::~TVorbisOut() { Clear(); }

bool TVorbisOut::Available(std::string* why) {
  const TVorbisLoad& l = Vorbis();
  if (!l.ok && why) *why = "Ogg Vorbis output needs " + l.error;
  return l.ok;
}

uint16_t TVorbisOut::NearestBitRate(uint32_t sampleRate, uint16_t kbps) {
  if (!Available()) return 0;
  // Every check is a full encoder setup, so the search below can cost up to about 2000 setups when
  // no rate fits.
  if (CanEncode(sampleRate, long(kbps) * 1000)) return kbps;
  // The workable rates form one range; walk outwards from the request.
  for (int d = 1; d < 1000; ++d) {
    // kbps > d keeps the lower probe above zero.
    if (kbps > d && CanEncode(sampleRate, long(kbps - d) * 1000)) return uint16_t(kbps - d);
    if (CanEncode(sampleRate, long(kbps + d) * 1000)) return uint16_t(kbps + d);
  }
  return 0;
}

void TVorbisOut::Clear() {
  // When the libraries did not load, nothing can have been initialised.
  if (!Vorbis().ok) return;
  const TVorbisApi& a = Vorbis().api;
  // Objects are released in the reverse order to Prepare's.
  if (s_->stream) a.ogg_stream_clear(&s_->os);
  if (s_->block) a.vorbis_block_clear(&s_->vb);
  if (s_->dsp) a.vorbis_dsp_clear(&s_->vd);
  if (s_->comment) a.vorbis_comment_clear(&s_->vc);
  if (s_->info) a.vorbis_info_clear(&s_->vi);
  *s_ = TState{};
}

bool TVorbisOut::Fail(const std::string& what) {
  error_ = what;
  Clear();
  file_.Abandon();
  return false;
}

// The page header is written before its body. Write stops at the first failure and leaves the
// message in error_.
bool TVorbisOut::WritePage(const void* page) {
  const ogg_page* og = static_cast<const ogg_page*>(page);
  return file_.Write(og->header, size_t(og->header_len), &error_) && file_.Write(og->body, size_t(og->body_len), &error_);
}

bool TVorbisOut::Prepare(const TEncoderParams& params) {
  Clear();
  outputName_ = ChangeFileExt(params.FileName, FormatExtension(ofOGG));
  std::string why;
  if (!Available(&why)) return Fail(why);
  if (params.Bits != 16) return Fail("Ogg Vorbis output takes 16-bit samples");
  if (!params.Source) return Fail("Ogg Vorbis output has no source buffer");
  const uint16_t kbps = NearestBitRate(params.SampleRate, params.BitRate);
  if (kbps == 0) return Fail(Format("Ogg Vorbis cannot be written at %u Hz", params.SampleRate));
  if (kbps != params.BitRate)
    Info(Format("Ogg Vorbis: %u kbit/s is not possible at %u Hz; %s is written at %u kbit/s.",
                unsigned(params.BitRate), params.SampleRate, outputName_.c_str(), unsigned(kbps)));
  // libvorbisenc takes bits per second, so 128 kbit/s becomes 128000.
  FDesiredNominalBitrate = int32_t(kbps) * 1000;
  source_ = params.Source;
  if (!file_.Create(outputName_, &why)) return Fail(why);

  const TVorbisApi& a = Vorbis().api;
  TState& s = *s_;
  a.vorbis_info_init(&s.vi);
  s.info = true;
  const int init = a.vorbis_encode_init(&s.vi, 2, long(params.SampleRate), FDesiredMaximumBitrate,
                                        FDesiredNominalBitrate, FMinimumBitrate);
  if (init != 0)
    return Fail(Format("the Ogg Vorbis encoder cannot be started at %u Hz and %u kbit/s (error %d)", params.SampleRate,
                       unsigned(kbps), init));
  a.vorbis_comment_init(&s.vc);
  s.comment = true;
  const std::string year = TagYear(), title = TagTitle(outputName_);
  a.vorbis_comment_add_tag(&s.vc, "Comment", kTagComment);
  a.vorbis_comment_add_tag(&s.vc, "Year", year.c_str());
  a.vorbis_comment_add_tag(&s.vc, "Title", title.c_str());
  if (a.vorbis_analysis_init(&s.vd, &s.vi) != 0) return Fail("the Ogg Vorbis encoder cannot be started");
  s.dsp = true;
  if (a.vorbis_block_init(&s.vd, &s.vb) != 0) return Fail("the Ogg Vorbis encoder cannot be started");
  s.block = true;
  // FSerial becomes the Ogg stream's serial number.
  if (a.ogg_stream_init(&s.os, FSerial) != 0) return Fail("the Ogg stream cannot be started");
  s.stream = true;
  ogg_packet header, comments, codebooks;
  if (a.vorbis_analysis_headerout(&s.vd, &s.vc, &header, &comments, &codebooks) != 0)
    return Fail("the Ogg Vorbis headers cannot be made");
  // Vorbis requires the identification, comment and codebook packets in this order.
  a.ogg_stream_packetin(&s.os, &header);
  a.ogg_stream_packetin(&s.os, &comments);
  a.ogg_stream_packetin(&s.os, &codebooks);
  // The headers get pages of their own, so audio starts on a fresh page.
  ogg_page og;
  while (a.ogg_stream_flush(&s.os, &og) != 0)
    if (!WritePage(&og)) return Fail(error_);
  return true;
}

bool TVorbisOut::Drain() {
  const TVorbisApi& a = Vorbis().api;
  TState& s = *s_;
  ogg_packet op;
  ogg_page og;
  // Blockout returns 1 while a block is ready. The null packet lets bitrate management produce the
  // packets, which flushpacket then hands out one by one. Pageout writes only full pages.
  while (a.vorbis_analysis_blockout(&s.vd, &s.vb) == 1) {
    if (a.vorbis_analysis(&s.vb, nullptr) != 0 || a.vorbis_bitrate_addblock(&s.vb) != 0)
      return Fail("the Ogg Vorbis encoder failed");
    while (a.vorbis_bitrate_flushpacket(&s.vd, &op) == 1) {
      a.ogg_stream_packetin(&s.os, &op);
      while (a.ogg_stream_pageout(&s.os, &og) != 0) {
        if (!WritePage(&og)) return Fail(error_);
        // Nothing is written after the end-of-stream page.
        if (a.ogg_page_eos(&og)) break;
      }
    }
  }
  return true;
}

bool TVorbisOut::DoOutput(uint32_t len) {
  if (!s_->stream || s_->ended || !file_.IsOpen()) return false;
  if (len == 0) return true;
  if (len % 4 != 0) return Fail("an Ogg Vorbis block must hold whole 16-bit stereo frames");
  const int frames = int(len / 4);
  // The analysis buffer gives one float array per channel, with room for `frames` samples.
  float** buffer = Vorbis().api.vorbis_analysis_buffer(&s_->vd, frames);
  const uint8_t* src = static_cast<const uint8_t*>(source_);
  for (int i = 0; i < frames; ++i) {
    int16_t lr[2];
    std::memcpy(lr, src + 4 * size_t(i), 4);
    // For example, −32768 gives −1.0 and 16384 gives 0.5.
    buffer[0][i] = lr[0] / 32768.0f;
    buffer[1][i] = lr[1] / 32768.0f;
  }
  Vorbis().api.vorbis_analysis_wrote(&s_->vd, frames);
  return Drain();
}

bool TVorbisOut::Done() {
  if (!s_->stream || s_->ended || !file_.IsOpen()) return false;
  // Writing 0 frames marks the end of input, so the Drain below also produces the last packets and
  // the end-of-stream page.
  Vorbis().api.vorbis_analysis_wrote(&s_->vd, 0);
  // ended is set before Drain, so a later DoOutput or Done returns false even if Drain fails.
  s_->ended = true;
  if (!Drain()) return false;
  // The encoder state is released before the file is closed and put in place.
  Clear();
  if (!file_.Close(&error_) || !PutInPlace(file_.File())) return Fail(error_);
  return true;
}

} // namespace tonalith
