#pragma once
// One channel's prediction pipeline: a fixed first-order filter, an adaptive
// predictor that also looks at the other channel (input B), and at the higher
// levels the NN filter. What it returns is the residual the coder stores.
#include <cstdint>
#include <optional>

#include "encoders/ape/nn_filter.h"

namespace tonalith {

class TAPEPredictor {
 public:
  // `level` 2000 adds the NN filter of order 16; 1000 has none.
  explicit TAPEPredictor(int level);
  void Reset();
  // `a` is this channel's sample, `b` the other channel's raw value the
  // decoder already knows when it reaches this one (0 for mono).
  int32_t Compress(int32_t a, int32_t b);

 private:
  int32_t lastA_ = 0, lastB_ = 0;     // first stage: the previous raw inputs
  int32_t histA_[4] = {}, histB_[4] = {};  // second stage: previous first-stage outputs, newest first
  int32_t coeffA_[4] = {}, coeffB_[5] = {};
  std::optional<TNNFilter> filter_;
};

} // namespace tonalith
