/*
 * Encodes interleaved 16-bit stereo into Windows Media Audio 2 and writes it as an ASF file, using
 * ffmpeg libraries that are opened once at run time through AV(). Prepare builds the encoder, the
 * muxer, the stream, the tags and a reusable planar-float frame, then writes the header. DoOutput
 * converts samples into that frame, and each full frame goes through SendFrame to the encoder;
 * WritePackets moves every packet that is ready into the file. Done flushes the encoder, writes
 * the trailer, closes the file and puts the temporary file in place. TState holds all the ffmpeg
 * objects; Release frees them, and Fail frees them and abandons the file.
 */
#include "encoders/wma_out.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "encoders/codec_library.h"
#include "platform/diagnostics.h"

namespace tonalith {
namespace {

// The ffmpeg entry points the writer calls.
struct TAVApi {
  // Each pointer takes its type from the header's own declaration and gets its value from Resolve
  // in AV().
  decltype(&::av_frame_alloc) av_frame_alloc;
  decltype(&::av_frame_free) av_frame_free;
  decltype(&::av_frame_get_buffer) av_frame_get_buffer;
  decltype(&::av_frame_make_writable) av_frame_make_writable;
  decltype(&::av_dict_set) av_dict_set;
  decltype(&::av_strerror) av_strerror;
  decltype(&::av_channel_layout_default) av_channel_layout_default;
  decltype(&::av_channel_layout_copy) av_channel_layout_copy;
  decltype(&::av_rescale) av_rescale;
  decltype(&::av_log_set_callback) av_log_set_callback;
  decltype(&::av_packet_alloc) av_packet_alloc;
  decltype(&::av_packet_free) av_packet_free;
  decltype(&::av_packet_rescale_ts) av_packet_rescale_ts;
  decltype(&::avcodec_find_encoder) avcodec_find_encoder;
  decltype(&::avcodec_alloc_context3) avcodec_alloc_context3;
  decltype(&::avcodec_open2) avcodec_open2;
  decltype(&::avcodec_free_context) avcodec_free_context;
  decltype(&::avcodec_send_frame) avcodec_send_frame;
  decltype(&::avcodec_receive_packet) avcodec_receive_packet;
  decltype(&::avcodec_parameters_from_context) avcodec_parameters_from_context;
  decltype(&::av_guess_format) av_guess_format;
  decltype(&::avformat_alloc_output_context2) avformat_alloc_output_context2;
  decltype(&::avformat_new_stream) avformat_new_stream;
  decltype(&::avformat_free_context) avformat_free_context;
  decltype(&::avformat_write_header) avformat_write_header;
  decltype(&::av_interleaved_write_frame) av_interleaved_write_frame;
  decltype(&::av_write_trailer) av_write_trailer;
  decltype(&::avio_open) avio_open;
  decltype(&::avio_closep) avio_closep;
};

// ok is true only when all three libraries opened, every entry point resolved, and the WMA 2
// encoder and the ASF muxer were found.
struct TAVLoad {
  TCodecLibrary util, codec, format;
  TAVApi api{};
  bool ok = false;
  std::string error;
};

// The library names follow the headers we were built with: their structures
// must match.
std::string SoName(const char* base, int major) { return std::string(base) + ".so." + std::to_string(major); }

// Expands to a Resolve call on the named library, passing the api member and its name as a string;
// it relies on the local names l and a.
#define TONALITH_RESOLVE(lib, name) l->lib.Resolve(a.name, #name)

// ffmpeg's own lines ("Queue input is backward in time" and the like) are
// for developers: they go to the debug output, never to the user's terminal.
void ToDebugOutput(void*, int level, const char* fmt, va_list args) {
  // ffmpeg levels grow less severe as they rise, so verbose and debug lines are dropped here.
  if (level > AV_LOG_INFO) return;
  char line[1024];
  // Lines longer than the buffer are cut at 1023 characters.
  std::vsnprintf(line, sizeof line, fmt, args);
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (!text.empty()) ods("ffmpeg: " + text);
}

// The load runs once, in the first call; C++ makes that initialisation thread-safe. The object is
// never freed, so the reference it returns stays valid for the rest of the program.
const TAVLoad& AV() {
  static const TAVLoad* load = [] {
    auto* l = new TAVLoad;
    TAVApi& a = l->api;
    // The && chains stop at the first failure. codec opens only after util succeeds, and format
    // only after codec does, so the first failing library is the only one with an error.
    const bool util =
        l->util.Open(SoName("libavutil", LIBAVUTIL_VERSION_MAJOR).c_str(), "ffmpeg") &&
        TONALITH_RESOLVE(util, av_frame_alloc) && TONALITH_RESOLVE(util, av_frame_free) &&
        TONALITH_RESOLVE(util, av_frame_get_buffer) && TONALITH_RESOLVE(util, av_frame_make_writable) &&
        TONALITH_RESOLVE(util, av_dict_set) && TONALITH_RESOLVE(util, av_strerror) &&
        TONALITH_RESOLVE(util, av_channel_layout_default) && TONALITH_RESOLVE(util, av_channel_layout_copy) &&
        TONALITH_RESOLVE(util, av_rescale) && TONALITH_RESOLVE(util, av_log_set_callback);
    const bool codec =
        util && l->codec.Open(SoName("libavcodec", LIBAVCODEC_VERSION_MAJOR).c_str(), "ffmpeg") &&
        TONALITH_RESOLVE(codec, av_packet_alloc) && TONALITH_RESOLVE(codec, av_packet_free) &&
        TONALITH_RESOLVE(codec, av_packet_rescale_ts) && TONALITH_RESOLVE(codec, avcodec_find_encoder) &&
        TONALITH_RESOLVE(codec, avcodec_alloc_context3) && TONALITH_RESOLVE(codec, avcodec_open2) &&
        TONALITH_RESOLVE(codec, avcodec_free_context) && TONALITH_RESOLVE(codec, avcodec_send_frame) &&
        TONALITH_RESOLVE(codec, avcodec_receive_packet) && TONALITH_RESOLVE(codec, avcodec_parameters_from_context);
    l->ok = codec && l->format.Open(SoName("libavformat", LIBAVFORMAT_VERSION_MAJOR).c_str(), "ffmpeg") &&
            TONALITH_RESOLVE(format, av_guess_format) && TONALITH_RESOLVE(format, avformat_alloc_output_context2) &&
            TONALITH_RESOLVE(format, avformat_new_stream) && TONALITH_RESOLVE(format, avformat_free_context) &&
            TONALITH_RESOLVE(format, avformat_write_header) && TONALITH_RESOLVE(format, av_interleaved_write_frame) &&
            TONALITH_RESOLVE(format, av_write_trailer) && TONALITH_RESOLVE(format, avio_open) &&
            TONALITH_RESOLVE(format, avio_closep);
    if (!l->ok) {
      // The first non-empty library error becomes the one the user is shown.
      l->error = !l->util.Error().empty() ? l->util.Error()
                 : !l->codec.Error().empty() ? l->codec.Error()
                                             : l->format.Error();
    } else if (!a.avcodec_find_encoder(AV_CODEC_ID_WMAV2) || !a.av_guess_format("asf", nullptr, nullptr)) {
      l->ok = false;
      l->error = "ffmpeg without the WMA 2 encoder or the ASF muxer";
    }
    // The log callback is installed whenever libavutil resolved, even if a later library failed.
    if (util) a.av_log_set_callback(ToDebugOutput);
    return l;
  }();
  return *load;
}

#undef TONALITH_RESOLVE

std::string AVError(int code) {
  char text[256] = {};
  // av_strerror returns nonzero when it has no text for the code; the number is shown instead.
  if (AV().api.av_strerror(code, text, sizeof text) != 0) return "error " + std::to_string(code);
  return text;
}

constexpr const char* kNoCodec = "Filed to set data writer, possible reason: required WMA codec not installed.";

// Timestamps count 100-nanosecond units, the unit of ASF files.
constexpr AVRational kTimeBase{1, 10000000};

} // namespace

struct TWMAOut::TState {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  // fill also indexes the next free sample slot in each plane of frame.
  int fill = 0;          // stereo frames waiting in `frame`
  int64_t sent = 0;      // stereo frames handed to the encoder
  bool writing = false;  // the header is out, packets may follow
};

TWMAOut::TWMAOut() : s_(std::make_unique<TState>()) {}

TWMAOut::~TWMAOut() { Release(); }

bool TWMAOut::Available(std::string* why) {
  const TAVLoad& l = AV();
  if (!l.ok && why) *why = "WMA output needs " + l.error;
  return l.ok;
}

// When the libraries never loaded, Prepare failed before it allocated anything, so there is
// nothing to free.
void TWMAOut::Release() {
  if (!AV().ok) return;
  const TAVApi& a = AV().api;
  TState& s = *s_;
  if (s.frame) a.av_frame_free(&s.frame);
  if (s.packet) a.av_packet_free(&s.packet);
  if (s.codec) a.avcodec_free_context(&s.codec);
  if (s.format) {
    if (s.format->pb) a.avio_closep(&s.format->pb);
    a.avformat_free_context(s.format);
  }
  // Resets every pointer and counter so that a following Prepare starts afresh.
  s = TState{};
}

bool TWMAOut::Fail(const std::string& what) {
  error_ = what;
  Release();
  file_.Abandon();
  return false;
}

bool TWMAOut::Prepare(const TEncoderParams& params) {
  // Frees whatever a previous run left, so that Prepare can be called again on the same writer.
  Release();
  outputName_ = ChangeFileExt(params.FileName, FormatExtension(ofWMA));
  std::string why;
  if (!Available(&why)) return Fail(why);
  if (params.Bits != 16) return Fail("WMA output takes 16-bit samples");
  if (!params.Source) return Fail("WMA output has no source buffer");
  Bitrate = params.BitRate;
  source_ = params.Source;
  if (!file_.Begin(outputName_, &why)) return Fail(why);

  const TAVApi& a = AV().api;
  TState& s = *s_;
  const AVCodec* encoder = a.avcodec_find_encoder(AV_CODEC_ID_WMAV2);
  if (!encoder || a.avformat_alloc_output_context2(&s.format, nullptr, "asf", file_.TempName().c_str()) < 0)
    return Fail(kNoCodec);
  s.codec = a.avcodec_alloc_context3(encoder);
  if (!s.codec) return Fail(kNoCodec);
  // Planar float keeps each channel in its own plane, data[0] for left and data[1] for right,
  // which is the layout DoOutput fills.
  s.codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
  s.codec->sample_rate = int(params.SampleRate);
  a.av_channel_layout_default(&s.codec->ch_layout, 2);
  s.codec->bit_rate = int64_t(Bitrate) * 1000;
  s.codec->time_base = kTimeBase;
  // Formats that want global headers need the encoder to put its extradata in the codec context
  // and not in the packets.
  if (s.format->oformat->flags & AVFMT_GLOBALHEADER) s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (const int r = a.avcodec_open2(s.codec, encoder, nullptr); r < 0)
    return Fail(std::string("Failed to init codec: ") + AVError(r) + " (" + std::to_string(params.SampleRate) +
                " Hz, " + std::to_string(Bitrate) + " kbit/s; WMA takes at most 48000 Hz)");

  s.stream = a.avformat_new_stream(s.format, nullptr);
  if (!s.stream || a.avcodec_parameters_from_context(s.stream->codecpar, s.codec) < 0) return Fail(kNoCodec);
  s.stream->time_base = kTimeBase;
  const std::string year = TagYear(), title = TagTitle(outputName_);
  a.av_dict_set(&s.format->metadata, "WM/Year", year.c_str(), 0);
  a.av_dict_set(&s.format->metadata, "title", title.c_str(), 0);
  a.av_dict_set(&s.format->metadata, "comment", kTagComment, 0);

  if (const int r = a.avio_open(&s.format->pb, file_.TempName().c_str(), AVIO_FLAG_WRITE); r < 0)
    return Fail("cannot create " + outputName_ + ": " + AVError(r));
  if (a.avformat_write_header(s.format, nullptr) < 0) return Fail(kNoCodec);
  // DoOutput and Done refuse to work until this flag is set.
  s.writing = true;

  s.frame = a.av_frame_alloc();
  s.packet = a.av_packet_alloc();
  if (!s.frame || !s.packet) return Fail("WMA output is out of memory");
  s.frame->format = AV_SAMPLE_FMT_FLTP;
  // frame_size is known only after avcodec_open2, so the buffer is sized to one full encoder
  // frame.
  s.frame->nb_samples = s.codec->frame_size;
  s.frame->sample_rate = s.codec->sample_rate;
  if (a.av_channel_layout_copy(&s.frame->ch_layout, &s.codec->ch_layout) < 0 || a.av_frame_get_buffer(s.frame, 0) < 0)
    return Fail("WMA output is out of memory");
  return true;
}

bool TWMAOut::WritePackets() {
  const TAVApi& a = AV().api;
  TState& s = *s_;
  for (;;) {
    // Drains every packet that is ready. EAGAIN means the encoder needs more input, and EOF means
    // a flush has ended; neither is an error.
    const int r = a.avcodec_receive_packet(s.codec, s.packet);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) return Fail(Format("Failed to write data: %08X", unsigned(r)) + " (" + AVError(r) + ")");
    // The muxer may change the stream's time base when it writes the header, so timestamps are
    // converted from the encoder's time base.
    a.av_packet_rescale_ts(s.packet, s.codec->time_base, s.stream->time_base);
    s.packet->stream_index = s.stream->index;
    if (const int w = a.av_interleaved_write_frame(s.format, s.packet); w < 0)
      return Fail(Format("Failed to write data: %08X", unsigned(w)) + " (cannot write " + outputName_ + ": " +
                  AVError(w) + ")");
  }
}

