#pragma once
// The main window's caption (`SetProgramCaption`): the user level, the
// version and the open song with its arrangement and their changed marks.
#include <string>

namespace tonalith {

struct TCaptionState {
  int Level = 2;             // "Editor Mode"
  bool AllInOne = false;     // the "Simple, all-in-one" layout
  std::string Version;       // GetVersionInfo()
  std::string ExeName;       // the executable's base name
  std::string MidiFileName;  // empty: no song
  bool LiveInput = false;    // a MIDI-input arrangement stands in for the song
  std::string ArrFileName;   // empty: no arrangement file
  bool MidiChanged = false;
  bool MidiReadOnly = false;
  bool ArrChanged = false;
};

// The executable name the version is shown without a suffix for.
inline constexpr const char* kStandardExeName = "tonalith";

// The text of the user level in the caption.
const char* LevelCaption(int level, bool allInOne);
// The whole caption; empty when there is nothing to show (no song and no
// MIDI-input arrangement).
std::string ProgramCaption(const TCaptionState& s);

} // namespace tonalith
