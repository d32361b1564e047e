// Settings that act when a song is opened or played: the default tuning
// scale of a song without an arrangement reaches the engine's run
// configuration, the data folder and "ROM Warning" reach the bank pool, and
// the empty-bar check runs (or is switched off) as the settings say.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/run_settings.h"
#include "app/settings_store.h"
#include "app/song_loading.h"
#include "app/sound_assignment.h"
#include "app/sound_test_support.h"
#include "app/tuning_scales.h"
#include "banks/sfark_extractor.h"
#include "banks/sound_pool.h"
#include "data/midi_builder.h"
#include "data/sf2_builder.h"
#include "platform/atomic_file.h"
#include "platform/ini_file.h"
#include "sequence/midi_io.h"

namespace tonalith {
namespace {

using Cents = std::array<int, 12>;

constexpr const char* kScales =
    "[Scales]\n"
    "Equal Temperament=0,0,0,0,0,0,0,0,0,0,0,0\n"
    "Werckmeister=0,-10,-8,-6,-10,-2,-12,-4,-8,-12,-4,-8\n"
    "Spaced=1 2\t3,4, 5 ,6,7,8,9,10,11,12\n"
    "Short=1,2,3\n"
    "Long=1,2,3,4,5,6,7,8,9,10,11,12,13\n"
    "Wide=200,0,0,0,0,0,0,0,0,0,0,0\n"
    "Words=a,b,c,d,e,f,g,h,i,j,k,l\n";

// Answers every question as the test says and logs what was said.
class Answers : public soundtest::MessageLog {
 public:
  int Question(DlgType type, const std::string& text, unsigned buttons, int quiet) override {
    MessageLog::Question(type, text, buttons, quiet);
    return answer ? answer : quiet;
  }
  int answer = 0;
};

class SongSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    previousIni_ = IniPath();
    SetIniPath(ini);
    def = soundtest::WriteBank(dir, "default.sf2", {{0, 0, "Piano"}});
    Set("Files", "Default SoundFont", def);
  }
  void TearDown() override {
    SetIniPath(previousIni_);
    SfArkExtractor().SetDataFolder(DefaultDataFolder());
    SoundAssignment().LoadSettings("");
  }
  void Set(const char* section, const char* key, const std::string& value) {
    ASSERT_TRUE(Settings().WriteString(section, key, value));
  }
  // The tuning-scales file beside the settings file.
  std::string WriteScales() {
    const std::string file = dir.File(kTuningScalesFileName);
    EXPECT_TRUE(WriteFileAtomic(file, kScales));
    return file;
  }
  // One note in bar 1 and one in bar 8 (4/4, 96 ticks a quarter).
  std::string GapSong() {
    testdata::TrackBuilder t;
    t.Tempo(0, 500000).TimeSig(0, 4, 2).NoteOn(0, 0, 60, 100).NoteOff(96, 0, 60);
    t.NoteOn(7 * 384 - 96, 0, 62, 100).NoteOff(96, 0, 62).End();
    return testdata::WriteFile(dir.File("gap.mid"), testdata::SmfBuilder(0, 96).Add(t).Build());
  }

  testdata::TempDir dir;
  const std::string ini = dir.File("Tonalith.ini");
  std::string def;

 private:
  std::string previousIni_;
};

