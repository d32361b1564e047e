/*
 * Ends the payload with the top byte of low plus one, carrying into the pending bytes when it
 * passes 0xFF, then three zeros.
 */
#include "encoders/ape/range_encoder.h"

namespace tonalith {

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
