#include "app/event_pacer.h"

#include "engine/render.h"
#include "platform/audio_output.h"

namespace tonalith {

TEventPacer::TEventPacer(TRender& render, TEngineNotify& listener, const TAudioOutput* device)
    : render_(render), listener_(listener), device_(device) {}

void TEventPacer::Take() {
  TEngineEvent e;
  while (render_.Events.Pop(e)) {
    newest_ = std::max(newest_, e.Frame);
    if (e.Kind == TEventKind::Ended) endHeld_ = true;
    held_.push_back(e);
  }
}

uint64_t TEventPacer::HeardFrame() const { return device_ ? device_->HeardFrame() : newest_; }

void TEventPacer::HandOn(const TEngineEvent& e, uint64_t heard) {
  if (device_ && e.Kind != TEventKind::Ended && heard >= e.Frame) {
    const uint64_t lag = heard - e.Frame;
    maxLag_ = std::max(maxLag_, lag);
    lagSum_ += lag;
    ++lagCount_;
  }
  if (e.Kind == TEventKind::Ended) ended_ = true;
  DispatchEngineEvent(e, listener_);
}

int TEventPacer::Poll() {
  Take();
  // Once the run has ended its device plays no more: what is held is due.
  if (endHeld_) return Flush();
  const uint64_t heard = HeardFrame();
  int n = 0;
  // A pause stops the sound card at once, so it and its end are handed on
  // at once, ahead of what is still queued; everything else keeps the
  // engine's order.
  for (auto it = held_.begin(); it != held_.end();) {
    if (it->Kind == TEventKind::Paused || it->Kind == TEventKind::Continued) {
      HandOn(*it, heard);
      it = held_.erase(it);
      ++n;
    } else {
      ++it;
    }
  }
  while (!held_.empty() && (!device_ || held_.front().Frame <= heard)) {
    const TEngineEvent e = held_.front();
    held_.pop_front();
    HandOn(e, heard);
    ++n;
  }
  return n;
}

int TEventPacer::Flush() {
  Take();
  endHeld_ = false;
  const uint64_t heard = HeardFrame();
  int n = 0;
  while (!held_.empty()) {
    const TEngineEvent e = held_.front();
    held_.pop_front();
    HandOn(e, heard);
    ++n;
  }
  return n;
}

} // namespace tonalith