TEST_F(SongSettings, TuningScalesAreReadFromTheirRootKey) {
  const std::string file = WriteScales();
  const Cents werck = {0, -10, -8, -6, -10, -2, -12, -4, -8, -12, -4, -8};
  const struct {
    const char* name;
    int root;
    bool ok;
    Cents cents;
  } cases[] = {
      {"", 0, true, {}},
      {"Equal Temperament", 5, true, {}},
      {"Werckmeister", 0, true, werck},
      // The scale's first value belongs to the root, D.
      {"Werckmeister", 2, true, {-4, -8, 0, -10, -8, -6, -10, -2, -12, -4, -8, -12}},
      {"Werckmeister", 12, true, werck},  // beyond B counts as C
      {"Spaced", 0, true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {"Short", 0, false, {}},
      {"Long", 0, false, {}},
      {"Wide", 0, false, {}},
      {"Words", 0, false, {}},
      {"Missing", 0, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(c.root));
    Cents got;
    got.fill(99);
    std::string why;
    EXPECT_EQ(ReadScaleTuning(file, c.name, c.root, got, &why), c.ok) << why;
    EXPECT_EQ(got, c.cents);
    EXPECT_EQ(why.empty(), c.ok) << why;
  }
  Cents got;
  EXPECT_FALSE(ReadScaleTuning(dir.File("none.txt"), "Werckmeister", 0, got));
}

// Without an arrangement the settings' default scale and root key are the
// song's tuning, and each run takes it from there; the file is looked for
// beside the settings file.
TEST_F(SongSettings, TheDefaultTuningScaleReachesTheRun) {
  WriteScales();
  EXPECT_EQ(TuningScalesPath(), dir.File(kTuningScalesFileName));
  Set("Options", "Default Tuning Scale", "Werckmeister");
  Set("Options", "Default Tuning root key", "2");
  std::string error;
  ASSERT_TRUE(LoadSong(GapSong(), error)) << error;
  EXPECT_EQ(RunConfigFromSettings().ScaleTuning, (Cents{-4, -8, 0, -10, -8, -6, -10, -2, -12, -4, -8, -12}));

  // A scale the file lacks plays equal, and the log says why.
  Answers log;
  Set("Options", "Default Tuning Scale", "Pythagorean");
  ASSERT_TRUE(LoadSong(GapSong(), error)) << error;
  EXPECT_EQ(RunConfigFromSettings().ScaleTuning, Cents{});
  EXPECT_TRUE(log.Said("\"Pythagorean\" is not in")) << testing::PrintToString(log.messages);
}

TEST_F(SongSettings, TheDataFolderComesFromTempFolder) {
  const std::string mine = dir.File("work/data");
  const struct {
    const char* name;
    std::string folder;
    bool relative;
    std::string expected;
    bool logged;
  } cases[] = {
      {"unset", "", false, DefaultDataFolder(), false},
      {"created", mine, false, mine, false},
      {"relative, found", mine, true, mine, false},
      {"relative, on no file system", "/no/such/place/data", true, DefaultDataFolder(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answers log;
    Set("Files", "Temp folder", c.folder);
    Set("Files", "Use relative Temp folder", c.relative ? "1" : "0");
    SoundAssignment().LoadSettings(ini);
    EXPECT_EQ(SfArkExtractor().DataFolder(), c.expected);
    EXPECT_EQ(log.Said("cannot be written"), c.logged) << testing::PrintToString(log.messages);
  }
}

TEST_F(SongSettings, RomWarningReachesThePool) {
  testdata::Sf2Builder b;
  b.AddSample("Rom", std::vector<int16_t>(64, 1000), 8, 56);
  b.headers[0].type = 0x8001;
  b.instruments.push_back({"Rom", {{{{53, 0}}, {}}}});
  b.presets.push_back({"Rom", 0, 0, {{{{41, 0}}, {}}}});
  const std::string rom = testdata::WriteFile(dir.File("rom.sf2"), b.Build());
  for (const bool warn : {true, false}) {
    SCOPED_TRACE(warn);
    Set("Options", "ROM Warning", warn ? "1" : "0");
    TSf2Pool pool;
    TSoundAssignment assignment(pool);
    assignment.LoadSettings(ini);
    Answers log;
    ASSERT_NE(pool.GetSF(rom, true), nullptr);
    EXPECT_EQ(log.Said("contains ROM samples"), warn) << testing::PrintToString(log.messages);
  }
}

TEST_F(SongSettings, TheEmptyBarCheckRunsAfterOpeningWhenItIsOn) {
  const struct {
    const char* name;
    const char* check;
    const char* bars;
    int answer;
    bool warned;
    bool checkAfter;
  } cases[] = {
      {"off", "0", "2", 0, false, false},
      {"on, 2 bars", "1", "2", 0, true, true},
      {"on, 8 bars", "1", "8", 0, false, true},
      {"on, 0 bars: switched off", "1", "0", 0, false, false},
      {"on, -1 bars: switched off", "1", "-1", 0, false, false},
      {"Ignore switches it off", "1", "2", mrIgnore, true, false},
  };
  const std::string song = GapSong();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Set("Options", "Check Empty Bars", c.check);
    Set("Options", "MaxNum Empty Bars", c.bars);
    Answers log;
    log.answer = c.answer;
    std::string error;
    ASSERT_TRUE(LoadSong(song, error)) << error;
    EXPECT_EQ(log.Said("Empty space between bars"), c.warned) << testing::PrintToString(log.messages);
    EXPECT_EQ(Settings().SettingBool("Options", "Check Empty Bars"), c.checkAfter);
  }
}

} // namespace
} // namespace tonalith
