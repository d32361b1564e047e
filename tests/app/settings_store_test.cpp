/*
 * Tests TSettingsStore, which works on one INI file by path. The cases cover: defaults for missing
 * keys, lookups that ignore case, seeing other writers' changes, batching with Modify, skipping
 * writes when nothing changes, keeping the file intact when any save stage fails, concurrent
 * writers, migration of old keys, and the global store at IniPath. Failures are injected with
 * SetSaveFaultHook and cleared before results are checked.
 */
#include "app/settings_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "data/temp_dir.h"
#include "platform/atomic_file.h"

namespace tonalith {
namespace {

using testdata::TempDir;

std::string Slurp(const std::string& path) {
  std::string data;
  ReadWholeFile(path, data);
  return data;
}

TEST(SettingsStore, EachAccessSeesTheFileAsItIsNow) {
  TempDir dir;
  const std::string path = dir.File("Tonalith.ini");
  TSettingsStore a(path), b(path);
  EXPECT_FALSE(a.Exists());
  // 50 is the default returned for a missing metronome volume.
  EXPECT_EQ(a.SettingInteger("Options", "Metronome volume"), 50);
  // Reading a default neither stores the key nor creates the file, as the next check confirms.
  EXPECT_FALSE(a.ValueExists("Options", "Metronome volume"));  // reading writes nothing
  EXPECT_FALSE(a.Exists());

  ASSERT_TRUE(b.WriteInteger("Options", "Metronome volume", 70));
  EXPECT_EQ(a.SettingInteger("Options", "Metronome volume"), 70);  // another writer's change is seen
  ASSERT_TRUE(b.WriteBool("Karaoke", "Show lyrics", true));
  ASSERT_TRUE(b.WriteString("Files", "Last", "/songs/x.mid"));
  // Section and key names match whatever their case.
  EXPECT_TRUE(a.SettingBool("karaoke", "show lyrics"));
  EXPECT_EQ(a.ReadString("FILES", "last", ""), "/songs/x.mid");
  // Sections come back in the order they were first written.
  EXPECT_EQ(a.ReadSections(), (std::vector<std::string>{"Options", "Karaoke", "Files"}));

  ASSERT_TRUE(a.DeleteKey("Files", "Last"));
  EXPECT_FALSE(b.ValueExists("Files", "Last"));
  ASSERT_TRUE(a.EraseSection("Karaoke"));
  EXPECT_FALSE(b.SectionExists("Karaoke"));
  // Deleting a section's last key keeps its header, while EraseSection removes the section
  // entirely.
  EXPECT_EQ(Slurp(path), "[Options]\nMetronome volume=70\n[Files]\n");
}

// A reading is reused while the file stays as it was; an edit in place of
// the same size, a new file and a file made unreadable are all seen, also
// once the reading has been kept.
TEST(SettingsStore, EditsInPlaceAndNewModesAreSeenAfterAReadingWasKept) {
  TempDir dir;
  const std::string path = dir.File("Tonalith.ini");
  const auto inPlace = [&](const char* text) {
    std::FILE* f = std::fopen(path.c_str(), "r+");
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::fclose(f);
  };
  ASSERT_TRUE(WriteFileAtomic(path, "[Options]\nMetronome volume=11\n"));
  TSettingsStore store(path);
  EXPECT_EQ(store.SettingInteger("Options", "Metronome volume"), 11);
  // The store must notice this rewrite even though the file's size and its whole-second time stamp
  // may not change.
  inPlace("[Options]\nMetronome volume=22\n");  // the same second, the same size
  EXPECT_EQ(store.SettingInteger("Options", "Metronome volume"), 22);
  // A second later the reading is kept; changes still show.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(store.SettingInteger("Options", "Metronome volume"), 22);
  EXPECT_EQ(store.SettingInteger("Options", "Metronome volume"), 22);
  inPlace("[Options]\nMetronome volume=33\n");
  EXPECT_EQ(store.SettingInteger("Options", "Metronome volume"), 33);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(store.SettingInteger("Options", "Metronome volume"), 33);
  if (::geteuid() != 0) {  // root reads whatever the mode says
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    EXPECT_EQ(store.SettingInteger("Options", "Metronome volume"), 50) << "an unreadable file gives the defaults";
    ::chmod(path.c_str(), 0644);
  }
  // An atomic write replaces the file outright, and this is seen too.
  ASSERT_TRUE(WriteFileAtomic(path, "[Options]\nMetronome volume=44\n"));
  EXPECT_EQ(store.SettingInteger("Options", "Metronome volume"), 44);
}

TEST(SettingsStore, SeveralChangesInOneWriteAndNoWriteWithoutChange) {
  TempDir dir;
  const std::string path = dir.File("Tonalith.ini");
  TSettingsStore s(path);
  // All three changes reach the file in a single save.
  ASSERT_TRUE(s.Modify([](TIniFile& ini) {
    ini.WriteInteger("Most recent files", "Count", 2);
    ini.WriteString("Most recent files", "0", "/a.mid");
    ini.WriteString("Most recent files", "1", "/b.sfarr");
  }));
  const auto values = s.ReadSectionValues("Most recent files");
  // Three pairs in file order: Count, 0 and 1.
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[2].second, "/b.sfarr");

