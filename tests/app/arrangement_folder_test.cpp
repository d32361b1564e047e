// Where arrangements live and where lost files are looked for: the
// arrangement folder of the settings, the user's documents folder, the
// index, a path's part below its drive and the bounded search by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "app/arrangement_folder.h"
#include "app/settings_store.h"
#include "data/temp_dir.h"
#include "platform/atomic_file.h"
#include "platform/file_search.h"

namespace tonalith {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one test.
class EnvVar {
 public:
  // Saves the current value so that the destructor can restore it; setenv overwrites any existing
  // value.
  EnvVar(const char* name, const std::string& value) : name_(name) {
    if (const char* v = std::getenv(name)) previous_ = v;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvVar() {
    // A variable that was unset before is removed again instead of being left set to an empty
    // string.
    if (previous_)
      ::setenv(name_, previous_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> previous_;
};

// ResolveArrFolder returns the folder with a trailing slash and creates it when that is allowed.
TEST(ArrangementFolder, ComesFromTheSettingsOrTheDocumentsFolder) {
  testdata::TempDir dir;
  const std::string ini = dir.File("Tonalith.ini");
  {
    // No folder stored: the documents folder + "Tonalith", created.
    const EnvVar documents("XDG_DOCUMENTS_DIR", dir.File("Docs"));
    EXPECT_EQ(ResolveArrFolder(ini), dir.File("Docs/Tonalith/"));
    EXPECT_TRUE(fs::is_directory(dir.File("Docs/Tonalith")));
    // An empty settings path gives the same documents-based folder.
    EXPECT_EQ(ResolveArrFolder(""), dir.File("Docs/Tonalith/"));
  }
  {
    // Without the variable: user-dirs.dirs of the configuration folder.
    const EnvVar home("HOME", dir.File("home"));
    const EnvVar config("XDG_CONFIG_HOME", dir.File("home/.config"));
    // An empty variable counts as unset here, so the documents folder comes from user-dirs.dirs,
    // with $HOME expanded from HOME.
    const EnvVar documents("XDG_DOCUMENTS_DIR", "");
    fs::create_directories(dir.File("home/.config"));
    ASSERT_TRUE(WriteFileAtomic(dir.File("home/.config/user-dirs.dirs"),
                                "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"));
    EXPECT_EQ(ResolveArrFolder(""), dir.File("home/Dokumente/Tonalith/"));
  }
  // A stored folder is created when missing.
  ASSERT_TRUE(TSettingsStore(ini).WriteString("Files", "SfArr folder", dir.File("mine/arr")));
  EXPECT_EQ(ResolveArrFolder(ini), dir.File("mine/arr/"));
  EXPECT_TRUE(fs::is_directory(dir.File("mine/arr")));
  // Relative to its drive: not created; a folder that is nowhere gives none.
  ASSERT_TRUE(TSettingsStore(ini).WriteString("Files", "SfArr folder", "/media/NOSUCHDISK/Arrangements"));
  ASSERT_TRUE(TSettingsStore(ini).WriteBool("Files", "Use relative SfArr folder", true));
  // The relative path's part below the drive is found nowhere, so the result is empty and
  // /media/NOSUCHDISK is not created.
  EXPECT_EQ(ResolveArrFolder(ini), "");
  EXPECT_FALSE(fs::exists("/media/NOSUCHDISK"));
  // The relative flag is still set, and an existing folder is returned as it is.
  ASSERT_TRUE(TSettingsStore(ini).WriteString("Files", "SfArr folder", dir.File("mine/arr")));
  EXPECT_EQ(ResolveArrFolder(ini), dir.File("mine/arr/"));
}

TEST(ArrangementFolder, TheIndexListsArrangementsWhoseSongExists) {
  testdata::TempDir dir;
  fs::create_directories(dir.File("arr/a/b"));
  ASSERT_TRUE(WriteFileAtomic(dir.File("song.mid"), "MThd"));
  ASSERT_TRUE(WriteFileAtomic(dir.File("arr/a/b/deep.SFARR"), "[Arrangement]\nMidi file=" + dir.File("song.mid") + "\n"));
  ASSERT_TRUE(WriteFileAtomic(dir.File("arr/gone.sfarr"), "[Arrangement]\nMidi file=" + dir.File("gone.mid") + "\n"));
  ASSERT_TRUE(WriteFileAtomic(dir.File("arr/none.sfarr"), "[File]\nVersion=1711\n"));
  ASSERT_TRUE(WriteFileAtomic(dir.File("arr/notes.txt"), "[Arrangement]\nMidi file=" + dir.File("song.mid") + "\n"));
  TArrIndex index;
  index.FindArrFiles(dir.File("arr/"));
  ASSERT_EQ(index.Entries().size(), 1u);
  EXPECT_EQ(index.Entries()[0].ArrFile, dir.File("arr/a/b/deep.SFARR"));
  EXPECT_EQ(index.FindArrFile(dir.File("song.mid")), dir.File("arr/a/b/deep.SFARR"));
  EXPECT_EQ(index.FindArrFile(dir.File("gone.mid")), "");
  // A new scan replaces the entries, and a missing folder leaves none.
  index.FindArrFiles(dir.File("no/such/folder"));
  EXPECT_TRUE(index.Entries().empty());
}

// Drive letters, /media/<label>, /run/media/<user>/<label> and /mnt/<name> prefixes are stripped,
// and backslashes become slashes.
TEST(FileSearch, ThePartOfAPathBelowItsDrive) {
  const struct {
    const char* path;
    const char* below;
  } cases[] = {
      {"C:\\Music\\Songs\\a.mid", "Music/Songs/a.mid"},
      {"d:/Banks/x.sf2", "Banks/x.sf2"},
      {"/media/NOSUCHLABEL/Music/a.mid", "Music/a.mid"},
      {"/run/media/someone/LABEL/Music/a.mid", "Music/a.mid"},
      {"/mnt/backup/Music/a.mid", "Music/a.mid"},
      {"relative\\a.mid", "relative/a.mid"},
  };
  for (const auto& c : cases) EXPECT_EQ(PathBelowDrive(c.path), c.below) << c.path;
  // Elsewhere the part below the mount point the path lies on.
  EXPECT_EQ(PathBelowDrive("/no/such/place/a.mid"), "no/such/place/a.mid");
  // A file found on no drive gives an empty result.
  EXPECT_EQ(FindOnOtherDrives("C:\\no\\such\\file.mid"), "");
}

TEST(FileSearch, AWindowsPathIsFoundOnAnotherDriveInAnyCase) {
  const std::vector<std::string> mounts = MountedFileSystems();
  // The search only looks at mounted file systems, so without / among them the file could not be
  // found.
  if (std::find(mounts.begin(), mounts.end(), "/") == mounts.end()) GTEST_SKIP() << "/ is not a storage file system here";
  testdata::TempDir dir;
  const std::string song = dir.File("Music/Song.mid");
  fs::create_directories(dir.File("Music"));
  ASSERT_TRUE(WriteFileAtomic(song, "MThd"));
  std::string windows = "C:" + song;
  // Everything, including the folder names, is upper-cased, so the match has to ignore case and
  // still return the real spelling.
  for (char& c : windows) c = c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(FindOnOtherDrives(windows), song) << windows;
}

TEST(FileSearch, ByNameWithinItsBoundsAndNeverIntoHiddenFolders) {
  testdata::TempDir dir;
  fs::create_directories(dir.File("a/b/c/d"));
  fs::create_directories(dir.File("a/.hidden"));
  ASSERT_TRUE(WriteFileAtomic(dir.File("a/b/c/d/Song.MID"), "x"));
  ASSERT_TRUE(WriteFileAtomic(dir.File("a/.hidden/other.mid"), "x"));
  // A link back to a makes a loop that the search must not follow forever; the expected result is
  // the path without the link.
  fs::create_directory_symlink(dir.File("a"), dir.File("a/b/loop"));
  EXPECT_EQ(FindFileByName("song.mid", {dir.File("a")}), dir.File("a/b/c/d/Song.MID"));
  EXPECT_EQ(FindFileByName("song.mid", {dir.File("a")}, {2, 100}), "");  // too deep
  EXPECT_EQ(FindFileByName("song.mid", {dir.File("a")}, {6, 3}), "");    // too many folders
  EXPECT_EQ(FindFileByName("other.mid", {dir.File("a")}), "");
  // A name with path parts is refused rather than resolved.
  EXPECT_EQ(FindFileByName("../a/b/c/d/Song.MID", {dir.File("a")}), "");
  EXPECT_EQ(FindFileByName("song.mid", {dir.File("nothing")}), "");
}

} // namespace
} // namespace tonalith
