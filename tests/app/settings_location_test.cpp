/*
 * Tests how the settings file is found and managed: in the user configuration folder, in a copy in
 * the program folder, or at a path given as an override, plus reset, restore and copying between
 * the two places. Each test builds a fresh Machine and calls LocateSettingsFile to fill a
 * TSettingsLocation. It then checks the chosen IniPath and flags, or passes the location on to
 * WriteSettingsChoice, ResetSettingsFile, RestoreSettingsFile or the copy functions. TRecordingAsk
 * captures dialogs while it lives. SetSaveFaultHook forces saves to fail, and each test clears it
 * before checking results.
 */
#include "app/settings_location.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/settings_store.h"
#include "data/temp_dir.h"
#include "platform/ask.h"
#include "platform/atomic_file.h"
#include "platform/file_system.h"

namespace tonalith {
namespace {

namespace fs = std::filesystem;
using testdata::TempDir;

// The read's own success is not checked, so callers compare only the text that comes back.
std::string Slurp(const std::string& path) {
  std::string data;
  ReadWholeFile(path, data);
  return data;
}

// ASSERT_TRUE inside a void helper returns only from the helper; the failure is still recorded,
// but the calling test keeps running.
void Put(const std::string& path, const std::string& data) { ASSERT_TRUE(WriteFileAtomic(path, data)); }

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // Sorted so that comparisons against a fixed list do not depend on the order in which the
  // directory is iterated.
  std::sort(names.begin(), names.end());
  return names;
}

// Answers every question with a fixed button and remembers what was shown.
class TRecordingAsk final : public TAsk {
 public:
  // Installs itself as the current ask handler and keeps the one it replaced, so the destructor
  // can put that one back when the object leaves scope.
  explicit TRecordingAsk(int answer) : answer_(answer), previous_(SetAsk(this)) {}
  ~TRecordingAsk() override { SetAsk(previous_); }
  // The button set and default arguments are ignored; every question is recorded and gets the
  // fixed answer.
  int Question(DlgType type, const std::string& text, unsigned, int) override {
    shown.push_back({type, text});
    return answer_;
  }
  std::vector<std::pair<DlgType, std::string>> shown;

