/*
 * Runs one JACK client that owns two audio outputs and up to kMaxMidi MIDI inputs, all served from
 * a single process callback. Open registers the outputs, stores the source, activates the client
 * and wires the outputs to the machine's playback ports. OpenMidiInput can only fill a slot after
 * Open has made the slots and the client. Each cycle, Process updates the frame clock, delivers
 * that cycle's MIDI, pulls interleaved 16-bit stereo from the source, converts it to float and
 * publishes the play position. Slots are shared with the returned TStreamMidiInput handles, whose
 * Active flag gates delivery.
 */
#include "platform/jack_stream.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <chrono>

#include "platform/library_noise.h"

namespace tonalith {
namespace {

// Nanoseconds on the steady clock, the scale used for MIDI stamps and for TPlayPosition::When.
int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A MIDI input that lives in the stream's client; closing it only stops its
// messages (JACK frees its port with the client).
class TStreamMidiInput final : public TMidiInput {
 public:
  TStreamMidiInput(std::string name, std::shared_ptr<void> slot, std::atomic<bool>& active)
      : slot_(std::move(slot)), active_(active) {
    name_ = std::move(name);
  }
  // Clearing Active is the whole of closing. The port stays registered and connected, and Process
  // skips the slot from its next cycle. Because midiCount_ is never lowered here, the slot is not
  // handed out again.
  ~TStreamMidiInput() override { active_.store(false, std::memory_order_release); }

