#include "platform/midi_input.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <RtMidi.h>

#include <chrono>

#include "platform/frame_clock.h"
#include "platform/library_noise.h"

namespace tonalith {
namespace {

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Channel messages only: system exclusive, clock and the rest of the system
// messages have no meaning for the synthesizer.
bool Wanted(const uint8_t* bytes, size_t size) { return size >= 1 && size <= 3 && bytes[0] >= 0x80 && bytes[0] < 0xF0; }

void Quiet(RtMidiError::Type, const std::string&, void*) {}

// An ALSA sequencer port through RtMidi: its thread calls us as messages
// arrive, and the arrival is the stamp.
class TAlsaMidiInput final : public TMidiInput {
 public:
  TAlsaMidiInput(TMidiInHandler handler, void* user) : handler_(handler), user_(user) {}
  ~TAlsaMidiInput() override {
    if (!in_) return;
    try {
      in_->cancelCallback();
      in_->closePort();
    } catch (const RtMidiError&) {
    }
  }
  bool Open(const std::string& name, const std::string& portName, std::string* error) {
    try {
      TQuietCerr quiet;
      in_ = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, "Tonalith MIDI", 1024);
      in_->setErrorCallback(&Quiet, nullptr);
      const unsigned n = in_->getPortCount();
      for (unsigned i = 0; i < n; ++i) {
        if (in_->getPortName(i) != portName) continue;
        in_->ignoreTypes(true, true, true);
        in_->setCallback(&TAlsaMidiInput::Arrived, this);
        in_->openPort(i, "midi in");
        if (!in_->isPortOpen()) break;
        name_ = name;
        return true;
      }
    } catch (const RtMidiError& e) {
      if (error) *error = "Could not open MIDI input port " + name + ": " + e.getMessage();
      return false;
    }
    if (error) *error = "No MIDI input port named \"" + name + "\" (see tonalith-cli ports)";
    return false;
  }

 private:
  static void Arrived(double, std::vector<unsigned char>* message, void* self) {
    auto* me = static_cast<TAlsaMidiInput*>(self);
    if (message && Wanted(message->data(), message->size()))
      me->handler_(me->user_, NowNs(), message->data(), message->size());
  }
  TMidiInHandler handler_;
  void* user_;
  std::unique_ptr<RtMidiIn> in_;
};

// A JACK MIDI port of our own, connected from the named port. JACK hands
// each message over with its frame inside the cycle, so the stamp is when
// it entered the graph, not when our client happened to run.
class TJackMidiInput final : public TMidiInput {
 public:
  TJackMidiInput(TMidiInHandler handler, void* user) : handler_(handler), user_(user) {}
  ~TJackMidiInput() override {
    if (!client_) return;
    jack_deactivate(client_);
    jack_client_close(client_);
  }
  bool Open(const std::string& name, const std::string& source, std::string* error) {
    QuietSoundLibraries();
    jack_status_t status{};
    client_ = jack_client_open("Tonalith MIDI in", JackNoStartServer, &status);
    if (!client_) {
      if (error) *error = "Could not open MIDI input port " + name + ": no JACK server is running";
      return false;
    }
    rate_ = jack_get_sample_rate(client_);
    port_ = jack_port_register(client_, "midi in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (!port_ || jack_set_process_callback(client_, &TJackMidiInput::Process, this) != 0 ||
        jack_activate(client_) != 0) {
      if (error) *error = "Could not open MIDI input port " + name + ": the JACK server refused a client";
      return false;
    }
    jack_port_t* from = jack_port_by_name(client_, source.c_str());
    if (!from || !(jack_port_flags(from) & JackPortIsOutput) ||
        std::string(jack_port_type(from)) != JACK_DEFAULT_MIDI_TYPE) {
      if (error) *error = "No MIDI input port named \"" + name + "\" (see tonalith-cli ports)";
      return false;
    }
    if (jack_connect(client_, source.c_str(), jack_port_name(port_)) != 0) {
      if (error) *error = "Could not open MIDI input port " + name + ": JACK refused the connection";
      return false;
    }
    name_ = name;
    return true;
  }

 private:
  static int Process(jack_nframes_t nframes, void* arg) {
    auto* me = static_cast<TJackMidiInput*>(arg);
    // The cycle's frame on the steady clock, mapped as the audio output maps
    // its own: JACK's estimate of a cycle's time strays by a tenth of a
    // second on a busy machine, its frame counter never does.
    const jack_nframes_t cycle = jack_last_frame_time(me->client_);
    me->frame_ = me->started_ ? me->frame_ + static_cast<jack_nframes_t>(cycle - me->lastCycle_) : 0;
    me->started_ = true;
    me->lastCycle_ = cycle;
    me->clock_.Update(NowNs(), me->frame_, nframes, me->rate_);
    void* buffer = jack_port_get_buffer(me->port_, nframes);
    const uint32_t count = jack_midi_get_event_count(buffer);
    if (count == 0) return 0;
    const int64_t origin = me->clock_.Origin();
    for (uint32_t i = 0; i < count; ++i) {
      jack_midi_event_t e;
      if (jack_midi_event_get(&e, buffer, i) != 0 || !Wanted(e.buffer, e.size)) continue;
      const int64_t stamp = origin + static_cast<int64_t>((me->frame_ + e.time) * 1000000000 / me->rate_);
      me->handler_(me->user_, stamp, e.buffer, e.size);
    }
    return 0;
  }

  TMidiInHandler handler_;
  void* user_;
  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
  uint32_t rate_ = 48000;
  // JACK's frame counter, unwrapped, from our first cycle on.
  uint64_t frame_ = 0;
  jack_nframes_t lastCycle_ = 0;
  bool started_ = false;
  TFrameClock clock_;
};

} // namespace

std::unique_ptr<TMidiInput> OpenMidiInput(const std::string& name, TMidiInHandler handler, void* user,
                                          std::string* error) {
  if (name.rfind("alsa:", 0) == 0) {
    auto in = std::make_unique<TAlsaMidiInput>(handler, user);
    if (!in->Open(name, name.substr(5), error)) return nullptr;
    return in;
  }
  if (name.rfind("jack:", 0) == 0) {
    auto in = std::make_unique<TJackMidiInput>(handler, user);
    if (!in->Open(name, name.substr(5), error)) return nullptr;
    return in;
  }
  if (error) *error = "No MIDI input port named \"" + name + "\" (see tonalith-cli ports)";
  return nullptr;
}

} // namespace tonalith
