/*
 * Walks an SMF, or an RMID whose RIFF header it skips, chunk by chunk, and collects counts and
 * tempos from every MTrk; every read goes through at(), so a file that runs short throws.
 */
#include "data/plain_midi.h"

#include <string>

namespace tonalith::testdata {

PlainSong PlainParse(const Bytes& b) {
  PlainSong out;
  auto be = [&](size_t p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | b.at(p + static_cast<size_t>(i));
    return v;
  };
  size_t pos = 0;
  // The SMF inside RMID starts at 20: the 12-byte RIFF/RMID header plus the 8-byte data chunk
  // header.
  if (b.size() >= 4 && std::string(b.begin(), b.begin() + 4) == "RIFF") pos = 20;
  const uint32_t headerLen = be(pos + 4, 4);
  out.format = static_cast<int>(be(pos + 8, 2));
  out.division = static_cast<int>(be(pos + 12, 2));
  pos += 8 + headerLen;
  while (pos + 8 <= b.size()) {
    const std::string id(b.begin() + static_cast<long>(pos), b.begin() + static_cast<long>(pos) + 4);
    const size_t len = be(pos + 4, 4);
    size_t p = pos + 8;
    const size_t end = p + len;
    pos = end;
    // Other chunks are skipped by their stated length.
    if (id != "MTrk") continue;
    ++out.tracks;
    if (len >= 4) out.chunkEnds.emplace_back(b.begin() + static_cast<long>(end) - 4, b.begin() + static_cast<long>(end));
    uint8_t running = 0;
    uint32_t time = 0;
    auto vlq = [&] {
      uint32_t v = 0;
      uint8_t c;
      do {
        c = b.at(p++);
        v = (v << 7) | (c & 0x7F);
      } while (c & 0x80);
      return v;
    };
    while (p < end) {
      time += vlq();
      uint8_t status = b.at(p);
      if (status & 0x80) {
        ++p;
        // F0 and above leave running status alone; a data byte in status position reuses the last
        // channel status.
        if (status < 0xF0) running = status;
      } else {
        status = running;
      }
      if (status == 0xFF) {
        const uint8_t type = b.at(p++);
        const uint32_t n = vlq();
        if (type == 0x51) out.tempos.emplace_back(time, be(p, 3));
        p += n;
        if (type == 0x2F) break;
      } else if (status == 0xF0 || status == 0xF7) {
        p += vlq();
      } else {
        const int hi = status & 0xF0;
        // A note on with velocity 0 counts as a note off and is not counted.
        if (hi == 0x90 && b.at(p + 1) > 0) ++out.notes[status & 0x0F];
        // Program change and channel pressure carry one data byte.
        p += (hi == 0xC0 || hi == 0xD0) ? 1 : 2;
      }
    }
  }
  return out;
}

} // namespace tonalith::testdata
