#pragma once
// Hands a running engine's events to the user interface when they are
// heard: the engine renders ahead of the sound card, so its events wait here
// until the device has played up to their frame. Runs without a sound card
// get theirs at once. Used from the user interface's thread only.
#include <cstdint>
#include <deque>

#include "engine/engine_notify.h"

namespace tonalith {

class TRender;
class TAudioOutput;

class TEventPacer {
 public:
  // `device` is the run's sound card, or null for runs without one.
  TEventPacer(TRender& render, TEngineNotify& listener, const TAudioOutput* device);

  // Takes what the engine posted and hands on what is due; the number
  // handed on. Call it from the user interface's timer.
  int Poll();
  // Hands on everything still held (the run has ended).
  int Flush();
  // The output frame heard now (with a device), else the newest frame seen.
  uint64_t HeardFrame() const;
  // How late events were handed on, in frames after their frame was heard
  // (runs with a device).
  uint64_t MaxLag() const { return maxLag_; }
  double MeanLag() const { return lagCount_ ? static_cast<double>(lagSum_) / lagCount_ : 0.0; }
  bool Ended() const { return ended_; }

 private:
  void Take();
  void HandOn(const TEngineEvent& e, uint64_t heard);

  TRender& render_;
  TEngineNotify& listener_;
  const TAudioOutput* device_;
  std::deque<TEngineEvent> held_;
  uint64_t newest_ = 0;
  uint64_t maxLag_ = 0, lagSum_ = 0, lagCount_ = 0;
  bool ended_ = false;
  bool endHeld_ = false;
};

} // namespace tonalith
