/*
 * Predicts each input from a weighted sum of the last order_ clamped inputs and returns the
 * prediction error. After each sample the weights move by per-sample steps, whose size depends on
 * the input's magnitude against a running average. History and steps sit in a window that is
 * copied back to its front when full.
 */
#include "encoders/ape/nn_filter.h"

#include <algorithm>
#include <cstdlib>

namespace tonalith {

TNNFilter::TNNFilter(int order, int shift)
    : order_(order), shift_(shift), weights_(order), history_(order + kWindow), steps_(order + kWindow) {
  Reset();
}

void TNNFilter::Reset() {
  std::fill(weights_.begin(), weights_.end(), 0);
  std::fill(history_.begin(), history_.end(), 0);
  std::fill(steps_.begin(), steps_.end(), 0);
  average_ = 0;
  pos_ = order_;
}

int32_t TNNFilter::Compress(int32_t input) {
  const int16_t* history = &history_[pos_ - order_];
  const int16_t* steps = &steps_[pos_ - order_];
  int16_t* weights = weights_.data();

  // The decoder sums in 32 bits and lets the sum wrap; so must we.
  uint32_t dot = 0;
  for (int j = 0; j < order_; ++j) dot += static_cast<uint32_t>(int32_t(weights[j]) * int32_t(history[j]));
  // Rounds to nearest by adding half of 1 << shift_ before shifting, so shift_ must be at least 1.
  const int64_t rounded = (int64_t(static_cast<int32_t>(dot)) + (int64_t(1) << (shift_ - 1))) >> shift_;
  const int32_t output = static_cast<int32_t>(input - rounded);

  // The weights follow the sign of what is left; history and steps follow the input.
  if (output > 0) {
    for (int j = 0; j < order_; ++j) weights[j] = static_cast<int16_t>(weights[j] - steps[j]);
  } else if (output < 0) {
    for (int j = 0; j < order_; ++j) weights[j] = static_cast<int16_t>(weights[j] + steps[j]);
  }

  const int64_t magnitude = std::llabs(int64_t(input));
  int16_t step = 0;
  // For example, with average_ 100 an input of 350 exceeds 300 and gets step 32, stored as -32
  // since the input is positive. average_ then rises by (350 - 100) / 16 = 15.
  if (magnitude == 0)
    step = 0;
  else if (magnitude > 3 * int64_t(average_))
    step = 32;
  else if (magnitude > (4 * int64_t(average_)) / 3)
    step = 16;
  else
    step = 8;
  if (input > 0) step = static_cast<int16_t>(-step);
  average_ += static_cast<int32_t>((magnitude - average_) / 16);

  history_[pos_] = static_cast<int16_t>(std::clamp<int32_t>(input, -32768, 32767));
  steps_[pos_] = step;
  ++pos_;
  // Older steps count less: halve them as they pass ages 1, 2 and 8.
  steps_[pos_ - 2] = static_cast<int16_t>(steps_[pos_ - 2] >> 1);
  steps_[pos_ - 3] = static_cast<int16_t>(steps_[pos_ - 3] >> 1);
  steps_[pos_ - 9] = static_cast<int16_t>(steps_[pos_ - 9] >> 1);

  // The last order_ entries move to the front, so the next prediction still sees them.
  if (pos_ == order_ + kWindow) {
    std::copy(history_.end() - order_, history_.end(), history_.begin());
    std::copy(steps_.end() - order_, steps_.end(), steps_.begin());
    pos_ = order_;
  }
  return output;
}

} // namespace tonalith
