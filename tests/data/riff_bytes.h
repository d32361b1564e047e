#pragma once
// Little-endian words and RIFF chunks, for the builders of RIFF files.
#include <cstdint>

#include "data/midi_builder.h"

namespace tonalith::testdata {

inline void Le16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Le32(Bytes& b, uint32_t v) {
  for (int s = 0; s < 32; s += 8) b.push_back(static_cast<uint8_t>(v >> s));
}
inline void Append(Bytes& a, const Bytes& b) { a.insert(a.end(), b.begin(), b.end()); }
// A chunk with its size and, after an odd size, the pad byte.
inline Bytes Chunk(const char* id, const Bytes& body) {
  Bytes b(id, id + 4);
  Le32(b, static_cast<uint32_t>(body.size()));
  Append(b, body);
  if (body.size() & 1) b.push_back(0);
  return b;
}
inline Bytes List(const char* type, const Bytes& body) {
  Bytes inner(type, type + 4);
  Append(inner, body);
  return Chunk("LIST", inner);
}

} // namespace tonalith::testdata
