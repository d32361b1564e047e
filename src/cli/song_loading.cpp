/*
 * Reads a song into the shared MidiIO state for command-line runs: it installs a host that takes
 * the bank selector from the settings, resets positions and reading options, reads the file, fills
 * a default tempo and analyses the tracks.
 */
#include "cli/song_loading.h"

#include "app/settings_store.h"
#include "sequence/midi_io.h"
#include "sequence/song_host.h"

namespace tonalith::cli {
namespace {

int32_t SettingOr(const char* section, const char* key, int32_t fallback) {
  // Without a settings file every key falls back to its default.
  return IniPath().empty() ? fallback : Settings().SettingInteger(section, key);
}

// The song's view of the program without a window: settings, and no banks
// until the bank pool exists.
class TCliSongHost final : public TSongHost {
 public:
  int BankSelector() override { return SettingOr("Default banks", "Bank selector", 0); }
};

} // namespace

bool LoadSong(const std::string& path, std::string& error, bool* tempoInFile) {
  static TCliSongHost host;
  SetSongHost(&host);
  MidiIO.Positions.Clear();
  MidiIO.DoSplitTracks = SettingOr("Options", "Split tracks", splitNotAsked);
  MidiIO.Rearrange = true;
  MidiIO.IgnoreBadNotes = false;
  if (!MidiIO.ReadFile(path, true)) {
    error = MidiIO.LastError.empty() ? "cannot read this file" : MidiIO.LastError;
    return false;
  }
  // Read before the default tempo below overwrites a zero.
  if (tempoInFile) *tempoInFile = InitialTempo != 0;
  if (InitialTempo == 0) InitialTempo = 500000;
  MidiIO.AnalyzeTracks(0);
  for (int t = 1; t <= NumTracks; ++t) Tracks[static_cast<size_t>(t)].OrigTrack = static_cast<uint16_t>(t);
  return true;
}

} // namespace tonalith::cli
