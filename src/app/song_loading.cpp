#include "app/song_loading.h"

#include <algorithm>
#include <filesystem>

#include "app/arrangement.h"
#include "app/arrangement_format.h"
#include "app/assignment_preset_finder.h"
#include "app/assignment_song_host.h"
#include "app/settings_store.h"
#include "app/sound_assignment.h"
#include "banks/sound_pool.h"
#include "platform/file_system.h"
#include "sequence/midi_io.h"

namespace tonalith {
namespace {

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

// The settings' empty-bar check of an opened song. A largest number of
// empty bars below 1 switches the check off, as the Setup dialog does.
void CheckEmptyBarsAfterOpening() {
  if (IniPath().empty() || !Settings().SettingBool("Options", "Check Empty Bars")) return;
  const int32_t bars = Settings().SettingInteger("Options", "MaxNum Empty Bars");
  if (bars < 1) {
    Settings().WriteBool("Options", "Check Empty Bars", false);
    return;
  }
  MidiIO.CheckEmptyBars(bars);
}

// The song an arrangement names, arranged as it says.
bool LoadArrangedSong(const std::string& path, std::string& error, bool* tempoInFile) {
  TArrangement& arrangement = Arrangement();
  arrangement.KeepFiles = true;
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  arrangement.MidiFileName = ec ? path : absolute.lexically_normal().string();
  AssignmentHost().opening = true;
  const int status = arrangement.OpenFile(true);
  AssignmentHost().opening = false;
  switch (status) {
    case ofOpened:
      break;
    case ofNoFile:
      error = "the arrangement or the MIDI file it names cannot be found";
      return false;
    case ofSongUnreadable:
      error = "the MIDI file the arrangement names cannot be read";
      return false;
    default:
      error = "the song cannot be opened (no default SoundFont?)";
      return false;
  }
  if (arrangement.MidiInputArrangement) {
    error = "this arrangement is for live MIDI input; it has no song to play";
    return false;
  }
  CheckEmptyBarsAfterOpening();
  if (tempoInFile) {
    *tempoInFile = false;
    for (int t = 1; t <= NumMidiTracks; ++t)
      for (const TrackDataRec& e : Tracks[static_cast<size_t>(t)].Data)
        if (e.IsMeta(metaTempo)) *tempoInFile = true;
  }
  return true;
}

// The assignment as a song opened now would use it: settings read, the
// run's default bank named.
TSoundAssignment& PreparedAssignment() {
  static TAssignmentSongHost host(SoundAssignment());
  SetSongHost(&host);
  TSoundAssignment& assignment = SoundAssignment();
  assignment.SetHost(&AssignmentHost());
  assignment.LoadSettings(IniPath());
  return assignment;
}

} // namespace

bool OpenDefaultBank(std::string& error) {
  TSoundAssignment& assignment = PreparedAssignment();
  if (assignment.DefSf2()) return true;
  error = assignment.Pool().DefSf2Error();
  if (error.empty()) error = "no default SoundFont is set";
  return false;
}

void SetRunDefaultBank(const std::string& path) { SoundAssignment().SetRunDefSf2FileName(path); }

TPresetFinder& EnginePresetFinder() {
  static TAssignmentPresetFinder finder(SoundAssignment());
  return finder;
}

bool NewSong(int tracks, std::string& error) {
  PreparedAssignment();
  TArrangement& arrangement = Arrangement();
  arrangement.KeepFiles = true;
  // The arrangement's name for a new song: "?" and the tracks with the tempo track.
  arrangement.MidiFileName = "?" + std::to_string(std::clamp(tracks, 1, 32) + 1);
  AssignmentHost().opening = true;
  const int status = arrangement.OpenFile(true);
  AssignmentHost().opening = false;
  if (status != ofOpened) {
    error = "the new song cannot be made (no default SoundFont?)";
    return false;
  }
  return true;
}

bool LoadSong(const std::string& path, std::string& error, bool* tempoInFile) {
  TSoundAssignment& assignment = PreparedAssignment();
  if (LowCaseFileExt(path) == kArrExtension) return LoadArrangedSong(path, error, tempoInFile);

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
  // No arrangement: its values are the defaults.
  Arrangement().ResetValues();
  Arrangement().UseDefaultTuning();
  Arrangement().MidiFileName = path;
  CheckEmptyBarsAfterOpening();
  return true;
}

} // namespace tonalith
