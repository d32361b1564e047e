/*
 * Serialises a Bank404 into one byte stream in three parts. The first is a patch section opened
 * and closed by the same 8-byte marker: the bank form when multi is set, the single-patch form
 * otherwise. The second is the key-map section under keyMapMarker, with its counts and zones. The
 * third holds, for each sample, a 349-byte header followed by its 16-bit data. Integers are
 * little-endian, and floats and doubles are written as their raw bits. The helpers either append
 * to the stream or patch a buffer that was sized beforehand.
 */
#include "data/bank404_builder.h"

#include <algorithm>
#include <cstring>

namespace tonalith::testdata {
namespace {

void Le32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Float(Bytes& b, float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  Le32(b, u);
}
void Text(Bytes& b, const std::string& s, size_t width) {
  Bytes field(width, 0);
  // Copies at most width - 1 bytes, so the field always keeps a terminating zero; at width 256 a
  // longer name keeps 255 characters.
  std::memcpy(field.data(), s.data(), std::min(s.size(), width - 1));
  b.insert(b.end(), field.begin(), field.end());
}
// Reads exactly 8 bytes from m, so every marker passed must be at least 8 characters long.
void Marker(Bytes& b, const char* m) { b.insert(b.end(), m, m + 8); }

void At32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
void At64(Bytes& b, size_t at, double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  At32(b, at, static_cast<uint32_t>(u));
  At32(b, at + 4, static_cast<uint32_t>(u >> 32));
}

} // namespace

Bytes Bank404::Build() const {
  Bytes b;
  if (multi) {
    Marker(b, "Ms10100B");
    // Nine header words; the 35 is the parameter count each patch below writes.
    for (uint32_t v : {multiPatches, static_cast<uint32_t>(patches.size()), 0u, timbres, 0u, 0u, 35u, 0u, 0u}) Le32(b, v);
    for (uint32_t i = 0; i < multiPatches; ++i) Text(b, "multi", 256);
    // Each multi-patch body is zero-filled: 64 bytes, 32 per timbre and 4 more, so the default 2
    // timbres give 132 bytes.
    for (uint32_t i = 0; i < multiPatches; ++i) b.insert(b.end(), 64 + timbres * 32 + 4, 0);
    for (const auto& p : patches) Text(b, p.name, 256);
    for (const auto& p : patches)
      for (size_t k = 0; k < 35; ++k) Float(b, k < p.params.size() ? p.params[k] : 0.5f);
    Marker(b, "Ms10100B");
  } else {
    Marker(b, "Ms10100M");
    // The single form uses only patches[0], which at() requires to exist, and writes its own
    // parameter count, so it is not held to 35.
    const Bank404Patch& p = patches.at(0);
    Le32(b, static_cast<uint32_t>(p.params.size()));
    Text(b, p.name, 256);
    for (float f : p.params) Float(b, f);
    Marker(b, "Ms10100M");
  }
  Marker(b, keyMapMarker.c_str());
  // The bank form counts key maps; the single form counts the zones of keyMaps[0].
  Le32(b, static_cast<uint32_t>(multi ? keyMaps.size() : keyMaps.at(0).zones.size()));
  Le32(b, static_cast<uint32_t>(samples.size()));
  if (multi)
    for (const auto& m : keyMaps) {
      Le32(b, m.selector);
      Le32(b, static_cast<uint32_t>(m.zones.size()));
    }
  for (const auto& m : keyMaps) {
    for (const auto& z : m.zones)
      for (uint32_t v : {z.sample, z.keyLo, z.keyHi, z.velLo, z.velHi}) Le32(b, v);
    // Stops after the first map in the single form, matching the zone count written above.
    if (!multi) break;
  }
  for (const auto& s : samples) {
    Bytes h(349, 0);
    std::memcpy(h.data(), s.name.data(), std::min<size_t>(s.name.size(), 255));
    At32(h, 256, s.id);
    // Stores two fewer than the values held: 1002 values give 1000.
    At32(h, 260, static_cast<uint32_t>(s.data.size() - 2));
    At32(h, 264, s.stereoHalf ? 1 : 0);
    At32(h, 268, s.partner);
    At32(h, 280, s.rootKey);
    At32(h, 284, static_cast<uint32_t>(s.fineTune));
    At32(h, 288, s.pitchTracking);
    // A dataLength of -1 writes data.size() - 1; any other value is written as given, whatever the
    // data holds.
    At32(h, 296, static_cast<uint32_t>(s.dataLength < 0 ? s.data.size() - 1 : static_cast<size_t>(s.dataLength)));
    At32(h, 300, s.loopMode);
    At64(h, 316, s.volume);
    At64(h, 324, s.pan);
    // The rate sits at the unaligned offset 332 as a 16-bit little-endian value.
    h[332] = static_cast<uint8_t>(s.rate);
    h[333] = static_cast<uint8_t>(s.rate >> 8);
    At32(h, 341, s.loopStart);
    At32(h, 345, s.loopEnd);
    b.insert(b.end(), h.begin(), h.end());
    for (int16_t v : s.data) {
      b.push_back(static_cast<uint8_t>(v));
      b.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
    }
  }
  return b;
}

} // namespace tonalith::testdata
