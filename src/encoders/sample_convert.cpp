/*
 * Converts the engine's sample blocks to 24-bit integers, either packed as three little-endian
 * bytes or widened into int32_t, with float samples scaled the way the engine scales its own
 * 24-bit output.
 */
#include "encoders/sample_convert.h"

#include <cmath>
#include <cstring>

namespace tonalith {
namespace {

// For example, 1.0 gives 8388352, −1.0 gives −8388352, and −1.1 is limited to −8388608.
constexpr double kFullScale24 = 32767.0 * 256.0;  // 8388352
constexpr double kMin24 = -8388608.0;

int32_t Read24(const uint8_t* p) {
  const uint32_t u = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
  // Shifting up and then arithmetically back down copies the top byte's sign, so FF FF FF reads as
  // −1.
  return static_cast<int32_t>(u << 8) >> 8;
}

} // namespace

int32_t FloatTo24(float sample) {
  double v = std::nearbyint(double(sample) * kFullScale24);
  // !(v >= kMin24) is also true for NaN, so both cases are caught by this one test.
  if (!(v >= kMin24)) v = std::isnan(v) ? 0.0 : kMin24;  // NaN carries no level: silence
  if (v > kFullScale24) v = kFullScale24;
  return static_cast<int32_t>(v);
}

void FloatsTo24Bytes(const void* floats, size_t samples, uint8_t* out) {
  const uint8_t* in = static_cast<const uint8_t*>(floats);
  for (size_t i = 0; i < samples; ++i) {
    float f;
    std::memcpy(&f, in + 4 * i, 4);
    const uint32_t v = static_cast<uint32_t>(FloatTo24(f));
    out[3 * i] = static_cast<uint8_t>(v);
    out[3 * i + 1] = static_cast<uint8_t>(v >> 8);
    out[3 * i + 2] = static_cast<uint8_t>(v >> 16);
  }
}

void WidenSamples(const void* block, size_t samples, int bits, int32_t* out) {
  const uint8_t* in = static_cast<const uint8_t*>(block);
  switch (bits) {
    case 16:
      for (size_t i = 0; i < samples; ++i) {
        int16_t s;
        std::memcpy(&s, in + 2 * i, 2);
        out[i] = s;
      }
      break;
    case 24:
      for (size_t i = 0; i < samples; ++i) out[i] = Read24(in + 3 * i);
      break;
    // Any width other than 16 or 24 is read as 4-byte floats.
    default:
      for (size_t i = 0; i < samples; ++i) {
        float f;
        std::memcpy(&f, in + 4 * i, 4);
        out[i] = FloatTo24(f);
      }
      break;
  }
}

} // namespace tonalith
