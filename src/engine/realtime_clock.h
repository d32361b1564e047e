#pragma once
// The clock of a run to the sound card that has tracks on external MIDI
// ports: it sends what the engine queued for them when the sound card has
// played up to the frame the engine rendered it at, so an external
// synthesizer stays in step with our own audio over a whole song (the
// device's clock, not the system's, decides).
#include <atomic>
#include <cstdint>
#include <deque>
#include <set>
#include <thread>
#include <vector>

#include "engine/engine_messages.h"

namespace tonalith {

class TRender;
class TAudioOutput;
class TMidiOutput;

class TPlayRealtime {
 public:
  // `ports` by port number − 1 (null where a port could not be opened).
  TPlayRealtime(TRender& render, const TAudioOutput& device, std::vector<TMidiOutput*> ports);
  ~TPlayRealtime();
  TPlayRealtime(const TPlayRealtime&) = delete;
  TPlayRealtime& operator=(const TPlayRealtime&) = delete;

  // Silences the ports (the caller waits for it, so the song starts after)
  // and starts sending.
  void Start();
  // Sends what is due, drops the rest, silences the ports and ends the
  // thread (the run's clean-up, after the sound card has played out).
  void Finish();
  bool Stopped() const { return stopped_.load(std::memory_order_acquire); }

  // Controllers 120, 121 and 122 with 100 ms between them, then 123, on
  // every channel a track of the run sends to.
  void ResetMidiOut();

 private:
  void Execute();
  // The stream frame the port hears now: what reaches the JACK graph goes
  // with the frames that left our ring; what goes straight to a synthesizer
  // waits for the sound card's latency too.
  uint64_t Now(const TMidiOutput& port) const;
  void Send(const TMidiOutEvent& m);
  // Note-offs for every note sent and not yet ended (a jump left them).
  void SilenceSounding();

  TRender& render_;
  const TAudioOutput& device_;
  std::vector<TMidiOutput*> ports_;
  std::deque<TMidiOutEvent> held_;
  // The notes sounding on each port, as (port, channel, key).
  std::set<uint32_t> sounding_;
  std::thread thread_;
  std::atomic<bool> finish_{false};
  std::atomic<bool> stopped_{true};
};

} // namespace tonalith
