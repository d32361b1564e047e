/*
 * Records audio and MIDI that reach this client into buffers sized before activation, and plays
 * scheduled MIDI out of two ports, all from JACK's real-time process callback. Open registers the
 * ports and callbacks and activates the client. Start and Stop flip an atomic flag that the
 * callback checks every cycle. The callback publishes its progress through atomic frame,
 * MIDI-count and sent counters with release stores. Left, Midi and SentAll read those counters
 * with acquire loads, so the buffers themselves need no lock.
 */
#include "data/jack_recorder.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <cstring>

namespace tonalith::testdata {

JackRecorder::JackRecorder(double seconds, std::string name)
    : name_(std::move(name)), left_(static_cast<size_t>(seconds * 96000)), midiEvents_(65536) {}

JackRecorder::~JackRecorder() {
  // Deactivating first stops the process callback before the client it runs on is closed.
  if (client_) {
    jack_deactivate(client_);
    jack_client_close(client_);
  }
}

bool JackRecorder::Open() {
  // JackNoStartServer makes Open fail instead of starting a server, and JackUseExactName makes it
  // fail instead of renaming, so Connections can rebuild full port names from name_.
  client_ = jack_client_open(name_.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), nullptr);
  if (!client_) return false;
  rate_ = jack_get_sample_rate(client_);
  period_ = jack_get_buffer_size(client_);
  inL_ = jack_port_register(client_, "in_l", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  inR_ = jack_port_register(client_, "in_r", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  midi_ = jack_port_register(client_, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  out_[0] = jack_port_register(client_, "midi_out_1", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  out_[1] = jack_port_register(client_, "midi_out_2", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  // On failure the client stays open; the destructor deactivates and closes it.
  if (!inL_ || !inR_ || !midi_ || !out_[0] || !out_[1]) return false;
  jack_set_process_callback(client_, &JackRecorder::Process, this);
  // A captureless lambda converts to the plain function pointer JACK takes; a relaxed count
  // suffices because Xruns reads only the total.
  jack_set_xrun_callback(
      client_,
      [](void* self) {
        static_cast<JackRecorder*>(self)->xruns_.fetch_add(1, std::memory_order_relaxed);
        return 0;
      },
      this);
  // Callbacks are set before activation because Process may run as soon as jack_activate returns.
  return jack_activate(client_) == 0;
}

float JackRecorder::CpuLoad() const { return client_ ? jack_cpu_load(client_) : 0.0f; }

bool JackRecorder::Connect(const std::string& from, const std::string& to) {
  return client_ && jack_connect(client_, from.c_str(), to.c_str()) == 0;
}

int JackRecorder::Connections(const std::string& port) const {
  // Ports are looked up by full name, client:port, e.g. "recorder:midi_out_1".
  jack_port_t* p = client_ ? jack_port_by_name(client_, (name_ + ":" + port).c_str()) : nullptr;
  return p ? jack_port_connected(p) : 0;
}

int JackRecorder::Process(uint32_t nframes, void* arg) {
  auto* self = static_cast<JackRecorder*>(arg);
  void* out[2] = {jack_port_get_buffer(self->out_[0], nframes), jack_port_get_buffer(self->out_[1], nframes)};
  // Output MIDI buffers are cleared every cycle, recording or not, before anything is written to
  // them.
  jack_midi_clear_buffer(out[0]);
  jack_midi_clear_buffer(out[1]);
  if (!self->recording_.load(std::memory_order_acquire)) return 0;
  // The server frame at the start of this cycle; `at` below is that frame counted from the first
  // recorded cycle.
  const uint64_t now = jack_last_frame_time(self->client_);
  if (!self->started_) {
    self->started_ = true;
    self->startFrame_ = now;
  }
  const uint64_t at = now - self->startFrame_;
  const auto* l = static_cast<const float*>(jack_port_get_buffer(self->inL_, nframes));
  // A cycle that would run past the buffer is not copied at all, yet frames_ still reports the
  // full buffer size.
  if (at + nframes <= self->left_.size()) std::memcpy(&self->left_[at], l, nframes * sizeof(float));
  self->frames_.store(std::min<size_t>(at + nframes, self->left_.size()), std::memory_order_release);
  void* midi = jack_port_get_buffer(self->midi_, nframes);
  const uint32_t n = jack_midi_get_event_count(midi);
  size_t count = self->midiCount_.load(std::memory_order_relaxed);
  // Events past the last slot are dropped; the count lives in a local and is published once, after
  // the loop.
  for (uint32_t i = 0; i < n && count < self->midiEvents_.size(); ++i) {
    jack_midi_event_t e;
    if (jack_midi_event_get(&e, midi, i) != 0) continue;
    MidiEvent& m = self->midiEvents_[count++];
    m.Frame = at + e.time;
    // Longer messages keep only their first three bytes, and Size holds the kept length.
    m.Size = static_cast<uint8_t>(std::min<size_t>(e.size, 3));
    std::memcpy(m.Bytes, e.buffer, m.Size);
  }
  self->midiCount_.store(count, std::memory_order_release);
  size_t s = self->sent_.load(std::memory_order_relaxed);
  // The loop stops at the first message not yet due, so outgoing_ must be in frame order.
  for (; s < self->outgoing_.size() && self->outgoing_[s].Frame < at + nframes; ++s) {
    const Outgoing& o = self->outgoing_[s];
    // A message whose frame has already passed, after a late or missed cycle, goes out at offset
    // 0, and sentAt_ records that real frame.
    const auto offset = static_cast<uint32_t>(o.Frame > at ? o.Frame - at : 0);
    jack_midi_event_write(out[o.Port & 1], offset, o.Bytes, o.Size);
    self->sentAt_[s] = at + offset;
  }
  self->sent_.store(s, std::memory_order_release);
  return 0;
}

std::vector<float> JackRecorder::Left() const {
  return {left_.begin(), left_.begin() + static_cast<std::ptrdiff_t>(frames_.load(std::memory_order_acquire))};
}

std::vector<JackRecorder::MidiEvent> JackRecorder::Midi() const {
  return {midiEvents_.begin(), midiEvents_.begin() + static_cast<std::ptrdiff_t>(midiCount_.load(std::memory_order_acquire))};
}

} // namespace tonalith::testdata
