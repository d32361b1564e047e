#pragma once
// The adaptive FIR stage of the higher compression levels: a sign-sign LMS
// filter over the last `order` inputs (saturated to 16 bits) with 16-bit
// weights that wrap, as the decoder computes them.
#include <cstdint>
#include <vector>

namespace tonalith {

class TNNFilter {
 public:
  TNNFilter(int order, int shift);
  void Reset();
  // Takes the stage's input and returns what remains after the prediction.
  int32_t Compress(int32_t input);

 private:
  // The history and steps live in a window much longer than the order, so
  // that sliding it is a rare copy instead of a shift per sample.
  static constexpr int kWindow = 512;

  int order_;
  int shift_;
  int32_t average_ = 0;  // running mean of |input|, sets the step size
  int pos_ = 0;          // index after the newest entry in history_ and steps_
  std::vector<int16_t> weights_;
  std::vector<int16_t> history_;
  std::vector<int16_t> steps_;
};

} // namespace tonalith
