#pragma once
// The main window's MIDI input mode ("Turn Midi Input ON"): the input ports
// the settings name, the temporary tracks that give every unused channel a
// sound while it is on, and the live run itself.
#include <memory>
#include <string>
#include <vector>

#include "engine/run_config.h"

namespace tonalith {

class TAudioOutput;
class TLiveControl;

// The input ports of the settings "MidiInputPort0" and "MidiInputPort1"
// (numbers in the order `ListMidiInputs` gives; -1 none), by name; the
// second only when it differs from the first. Empty when none is set.
std::vector<std::string> MidiInputPortsFromSettings(const std::vector<std::string>& inputs);

class TMidiInputMode {
 public:
  explicit TMidiInputMode(TLiveControl& live) : live_(live) {}
  ~TMidiInputMode();

  // The caption of the switch's button.
  static const char* Caption(bool on) { return on ? "Turn MIDI Input OFF" : "Turn Midi Input ON"; }
  bool On() const { return on_; }

  // Switching on: every channel no track uses (16, or 32 with two ports)
  // gets a temporary track "Track for Midi Chnl N" with the default bank's
  // program 0 (bank 128 on the drum channels), then the run starts on
  // `device`. False with `error` set when it cannot (the tracks are gone
  // again); nothing happens without ports.
  bool SwitchOn(const std::vector<std::string>& ports, TRunConfig config, std::unique_ptr<TAudioOutput> device,
                std::string& error);
  // Switching off: the run ends, the temporary tracks go.
  void SwitchOff();

 private:
  TLiveControl& live_;
  bool on_ = false;
  int savedTracks_ = 0, savedMidiTracks_ = 0;
};

} // namespace tonalith
