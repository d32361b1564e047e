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

// How one residual is coded, worked out ahead of the range coder: the
// divisions and the running sum are independent of the coder's state, and
// done apart from it they overlap freely instead of holding up its chain.
struct TAPEValueCode {
  static constexpr uint8_t kEscape = 1;  // the quotient follows as two raw 16-bit halves
  static constexpr uint8_t kSplit = 2;   // the remainder's low bits follow as a power-of-two uniform
  static constexpr uint8_t kUnit = 4;    // the pivot is 1: the remainder is 0 of a total of 1

  TAPEDivisor total;           // the uniform part's total (the pivot, or its top bits + 1)
  uint32_t uniform = 0;        // the uniform part
  uint16_t cumulative = 0;     // the quotient's symbol
  uint16_t width = 0;
  uint8_t rare = 0;            // kEscape, and kSplit or kUnit
  uint8_t restBits = 0;        // kSplit: the count of low bits
  uint32_t quotient = 0;       // kEscape
  uint32_t rest = 0;           // kSplit
};

class TAPEResidualCoder {
 public:
  // Every frame starts with a new coder. Fills `codes` with the coding of
  // `count` residuals, in order.
  void Prepare(const int32_t* residuals, uint32_t count, TAPEValueCode* codes) {
    using ape_model::kCumulative;
    uint32_t ksum = ksum_;
    for (uint32_t i = 0; i < count; ++i) {
      TAPEValueCode& code = codes[i];
      // Fold the sign into the lowest bit: 0, 1, -1, 2, -2 ... -> 0, 1, 2, 3, 4 ...
      // that is 2e - 1 above 0 and -2e below (kept to 32 bits), computed
      // without a branch on the sign, which is a coin toss.
      const int64_t negated = -int64_t(residuals[i]);
      const uint32_t x = static_cast<uint32_t>((uint64_t(negated) << 1) ^ uint64_t(negated >> 63));

      const uint32_t pivot = std::max(ksum >> 5, 1u);
      uint32_t overflow;
      if (pivot - 2 < 65536 - 2) [[likely]] {
        // A pivot from 2 to 65535: one divisor serves the quotient here and
        // the coder's range later.
        code.total = TAPEDivisor(pivot);
        overflow = code.total.Divide(x);
        code.uniform = x - overflow * pivot;
        code.rare = 0;
      } else {
        overflow = PrepareRare(x, pivot, code);
      }
      if (overflow < kEscape) [[likely]] {
        code.cumulative = static_cast<uint16_t>(kCumulative[overflow]);
        code.width = static_cast<uint16_t>(kCumulative[overflow + 1] - kCumulative[overflow]);
      } else {
        code.cumulative = static_cast<uint16_t>(kCumulative[kEscape]);
        code.width = 1;
        code.quotient = overflow;
        code.rare |= TAPEValueCode::kEscape;
      }

      ksum += (x + 1) / 2 - ((ksum + 16) >> 5);
    }
    ksum_ = ksum;
  }

  static void Encode(TAPERangeEncoder& coder, const TAPEValueCode& code) {
    coder.EncodeSymbol(code.cumulative, code.width);
    if (code.rare == 0) [[likely]]
      coder.EncodeUniform(code.uniform, code.total);
    else
      EncodeRare(coder, code);
  }

 private:
  // A pivot of 1 or one of 2^16 and above; returns the quotient.
  [[gnu::noinline]] static uint32_t PrepareRare(uint32_t x, uint32_t pivot, TAPEValueCode& code) {
    if (pivot == 1) {
      code.uniform = 0;
      code.rare = TAPEValueCode::kUnit;
      return x;
    }
    const uint32_t overflow = x / pivot;
    const uint32_t base = x - overflow * pivot;
    // The uniform coder takes totals up to 2^16 + 1, so a larger pivot is
    // split into its top 16 bits and the rest.
    const int low = std::bit_width(pivot) - 16;
    code.total = TAPEDivisor((pivot >> low) + 1);
    code.uniform = base >> low;
    code.rest = base & ((1u << low) - 1);
    code.restBits = static_cast<uint8_t>(low);
    code.rare = TAPEValueCode::kSplit;
    return overflow;
  }

  // Everything after the symbol when the value has any of the rare parts.
  // Inline, like the rest of the coder, so that its state stays in registers.
  static void EncodeRare(TAPERangeEncoder& coder, const TAPEValueCode& code) {
    if (code.rare & TAPEValueCode::kEscape) {
      coder.EncodeRaw16(code.quotient >> 16);
      coder.EncodeRaw16(code.quotient & 0xFFFF);
    }
    if (code.rare & TAPEValueCode::kUnit)
      coder.EncodeUniformBits(0, 0);
    else
      coder.EncodeUniform(code.uniform, code.total);
    if (code.rare & TAPEValueCode::kSplit) coder.EncodeUniformBits(code.rest, code.restBits);
  }

  static constexpr uint32_t kInitialSum = 16384;
  static constexpr uint32_t kEscape = 63;

  uint32_t ksum_ = kInitialSum;
};

} // namespace tonalith
