// The main window's rules that need no widget: the caption, the user
// levels and the most-recent list.
#include <gtest/gtest.h>

#include <fstream>

#include "app/program_caption.h"
#include "app/recent_files.h"
#include "app/settings_store.h"
#include "app/user_level.h"
#include "data/temp_dir.h"

namespace tonalith {
namespace {

// Each case changes one or two fields of a base state and checks the whole caption. An empty song
// name without live input gives an empty caption, and a changed read-only song shows "{ReadOnly}"
// where the "*" would be.
TEST(ProgramCaption, FollowsLevelSongArrangementAndChanges) {
  struct TCase {
    TCaptionState s;
    const char* expected;
  };
  // Builds the base state (level 1, version 0.100, song /music/song.MID) and lets each case's
  // lambda alter it, so every expected text differs from the first only by that change.
  const auto state = [](auto change) {
    TCaptionState s;
    s.Level = 1;
    s.Version = "0.100";
    s.ExeName = "tonalith";
    s.MidiFileName = "/music/song.MID";
    change(s);
    return s;
  };
  // Level 0 reads "Just playing", 1 "Expert View", and 2 with AllInOne "All-in-One View"; an
  // executable named tonalith2 adds its trailing 2 to the version text.
  const TCase cases[] = {
      {state([](TCaptionState&) {}), "Tonalith [Expert View, Version 0.100] - song.MID"},
      {state([](TCaptionState& s) { s.Level = 0; }), "Tonalith [Just playing, Version 0.100] - song.MID"},
      {state([](TCaptionState& s) { s.Level = 2; s.AllInOne = true; }), "Tonalith [All-in-One View, Version 0.100] - song.MID"},
      {state([](TCaptionState& s) { s.ExeName = "tonalith2"; }), "Tonalith [Expert View, Version 0.1002] - song.MID"},
      {state([](TCaptionState& s) { s.MidiChanged = true; }), "Tonalith [Expert View, Version 0.100] - song.MID*"},
      {state([](TCaptionState& s) { s.MidiChanged = s.MidiReadOnly = true; }),
       "Tonalith [Expert View, Version 0.100] - song.MID {ReadOnly}"},
      {state([](TCaptionState& s) { s.ArrChanged = true; }),
       "Tonalith [Expert View, Version 0.100] - New Arrangement* (song.MID)"},
      // An arrangement named like the song shortens the song to "=" and its extension.
      {state([](TCaptionState& s) { s.ArrFileName = "/arr/song.sfarr"; s.ArrChanged = s.MidiChanged = true; }),
       "Tonalith [Expert View, Version 0.100] - song.sfarr* (=.mid*)"},
      {state([](TCaptionState& s) { s.ArrFileName = "/arr/other.sfarr"; }),
       "Tonalith [Expert View, Version 0.100] - other.sfarr (song.MID)"},
      {state([](TCaptionState& s) { s.MidiFileName.clear(); s.LiveInput = true; }),
       "Tonalith [Expert View, Version 0.100] - <Live Input>"},
      {state([](TCaptionState& s) { s.MidiFileName.clear(); }), ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(ProgramCaption(c.s), c.expected);
}

// At level 2 with every pane bit set, the sample-data page is still hidden, so a window showing it
// moves to pgFiles, while the MIDI-events page stays.
TEST(UserLevel, HiddenActivePageGivesWayToTheFirst) {
  const TLevelView guru = LevelView(2, "11111111", false);
  EXPECT_EQ(PageAfterLevelChange(guru, pgSampleData), pgFiles);
  EXPECT_EQ(PageAfterLevelChange(guru, pgMidiEvents), pgMidiEvents);
  // MIDI input mode hides the editors.
  const TLevelView live = LevelView(1, "11111111", true);
  EXPECT_FALSE(live.Pages[pgPianoroll]);
  EXPECT_FALSE(live.Pages[pgMidiEvents]);
  EXPECT_TRUE(live.Pages[pgPresetLayers]);
  // Level 0 turns off saving MIDI even with every pane bit set.
  EXPECT_FALSE(LevelView(0, "11111111", false).SaveMidi);
}

TEST(RecentFiles, KeepsNineteenExistingFilesWithoutNameTwins) {
  testdata::TempDir dir;
  std::vector<std::string> files;
  for (int i = 0; i < 21; ++i) {
    files.push_back(dir.File("song" + std::to_string(i) + ".mid"));
    std::ofstream(files.back()) << "x";
  }
  std::ofstream(dir.File("song0.sfarr")) << "x";
  // Twenty-one files are added. New entries go at the back and the oldest drop off, so files[2]
  // through files[20] remain. Add refuses a file that does not exist, and one whose name without
  // extension matches an entry.
  TRecentFiles recent;
  EXPECT_FALSE(recent.Add(dir.File("missing.mid")));
  EXPECT_TRUE(recent.Add(files[0]));
  EXPECT_FALSE(recent.Add(dir.File("song0.sfarr")));  // same name without extension
  for (size_t i = 1; i < files.size(); ++i) recent.Add(files[i]);
  ASSERT_EQ(recent.Files.size(), 19u);
  EXPECT_EQ(recent.Files.front(), files[2]);
  EXPECT_EQ(recent.Files.back(), files[20]);

  TSettingsStore store(dir.File("Tonalith.ini"));
  ASSERT_TRUE(recent.Save(store));
  // Save writes a count of 21 although 19 are kept; key 0 reads empty (not the "?" default), and
  // key 2 holds files[2].
  EXPECT_EQ(store.ReadInteger("Most recent files", "Count", 0), 21);
  EXPECT_EQ(store.ReadString("Most recent files", "0", "?"), "");
  EXPECT_EQ(store.ReadString("Most recent files", "2", ""), files[2]);
  std::remove(files[5].c_str());
  TRecentFiles again;
  again.Load(store);
  // Load drops the entry whose file was deleted, leaving 18.
  EXPECT_EQ(again.Files.size(), 18u);
}

} // namespace
} // namespace tonalith
