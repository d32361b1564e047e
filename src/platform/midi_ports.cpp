/*
 * Lists and opens MIDI ports of ALSA and JACK through RtMidi, naming each port by its API prefix
 * plus RtMidi's port name. List builds one RtMidiIn or RtMidiOut per API with std::cerr silenced
 * and collects non-empty names; an API whose construction throws adds nothing. OpenMidiOutput
 * chooses the API by prefix, opens the first port whose name matches exactly and wraps it in
 * TRtMidiOutput.
 */
#include "platform/midi_ports.h"

#include <RtMidi.h>

#include "platform/library_noise.h"

namespace tonalith {
namespace {

struct TApi {
  RtMidi::Api api;
  const char* prefix;
};
// This order is the listing order, so ALSA names come before JACK names.
constexpr TApi kApis[] = {{RtMidi::LINUX_ALSA, "alsa:"}, {RtMidi::UNIX_JACK, "jack:"}};

// RtMidi reports to stderr unless told otherwise; our callers report in
// their own words.
void Quiet(RtMidiError::Type, const std::string&, void*) {}

template <typename TPort>
std::vector<std::string> List() {
  QuietSoundLibraries();
  std::vector<std::string> names;
  for (const TApi& a : kApis) {
    try {
      // RtMidi reports a missing system while it is made, before it can be told not to.
      TQuietCerr quiet;
      // Throws RtMidiError when this system is absent; the catch below treats that as having no
      // ports.
      TPort port(a.api, "Tonalith MIDI");
      port.setErrorCallback(&Quiet, nullptr);
      const unsigned n = port.getPortCount();
      for (unsigned i = 0; i < n; ++i) {
        const std::string name = port.getPortName(i);
        if (!name.empty()) names.push_back(a.prefix + name);
      }
    } catch (const RtMidiError&) {
      // This system is not running here (no JACK server): it has no ports.
    }
  }
  return names;
}

class TRtMidiOutput final : public TMidiOutput {
 public:
  TRtMidiOutput(std::unique_ptr<RtMidiOut> out, std::string name, bool jack) : out_(std::move(out)), jack_(jack) {
    name_ = std::move(name);
  }
  ~TRtMidiOutput() override {
    try {
      out_->closePort();
    } catch (const RtMidiError&) {
    }
  }
  // RtMidi failures become false instead of exceptions.
  bool Send(const uint8_t* bytes, size_t size) override {
    try {
      out_->sendMessage(bytes, size);
      return true;
    } catch (const RtMidiError&) {
      return false;
    }
  }
  // True only for ports opened through UNIX_JACK.
  bool InJackGraph() const override { return jack_; }

 private:
  std::unique_ptr<RtMidiOut> out_;
  bool jack_;
};

} // namespace

std::vector<std::string> ListMidiOutputs() { return List<RtMidiOut>(); }
std::vector<std::string> ListMidiInputs() { return List<RtMidiIn>(); }

std::unique_ptr<TMidiOutput> OpenMidiOutput(const std::string& name, std::string* error) {
  for (const TApi& a : kApis) {
    const std::string prefix = a.prefix;
    // A prefix match only; the rest of the name must equal a port name exactly.
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string portName = name.substr(prefix.size());
    QuietSoundLibraries();
    try {
      TQuietCerr quiet;
      auto out = std::make_unique<RtMidiOut>(a.api, "Tonalith MIDI");
      out->setErrorCallback(&Quiet, nullptr);
      const unsigned n = out->getPortCount();
      for (unsigned i = 0; i < n; ++i) {
        if (out->getPortName(i) != portName) continue;
        out->openPort(i, "midi out");
        // A port that did not open falls through to the "no such port" error.
        if (!out->isPortOpen()) break;
        return std::make_unique<TRtMidiOutput>(std::move(out), name, a.api == RtMidi::UNIX_JACK);
      }
    } catch (const RtMidiError& e) {
      if (error) *error = "Could not open MIDI Port " + name + ": " + e.getMessage();
      return nullptr;
    }
    // Prefixes do not overlap, so only one API is tried per name, even when it has no matching
    // port.
    break;
  }
  // Also reached for a name with neither prefix.
  if (error) *error = "No MIDI output port named \"" + name + "\" (see tonalith-cli ports)";
  return nullptr;
}

} // namespace tonalith
