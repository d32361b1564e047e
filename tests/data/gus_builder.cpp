/*
 * Builds a GUS patch file in nested order. A 129-byte file header comes first. Each instrument
 * then has a 63-byte header, each of its layers a 47-byte header, and each of the layer's samples
 * a 96-byte header followed by the sample's raw bytes. Every header is a zeroed buffer filled at
 * fixed offsets, little-endian, so fields left unset stay zero. GusWave16 turns 16-bit values into
 * the little-endian bytes that GusSample data holds.
 */
#include "data/gus_builder.h"

#include <algorithm>
#include <cstring>

namespace tonalith::testdata {
namespace {

void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
void PutText(Bytes& b, size_t at, const std::string& s, size_t width) {
  // Adds no terminator: a name of exactly width bytes fills the field, and a longer one is cut.
  std::memcpy(b.data() + at, s.data(), std::min(s.size(), width));
}

} // namespace

Bytes GusWave16(const std::vector<int16_t>& values) {
  Bytes b(values.size() * 2);
  for (size_t i = 0; i < values.size(); ++i) Put16(b, 2 * i, static_cast<uint16_t>(values[i]));
  return b;
}

Bytes GusPatch::Build() const {
  Bytes out(129, 0);
  PutText(out, 0, magic, 12);
  PutText(out, 12, "ID#000002", 10);
  PutText(out, 22, "built in a test", 60);
  // A declaredInstruments of -1 writes the real count; any other value is written as given, cut to
  // one byte.
  out[82] = static_cast<uint8_t>(declaredInstruments < 0 ? instruments.size() : static_cast<size_t>(declaredInstruments));
  for (size_t q = 0; q < instruments.size(); ++q) {
    const GusInstrument& inst = instruments[q];
    Bytes ih(63, 0);
    Put16(ih, 0, static_cast<uint16_t>(q));
    PutText(ih, 2, inst.name, 16);
    ih[22] = static_cast<uint8_t>(inst.layers.size());
    out.insert(out.end(), ih.begin(), ih.end());
    for (size_t l = 0; l < inst.layers.size(); ++l) {
      Bytes lh(47, 0);
      lh[1] = static_cast<uint8_t>(l);
      lh[6] = static_cast<uint8_t>(inst.layers[l].size());
      out.insert(out.end(), lh.begin(), lh.end());
      for (const GusSample& s : inst.layers[l]) {
        Bytes sh(96, 0);
        PutText(sh, 0, s.name, 7);
        // A declaredSize of -1 writes data.size(); any other value is written as given, whatever
        // the data holds.
        Put32(sh, 8, static_cast<uint32_t>(s.declaredSize < 0 ? s.data.size() : static_cast<size_t>(s.declaredSize)));
        Put32(sh, 12, s.loopStart);
        Put32(sh, 16, s.loopEnd);
        Put16(sh, 20, s.rate);
        Put32(sh, 22, s.lowFreq);
        Put32(sh, 26, s.highFreq);
        Put32(sh, 30, s.rootFreq);
        // Copies exactly six bytes of s.rates to offset 37.
        std::memcpy(sh.data() + 37, s.rates, 6);
        sh[55] = s.modes;
        Put16(sh, 56, s.scaleFrequency);
        Put16(sh, 58, s.scaleFactor);
        out.insert(out.end(), sh.begin(), sh.end());
        // The raw bytes follow the header directly, however many the size field declares.
        out.insert(out.end(), s.data.begin(), s.data.end());
      }
    }
  }
  return out;
}

} // namespace tonalith::testdata
