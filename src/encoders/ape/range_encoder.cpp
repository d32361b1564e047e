#include "encoders/ape/range_encoder.h"

namespace tonalith {

void TAPERangeEncoder::EmitPending(uint32_t head, uint8_t follower) {
  out_.push_back(static_cast<uint8_t>(head));
  out_.insert(out_.end(), follow_, follower);
  follow_ = 0;
}

void TAPERangeEncoder::ShiftByte() {
  if (low_ < (0xFFu << 23)) {
    EmitPending(cache_, 0xFF);
    cache_ = low_ >> 23;
  } else if (low_ >= kTop) {
    EmitPending(cache_ + 1, 0x00);
    cache_ = (low_ >> 23) & 0xFF;
  } else {
    ++follow_;  // the top byte is 0xFF: a later carry may still turn it into 0x00
  }
  low_ = (low_ << 8) & (kTop - 1);
  range_ <<= 8;
}

void TAPERangeEncoder::Flush() {
  Normalize();
  const uint32_t last = (low_ >> 23) + 1;
  if (last > 0xFF)
    EmitPending(cache_ + 1, 0x00);
  else
    EmitPending(cache_, 0xFF);
  const uint8_t tail[4] = {static_cast<uint8_t>(last), 0, 0, 0};
  out_.insert(out_.end(), tail, tail + 4);
}

} // namespace tonalith
