#include "encoders/ape/predictor.h"

namespace tonalith {

TAPEPredictor::TAPEPredictor(int level) {
  if (level >= 2000) filter_.emplace();
  Reset();
}

void TAPEPredictor::Reset() {
  lastA_ = lastB_ = 0;
  for (int i = 0; i < 4; ++i) histA_[i] = histB_[i] = 0;
  coeffA_[0] = 360;
  coeffA_[1] = 317;
  coeffA_[2] = -109;
  coeffA_[3] = 98;
  for (int32_t& c : coeffB_) c = 0;
  if (filter_) filter_->Reset();
}

} // namespace tonalith
