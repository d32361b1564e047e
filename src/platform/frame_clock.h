#pragma once
// Where frame 0 of an audio stream lies on the steady clock, learnt from
// the times its callbacks ran: the earliest of them for the frames they
// began (a late wake-up says nothing about the stream), following a stream
// that runs slower than its nominal rate a little at a time and one that
// skipped periods at once. Two streams of one server mapped this way agree
// to within their callbacks' earliest wake-ups, whatever the server's own
// clock estimate says.
#include <cstdint>

namespace tonalith {

class TFrameClock {
 public:
  // A callback ran at `nowNs` (steady clock) for the `frames` frames from
  // `frame` on, at `rate` frames a second.
  void Update(int64_t nowNs, uint64_t frame, uint32_t frames, uint32_t rate) {
    const int64_t origin = nowNs - static_cast<int64_t>(frame * 1000000000 / rate);
    const int64_t period = static_cast<int64_t>(frames) * 1000000000 / rate;
    if (!valid_ || origin < origin_ || origin - origin_ > period) {
      origin_ = origin;
      valid_ = true;
    } else {
      origin_ += (origin - origin_) / 1024;
    }
  }
  bool Valid() const { return valid_; }
  // The steady-clock time of frame 0, in nanoseconds.
  int64_t Origin() const { return origin_; }

 private:
  int64_t origin_ = 0;
  bool valid_ = false;
};

} // namespace tonalith
