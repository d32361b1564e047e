#pragma once
// The adaptive FIR stage of the higher compression levels: a sign-sign LMS
// filter over the last Order inputs (saturated to 16 bits) with 16-bit
// weights that wrap, as the decoder computes them. Order and shift are fixed
// at compile time so the per-sample loops become a few vector instructions.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

namespace tonalith {

template <int Order, int Shift>
class TNNFilter {
 public:
  TNNFilter() { Reset(); }

  void Reset() {
    weights_.fill(0);
    history_.fill(0);
    steps_.fill(0);
    average_ = 0;
    pos_ = Order;
  }

  // Takes the stage's input and returns what remains after the prediction.
  // Runs once per sample, so it lives here to be inlined.
  int32_t Compress(int32_t input) {
    const int16_t* __restrict history = &history_[pos_ - Order];
    const int16_t* __restrict steps = &steps_[pos_ - Order];
    int16_t* __restrict weights = weights_.data();

    // The decoder sums in 32 bits and lets the sum wrap; so must we.
    uint32_t dot = 0;
    for (int j = 0; j < Order; ++j) dot += static_cast<uint32_t>(int32_t(weights[j]) * int32_t(history[j]));
    const int64_t rounded = (int64_t(static_cast<int32_t>(dot)) + (int64_t(1) << (Shift - 1))) >> Shift;
    const int32_t output = static_cast<int32_t>(input - rounded);

    // The weights follow the sign of what is left; history and steps follow
    // the input. That sign is a coin toss, so no branch on it.
    const int32_t sign = (output > 0) - (output < 0);
    for (int j = 0; j < Order; ++j) weights[j] = static_cast<int16_t>(weights[j] - sign * steps[j]);

    const int64_t magnitude = std::llabs(int64_t(input));
    int16_t step = 0;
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

    if (pos_ == Order + kWindow) {
      std::copy(history_.end() - Order, history_.end(), history_.begin());
      std::copy(steps_.end() - Order, steps_.end(), steps_.begin());
      pos_ = Order;
    }
    return output;
  }

 private:
  static_assert(Order >= 16, "the step halving reaches back 9 entries");
  // The history and steps live in a window much longer than the order, so
  // that sliding it is a rare copy instead of a shift per sample.
  static constexpr int kWindow = 512;

  int32_t average_ = 0;  // running mean of |input|, sets the step size
  int pos_ = Order;      // index after the newest entry in history_ and steps_
  std::array<int16_t, Order> weights_;
  std::array<int16_t, Order + kWindow> history_;
  std::array<int16_t, Order + kWindow> steps_;
};

} // namespace tonalith
