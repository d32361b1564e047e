#pragma once
// MIDI ports of the machine (ALSA sequencer and JACK MIDI, through RtMidi):
// listed by name, and output ports opened to send short messages to an
// external synthesizer. A name is "alsa:" or "jack:" followed by the port's
// own name, as `tonalith-cli ports` prints it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tonalith {

std::vector<std::string> ListMidiOutputs();
std::vector<std::string> ListMidiInputs();

class TMidiOutput {
 public:
  virtual ~TMidiOutput() = default;
  // Sends one message of 1 to 3 bytes; false when the port has failed.
  virtual bool Send(const uint8_t* bytes, size_t size) = 0;
  // A port of the JACK graph: what it is sent reaches the graph in the
  // same cycles as our audio does.
  virtual bool InJackGraph() const = 0;
  const std::string& Name() const { return name_; }

 protected:
  std::string name_;
};

// Opens an output port by name; null with `error` set when there is no such
// port or it cannot be opened.
std::unique_ptr<TMidiOutput> OpenMidiOutput(const std::string& name, std::string* error);

} // namespace tonalith
