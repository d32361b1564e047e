#pragma once
// Codes one channel's prediction residuals: an adaptive running sum (ksum)
// picks a pivot, the quotient by the pivot goes through a fixed 64-symbol
// model and the remainder is spread evenly below the pivot.
// Encode runs once per sample, so it lives here to be inlined.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#include "encoders/ape/range_encoder.h"

namespace tonalith {

namespace ape_model {

// Cumulative frequencies of the quotient model (total 2^16): a measured table
// for 0..20, then width 1 up to the escape symbol 63.
constexpr std::array<uint32_t, 65> MakeCumulative() {
  constexpr uint32_t measured[22] = {0,     19578, 36160, 48417, 56323, 60899, 63265, 64435,
                                     64971, 65232, 65351, 65416, 65447, 65466, 65476, 65482,
                                     65485, 65488, 65490, 65491, 65492, 65493};
  std::array<uint32_t, 65> c{};
  for (uint32_t s = 0; s < 22; ++s) c[s] = measured[s];
  for (uint32_t s = 22; s <= 64; ++s) c[s] = 65472 + s;
  return c;
}
inline constexpr std::array<uint32_t, 65> kCumulative = MakeCumulative();
static_assert(kCumulative[21] == 65472 + 21 && kCumulative[64] == 65536);

} // namespace ape_model

class TAPEResidualCoder {
 public:
  // Every frame starts from the same state.
  void Reset() { ksum_ = kInitialSum; }

  void Encode(TAPERangeEncoder& coder, int32_t residual) {
    using ape_model::kCumulative;
    // Fold the sign into the lowest bit: 0, 1, -1, 2, -2 ... -> 0, 1, 2, 3, 4 ...
    const int64_t e = residual;
    const uint32_t x = static_cast<uint32_t>(e > 0 ? 2 * e - 1 : -2 * e);

    const uint32_t pivot = std::max(ksum_ >> 5, 1u);
    const uint32_t overflow = x / pivot;
    const uint32_t base = x - overflow * pivot;

    if (overflow < kEscape) {
      coder.EncodeSymbol(kCumulative[overflow], kCumulative[overflow + 1] - kCumulative[overflow]);
    } else {
      coder.EncodeSymbol(kCumulative[kEscape], 1);
      coder.EncodeRaw16(overflow >> 16);
      coder.EncodeRaw16(overflow & 0xFFFF);
    }

    if (pivot < 65536) {
      coder.EncodeUniform(base, pivot);
    } else {
      // The uniform coder takes totals up to 2^16 + 1, so a larger pivot is
      // split into its top 16 bits and the rest.
      const int low = std::bit_width(pivot) - 16;
      coder.EncodeUniform(base >> low, (pivot >> low) + 1);
      coder.EncodeUniform(base & ((1u << low) - 1), 1u << low);
    }

    ksum_ += (x + 1) / 2 - ((ksum_ + 16) >> 5);
  }

 private:
  static constexpr uint32_t kInitialSum = 16384;
  static constexpr uint32_t kEscape = 63;

  uint32_t ksum_ = kInitialSum;
};

} // namespace tonalith