  // An unchanged value leaves the file alone: a failing save would show.
  SetSaveFaultHook([](TSaveStage, const std::string&) { return true; });
  // Every stage would fail, yet this returns true, which shows that an unchanged value starts no
  // save.
  EXPECT_TRUE(s.WriteInteger("Most recent files", "Count", 2));
  EXPECT_FALSE(s.WriteInteger("Most recent files", "Count", 3));
  SetSaveFaultHook({});
  // The failed change leaves a message in LastError, and the stored count stays 2.
  EXPECT_FALSE(s.LastError().empty());
  EXPECT_EQ(s.ReadInteger("Most recent files", "Count", 0), 2);
}

TEST(SettingsStore, FailedWriteKeepsTheOldSettings) {
  TempDir dir;
  const std::string path = dir.File("Tonalith.ini");
  TSettingsStore s(path);
  ASSERT_TRUE(s.WriteInteger("Options", "Language", 1031));
  const std::string before = Slurp(path);
  // Each save stage fails in turn; after every attempt the file's bytes are unchanged.
  for (const TSaveStage stage : {TSaveStage::CreateTemp, TSaveStage::Write, TSaveStage::Sync, TSaveStage::Rename}) {
    SetSaveFaultHook([stage](TSaveStage at, const std::string&) { return at == stage; });
    EXPECT_FALSE(s.WriteInteger("Options", "Language", 1040));
    SetSaveFaultHook({});
    EXPECT_EQ(Slurp(path), before);
  }
  // The store still reports the old value, not the one whose save failed.
  EXPECT_EQ(s.SettingInteger("Options", "Language"), 1031);
}

// Two writers at once (the program and tonalith-cli, or two threads) each
// read, change and write the whole file; none may undo the other's change.
TEST(SettingsStore, ConcurrentWritersLoseNoChange) {
  TempDir dir;
  const std::string path = dir.File("Tonalith.ini");
  // Each thread writes 25 keys to its own section. A lost read-modify-write would leave some
  // section with fewer than 25.
  constexpr int kThreads = 4, kKeys = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      TSettingsStore s(path);
      // Results of individual writes are ignored; only the final content is checked.
      for (int k = 0; k < kKeys; ++k) s.WriteInteger("Section" + std::to_string(t), "Key" + std::to_string(k), k);
    });
  for (auto& th : threads) th.join();
  TSettingsStore s(path);
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(s.ReadSection("Section" + std::to_string(t)).size(), static_cast<size_t>(kKeys)) << t;
}

TEST(SettingsStore, MigrateRewritesAnOldFile) {
  TempDir dir;
  const std::string path = dir.File("Tonalith.ini");
  ASSERT_TRUE(WriteFileAtomic(path, "[Options]\r\nMidiInputPort=2\r\nShow Play Controls=0\r\n"));
  TSettingsStore s(path);
  ASSERT_TRUE(s.Migrate());
  // MidiInputPort becomes MidiInputPort0, and Show Play Controls moves to the Show key of a Play
  // Controls section. The CRLF line ends are kept.
  EXPECT_EQ(Slurp(path), "[Options]\r\nMidiInputPort0=2\r\n[Play Controls]\r\nShow=0\r\n");
}

TEST(SettingsStore, TheStoreAtIniPath) {
  TempDir dir;
  // Settings() uses the global path, which is cleared at the end so it does not leak into other
  // tests.
  SetIniPath(dir.File("x.ini"));
  ASSERT_TRUE(Settings().WriteBool("Options", "Running", true));
  EXPECT_TRUE(TSettingsStore(dir.File("x.ini")).SettingBool("Options", "Running"));
  SetIniPath("");
}

} // namespace
} // namespace tonalith