 private:
  int answer_;
  TAsk* previous_;
};

// A program folder and a home folder of their own for each test.
struct Machine {
  // Declared first so it is constructed before prog and config, whose initialisers call root.File.
  TempDir root;
  std::string prog = root.File("prog");
  // Only the program folder is created; the configuration folder must be made by the code under
  // test.
  std::string config = root.File("home/.config/Tonalith");
  Machine() { fs::create_directories(prog); }
  // An empty override means no path was given on the command line.
  TSettingsPlaces Places(const std::string& override = {}) const { return {prog, config, override}; }
  std::string AppDataIni() const { return config + "/Tonalith.ini"; }
  std::string LocalIni() const { return prog + "/Tonalith.ini"; }
  // The pointer file records which copy of the settings file the user chose.
  std::string Pointer() const { return config + "/config-path"; }
};

// On the first start the configuration folder and file are created, Options/Running is set to
// true, and the program folder is probed for write access without leaving anything behind.
TEST(SettingsLocation, FirstStartCreatesTheFileInTheConfigurationFolder) {
  Machine m;
  TSettingsLocation loc;
  ASSERT_TRUE(LocateSettingsFile(m.Places(), loc));
  EXPECT_EQ(loc.IniPath, m.AppDataIni());
  EXPECT_EQ(loc.AppDataFolder, m.config);
  EXPECT_TRUE(fs::is_directory(m.config));
  EXPECT_FALSE(loc.FileExisted);
  EXPECT_FALSE(loc.LocalCopyInUse);
  EXPECT_TRUE(loc.LocalCopyPath.empty());
  EXPECT_TRUE(loc.ProgramFolderWritable);
  EXPECT_TRUE(Entries(m.prog).empty());  // the writability probe is gone again
  EXPECT_TRUE(TSettingsStore(loc.IniPath).SettingBool("Options", "Running"));

  // A second call on the same places finds the file that the first call made.
  ASSERT_TRUE(LocateSettingsFile(m.Places(), loc));
  EXPECT_TRUE(loc.FileExisted);
}

// A new file names the song and the sound bank found beside the program. A.MID is chosen over
// b.mid, and the upper-case extension still counts as a song.
TEST(SettingsLocation, ANewFileNamesTheSongAndBankShippedBesideTheProgram) {
  Machine m;
  Put(m.prog + "/b.mid", "x");
  Put(m.prog + "/A.MID", "x");
  Put(m.prog + "/GM.sf2", "x");
  TSettingsLocation loc;
  ASSERT_TRUE(LocateSettingsFile(m.Places(), loc));
  TSettingsStore s(loc.IniPath);
  EXPECT_EQ(s.ReadString("Files", "Last", ""), m.prog + "/A.MID");
  EXPECT_EQ(s.ReadString("Files", "Default SoundFont", ""), m.prog + "/GM.sf2");

  // An existing file keeps its own choice.
  ASSERT_TRUE(s.WriteString("Files", "Last", "/mine.mid"));
  // Locating again must not reset Last, because the file already exists.
  ASSERT_TRUE(LocateSettingsFile(m.Places(), loc));
  EXPECT_EQ(s.ReadString("Files", "Last", ""), "/mine.mid");
}

TEST(SettingsLocation, TheLocalCopyIsUsedWhileThePointerNamesIt) {
  Machine m;
  Put(m.LocalIni(), "[Options]\nLanguage=1040\n");
  TSettingsLocation loc;

  // A local copy alone is offered, not used.
  ASSERT_TRUE(LocateSettingsFile(m.Places(), loc));
  EXPECT_EQ(loc.IniPath, m.AppDataIni());
  EXPECT_EQ(loc.LocalCopyPath, m.LocalIni());
  EXPECT_FALSE(loc.LocalCopyInUse);

  // Writing the choice with true makes the pointer name the local copy, so the next locate uses
  // it.
  ASSERT_TRUE(WriteSettingsChoice(loc, true));
  ASSERT_TRUE(LocateSettingsFile(m.Places(), loc));
  EXPECT_EQ(loc.IniPath, m.LocalIni());
  EXPECT_TRUE(loc.LocalCopyInUse);
  EXPECT_EQ(TSettingsStore(loc.IniPath).SettingInteger("Options", "Language"), 1040);

  ASSERT_TRUE(WriteSettingsChoice(loc, false));
  ASSERT_TRUE(LocateSettingsFile(m.Places(), loc));
  EXPECT_EQ(loc.IniPath, m.AppDataIni());

  // Deleting the local copy makes the next start forget the pointer.
  ASSERT_TRUE(WriteSettingsChoice(loc, true));
  fs::remove(m.LocalIni());
  // The pointer names a file that no longer exists, so locating falls back to the configuration
  // folder and removes the pointer.
  ASSERT_TRUE(LocateSettingsFile(m.Places(), loc));
  EXPECT_EQ(loc.IniPath, m.AppDataIni());
  EXPECT_FALSE(loc.LocalCopyInUse);
  EXPECT_FALSE(fs::exists(m.Pointer()));
}

TEST(SettingsLocation, ConfigOptionOverridesBoth) {
  Machine m;
  Put(m.LocalIni(), "[Options]\n");
  TSettingsLocation loc;
  ASSERT_TRUE(LocateSettingsFile(m.Places(), loc));
  ASSERT_TRUE(WriteSettingsChoice(loc, true));
  const std::string mine = m.root.File("mine.ini");
  // The override path wins even though the pointer names the local copy, and the file is created
  // at that path.
  ASSERT_TRUE(LocateSettingsFile(m.Places(mine), loc));
  EXPECT_EQ(loc.IniPath, mine);
  EXPECT_TRUE(loc.Overridden);
  EXPECT_FALSE(loc.LocalCopyInUse);
  EXPECT_TRUE(fs::exists(mine));
  EXPECT_TRUE(fs::exists(m.Pointer()));  // the choice stays for starts without --config
}

TEST(SettingsLocation, WithoutAConfigurationFolderTheProgramFolderServes) {
  Machine m;
  // A plain file named home stops home/.config from being created, so the program folder's copy
  // becomes the settings file.
  Put(m.root.File("home"), "a file where the folder should be");
  TSettingsLocation loc;
  ASSERT_TRUE(LocateSettingsFile(m.Places(), loc));
  EXPECT_EQ(loc.IniPath, m.LocalIni());
  EXPECT_TRUE(loc.LocalCopyInUse);
  EXPECT_TRUE(loc.AppDataFolder.empty());
}

TEST(SettingsLocation, LocatingWithoutTheWriteTestWritesNoSettings) {
  Machine m;
  TSettingsLocation loc;
  // With the third argument false, no settings file is written and the program folder is not
  // probed.
  ASSERT_TRUE(LocateSettingsFile(m.Places(), loc, false));
  EXPECT_EQ(loc.IniPath, m.AppDataIni());
  EXPECT_FALSE(fs::exists(loc.IniPath));
  EXPECT_TRUE(Entries(m.prog).empty());
}

TEST(SettingsLocation, AFileThatCannotBeWrittenStopsTheStart) {
  Machine m;
  TRecordingAsk ask(mrOk);
  // IniPath is global, so it is cleared first to keep an earlier test's value out of the check at
  // 178.
  SetIniPath("");
  SetSaveFaultHook([](TSaveStage, const std::string&) { return true; });
  TSettingsLocation loc;
  // Every save stage fails, so StartSettings shows exactly one error dialog, returns false and
  // leaves IniPath empty.
  const bool started = StartSettings(m.Places(), loc);
  SetSaveFaultHook({});
  EXPECT_FALSE(started);
  ASSERT_EQ(ask.shown.size(), 1u);
  EXPECT_EQ(ask.shown[0].first, DlgType::Error);
  EXPECT_EQ(ask.shown[0].second, "Tonalith cannot create a required file and cannot continue!");
  EXPECT_TRUE(IniPath().empty());

  // Once the hook is cleared, the same call succeeds and sets the global path.
  ASSERT_TRUE(StartSettings(m.Places(), loc));
  EXPECT_EQ(IniPath(), m.AppDataIni());
  SetIniPath("");
}

TEST(SettingsLocation, BackupNames) {
  // Only the last dot becomes an underscore before .bak is added; a name with no dot simply gets
  // .bak appended.
  EXPECT_EQ(SettingsBackupPath("/x/Tonalith.ini"), "/x/Tonalith_ini.bak");
  EXPECT_EQ(SettingsBackupPath("/x/my.conf.ini"), "/x/my.conf_ini.bak");
  EXPECT_EQ(SettingsBackupPath("/x/plain"), "/x/plain.bak");
}

TEST(SettingsLocation, ResetMakesTheFileTheBackup) {
  Machine m;
  TSettingsLocation loc;
  ASSERT_TRUE(LocateSettingsFile(m.Places(), loc));
  const std::string backup = m.config + "/Tonalith_ini.bak";
  Put(loc.IniPath, "[Options]\nLanguage=1036\n");
  Put(backup, "an older backup");
  // Reset renames the file onto the backup name and replaces the older backup.
  ASSERT_TRUE(ResetSettingsFile(loc));
  EXPECT_FALSE(fs::exists(loc.IniPath));
  EXPECT_EQ(Slurp(backup), "[Options]\nLanguage=1036\n");
  EXPECT_FALSE(ResetSettingsFile(loc));  // nothing left to rename
  EXPECT_EQ(Slurp(backup), "[Options]\nLanguage=1036\n");
}

TEST(SettingsLocation, RestoreCopiesTheBackupBack) {
  Machine m;
  TSettingsLocation loc;
  ASSERT_TRUE(LocateSettingsFile(m.Places(), loc));
  const std::string backup = m.config + "/Tonalith_ini.bak";

  // No backup: nothing happens.
  Put(loc.IniPath, "current");
  // Without a backup, the result is NoBackup and the current file is left as it is.
  EXPECT_EQ(RestoreSettingsFile(loc), TRestoreResult::NoBackup);
  EXPECT_EQ(Slurp(loc.IniPath), "current");

  Put(backup, "[Options]\nLanguage=1043\n");
  // A failing copy leaves the current file as it was.
  SetSaveFaultHook([](TSaveStage s, const std::string&) { return s == TSaveStage::Rename; });
  EXPECT_EQ(RestoreSettingsFile(loc), TRestoreResult::Failed);
  SetSaveFaultHook({});
  EXPECT_EQ(Slurp(loc.IniPath), "current");

  std::string target;
  EXPECT_EQ(RestoreSettingsFile(loc, &target), TRestoreResult::Restored);
  EXPECT_EQ(target, loc.IniPath);
  EXPECT_EQ(Slurp(loc.IniPath), "[Options]\nLanguage=1043\n");
  EXPECT_EQ(Slurp(backup), "[Options]\nLanguage=1043\n");  // the backup stays
  // Exactly two entries remain, so the restore leaves no temporary files in the folder.
  EXPECT_EQ(Entries(m.config), (std::vector<std::string>{"Tonalith.ini", "Tonalith_ini.bak"}));
}

TEST(SettingsLocation, RestoreLooksInTheConfigurationFolderWhenTheFileIsMissing) {
  Machine m;
  Put(m.LocalIni(), "[Options]\n");
  TSettingsLocation loc;
  ASSERT_TRUE(LocateSettingsFile(m.Places(), loc));
  ASSERT_TRUE(WriteSettingsChoice(loc, true));
  ASSERT_TRUE(LocateSettingsFile(m.Places(), loc));
  ASSERT_EQ(loc.IniPath, m.LocalIni());
  // The local copy is in use but has been deleted, and the configuration folder holds only a
  // backup.
  fs::remove(m.LocalIni());
  Put(m.config + "/Tonalith_ini.bak", "saved");
  fs::remove(m.AppDataIni());
  std::string target;
  // Restore takes the backup from the configuration folder and writes it to that folder's
  // Tonalith.ini, which it reports through target.
  EXPECT_EQ(RestoreSettingsFile(loc, &target), TRestoreResult::Restored);
  EXPECT_EQ(target, m.AppDataIni());
  EXPECT_EQ(Slurp(m.AppDataIni()), "saved");
}

TEST(SettingsLocation, ResetAndRestoreAskFirst) {
  Machine m;
  TSettingsLocation loc;
  ASSERT_TRUE(LocateSettingsFile(m.Places(), loc));
  {
    TRecordingAsk cancel(mrCancel);
    // Cancel shows one confirmation and leaves the file in place.
    EXPECT_FALSE(AskResetSettings(loc));
    EXPECT_TRUE(fs::exists(loc.IniPath));
    ASSERT_EQ(cancel.shown.size(), 1u);
    EXPECT_EQ(cancel.shown[0].first, DlgType::Confirmation);
    EXPECT_NE(cancel.shown[0].second.find("to \"Tonalith_ini.bak\" and restart Tonalith with default settings."),
              std::string::npos);
  }
  {
    TRecordingAsk ok(mrOk);
    EXPECT_TRUE(AskResetSettings(loc));
    EXPECT_FALSE(fs::exists(loc.IniPath));
    // The confirmation and reset leave no file, so this second request shows a confirmation and
    // then an error: three dialogs in all.
    EXPECT_FALSE(AskResetSettings(loc));
    ASSERT_EQ(ok.shown.size(), 3u);
    EXPECT_EQ(ok.shown[2].second, "Could not rename the Configuration Settings file.");
  }
  {
    TRecordingAsk ok(mrOk);
    SetSaveFaultHook([](TSaveStage, const std::string&) { return true; });
    // The backup made by the reset above exists, but every save stage fails, so a confirmation and
    // an error are shown.
    EXPECT_FALSE(AskRestoreSettings(loc));
    SetSaveFaultHook({});
    ASSERT_EQ(ok.shown.size(), 2u);
    EXPECT_EQ(ok.shown[1].second, "Could not create the Configuration Settings file.");
    // With the hook cleared, the backup left by the earlier reset is restored.
    EXPECT_TRUE(AskRestoreSettings(loc));
    EXPECT_TRUE(fs::exists(loc.IniPath));
  }
}

TEST(SettingsLocation, CopyingBetweenTheTwoPlaces) {
  Machine m;
  TSettingsLocation loc;
  ASSERT_TRUE(LocateSettingsFile(m.Places(), loc));
  TRecordingAsk ask(mrOk);
  // Copying to the program folder also sets LocalCopyPath; the success message ends with the
  // program folder plus a slash.
  ASSERT_TRUE(CopyAppDataToLocal(loc));
  EXPECT_EQ(loc.LocalCopyPath, m.LocalIni());
  EXPECT_EQ(Slurp(m.LocalIni()), Slurp(m.AppDataIni()));
  EXPECT_EQ(ask.shown.back().second, "Successfully copied Tonalith.ini to the folder " + m.prog + "/");

  Put(m.LocalIni(), "[Options]\nLanguage=1053\n");
  ASSERT_TRUE(CopyLocalToAppData(loc));
  EXPECT_EQ(Slurp(m.AppDataIni()), "[Options]\nLanguage=1053\n");

  SetSaveFaultHook([](TSaveStage, const std::string&) { return true; });
  // With every save stage failing, the copy fails and its last dialog is an error that names the
  // same folder.
  EXPECT_FALSE(CopyAppDataToLocal(loc));
  SetSaveFaultHook({});
  EXPECT_EQ(ask.shown.back().first, DlgType::Error);
  EXPECT_EQ(ask.shown.back().second, "Failed to copy Tonalith.ini to the folder " + m.prog + "/");
}

TEST(SettingsLocation, UserConfigurationFolder) {
  const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
  const std::string savedXdg = oldXdg ? oldXdg : "";
  const char* oldHome = std::getenv("HOME");
  const std::string savedHome = oldHome ? oldHome : "";
  ::setenv("HOME", "/home/u", 1);
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  // An absolute XDG_CONFIG_HOME is used as is; a relative value is ignored in favour of
  // HOME/.config, the same as when the variable is unset.
  EXPECT_EQ(UserConfigFolder(), "/cfg/Tonalith");
  ::setenv("XDG_CONFIG_HOME", "relative/cfg", 1);
  EXPECT_EQ(UserConfigFolder(), "/home/u/.config/Tonalith");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(UserConfigFolder(), "/home/u/.config/Tonalith");
  if (oldXdg) ::setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
  if (oldHome) ::setenv("HOME", savedHome.c_str(), 1);
}

} // namespace
} // namespace tonalith