 private:
  std::shared_ptr<void> slot_;  // keeps `active_` alive
  std::atomic<bool>& active_;
};

} // namespace

TJackStream::~TJackStream() { Close(); }

bool TJackStream::Open(TPullSource* source, std::string& error) {
  QuietSoundLibraries();
  jack_status_t status{};
  // JackNoStartServer makes this fail when no server is running, rather than starting one.
  client_ = jack_client_open("Tonalith", JackNoStartServer, &status);
  if (!client_) {
    error = "Could not open wave out device (no JACK server is running)";
    return false;
  }
  rate_ = jack_get_sample_rate(client_);
  period_ = jack_get_buffer_size(client_);
  // Interleaved stereo room for the larger of the period and 8192 frames, so a period of 256 gives
  // 16384 samples. A later cycle longer than this gets silence in Process.
  scratch_.assign(size_t{std::max<uint32_t>(period_, 8192)} * 2, 0);
  // All slots are made up front so the process thread never sees slots_ grow.
  for (int i = 0; i < kMaxMidi; ++i) slots_.push_back(std::make_shared<TMidiSlot>());
  out_[0] = jack_port_register(client_, "outport 0", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  out_[1] = jack_port_register(client_, "outport 1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  // Stored before activation so the first cycle already has its source.
  source_.store(source, std::memory_order_release);
  if (!out_[0] || !out_[1] || jack_set_process_callback(client_, &TJackStream::Process, this) != 0 ||
      jack_activate(client_) != 0) {
    error = "Could not open wave out device (the JACK server refused a client)";
    // client_ is set at this point, so Close deactivates and closes it and clears the source.
    Close();
    return false;
  }
  // Heard where the user hears everything else.
  if (const char** playback = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput)) {
    for (int i = 0; i < 2 && playback[i]; ++i) jack_connect(client_, jack_port_name(out_[i]), playback[i]);
    jack_free(playback);
  }
  return true;
}

void TJackStream::Close() {
  // Makes Close safe to repeat, which the destructor relies on after an explicit Close.
  if (!client_) return;
  // Deactivating waits for a process cycle under way.
  jack_deactivate(client_);
  source_.store(nullptr, std::memory_order_release);
  jack_client_close(client_);
  client_ = nullptr;
}

// Process stores positionAt_ before position_ (release), so When belongs to the cycle that
// published Frames or to a later one.
TPlayPosition TJackStream::Position() const {
  TPlayPosition p;
  p.Frames = position_.load(std::memory_order_acquire);
  p.When = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(positionAt_.load(std::memory_order_acquire)));
  return p;
}

// The slot is published by raising midiCount_ only after Port, Handler, User and Active are set.
// Process loads the count with acquire, so it never reads a half-filled slot.
std::unique_ptr<TMidiInput> TJackStream::OpenMidiInput(const std::string& name, const std::string& source,
                                                       TMidiInHandler handler, void* user, std::string* error) {
  const int index = midiCount_.load(std::memory_order_relaxed);
  if (!client_ || index >= kMaxMidi) {
    if (error) *error = "Could not open MIDI input port " + name + ": too many ports";
    return nullptr;
  }
  jack_port_t* from = jack_port_by_name(client_, source.c_str());
  // The source must exist, be an output and carry MIDI.
  if (!from || !(jack_port_flags(from) & JackPortIsOutput) || std::string(jack_port_type(from)) != JACK_DEFAULT_MIDI_TYPE) {
    if (error) *error = "No MIDI input port named \"" + name + "\" (see tonalith-cli ports)";
    return nullptr;
  }
  TMidiSlot& slot = *slots_[static_cast<size_t>(index)];
  slot.Port = jack_port_register(client_, ("midi in " + std::to_string(index + 1)).c_str(), JACK_DEFAULT_MIDI_TYPE,
                                 JackPortIsInput, 0);
  // On failure midiCount_ stays unchanged.
  if (!slot.Port || jack_connect(client_, source.c_str(), jack_port_name(slot.Port)) != 0) {
    if (error) *error = "Could not open MIDI input port " + name + ": JACK refused the connection";
    return nullptr;
  }
  slot.Handler = handler;
  slot.User = user;
  slot.Active.store(true, std::memory_order_release);
  midiCount_.store(index + 1, std::memory_order_release);
  return std::make_unique<TStreamMidiInput>(name, slots_[static_cast<size_t>(index)], slot.Active);
}

int TJackStream::Process(uint32_t nframes, void* arg) {
  auto* me = static_cast<TJackStream*>(arg);
  const int64_t now = NowNs();
  // The clock is updated first so this cycle's MIDI stamps use the same mapping the source gets
  // for this period.
  me->clock_.Update(now, me->frames_, nframes, me->rate_);
  // The messages of this cycle first, stamped on the clock the source maps
  // this period with, so each lands at its own frame.
  const int midi = me->midiCount_.load(std::memory_order_acquire);
  for (int i = 0; i < midi; ++i) {
    TMidiSlot& slot = *me->slots_[static_cast<size_t>(i)];
    if (!slot.Active.load(std::memory_order_acquire)) continue;
    void* buffer = jack_port_get_buffer(slot.Port, nframes);
    const uint32_t count = jack_midi_get_event_count(buffer);
    for (uint32_t k = 0; k < count; ++k) {
      jack_midi_event_t e;
      // Keeps only 1 to 3 byte channel messages, with a status byte from 0x80 to 0xEF.
      if (jack_midi_event_get(&e, buffer, k) != 0 || e.size < 1 || e.size > 3 || e.buffer[0] < 0x80 || e.buffer[0] >= 0xF0)
        continue;
      // Stamp is origin + (frames_ + e.time) * 1e9 / rate. For example, at 48000 Hz with frames_
      // 96000 and e.time 480, that is 96480 * 1e9 / 48000 = 2.01 s after the origin.
      slot.Handler(slot.User, me->clock_.Origin() + static_cast<int64_t>((me->frames_ + e.time) * 1000000000 / me->rate_),
                   e.buffer, e.size);
    }
  }
  auto* left = static_cast<float*>(jack_port_get_buffer(me->out_[0], nframes));
  auto* right = static_cast<float*>(jack_port_get_buffer(me->out_[1], nframes));
  TPullSource* source = me->source_.load(std::memory_order_acquire);
  // Silence when there is no source (before Open stores one, or after Close) or when the period
  // outgrows scratch_.
  if (!source || nframes * 2 > me->scratch_.size()) {
    std::fill(left, left + nframes, 0.0f);
    std::fill(right, right + nframes, 0.0f);
  } else {
    int16_t* s = me->scratch_.data();
    source->Fill(s, nframes, me->frames_, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(now)));
    for (uint32_t i = 0; i < nframes; ++i) {
      // Dividing by 32768 maps -32768 to -1.0 and 32767 to just under 1.0.
      left[i] = s[2 * i] * (1.0f / 32768);
      right[i] = s[2 * i + 1] * (1.0f / 32768);
    }
  }
  // Frames counts every frame handed to JACK, including this cycle's. frames_ itself is touched
  // only on the process thread.
  me->frames_ += nframes;
  me->positionAt_.store(now, std::memory_order_relaxed);
  me->position_.store(me->frames_, std::memory_order_release);
  return 0;
}

} // namespace tonalith
