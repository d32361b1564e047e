/*
 * Encodes interleaved 16-bit PCM into an in-memory Ogg Vorbis stream with libvorbis. The three
 * header packets are flushed onto their own pages first. Audio then goes in blocks of up to 4096
 * frames, and after each block the finished packets are paged out. An end-of-stream call flushes
 * what remains, and every encoder and stream state is cleared before returning.
 */
#include "data/ogg_builder.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cstdlib>

namespace tonalith::testdata {

Bytes OggVorbisFile(int channels, uint32_t rate, const std::vector<int16_t>& values, float quality) {
  Bytes out;
  vorbis_info vi;
  vorbis_info_init(&vi);
  // A quality, channel count or rate the encoder rejects aborts the process.
  if (vorbis_encode_init_vbr(&vi, channels, static_cast<long>(rate), quality) != 0) std::abort();
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 1);
  const auto writePage = [&](const ogg_page& page) {
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
  };
  ogg_packet header, comments, codebooks;
  vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comments);
  ogg_stream_packetin(&os, &codebooks);
  // Flushing puts the headers on pages of their own, ahead of any audio page.
  ogg_page page;
  while (ogg_stream_flush(&os, &page)) writePage(page);

  // A trailing partial frame is ignored.
  const size_t frames = values.size() / static_cast<size_t>(channels);
  const auto drain = [&] {
    ogg_packet packet;
    // Takes each block the analyser has ready, turns it into packets and appends the pages filled
    // so far.
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      while (vorbis_bitrate_flushpacket(&vd, &packet)) {
        ogg_stream_packetin(&os, &packet);
        while (ogg_stream_pageout(&os, &page)) writePage(page);
      }
    }
  };
  for (size_t done = 0; done < frames;) {
    const size_t n = std::min<size_t>(4096, frames - done);
    float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
    // Deinterleaves into the per-channel float buffers, scaling so that -32768 maps to -1.0.
    for (size_t i = 0; i < n; ++i)
      for (int c = 0; c < channels; ++c)
        buffer[c][i] = values[(done + i) * static_cast<size_t>(channels) + static_cast<size_t>(c)] / 32768.0f;
    vorbis_analysis_wrote(&vd, static_cast<int>(n));
    done += n;
    drain();
  }
  // Writing zero frames marks the end of input, so the final drain emits the last packets.
  vorbis_analysis_wrote(&vd, 0);
  drain();
  while (ogg_stream_flush(&os, &page)) writePage(page);
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

} // namespace tonalith::testdata
