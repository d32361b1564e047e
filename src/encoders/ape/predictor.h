#pragma once
// One channel's prediction pipeline: a fixed first-order filter, an adaptive
// predictor that also looks at the other channel (input B), and at the higher
// levels the NN filter. What it returns is the residual the coder stores.
#include <cstdint>
#include <optional>

#include "encoders/ape/nn_filter.h"

#if (defined(__x86_64__) || defined(__i386__)) && !defined(TONALITH_APE_SCALAR)
#define TONALITH_APE_SSE41 1
#endif

namespace tonalith {

class TAPEPredictor {
 public:
  // `level` 2000 adds the NN filter of order 16, shift 11; 1000 has none.
  explicit TAPEPredictor(int level);
  void Reset();
  // The residuals of `count` samples: `a` holds this channel's samples, `b`
  // the other channel's raw values the decoder already knows when it reaches
  // each of them, or nullptr where there is none (mono).
  void Compress(const int32_t* a, const int32_t* b, int32_t* out, uint32_t count);
  // Two channels, each through its own predictor (both of the same level).
  // Their adaptation chains are independent, and running them in one loop
  // lets the processor overlap them.
  static void CompressPair(TAPEPredictor& first, const int32_t* firstA, const int32_t* firstB, int32_t* firstOut,
                           TAPEPredictor& second, const int32_t* secondA, const int32_t* secondB, int32_t* secondOut,
                           uint32_t count);

 private:
  struct TState {
    int32_t lastA = 0, lastB = 0;            // first stage: the previous raw inputs
    int32_t histA[4] = {}, histB[4] = {};    // second stage: previous first-stage outputs, newest first
    int32_t coeffA[4] = {360, 317, -109, 98};
    int32_t coeffB[5] = {};
  };

  static int32_t Sign(int32_t v) { return (v > 0) - (v < 0); }
  // The decoder computes the prediction sums in 32 bits and lets them wrap
  // (24-bit audio does overflow them); unsigned arithmetic gives the same
  // bits without undefined behaviour.
  static uint32_t Product(int32_t d, int32_t c) { return static_cast<uint32_t>(d) * static_cast<uint32_t>(c); }

  // The first two stages for one sample. Without B (mono), B's terms are all
  // zero and its coefficients never move, so they are left out.
  // The state is passed in a local copy so the compiler keeps it in registers.
  template <bool WithB>
  static int32_t Step(TState& s, int32_t rawA, int32_t rawB) {
    // First stage: take away 31/32 of the previous sample.
    const int32_t a = rawA - ((s.lastA * 31) >> 5);
    s.lastA = rawA;

    // Second stage: A's terms start one sample back, B's include the present.
    const int32_t dA[4] = {s.histA[0], s.histA[0] - s.histA[1], s.histA[1] - s.histA[2], s.histA[2] - s.histA[3]};
    const uint32_t pA = Product(dA[0], s.coeffA[0]) + Product(dA[1], s.coeffA[1]) + Product(dA[2], s.coeffA[2]) +
                        Product(dA[3], s.coeffA[3]);
    s.histA[3] = s.histA[2];
    s.histA[2] = s.histA[1];
    s.histA[1] = s.histA[0];
    s.histA[0] = a;

    if constexpr (WithB) {
      const int32_t b = rawB - ((s.lastB * 31) >> 5);
      s.lastB = rawB;
      const int32_t dB[5] = {b, b - s.histB[0], s.histB[0] - s.histB[1], s.histB[1] - s.histB[2],
                             s.histB[2] - s.histB[3]};
      const uint32_t pB = Product(dB[0], s.coeffB[0]) + Product(dB[1], s.coeffB[1]) + Product(dB[2], s.coeffB[2]) +
                          Product(dB[3], s.coeffB[3]) + Product(dB[4], s.coeffB[4]);
      const int32_t prediction =
          static_cast<int32_t>(pA + static_cast<uint32_t>(static_cast<int32_t>(pB) >> 1)) >> 10;
      const int32_t e = a - prediction;

      const int32_t sign = Sign(e);
      for (int i = 0; i < 4; ++i) s.coeffA[i] += Sign(dA[i]) * sign;
      for (int i = 0; i < 5; ++i) s.coeffB[i] += Sign(dB[i]) * sign;
      s.histB[3] = s.histB[2];
      s.histB[2] = s.histB[1];
      s.histB[1] = s.histB[0];
      s.histB[0] = b;
      return e;
    } else {
      (void)rawB;
      const int32_t e = a - (static_cast<int32_t>(pA) >> 10);
      const int32_t sign = Sign(e);
      for (int i = 0; i < 4; ++i) s.coeffA[i] += Sign(dA[i]) * sign;
      return e;
    }
  }

#ifdef TONALITH_APE_SSE41
  // CompressPair's first two stages with SSE4.1 (predictor_sse41.cpp), when
  // the processor has it; the loop of Step otherwise.
  static bool HasVectorPair();
  static void CompressPairVector(TState& first, const int32_t* firstA, const int32_t* firstB, int32_t* firstOut,
                                 TState& second, const int32_t* secondA, const int32_t* secondB, int32_t* secondOut,
                                 uint32_t count);
#endif

  TState state_;
  std::optional<TNNFilter<16, 11>> filter_;
};

} // namespace tonalith
