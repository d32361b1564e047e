#pragma once
// Where sound files come from when nobody named one, and where a sound file
// named by an arrangement is looked for when it is missing.
#include <functional>
#include <string>
#include <vector>

namespace tonalith {

// Two names of one sound file: equal ignoring ASCII case (names compare so
// in arrangements and settings), or the same file by canonical path.
bool SameFileName(const std::string& a, const std::string& b);

// The system's General MIDI bank folder.
inline constexpr const char* kSystemSoundFontFolder = "/usr/share/sounds/sf2";

// The built-in fallback file: the program folder's "SYNTHGMS.SF2", else its
// "2GMGSMT.SF2", else "GM.DLS", else the system's General MIDI SoundFont
// when that is not the default already; empty when none exists.
std::string FindFallbackSf2(const std::string& programFolder, const std::string& defSf2FileName);

// The bank file named like a song: the song's name with ".sf2" when that
// file exists, else with ".sfArk"; empty when neither exists.
std::string FindSongSf2(const std::string& midiFileName);

// What the missing-file search needs from the user interface.
struct TMissingFileHost {
  // Messages and dialogs are suppressed (unattended runs).
  std::function<bool()> MessagesSuppressed;
  // "Missing SoundFont file: replace ... with ...?": mrYes, mrNo or mrYesToAll.
  std::function<int(const std::string& text)> ConfirmReplacement;
  // A file of this name in the explorer pane's folder history; empty if none.
  std::function<std::string(const std::string& fileName)> SearchFolderHistory;
  // The open dialog: title, starting folder and proposed name; the chosen
  // file, or empty when cancelled.
  std::function<std::string(const std::string& title, const std::string& folder, const std::string& name)> AskForFile;
};

// The search for sound files missing while one arrangement is read. It
// remembers, for the read, the names met, their replacements, a "Yes to all"
// answer and the folder where the last one was found.
class TMissingFileSearch {
 public:
  // `midiFileName`: the song whose arrangement is read (its folder is
  // searched first); `defSf2FileName`: what a missing file becomes when
  // nothing better is found; `dataFolder`: the program's data folder.
  TMissingFileSearch(const std::string& midiFileName, std::string defSf2FileName, std::string dataFolder,
                     TMissingFileHost host = {});

  // An existing file to use instead of `missing` (which is returned as it
  // is when it exists). `channel` is the track's channel, for the dialog.
  std::string Locate(const std::string& missing, int channel);

  // The quiet tries: an ".sfArk" name's ".sf2" twin, the same file name in
  // the folder where the last missing file was found, in the data folder
  // and in the system's SoundFont folder. Empty when none exists.
  std::string QuietCandidate(const std::string& missing) const;

  // The questions and the dialog (FindSoundFont).
  std::string FindSoundFont(const std::string& missing, int channel);

 private:
  bool Suppressed() const { return host_.MessagesSuppressed && host_.MessagesSuppressed(); }
  std::string Remember(const std::string& missing, const std::string& found);

  std::string defSf2FileName_, dataFolder_, lastFoundFolder_;
  TMissingFileHost host_;
  std::vector<std::string> missing_;       // upper-cased
  std::vector<std::string> replacements_;  // parallel to missing_; empty until found
  bool yesToAll_ = false;
};

} // namespace tonalith
