#pragma once
// Codes one channel's prediction residuals: an adaptive running sum (ksum)
// picks a pivot, the quotient by the pivot goes through a fixed 64-symbol
// model and the remainder is spread evenly below the pivot.
#include <cstdint>

#include "encoders/ape/range_encoder.h"

namespace tonalith {

class TAPEResidualCoder {
 public:
  // Every frame starts from the same state.
  void Reset() { ksum_ = kInitialSum; }
  void Encode(TAPERangeEncoder& coder, int32_t residual);

 private:
  static constexpr uint32_t kInitialSum = 16384;
  uint32_t ksum_ = kInitialSum;
};

} // namespace tonalith
