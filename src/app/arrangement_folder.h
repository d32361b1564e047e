#pragma once
// Where arrangements and the program's working files live: the arrangement
// folder and the data folder of the settings, and the index of every
// arrangement, by the MIDI file each belongs to.
#include <string>
#include <vector>

namespace tonalith {

// The arrangement folder (`ArrFolder`), always ending in "/": the settings'
// "SfArr folder" of "Files" (with "Use relative SfArr folder" the stored
// path below its drive is tried on every mounted file system, else a
// missing folder is created), or $XDG_DOCUMENTS_DIR/Tonalith/ created when
// missing. Empty when no usable folder results. `iniPath` empty: no
// settings file.
std::string ResolveArrFolder(const std::string& iniPath);

// The data folder, where sfArk files are extracted and other working files
// go: the settings' "Temp folder" of "Files" (with "Use relative Temp
// folder" found on any mounted file system like the arrangement folder,
// else created when missing) when a file can be written there, else the
// per-user data folder ($XDG_DATA_HOME/Tonalith). A stored folder that
// cannot be used is named in the information log.
std::string ResolveDataFolder(const std::string& iniPath);

struct TArrIndexEntry {
  std::string ArrFile;
  std::string MidiFile;  // its "Midi file" of section "Arrangement"
};

// The index of all arrangements (`FindArrFiles`): every "*.sfarr" in the
// folder and its subfolders with its MIDI file, in path order; entries
// whose MIDI file no longer exists are dropped.
class TArrIndex {
 public:
  void FindArrFiles(const std::string& arrFolder);
  void Clear() { entries_.clear(); built_ = false; }
  bool Built() const { return built_; }
  const std::vector<TArrIndexEntry>& Entries() const { return entries_; }
  // `FindArrFile`: the first arrangement whose MIDI file is `midiFileName`
  // (compared without regard to case); empty when none.
  std::string FindArrFile(const std::string& midiFileName) const;

 private:
  std::vector<TArrIndexEntry> entries_;
  bool built_ = false;
};

} // namespace tonalith
