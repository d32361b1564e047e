/*
 * Runs one or two channels through Step's first two stages and then, when the predictor has one,
 * through the NN filter, which works in place on the block of residuals in `out`. The state is
 * copied into a local for the sample loop and written back afterwards. CompressPair drives two
 * predictors in one loop, or through the SSE4.1 path when the processor supports it.
 */
#include "encoders/ape/predictor.h"

namespace tonalith {

TAPEPredictor::TAPEPredictor(int level) {
  // Any level from 2000 up gets the filter; below that it stays empty, and Reset and Compress skip
  // it.
  if (level >= 2000) filter_.emplace();
  Reset();
}

void TAPEPredictor::Reset() {
  state_ = TState();
  if (filter_) filter_->Reset();
}

void TAPEPredictor::Compress(const int32_t* a, const int32_t* b, int32_t* out, uint32_t count) {
  TState s = state_;
  // A null `b` picks the mono Step, which leaves B's state untouched.
  if (b != nullptr)
    for (uint32_t i = 0; i < count; ++i) out[i] = Step<true>(s, a[i], b[i]);
  else
    for (uint32_t i = 0; i < count; ++i) out[i] = Step<false>(s, a[i], 0);
  state_ = s;
  if (filter_) filter_->Compress(out, count);
}

void TAPEPredictor::CompressPair(TAPEPredictor& first, const int32_t* firstA, const int32_t* firstB,
                                 int32_t* firstOut, TAPEPredictor& second, const int32_t* secondA,
                                 const int32_t* secondB, int32_t* secondOut, uint32_t count) {
#ifdef TONALITH_APE_SSE41
  if (HasVectorPair()) {
    CompressPairVector(first.state_, firstA, firstB, firstOut, second.state_, secondA, secondB, secondOut, count);
  } else
#endif
  {
    TState s1 = first.state_, s2 = second.state_;
    for (uint32_t i = 0; i < count; ++i) {
      firstOut[i] = Step<true>(s1, firstA[i], firstB[i]);
      secondOut[i] = Step<true>(s2, secondA[i], secondB[i]);
    }
    first.state_ = s1;
    second.state_ = s2;
  }
  // When the levels differ, each present filter runs alone.
  if (first.filter_ && second.filter_) {
    TNNFilter<16, 11>::CompressPair(*first.filter_, firstOut, *second.filter_, secondOut, count);
  } else {
    if (first.filter_) first.filter_->Compress(firstOut, count);
    if (second.filter_) second.filter_->Compress(secondOut, count);
  }
}

} // namespace tonalith
