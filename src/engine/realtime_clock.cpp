#include "engine/realtime_clock.h"

#include <algorithm>
#include <chrono>

#include "engine/render.h"
#include "platform/audio_output.h"
#include "platform/midi_ports.h"
#include "sequence/midi_io.h"

namespace tonalith {
namespace {

using Clock = std::chrono::steady_clock;

uint32_t NoteKey(uint8_t port, uint8_t channel, uint8_t key) {
  return (uint32_t{port} << 16) | (uint32_t{channel} << 8) | key;
}

} // namespace

TPlayRealtime::TPlayRealtime(TRender& render, const TAudioOutput& device, std::vector<TMidiOutput*> ports)
    : render_(render), device_(device), ports_(std::move(ports)) {}

TPlayRealtime::~TPlayRealtime() { Finish(); }

void TPlayRealtime::Start() {
  if (thread_.joinable()) return;
  // The synthesizers start from silence, before the song does.
  ResetMidiOut();
  finish_ = false;
  stopped_ = false;
  thread_ = std::thread([this] { Execute(); });
}

void TPlayRealtime::Finish() {
  if (!thread_.joinable()) return;
  finish_.store(true, std::memory_order_release);
  render_.MidiOutBell.Ring();
  thread_.join();
}

uint64_t TPlayRealtime::Now(const TMidiOutput& port) const {
  const uint64_t heard = device_.HeardFrame();
  return port.InJackGraph() ? heard + device_.LatencyFrames() : heard;
}

void TPlayRealtime::Send(const TMidiOutEvent& m) {
  if (m.Port >= ports_.size() || !ports_[m.Port]) return;
  ports_[m.Port]->Send(m.Bytes, m.Size);
  const uint8_t kind = m.Bytes[0] & 0xF0, channel = m.Bytes[0] & 0x0F;
  if (kind == evNoteOn && m.Bytes[2] > 0)
    sounding_.insert(NoteKey(m.Port, channel, m.Bytes[1]));
  else if (kind == evNoteOff || kind == evNoteOn)
    sounding_.erase(NoteKey(m.Port, channel, m.Bytes[1]));
}

void TPlayRealtime::SilenceSounding() {
  for (const uint32_t k : sounding_) {
    const uint8_t port = static_cast<uint8_t>(k >> 16);
    const uint8_t off[3] = {static_cast<uint8_t>(evNoteOff | ((k >> 8) & 15)), static_cast<uint8_t>(k & 127), 0};
    if (port < ports_.size() && ports_[port]) ports_[port]->Send(off, 3);
  }
  sounding_.clear();
}

void TPlayRealtime::ResetMidiOut() {
  // Every channel a track sends to, once.
  std::set<std::pair<uint8_t, uint8_t>> channels;
  for (int t = 1; t <= NumTracks; ++t) {
    const TTrackMix& m = render_.Mix[static_cast<size_t>(t)];
    const int ch = Tracks[static_cast<size_t>(t)].MidiChnl;
    if (m.Port >= 1 && ch >= 0 && static_cast<size_t>(m.Port) <= ports_.size() && ports_[static_cast<size_t>(m.Port - 1)])
      channels.insert({static_cast<uint8_t>(m.Port - 1), static_cast<uint8_t>(ch & 15)});
  }
  if (channels.empty()) return;
  // All sound off, reset all controllers, local control back on, each given
  // a moment to settle, then all notes off. Local control goes on, not off:
  // off would leave a keyboard synthesizer mute under its own keys.
  const uint8_t steps[4][2] = {{120, 0}, {121, 0}, {122, 127}, {123, 0}};
  for (int s = 0; s < 4; ++s) {
    for (const auto& [port, channel] : channels) {
      const uint8_t msg[3] = {static_cast<uint8_t>(evControl | channel), steps[s][0], steps[s][1]};
      ports_[port]->Send(msg, 3);
    }
    if (s < 3) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  sounding_.clear();
}

void TPlayRealtime::Execute() {
  for (;;) {
    const uint32_t seen = render_.MidiOutBell.Seen();
    TMidiOutEvent m;
    while (render_.MidiOut.Pop(m)) {
      if (m.Kind == TMidiOutKind::Jump) {
        // The sound card dropped what it had queued; so does the clock, and
        // what the synthesizer still holds of it ends now.
        held_.clear();
        SilenceSounding();
        continue;
      }
      held_.push_back(m);
    }
    const bool finishing = finish_.load(std::memory_order_acquire);
    // Everything due is sent in order.
    while (!held_.empty()) {
      const TMidiOutEvent& next = held_.front();
      const bool due = next.Port < ports_.size() && ports_[next.Port] ? Now(*ports_[next.Port]) >= next.Frame : true;
      if (!due) break;
      Send(next);
      held_.pop_front();
    }
    if (finishing) break;
    // Sleep until the next message is due (frames to milliseconds), or a
    // new one comes.
    auto wait = std::chrono::microseconds(2000);
    if (!held_.empty() && device_.SampleRate() > 0) {
      const TMidiOutEvent& next = held_.front();
      if (next.Port < ports_.size() && ports_[next.Port]) {
        const uint64_t now = Now(*ports_[next.Port]);
        const uint64_t ahead = next.Frame > now ? next.Frame - now : 0;
        wait = std::clamp(std::chrono::microseconds(ahead * 1000000 / device_.SampleRate()),
                          std::chrono::microseconds(200), std::chrono::microseconds(2000));
      }
    }
    render_.MidiOutBell.Wait(seen, wait);
  }
  // What the sound card will not play any more is not sent either.
  held_.clear();
  SilenceSounding();
  ResetMidiOut();
  stopped_.store(true, std::memory_order_release);
}

} // namespace tonalith
