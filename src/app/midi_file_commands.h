#pragma once
// The main window's commands on the song's MIDI file itself: saving it
// (under its name or a new one, and what then becomes of its arrangement),
// noticing that it changed on disk, and handing it to an external editor.
#include <string>

namespace tonalith {

// What happens to an open arrangement when its song was saved under a new name.
enum class TNewNameChoice {
  LinkArrangement,  // "Link the existing Arrangement to the new file"
  KeepOldLink,      // "Leave the link to the old original file (no change)"
  NewArrangement,   // "Create a new Arrangement for the new file"
};

class TMidiSaveHost {
 public:
  virtual ~TMidiSaveHost() = default;
  // The dialog "Saved MIDI with new name"; `newName` is the file written.
  virtual TNewNameChoice ChooseForNewName(const std::string& newName) = 0;
  // Opens the original song with its arrangement again (the answer Yes to
  // "Do you want to restore the original MIDI file and Arrangement now?").
  virtual void ReopenOriginal(const std::string& arrangementOrSong) = 0;
};

// "Save MIDI file" (`saveAs` false) and "Save MIDI file as...": writes the
// open song, asking for a name when it needs one; false when nothing was
// saved (no song, cancelled, failed: the writer has said why).
bool SaveMidiFile(bool saveAs, TMidiSaveHost& host);

// Whether the open MIDI file was changed on disk since it was read, and,
// asking "The MIDI file \"%s\" has changed. Do you want to reload?" (Yes, No,
// Yes to all; Yes to all answers later changes until the program ends),
// whether to read it again. Asks at most once per change.
class TMidiReloadCheck {
 public:
  bool ShouldReload();

 private:
  bool yesToAll_ = false;
  long long askedAbout_ = 0;  // the file age the user already answered for
};

// "Open MIDI in external editor": starts the program the setting "External
// MIDI Editor" names (a path, or a name looked up on PATH) on the song, in
// the program folder; false with the message to show.
bool OpenInExternalEditor(const std::string& midiFile, std::string& message);

} // namespace tonalith
