/*
 * Builds a 44-byte RIFF/WAVE header, a 16-byte fmt chunk and then the data chunk header, all
 * little-endian, ahead of the caller's bytes; Wav16 serializes 16-bit values and passes them on
 * with PCM tag 1.
 */
#include "data/wav_builder.h"

#include <algorithm>

namespace tonalith::testdata {

Bytes WavFileOf(uint16_t tag, uint16_t channels, uint16_t bits, uint32_t rate, const Bytes& data) {
  Bytes b;
  auto le16 = [&](uint16_t v) { b.insert(b.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}); };
  auto le32 = [&](uint32_t v) {
    for (int s = 0; s < 32; s += 8) b.push_back(static_cast<uint8_t>(v >> s));
  };
  // Bytes per frame, floored at 1 so a width under 8 bits still gives a nonzero alignment; for
  // example, 2 channels of 16 bits give 4, and 1 channel of 4 bits gives 1.
  const uint16_t align = static_cast<uint16_t>(std::max(1, channels * bits / 8));
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size counts everything after this field: "WAVE" (4), the fmt chunk (8 + 16) and the
  // data chunk header (8) make 36, plus the data.
  le32(static_cast<uint32_t>(36 + data.size()));
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  le32(16);
  le16(tag);
  le16(channels);
  le32(rate);
  le32(rate * align);
  le16(align);
  le16(bits);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  le32(static_cast<uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

Bytes Wav16(uint16_t channels, const std::vector<int16_t>& values, uint32_t rate) {
  Bytes data;
  // Low byte first; the cast to uint16_t keeps the shift defined for negatives, so -2 becomes
  // 0xFFFE and is stored as FE FF.
  for (int16_t v : values) data.insert(data.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8)});
  return WavFileOf(1, channels, 16, rate, data);
}

} // namespace tonalith::testdata
