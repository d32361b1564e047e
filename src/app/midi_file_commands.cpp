/*
 * Carries out the song-file commands on the shared arrangement and the MIDI writer's state.
 * SaveMidiFile writes through MidiIO. When the name written differs from the arrangement's song
 * name, the host decides whether the arrangement follows the new file, keeps its old link or is
 * replaced. Afterwards the function stores the song's name and file age in MidiIO, so
 * TMidiReloadCheck, which compares the age on disk with that stored age, does not report the save
 * itself as a change. OpenInExternalEditor reads the editor from the settings and starts it.
 */
#include "app/midi_file_commands.h"

#include "app/arrangement.h"
#include "app/arrangement_format.h"
#include "app/settings_store.h"
#include "app/sound_file_search.h"
#include "platform/ask.h"
#include "platform/desktop_integration.h"
#include "platform/diagnostics.h"
#include "platform/file_system.h"
#include "platform/ini_file.h"
#include "sequence/midi_io.h"

namespace tonalith {
namespace {

// The arrangement names its song in one key; rewritten at once so the file
// and the open song agree.
void RelinkArrangementFile(const std::string& arrFile, const std::string& midiFile) {
  TIniFile ini;
  std::string error;
  // If the arrangement file cannot be loaded it is left untouched and the error is only reported.
  if (!ini.LoadFromFile(arrFile, &error)) {
    Info(arrFile + ": " + error);
    return;
  }
  ini.WriteString("Arrangement", "Midi file", midiFile);
  if (!ini.SaveToFile(arrFile, &error)) Info(arrFile + ": " + error);
}

} // namespace

bool SaveMidiFile(bool saveAs, TMidiSaveHost& host) {
  TArrangement& a = Arrangement();
  if (a.MidiFileName.empty()) return false;
  // Once a song is marked new and unsaved, even a plain save asks for a name; saveAs adds the same
  // demand and it stays set until this save succeeds.
  MidiIO.NewUnsavedFile = MidiIO.NewUnsavedFile || saveAs;
  std::string name = a.MidiFileName;
  // `name` goes in so the writer can hand back the name it actually used; false covers both a
  // cancelled dialog and a failed write.
  if (!MidiIO.SaveFile(name, MidiIO.NewUnsavedFile, false)) return false;
  if (!SameFileName(name, a.MidiFileName)) {
    // Without an arrangement file there is nothing to relink, so the song simply takes the new
    // name.
    if (a.ArrFileName.empty()) {
      a.MidiFileName = name;
    } else {
      switch (host.ChooseForNewName(name)) {
        case TNewNameChoice::LinkArrangement:
          a.MidiFileName = name;
          RelinkArrangementFile(a.ArrFileName, name);
          break;
        // The arrangement keeps the old song name, so the lines at the end store that old name,
        // not the one just written, in MidiIO.
        case TNewNameChoice::KeepOldLink:
          if (Ask().Question(DlgType::Confirmation, "Do you want to restore the original MIDI file and Arrangement now?",
                             mbYes | mbNo, mrNo) == mrYes)
            host.ReopenOriginal(a.ArrFileName);
          break;
        case TNewNameChoice::NewArrangement: {
          // The arrangement is saved while it still carries its old names, before they are
          // switched to the new song.
          a.SaveArr(TArrSaver::Auto);
          a.MidiFileName = name;
          std::string stem = ExtractFileName(name);
          // Example: "/songs/tune.mid" gives the stem "tune", so the new arrangement is the
          // arrangement folder plus "tune" plus kArrExtension.
          if (const auto dot = stem.rfind('.'); dot != std::string::npos) stem.erase(dot);
          a.ArrFileName = a.ArrFolder() + stem + kArrExtension;
          a.ArrChanged = true;
          a.SaveArr(TArrSaver::SaveButton);
          break;
        }
      }
    }
  }
  MidiIO.Filename = a.MidiFileName;
  MidiIO.NewUnsavedFile = false;
  // Storing the age of the file just written keeps ShouldReload from asking about this save.
  MidiIO.File_Age = MyFileAge(a.MidiFileName);
  return true;
}

bool TMidiReloadCheck::ShouldReload() {
  const std::string& file = Arrangement().MidiFileName;
  if (file.empty() || Arrangement().OpeningFile) return false;
  const std::time_t age = MyFileAge(file);
  // An age of 0 counts as no file. An age not newer than the one read, or one already answered,
  // asks nothing, so each change is asked about once.
  if (age == 0 || age <= MidiIO.File_Age || age == askedAbout_) return false;
  askedAbout_ = age;
  // After Yes to all, later changes reload without a question, while askedAbout_ still moves on to
  // each new age.
  if (yesToAll_) return true;
  const int answer =
      Ask().Question(DlgType::Confirmation, Format("The MIDI file \"%s\" has changed. Do you want to reload?", file.c_str()),
                     mbYes | mbNo | mbYesToAll, mrNo);
  if (answer == mrYesToAll) yesToAll_ = true;
  // Both Yes and Yes to all mean reload.
  return answer != mrNo;
}

bool OpenInExternalEditor(const std::string& midiFile, std::string& message) {
  // Without a settings file no editor is read, and the "No Midi Editor defined" message follows.
  const std::string editor = IniPath().empty() ? "" : Settings().Setting("Options", "External MIDI Editor");
  // A name without a folder is looked up on PATH, as a desktop user would
  // type it; a path must exist.
  const bool named = editor.find('/') == std::string::npos;
  if (editor.empty() || (!named && !FileExists(editor))) {
    message = "No Midi Editor defined. Go to Setup to define it.";
    return false;
  }
  return StartProgram({editor, midiFile}, ProgramFolder(), message);
}

} // namespace tonalith
