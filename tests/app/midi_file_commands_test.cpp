// The window's commands on the song file: saving it under a new name and
// what becomes of its arrangement, the question when it changed on disk, the
// external editor, and the default SoundFont a first start needs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/arrangement.h"
#include "app/midi_file_commands.h"
#include "app/settings_keys.h"
#include "app/settings_store.h"
#include "app/song_loading.h"
#include "app/start_default_bank.h"
#include "data/midi_builder.h"
#include "data/temp_dir.h"
#include "platform/ask.h"
#include "platform/file_system.h"
#include "platform/ini_file.h"
#include "sequence/midi_io.h"

namespace tonalith {
namespace {

// Written as the default SoundFont in SetUp. The first-start test expects no question while this
// path is set, and offers it when no system bank exists.
const std::string kBank = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// Answers questions and file choices from a script and records them.
class ScriptedAsk final : public TAsk {
 public:
  // Installs itself as the current TAsk and keeps the one it replaced, which the destructor
  // restores, so each scripted object acts only within its own scope.
  ScriptedAsk() : previous_(SetAsk(this)) {}
  ~ScriptedAsk() override { SetAsk(previous_); }
  int Question(DlgType, const std::string& text, unsigned, int quiet) override {
    questions.push_back(text);
    // When no scripted answer is left, returns the quiet value passed by the caller.
    if (answers.empty()) return quiet;
    const int a = answers.front();
    answers.pop_front();
    return a;
  }
  bool ChooseSaveFile(TSaveChoice& choice) override { return Choose(choice); }
  bool ChooseOpenFile(TSaveChoice& choice) override { return Choose(choice); }

  std::deque<int> answers;
  std::deque<std::string> files;
  std::vector<std::string> questions;

