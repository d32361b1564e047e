#pragma once
// Conversions of the engine's file blocks for the integer-only codecs.
#include <cstddef>
#include <cstdint>

namespace tonalith {

// A 32-bit float sample (full scale 1.0) as the 24-bit integer the engine
// itself writes for 24-bit output of the same mix: the float block holds
// value / 32767 and the 24-bit block round(value × 256), limited to
// −8388608..8388352. So a float render and a 24-bit render of one song give
// the same integers.
int32_t FloatTo24(float sample);

// `samples` float samples as 24-bit integers in 3 little-endian bytes each.
void FloatsTo24Bytes(const void* floats, size_t samples, uint8_t* out);

// `samples` samples of a file block widened to 32-bit integers: 16-bit
// signed words, 24-bit three little-endian bytes with the top byte's sign, or
// float converted as FloatTo24 does (`bits` 32).
void WidenSamples(const void* block, size_t samples, int bits, int32_t* out);

} // namespace tonalith