bool TWMAOut::SendFrame(bool last) {
  const TAVApi& a = AV().api;
  TState& s = *s_;
  // A short final frame is sent with nb_samples set to fill.
  if (s.fill > 0) {
    s.frame->nb_samples = s.fill;
    // The frame is stamped with the time its first sample starts.
    s.frame->pts = a.av_rescale(s.sent, kTimeBase.den, s.codec->sample_rate);
    if (const int r = a.avcodec_send_frame(s.codec, s.frame); r < 0)
      return Fail(Format("Failed to write data: %08X", unsigned(r)) + " (" + AVError(r) + ")");
    s.sent += s.fill;
    s.fill = 0;
  }
  if (last) {
    // A null frame tells the encoder to flush, so WritePackets then gets its remaining packets and
    // stops at EOF.
    if (const int r = a.avcodec_send_frame(s.codec, nullptr); r < 0)
      return Fail(Format("Failed to write data: %08X", unsigned(r)) + " (" + AVError(r) + ")");
  }
  return WritePackets();
}

bool TWMAOut::DoOutput(uint32_t len) {
  TState& s = *s_;
  if (!s.writing) return false;
  // Each stereo frame is 4 bytes: two little-endian int16 samples, left then right.
  if (len % 4 != 0) return Fail("a WMA block must hold whole 16-bit stereo frames");
  const TAVApi& a = AV().api;
  const uint8_t* src = static_cast<const uint8_t*>(source_);
  const int frameSize = s.codec->frame_size;
  for (uint32_t i = 0; i < len / 4; ++i) {
    if (s.fill == 0) {
      // The encoder may still hold the previous frame's samples.
      s.frame->nb_samples = frameSize;
      if (a.av_frame_make_writable(s.frame) < 0) return Fail("WMA output is out of memory");
    }
    int16_t lr[2];
    // memcpy avoids an unaligned int16 read from the byte buffer.
    std::memcpy(lr, src + 4 * size_t(i), 4);
    // Dividing by 32768 maps -32768 to -1.0 and 32767 to about 0.99997.
    reinterpret_cast<float*>(s.frame->data[0])[s.fill] = lr[0] / 32768.0f;
    reinterpret_cast<float*>(s.frame->data[1])[s.fill] = lr[1] / 32768.0f;
    // A full frame goes to the encoder at once; the partial remainder waits for the next call or
    // for Done.
    if (++s.fill == frameSize && !SendFrame(false)) return false;
  }
  return true;
}

bool TWMAOut::Done() {
  TState& s = *s_;
  if (!s.writing) return false;
  if (!SendFrame(true)) return false;
  const TAVApi& a = AV().api;
  if (const int r = a.av_write_trailer(s.format); r < 0)
    return Fail("cannot write " + outputName_ + ": " + AVError(r));
  s.writing = false;
  // The pb close is done here so that its result can be checked; Release would close it again only
  // if it were still open.
  const int closed = a.avio_closep(&s.format->pb);
  Release();
  if (closed < 0) return Fail("cannot write " + outputName_ + ": " + AVError(closed));
  if (!PutInPlace(file_)) return Fail(error_);
  return true;
}

} // namespace tonalith
