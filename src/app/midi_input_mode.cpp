/*
 * Reads the chosen input ports from the settings and switches the live MIDI input run on and off
 * around the shared track table. SwitchOn remembers NumTracks and NumMidiTracks, appends a track
 * for each channel no existing track uses, and then starts TLiveControl. SwitchOff, and a start
 * that fails, restore both counts, so the appended tracks fall off the end of the table.
 */
#include "app/midi_input_mode.h"

#include <algorithm>

#include "app/live_control.h"
#include "app/settings_store.h"
#include "platform/audio_output.h"
#include "sequence/midi_io.h"

namespace tonalith {

std::vector<std::string> MidiInputPortsFromSettings(const std::vector<std::string>& inputs) {
  std::vector<std::string> ports;
  if (IniPath().empty()) return ports;
  const int first = Settings().SettingInteger("Options", "MidiInputPort0");
  const int second = Settings().SettingInteger("Options", "MidiInputPort1");
  // Indexes outside the list, such as -1 for none, give an empty name.
  const auto name = [&](int index) { return index >= 0 && static_cast<size_t>(index) < inputs.size() ? inputs[static_cast<size_t>(index)] : std::string(); };
  ports.push_back(name(first));
  // Example: both settings set to 2 give a single port, so only channels 0..15 get tracks.
  if (second >= 0 && second != first) ports.push_back(name(second));
  // All names empty means there is no usable port, and SwitchOn then refuses to start.
  if (std::all_of(ports.begin(), ports.end(), [](const std::string& p) { return p.empty(); })) ports.clear();
  return ports;
}

TMidiInputMode::~TMidiInputMode() { SwitchOff(); }

bool TMidiInputMode::SwitchOn(const std::vector<std::string>& ports, TRunConfig config,
                              std::unique_ptr<TAudioOutput> device, std::string& error) {
  if (on_ || ports.empty()) return false;
  savedTracks_ = NumTracks;
  savedMidiTracks_ = NumMidiTracks;
  const int channels = ports.size() > 1 ? 32 : 16;
  // Channels 16..31 belong to the second port. Adding stops at kMaxTracks, so any remaining
  // channels get no track.
  for (int c = 0; c < channels && NumTracks < kMaxTracks; ++c) {
    bool used = false;
    for (int t = 1; t <= NumTracks && !used; ++t) used = Tracks[static_cast<size_t>(t)].MidiChnl == c;
    if (used) continue;
    TrackInfoRec& tr = Tracks[static_cast<size_t>(++NumTracks)];
    tr = TrackInfoRec{};
    tr.TrName = "Track for Midi Chnl " + std::to_string(c);
    tr.MidiChnl = static_cast<int8_t>(c);
    tr.Active = tr.Play = true;
    // Channels 9 and 25 are the drum channels of the two ports and take bank 128.
    tr.DefBank = (c == 9 || c == 25) ? 128 : 0;
    tr.DefPreset = 0;
    TProgsRec prog;
    prog.DefBank = tr.DefBank;
    tr.Progs.push_back(prog);
    tr.numProgs = 1;
  }
  config.Mode = LiveMidiInput;
  config.MidiInputPorts = ports;
  if (!live_.Start(config, std::move(device), error)) {
    NumTracks = savedTracks_;
    NumMidiTracks = savedMidiTracks_;
    return false;
  }
  on_ = true;
  return true;
}

void TMidiInputMode::SwitchOff() {
  if (!on_) return;
  on_ = false;
  live_.Stop();
  // The appended slots are reset so nothing of them remains beyond the restored count.
  for (int t = savedTracks_ + 1; t <= NumTracks; ++t) Tracks[static_cast<size_t>(t)] = TrackInfoRec{};
  NumTracks = savedTracks_;
  NumMidiTracks = savedMidiTracks_;
}

} // namespace tonalith