 private:
  // Serves both save and open choices from the files queue; an empty queue returns false, which
  // acts as the user cancelling.
  bool Choose(TSaveChoice& choice) {
    if (files.empty()) return false;
    choice.FileName = files.front();
    files.pop_front();
    return true;
  }
  TAsk* previous_;
};

// Stands in for the window during saving: records the name offered while an arrangement is open
// and which arrangement gets reopened, and answers with choice.
class Host final : public TMidiSaveHost {
 public:
  TNewNameChoice ChooseForNewName(const std::string& newName) override {
    offered = newName;
    return choice;
  }
  void ReopenOriginal(const std::string& what) override { reopened = what; }
  TNewNameChoice choice = TNewNameChoice::KeepOldLink;
  std::string offered, reopened;
};

// Sets both access and modification times to age seconds, so the reload check sees the song as
// changed on disk; the result of the call is not checked.
void SetAge(const std::string& path, std::time_t age) {
  const timespec times[2] = {{age, 0}, {age, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

class MidiFileCommands : public ::testing::Test {
 protected:
  // Points the settings at a temporary ini before writing, so the default SoundFont and the SfArr
  // folder go to that file. Then it writes and loads a one-track song at 96 ticks per quarter
  // holding one note.
  void SetUp() override {
    previousIni_ = IniPath();
    SetIniPath(dir.File("Tonalith.ini"));
    ASSERT_TRUE(Settings().Modify([&](TIniFile& f) {
      f.WriteString("Files", "Default SoundFont", kBank);
      f.WriteString("Files", "SfArr folder", dir.path() + "/");
    }));
    testdata::TrackBuilder t;
    t.Program(0, 0, 0).NoteOn(0, 0, 60, 100).NoteOff(96, 0, 60).End();
    song = testdata::WriteFile(dir.File("song.mid"), testdata::SmfBuilder(1, 96).Add(t).Build());
    Open(song);
  }
  // Restores the ini path saved in SetUp, so later tests use the previous settings file.
  void TearDown() override { SetIniPath(previousIni_); }
  void Open(const std::string& file) {
    std::string error;
    ASSERT_TRUE(LoadSong(file, error)) << error;
  }
  // An arrangement for the open song, opened with it.
  void Arrange() {
    std::string error;
    // Writes the whole arrangement to song.sfarr in the temp folder; opening that file must leave
    // it as the open arrangement.
    ASSERT_TRUE(Arrangement().WriteArrangement(dir.File("song.sfarr"), false, TArrPart::Whole, error)) << error;
    Open(dir.File("song.sfarr"));
    ASSERT_EQ(Arrangement().ArrFileName, dir.File("song.sfarr"));
  }

  testdata::TempDir dir;
  std::string song, previousIni_;
};

TEST_F(MidiFileCommands, SaveAsWithoutArrangementRenamesTheSong) {
  ScriptedAsk ask;
  Host host;
  ask.files = {dir.File("copy.mid")};
  ASSERT_TRUE(SaveMidiFile(true, host));
  EXPECT_EQ(Arrangement().MidiFileName, dir.File("copy.mid"));
  // No arrangement is open, so the host is never asked how to link one.
  EXPECT_TRUE(host.offered.empty());
  TMidiIO check;
  EXPECT_TRUE(check.ReadFile(dir.File("copy.mid"), true)) << check.LastError;
  // Cancelled: nothing saved, nothing renamed.
  EXPECT_FALSE(SaveMidiFile(true, host));
  EXPECT_EQ(Arrangement().MidiFileName, dir.File("copy.mid"));
}

TEST_F(MidiFileCommands, ANewSongHasATempoTrackAndAsksForItsNameWhenSaved) {
  std::string error;
  // Three tracks are asked for, but a METADATA track on channel -1 comes first, giving four; the
  // other three get channels 0 to 2.
  ASSERT_TRUE(NewSong(3, error)) << error;
  ASSERT_EQ(NumTracks, 4);
  EXPECT_EQ(Tracks[1].TrName, "METADATA");
  EXPECT_EQ(Tracks[1].MidiChnl, -1);
  for (int t = 2; t <= 4; ++t) EXPECT_EQ(Tracks[static_cast<size_t>(t)].MidiChnl, t - 2);
  EXPECT_EQ(Arrangement().MidiFileName, "New unsaved file.mid");
  EXPECT_TRUE(MidiIO.NewUnsavedFile);
  // "Save MIDI file" on it asks for a name; the song then has it.
  ScriptedAsk ask;
  Host host;
  ask.files = {dir.File("fresh.mid")};
  // Saving without "save as" still asks for a name, because the song has never been saved.
  ASSERT_TRUE(SaveMidiFile(false, host));
  EXPECT_EQ(Arrangement().MidiFileName, dir.File("fresh.mid"));
  TMidiIO check;
  EXPECT_TRUE(check.ReadFile(dir.File("fresh.mid"), true)) << check.LastError;
}

// Under a new name with an arrangement open: the three choices of the dialog.
TEST_F(MidiFileCommands, SaveAsWithArrangementOffersThreeChoices) {
  struct Case {
    TNewNameChoice choice;
    const char* songAfter;      // the open song's file
    const char* arrangedSong;   // what song.sfarr names afterwards
    bool newArrangement;        // new.sfarr written
    bool reopened;
  } cases[] = {
      {TNewNameChoice::LinkArrangement, "new.mid", "new.mid", false, false},
      {TNewNameChoice::KeepOldLink, "song.mid", "song.mid", false, true},
      {TNewNameChoice::NewArrangement, "new.mid", "song.mid", true, false},
  };
  // KeepOldLink leaves the song and song.sfarr on song.mid and reopens song.sfarr. LinkArrangement
  // repoints song.sfarr at new.mid. NewArrangement leaves song.sfarr alone and makes new.sfarr the
  // open arrangement.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.songAfter + std::string(c.newArrangement ? " new arrangement" : ""));
    // Every case starts from song.mid with song.sfarr open, and any new.sfarr left by an earlier
    // case is deleted, so its presence shows this case's choice.
    Open(song);
    Arrange();
    std::filesystem::remove(dir.File("new.sfarr"));
    ScriptedAsk ask;
    ask.files = {dir.File("new.mid")};
    ask.answers = {mrYes};  // restore the original
    Host host;
    host.choice = c.choice;
    ASSERT_TRUE(SaveMidiFile(true, host));
    EXPECT_EQ(host.offered, dir.File("new.mid"));
    EXPECT_EQ(Arrangement().MidiFileName, dir.File(c.songAfter));
    TIniFile arr;
    ASSERT_TRUE(arr.LoadFromFile(dir.File("song.sfarr")));
    EXPECT_EQ(arr.ReadString("Arrangement", "Midi file", ""), dir.File(c.arrangedSong));
    EXPECT_EQ(FileExists(dir.File("new.sfarr")), c.newArrangement);
    if (c.newArrangement) {
      EXPECT_EQ(Arrangement().ArrFileName, dir.File("new.sfarr"));
    }
    EXPECT_EQ(host.reopened, c.reopened ? dir.File("song.sfarr") : "");
  }
}

// A song changed on disk is asked about once per change; "Yes to all"
// answers the later ones.
TEST_F(MidiFileCommands, ChangedOnDiskIsAskedOncePerChange) {
  ScriptedAsk ask;
  TMidiReloadCheck check;
  // The file age still matches what MidiIO read, so nothing is asked.
  EXPECT_FALSE(check.ShouldReload());
  EXPECT_TRUE(ask.questions.empty());
  const std::time_t read = MidiIO.File_Age;
  SetAge(song, read + 10);
  ask.answers = {mrNo};
  EXPECT_FALSE(check.ShouldReload());
  ASSERT_EQ(ask.questions.size(), 1u);
  EXPECT_EQ(ask.questions[0], "The MIDI file \"" + song + "\" has changed. Do you want to reload?");
  // The same age, after a "No", is not asked about again.
  EXPECT_FALSE(check.ShouldReload());
  EXPECT_EQ(ask.questions.size(), 1u);
  SetAge(song, read + 20);
  ask.answers = {mrYesToAll};
  EXPECT_TRUE(check.ShouldReload());
  SetAge(song, read + 30);
  // After "Yes to all", a further change reloads without a question, so the count stays at two.
  EXPECT_TRUE(check.ShouldReload());
  EXPECT_EQ(ask.questions.size(), 2u);
}

TEST_F(MidiFileCommands, ExternalEditorGetsTheSongAsOneArgument) {
  const std::string editor = dir.File("editor.sh");
  {
    std::ofstream f(editor);
    // The script writes its first argument and its working directory to got.txt.
    f << "#!/bin/sh\nprintf '%s|%s' \"$1\" \"$(pwd)\" > \"" << dir.File("got.txt") << "\"\n";
  }
  ::chmod(editor.c_str(), 0755);
  struct Case {
    std::string setting;
    bool ok;
  } cases[] = {{"", false}, {dir.File("no-such-editor"), false}, {editor, true}};
  // The space and semicolon must reach the script unchanged as a single $1, which the final check
  // compares.
  const std::string target = dir.File("a song; rm -rf x.mid");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    ASSERT_TRUE(Settings().WriteString("Options", "External MIDI Editor", c.setting));
    std::string message;
    EXPECT_EQ(OpenInExternalEditor(target, message), c.ok);
    if (!c.ok) {
      // An empty setting and a path that does not exist give the same message.
      EXPECT_EQ(message, "No Midi Editor defined. Go to Setup to define it.");
    }
  }
  std::string got;
  // got.txt is polled every 50 ms, up to 100 times, because it may appear only after
  // OpenInExternalEditor has returned.
  for (int i = 0; i < 100 && got.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(dir.File("got.txt"));
    std::getline(in, got);
  }
  // The working directory must equal the program folder once canonical has resolved links and
  // dots.
  EXPECT_EQ(got, target + "|" + std::filesystem::canonical(ProgramFolder()).string());
}

// A first start without a usable default SoundFont: the system's basic bank
// is offered (or a bank file is chosen), and declining ends the program.
TEST_F(MidiFileCommands, FirstStartOffersADefaultSoundFont) {
  {
    ScriptedAsk ask;
    // The kBank written in SetUp is usable, so no question is asked.
    EXPECT_TRUE(EnsureDefaultSoundFont());
    EXPECT_TRUE(ask.questions.empty());
  }
  // Whether the system bank exists decides both the question's text and which file becomes the
  // default.
  const bool system = FileExists(FallbackSoundFont());
  const std::string offered = system ? FallbackSoundFont() : kBank;
  ASSERT_TRUE(Settings().WriteString("Files", "Default SoundFont", dir.File("gone.sf2")));
  {
    ScriptedAsk ask;
    ask.answers = {mrCancel};
    // Cancel returns false and leaves the setting on the missing file.
    EXPECT_FALSE(EnsureDefaultSoundFont());
    EXPECT_EQ(Settings().ReadString("Files", "Default SoundFont", ""), dir.File("gone.sf2"));
  }
  {
    ScriptedAsk ask;
    ask.answers = {mrOk};
    // The queued file is taken only when no system bank exists; otherwise OK stores the system
    // bank.
    ask.files = {kBank};
    EXPECT_TRUE(EnsureDefaultSoundFont());
    ASSERT_EQ(ask.questions.size(), 1u);
    EXPECT_NE(ask.questions[0].find(system ? "The very small and basic GM SoundFont" : "Press OK to select"),
              std::string::npos);
    EXPECT_EQ(Settings().ReadString("Files", "Default SoundFont", ""), offered);
  }
}

} // namespace
} // namespace tonalith
