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
  // `level` 2000 adds the NN filter of order 16, shift 11; 1000 has none.
  explicit TAPEPredictor(int level);
  void Reset();
  // `rawA` is this channel's sample, `rawB` the other channel's raw value
  // the decoder already knows when it reaches this one (0 for mono).
  // Runs once per sample, so it lives here to be inlined.
  int32_t Compress(int32_t rawA, int32_t rawB) {
    // First stage: take away 31/32 of the previous sample.
    const int32_t a = rawA - ((lastA_ * 31) >> 5);
    const int32_t b = rawB - ((lastB_ * 31) >> 5);
    lastA_ = rawA;
    lastB_ = rawB;

    // Second stage: A's terms start one sample back, B's include the present.
    const int32_t dA[4] = {histA_[0], histA_[0] - histA_[1], histA_[1] - histA_[2], histA_[2] - histA_[3]};
    const int32_t dB[5] = {b, b - histB_[0], histB_[0] - histB_[1], histB_[1] - histB_[2], histB_[2] - histB_[3]};
    const uint32_t pA = Product(dA[0], coeffA_[0]) + Product(dA[1], coeffA_[1]) + Product(dA[2], coeffA_[2]) +
                        Product(dA[3], coeffA_[3]);
    const uint32_t pB = Product(dB[0], coeffB_[0]) + Product(dB[1], coeffB_[1]) + Product(dB[2], coeffB_[2]) +
                        Product(dB[3], coeffB_[3]) + Product(dB[4], coeffB_[4]);
    const int32_t prediction =
        static_cast<int32_t>(pA + static_cast<uint32_t>(static_cast<int32_t>(pB) >> 1)) >> 10;
    const int32_t e = a - prediction;

    const int32_t s = Sign(e);
    for (int i = 0; i < 4; ++i) coeffA_[i] += Sign(dA[i]) * s;
    for (int i = 0; i < 5; ++i) coeffB_[i] += Sign(dB[i]) * s;

    histA_[3] = histA_[2];
    histA_[2] = histA_[1];
    histA_[1] = histA_[0];
    histA_[0] = a;
    histB_[3] = histB_[2];
    histB_[2] = histB_[1];
    histB_[1] = histB_[0];
    histB_[0] = b;

    return filter_ ? filter_->Compress(e) : e;
  }

 private:
  static int32_t Sign(int32_t v) { return (v > 0) - (v < 0); }
  // The decoder computes the prediction sums in 32 bits and lets them wrap
  // (24-bit audio does overflow them); unsigned arithmetic gives the same
  // bits without undefined behaviour.
  static uint32_t Product(int32_t d, int32_t c) { return static_cast<uint32_t>(d) * static_cast<uint32_t>(c); }

  int32_t lastA_ = 0, lastB_ = 0;     // first stage: the previous raw inputs
  int32_t histA_[4] = {}, histB_[4] = {};  // second stage: previous first-stage outputs, newest first
  int32_t coeffA_[4] = {}, coeffB_[5] = {};
  std::optional<TNNFilter<16, 11>> filter_;
};

} // namespace tonalith
