// Songs get their sounds as they are opened: the track analysis asks the
// sound assignment through its song host, for built songs and for every
// real song of the openttd-openmsx package against TimGM6mb.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/assignment_preset_finder.h"
#include "app/assignment_song_host.h"
#include "app/settings_store.h"
#include "app/sound_assignment.h"
#include "app/sound_overrides.h"
#include "app/sound_test_support.h"
#include "banks/sound_pool.h"
#include "data/midi_builder.h"
#include "sequence/midi_io.h"

namespace tonalith {
namespace {

using soundtest::MessageLog;
using soundtest::WriteBank;

const char* const kSongFolder = "/usr/share/games/openttd/baseset/openmsx";
const char* const kTimGM = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// Each test installs `host` as the song host, so track analysis resolves programs through this
// fixture's assignment and pool. The previous host is put back afterwards, because the song host
// is shared by the whole test program.
class SongSounds : public ::testing::Test {
 protected:
  void SetUp() override { previousHost_ = SetSongHost(&host); }
  // The track table, its counts and the published override tables are shared by every test in the
  // program. Clearing them here keeps one test's tracks and overrides out of the next.
  void TearDown() override {
    SetSongHost(previousHost_);
    for (auto& t : Tracks) t = TrackInfoRec{};
    NumTracks = NumMidiTracks = 0;
    PublishOverrides(TOverrideTables{});
  }
  // `MidiIO` keeps its options between reads, so each open sets them again before reading.
  // `AnalyzeTracks` is the step that gives each program entry its sound through the song host.
  bool Open(const std::string& path) {
    MidiIO.Positions.Clear();
    MidiIO.DoSplitTracks = splitNotAsked;
    MidiIO.Rearrange = true;
    MidiIO.IgnoreBadNotes = false;
    if (!MidiIO.ReadFile(path, true)) return false;
    MidiIO.AnalyzeTracks(0);
    return true;
  }
  // The track playing `chnl`.
  static const TrackInfoRec& OnChannel(int chnl) {
    // Tracks are numbered from 1 to `NumMidiTracks`. Throwing instead of returning a placeholder
    // fails the test with the channel in the message.
    for (int t = 1; t <= NumMidiTracks; ++t)
      if (Tracks[static_cast<size_t>(t)].MidiChnl == chnl) return Tracks[static_cast<size_t>(t)];
    throw std::runtime_error("no track on channel " + std::to_string(chnl));
  }

  testdata::TempDir dir;
  MessageLog log;
  // The declaration order matters: `assignment` is built on `pool` and `host` on `assignment`, so
  // each must come after what it uses.
  TSf2Pool pool;
  TSoundAssignment assignment{pool};
  TAssignmentSongHost host{assignment};

