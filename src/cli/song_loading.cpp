#include "cli/song_loading.h"

#include "sequence/midi_io.h"

namespace tonalith::cli {

bool LoadSong(const std::string& path, std::string& error, bool* tempoInFile) {
  MidiIO.Positions.Clear();
  MidiIO.DoSplitTracks = splitNotAsked;
  MidiIO.Rearrange = true;
  MidiIO.IgnoreBadNotes = false;
  if (!MidiIO.ReadFile(path, true)) {
    error = MidiIO.LastError.empty() ? "cannot read this file" : MidiIO.LastError;
    return false;
  }
  if (tempoInFile) *tempoInFile = InitialTempo != 0;
  if (InitialTempo == 0) InitialTempo = 500000;
  MidiIO.AnalyzeTracks(0);
  for (int t = 1; t <= NumTracks; ++t) Tracks[static_cast<size_t>(t)].OrigTrack = static_cast<uint16_t>(t);
  return true;
}

} // namespace tonalith::cli
