#pragma once
// Sample values of every width the bank formats use, converted to the 16-bit
// values the engine plays.
#include <cstddef>
#include <cstdint>

namespace tonalith {

// Source frame layouts.
struct TShortStereoSample {
  int16_t Le, Ri;
};
struct TByteStereoSample {
  uint8_t Le, Ri;
};
struct T24bitSample {
  uint8_t b[3];
};
struct T24bitStereoSample {
  T24bitSample Le, Ri;
};
struct SStereoSampleType {
  float Le, Ri;
};

// The widths a value can have in a file.
enum class TSampleFormat { U8, S16, S24, S32, F32 };
size_t BytesPerValue(TSampleFormat f);

inline int16_t U8ToS16(uint8_t b) { return static_cast<int16_t>((b - 128) * 256); }
// The upper 16 bits of a little-endian 24-bit value (rounding towards minus infinity).
inline int16_t S24ToS16(const uint8_t* p) { return static_cast<int16_t>(p[1] | (p[2] << 8)); }
inline int16_t S32ToS16(const uint8_t* p) { return static_cast<int16_t>(p[2] | (p[3] << 8)); }
// Scaled by 32767, rounded to nearest (ties to even) and clipped.
int16_t FloatToS16(float f);

// Converts `count` little-endian values of format `f` from `src` to `dst`.
void ConvertToS16(TSampleFormat f, const uint8_t* src, size_t count, int16_t* dst);

} // namespace tonalith
