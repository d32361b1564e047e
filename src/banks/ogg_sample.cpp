/*
 * Both functions open the file through Open, which requires every chained link to share one format
 * of one or two channels and reports channels, rate and length. Probing stops there. Decoding
 * reads signed 16-bit little-endian PCM until the stream ends or the reported length is reached.
 * TOggFile releases the decoder on every return path.
 */
#include "banks/ogg_sample.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>

namespace tonalith {
namespace {

// ov_clear runs only after a successful ov_fopen.
struct TOggFile {
  OggVorbis_File vf{};
  bool open = false;
  ~TOggFile() {
    if (open) ov_clear(&vf);
  }
};

bool Open(const std::string& path, TOggFile& f, TOggSampleInfo& info, std::string& why) {
  const int rc = ov_fopen(path.c_str(), &f.vf);
  if (rc != 0) {
    // Errors meaning the content is not usable Vorbis get the format message, and all other errors
    // the open message.
    why = rc == OV_ENOTVORBIS || rc == OV_EBADHEADER || rc == OV_ENOTAUDIO
              ? "Bad OGG format: " + path
              : "Could not open file: " + path;
    return false;
  }
  f.open = true;
  // Chained streams would change their format midway; a sample keeps one.
  const vorbis_info* vi = ov_info(&f.vf, -1);
  if (!vi || vi->channels < 1 || vi->channels > 2 || vi->rate <= 0) {
    why = "Bad OGG format: " + path + " (one or two channels needed)";
    return false;
  }
  // Each link from 1 on must match the format read above.
  for (long link = 1; link < ov_streams(&f.vf); ++link) {
    const vorbis_info* other = ov_info(&f.vf, static_cast<int>(link));
    if (!other || other->channels != vi->channels || other->rate != vi->rate) {
      why = "Bad OGG format: " + path + " (its streams differ)";
      return false;
    }
  }
  const ogg_int64_t total = ov_pcm_total(&f.vf, -1);
  info.Channels = vi->channels;
  info.SampleRate = static_cast<uint32_t>(vi->rate);
  // An unknown or negative length counts as 0 frames, and decoding then keeps nothing and returns
  // an empty wave.
  info.Frames = total > 0 ? static_cast<uint64_t>(total) : 0;
  return true;
}

} // namespace

bool ProbeOggSample(const std::string& path, TOggSampleInfo& info, std::string& why) {
  TOggFile f;
  return Open(path, f, info, why);
}

bool DecodeOggSample(const std::string& path, TWave& wave, std::string& why) {
  TOggFile f;
  TOggSampleInfo info;
  wave = TWave();
  if (!Open(path, f, info, why)) return false;
  // The stream's own length bounds the decoding: what a damaged file decodes
  // beyond it is not kept.
  const uint64_t want = info.Frames * static_cast<uint64_t>(info.Channels);
  std::vector<int16_t> values;
  // The reservation is capped at 2^26 values, so a damaged length allocates nothing up front, and
  // longer streams simply grow.
  if (want < (uint64_t{1} << 26)) values.reserve(want);
  char buffer[4096];
  int section = 0;
  for (;;) {
    // The arguments ask for little-endian (0), 2-byte (2), signed (1) values.
    const long got = ov_read(&f.vf, buffer, sizeof buffer, 0, 2, 1, &section);
    if (got == 0) break;
    if (got == OV_HOLE) continue;  // a gap in the data: decoding goes on after it
    if (got < 0) {
      why = "error in the OGG stream for: " + path;
      return false;
    }
    // The count is capped at what is still wanted, so with 1000 wanted and 998 kept, a full buffer
    // adds only 2 values.
    const size_t n = std::min<uint64_t>(static_cast<size_t>(got) / 2, want - values.size());
    for (size_t i = 0; i < n; ++i)
      values.push_back(static_cast<int16_t>(static_cast<uint8_t>(buffer[2 * i]) |
                                            (static_cast<uint8_t>(buffer[2 * i + 1]) << 8)));
    if (values.size() >= want) break;
  }
  wave = TWave(std::move(values));
  return true;
}

} // namespace tonalith
