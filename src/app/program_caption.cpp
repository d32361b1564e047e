/*
 * Builds the main window's title text from a TCaptionState. ProgramCaption takes the level text
 * from LevelCaption and uses BaseName to tell whether the arrangement file is named after the
 * song.
 */
#include "app/program_caption.h"

#include "platform/file_system.h"

namespace tonalith {
namespace {

// This is the name ExtractFileName gives, cut at its last dot, so "a.b.mid" gives "a.b".
std::string BaseName(const std::string& path) {
  std::string name = ExtractFileName(path);
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

} // namespace

const char* LevelCaption(int level, bool allInOne) {
  if (allInOne) return "All-in-One View";
  switch (level) {
    case 0: return "Just playing";
    case 2: return "Midi Guru";
    default: return "Expert View";
  }
}

std::string ProgramCaption(const TCaptionState& s) {
  if (s.MidiFileName.empty() && !s.LiveInput) return {};
  std::string version = s.Version;
  // A non-standard executable name adds its last character to the version; for example,
  // "tonalithx" appends "x".
  if (!s.ExeName.empty() && s.ExeName != kStandardExeName) version += s.ExeName.back();
  std::string midi = s.LiveInput ? "<Live Input>" : ExtractFileName(s.MidiFileName);
  // When both files share a base name, the song shows only as "=" followed by LowCaseFileExt's
  // text.
  if (!s.LiveInput && !s.ArrFileName.empty() && BaseName(s.ArrFileName) == BaseName(s.MidiFileName))
    midi = "=" + LowCaseFileExt(s.MidiFileName);
  // A read-only song never shows the changed mark.
  if (s.MidiReadOnly)
    midi += " {ReadOnly}";
  else if (s.MidiChanged)
    midi += "*";
  std::string arr = s.ArrFileName.empty() ? std::string() : ExtractFileName(s.ArrFileName);
  // A changed arrangement without a file still shows as "New Arrangement*".
  if (s.ArrChanged) arr = (arr.empty() ? "New Arrangement" : arr) + "*";
  const std::string file = arr.empty() ? midi : arr + " (" + midi + ")";
  return std::string("Tonalith [") + LevelCaption(s.Level, s.AllInOne) + ", Version " + version + "] - " + file;
}

} // namespace tonalith
