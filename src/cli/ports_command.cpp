// tonalith-cli ports [--out | --in]: the machine's MIDI ports, each named as
// --midi-out (and live play's --in) take it.
#include <iostream>

#include "cli/commands.h"
#include "cli/messages.h"
#include "platform/midi_ports.h"

namespace tonalith::cli {

// Lists output ports, then input ports, with headings only when both are listed; any other
// argument is a usage error with status 2.
int PortsCommand(const std::vector<std::string>& args) {
  bool out = true, in = true;
  for (const auto& a : args) {
    if (a == "--out") {
      in = false;
    } else if (a == "--in") {
      // Giving both --out and --in clears both flags, so nothing is listed and the status is still
      // 0.
      out = false;
    } else if (a == "--help" || a == "-h") {
      std::cout << "Usage: tonalith-cli ports [--out | --in]\n"
                   "Lists the MIDI output and input ports (ALSA sequencer and JACK MIDI), one a line, as\n"
                   "`play --midi-out TRACK=PORT` takes them. --out or --in lists only those, without headings.\n";
      return 0;
    } else {
      Error("unknown option " + a);
      return 2;
    }
  }
  const bool both = out && in;
  if (out) {
    // Without headings the output is one port a line, for scripts.
    if (both) std::cout << "MIDI output ports:\n";
    for (const auto& name : ListMidiOutputs()) std::cout << name << '\n';
  }
  if (in) {
    if (both) std::cout << "MIDI input ports:\n";
    for (const auto& name : ListMidiInputs()) std::cout << name << '\n';
  }
  return 0;
}

} // namespace tonalith::cli