 private:
  TSongHost* previousHost_ = nullptr;
};

TEST_F(SongSounds, TheAnalysisResolvesKitsOverridesAndUserBanks) {
  const std::string def = WriteBank(dir, "default.sf2",
                                    {{0, 0, "Piano"}, {0, 24, "Guitar"}, {128, 0, "Standard"}, {128, 8, "Room"}});
  const std::string over = WriteBank(dir, "over.sf2", {{0, 0, "Other"}, {0, 33, "Bass"}});
  const std::string user = WriteBank(dir, "user.sf2", {{0, 4, "Pad"}});
  const std::string ini = dir.File("Tonalith.ini");
  ASSERT_TRUE(TSettingsStore(ini).Modify([&](TIniFile& f) {
    f.WriteString("Files", "Default SoundFont", def);
    // An override entry is "file|preset name|bank:program|gain in dB". Here it sends bank 0,
    // program 24 to over.sf2's own 0:33 at -6 dB.
    f.WriteString(kBank0OverrideSection, "24", over + "|Bass|000:033|-6");
    f.WriteString(kDefaultBanksSection, "2", user);
  }));
  assignment.LoadSettings(ini);

  testdata::TrackBuilder drums, guitar, pad, tempo;
  tempo.Tempo(0, 500000).End();
  drums.Control(0, 9, 0, 0).Program(0, 9, 5).NoteOn(0, 9, 36, 100).NoteOff(96, 9, 36).End();
  guitar.Program(0, 1, 24).NoteOn(0, 1, 60, 100).NoteOff(96, 1, 60).End();
  // Bank select 2 with program 4 asks for user bank slot 2, which holds user.sf2 and its 0:4
  // "Pad".
  pad.Control(0, 2, 0, 2).Program(0, 2, 4).NoteOn(0, 2, 60, 100).NoteOff(96, 2, 60).End();
  const std::string song = testdata::WriteFile(
      dir.File("song.mid"), testdata::SmfBuilder(1, 96).Add(tempo).Add(drums).Add(guitar).Add(pad).Build());
  ASSERT_TRUE(Open(song));

  const TProgsRec& kit = OnChannel(9).Progs.at(0);
  ASSERT_NE(kit.PPreset, nullptr);
  EXPECT_EQ(kit.PPreset->Name, "Room");  // the kit nearest to 5, not kit 0
  EXPECT_EQ(kit.DefPreset, 5);
  // The requested kit stays in `DefPreset` while `ArrPreset` records the one used. Kit 8 is 3 away
  // from 5, kit 0 is 5 away.
  EXPECT_EQ(kit.ArrPreset, 8);

  const TProgsRec& g = OnChannel(1).Progs.at(0);
  ASSERT_NE(g.PPreset, nullptr);
  EXPECT_EQ(g.PPreset->Name, "Bass");  // the override's own preset, not its 0:24
  EXPECT_EQ(g.Sf2Orig, over);
  EXPECT_EQ(g.Sf2, g.PPreset->Sf2);
  EXPECT_NEAR(g.Sf2OverVol, GetVolume(-6), 1e-6);

  const TProgsRec& p = OnChannel(2).Progs.at(0);
  ASSERT_NE(p.PPreset, nullptr);
  EXPECT_EQ(p.PPreset->Name, "Pad");
  EXPECT_EQ(p.DefBank, 2);
  EXPECT_TRUE(p.UserBank);
  EXPECT_EQ(p.Sf2Orig, user);

  // The engine's lookup over the same assignment: with the sample data.
  TAssignmentPresetFinder finder(assignment);
  ASSERT_NE(finder.DefaultBank(), nullptr);
  RPresetData* room = finder.Find_Preset(1, finder.DefaultBank(), false, 128, 9);
  ASSERT_NE(room, nullptr);
  EXPECT_EQ(room->Name, "Room");
  int bank = 0, program = 24;
  float volume = 1;
  // `GetSfOverride` rewrites `program` through its reference: 0:24 comes back as the override file
  // with that file's program 33.
  EXPECT_EQ(finder.GetSfOverride(bank, program, volume), over);
  EXPECT_EQ(program, 33);
}

TEST_F(SongSounds, EveryOpenmsxSongResolvesEveryProgramAgainstTimGM6mb) {
  ASSERT_TRUE(std::filesystem::is_directory(kSongFolder)) << "run tools/setup (package openttd-openmsx)";
  ASSERT_TRUE(std::filesystem::exists(kTimGM)) << "run tools/setup (package timgm6mb-soundfont)";
  // An empty settings path loads no overrides or user banks, so every program must resolve in
  // TimGM6mb alone.
  assignment.LoadSettings("");
  assignment.SetDefSf2FileName(kTimGM);
  int songs = 0, entries = 0, drums = 0;
  for (const auto& file : std::filesystem::directory_iterator(kSongFolder)) {
    if (file.path().extension() != ".mid") continue;
    const std::string path = file.path().string();
    ASSERT_TRUE(Open(path)) << path;
    ++songs;
    for (int t = 1; t <= NumMidiTracks; ++t) {
      const TrackInfoRec& tr = Tracks[static_cast<size_t>(t)];
      // Tracks with a negative channel carry no program entries that need a sound.
      if (tr.MidiChnl < 0) continue;
      for (const TProgsRec& e : tr.Progs) {
        ++entries;
        ASSERT_NE(e.PPreset, nullptr) << path << " track " << t << " " << int{e.DefBank} << ":" << int{e.DefPreset};
        EXPECT_EQ(e.Sf2, e.PPreset->Sf2) << path << " track " << t;
        EXPECT_EQ(e.Sf2->FileName, kTimGM) << path << " track " << t;
        if (tr.MidiChnl == 9) {
          ++drums;
          EXPECT_EQ(e.PPreset->Bank, 128) << path << " track " << t;
        } else if (e.DefBank == 0) {
          // TimGM6mb has all 128 General MIDI programs.
          EXPECT_EQ(e.PPreset->Program, e.DefPreset) << path << " track " << t;
        }
      }
    }
  }
  // Lower bounds rather than exact counts keep the test valid whatever the installed package
  // holds, while still failing if most files are skipped.
  EXPECT_GE(songs, 25);
  EXPECT_GT(entries, 200);
  EXPECT_GT(drums, 10);
}

} // namespace
} // namespace tonalith
