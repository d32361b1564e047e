/*
 * Converts little-endian sample values of every supported format to signed 16-bit values.
 * BytesPerValue gives each format's width, and ConvertToS16 steps through a raw buffer by that
 * width and applies each value's converter.
 */
#include "banks/sample_conversion.h"

#include <cmath>
#include <cstring>

namespace tonalith {

size_t BytesPerValue(TSampleFormat f) {
  switch (f) {
    case TSampleFormat::U8: return 1;
    case TSampleFormat::S16: return 2;
    case TSampleFormat::S24: return 3;
    case TSampleFormat::S32:
    case TSampleFormat::F32: return 4;
  }
  // A value outside the enumeration is treated as 2 bytes wide.
  return 2;
}

int16_t FloatToS16(float f) {
  // NaN is the only value unequal to itself, and it becomes silence.
  if (!(f == f)) return 0;  // NaN
  const float scaled = std::nearbyint(f * 32767.0f);
  // Clipping applies to the rounded value, so 1.5 gives 32767 while -1.0 gives -32767.
  if (scaled >= 32767.0f) return 32767;
  if (scaled <= -32768.0f) return -32768;
  return static_cast<int16_t>(scaled);
}

void ConvertToS16(TSampleFormat f, const uint8_t* src, size_t count, int16_t* dst) {
  switch (f) {
    case TSampleFormat::U8:
      for (size_t i = 0; i < count; ++i) dst[i] = U8ToS16(src[i]);
      break;
    case TSampleFormat::S16:
      // Bytes are assembled little-endian whatever the host's byte order.
      for (size_t i = 0; i < count; ++i) dst[i] = static_cast<int16_t>(src[2 * i] | (src[2 * i + 1] << 8));
      break;
    case TSampleFormat::S24:
      for (size_t i = 0; i < count; ++i) dst[i] = S24ToS16(src + 3 * i);
      break;
    case TSampleFormat::S32:
      for (size_t i = 0; i < count; ++i) dst[i] = S32ToS16(src + 4 * i);
      break;
    case TSampleFormat::F32:
      for (size_t i = 0; i < count; ++i) {
        float v;
        std::memcpy(&v, src + 4 * i, 4);
        dst[i] = FloatToS16(v);
      }
      break;
  }
}

} // namespace tonalith
