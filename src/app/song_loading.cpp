#include "app/song_loading.h"

#include "app/assignment_preset_finder.h"
#include "app/assignment_song_host.h"
#include "app/settings_store.h"
#include "app/sound_assignment.h"
#include "sequence/midi_io.h"

namespace tonalith {
namespace {

std::string runDefaultBank;

int32_t SettingOr(const char* section, const char* key, int32_t fallback) {
  return IniPath().empty() ? fallback : Settings().SettingInteger(section, key);
}

// Without windows: no dialogs, and while the song is read no views either.
class TCliAssignmentHost final : public TAssignmentHost {
 public:
  bool OpeningFile() override { return opening; }
  bool opening = false;
};

TCliAssignmentHost& AssignmentHost() {
  static TCliAssignmentHost host;
  return host;
}

} // namespace

void SetRunDefaultBank(const std::string& path) { runDefaultBank = path; }

TPresetFinder& EnginePresetFinder() {
  static TAssignmentPresetFinder finder(SoundAssignment());
  return finder;
}

bool LoadSong(const std::string& path, std::string& error, bool* tempoInFile) {
  static TAssignmentSongHost host(SoundAssignment());
  SetSongHost(&host);
  TSoundAssignment& assignment = SoundAssignment();
  assignment.SetHost(&AssignmentHost());
  assignment.LoadSettings(IniPath());
  if (!runDefaultBank.empty()) assignment.SetDefSf2FileName(runDefaultBank);

  MidiIO.Positions.Clear();
  MidiIO.DoSplitTracks = SettingOr("Options", "Split tracks", splitNotAsked);
  MidiIO.Rearrange = true;
  MidiIO.IgnoreBadNotes = false;
  AssignmentHost().opening = true;
  if (!MidiIO.ReadFile(path, true)) {
    AssignmentHost().opening = false;
    error = MidiIO.LastError.empty() ? "cannot read this file" : MidiIO.LastError;
    return false;
  }
  if (tempoInFile) *tempoInFile = InitialTempo != 0;
  if (InitialTempo == 0) InitialTempo = 500000;
  assignment.SongOpened(path);
  MidiIO.AnalyzeTracks(0);
  // No arrangement: a bank file named like the song stands in for the
  // default SoundFont.
  assignment.AssignSongSf2();
  AssignmentHost().opening = false;
  for (int t = 1; t <= NumTracks; ++t) Tracks[static_cast<size_t>(t)].OrigTrack = static_cast<uint16_t>(t);
  return true;
}

} // namespace tonalith
