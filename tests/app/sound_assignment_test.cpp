// Resolving the sound of a track's program entry: the search for a preset
// the file has, the fallbacks to the default SoundFont, its overrides, the
// user banks and the fallback file, files that fail to open, VST
// instruments, the bank named like the song and the search for missing
// files.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>

#include "app/settings_store.h"
#include "app/sound_assignment.h"
#include "app/sound_file_search.h"
#include "app/sound_overrides.h"
#include "app/sound_test_support.h"
#include "banks/sound_pool.h"
#include "data/midi_builder.h"
#include "sequence/midi_io.h"

namespace tonalith {
namespace {

using soundtest::MessageLog;
using soundtest::WriteBank;

// `Tracks` is a global table. Clearing it and both counts makes `AddTrack` number tracks from 1
// again in each test.
void ResetTracks() {
  for (auto& t : Tracks) t = TrackInfoRec{};
  NumTracks = 0;
  NumMidiTracks = 0;
}

class Assignment : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetTracks();
    files["default"] = WriteBank(dir, "default.sf2",
                                 {{0, 0, "Piano"},
                                  {0, 3, "Honky"},
                                  {0, 40, "Violin"},
                                  {0, 56, "Trumpet"},
                                  {128, 0, "Standard"},
                                  {128, 8, "Room"},
                                  {128, 16, "Power"}});
    files["kits"] = WriteBank(dir, "kits.sf2", {{128, 0, "Kit0"}, {128, 8, "Kit8"}, {0, 0, "KitPiano"}});
    files["melodic"] = WriteBank(dir, "melodic.sf2", {{0, 0, "MelPiano"}, {0, 1, "MelBright"}});
    files["solo"] = WriteBank(dir, "solo.sf2", {{0, 7, "Solo"}});
    files["user3"] = WriteBank(dir, "user3.sf2", {{0, 10, "UserTen"}});
    files["user4"] = WriteBank(dir, "user4.sf2", {{2, 11, "UpperEleven"}});
    files["override"] = WriteBank(dir, "override.sf2", {{0, 5, "Over"}, {128, 0, "OverKit"}});
    TSettingsStore store(ini);
    ASSERT_TRUE(store.Modify([&](TIniFile& f) {
      f.WriteString("Files", "Default SoundFont", files["default"]);
      f.WriteString(kDefaultBanksSection, "3", files["user3"]);
      f.WriteString(kDefaultBanksSection, "4", files["user4"]);
      // Bank 0, program 0 is overridden by override.sf2's 0:5 at +6 dB.
      f.WriteString(kBank0OverrideSection, "0", files["override"] + "|Over|000:005|6");
      f.WriteString(kBank128OverrideSection, "4", files["override"] + "|OverKit|128:000|-3");  // kit 16
    }));
    assignment.LoadSettings(ini);
    // Clears any fallback file chosen during `LoadSettings`, so a fallback takes part only where a
    // test sets one.
    assignment.SetFallbackSf2FileName("");
  }
  void TearDown() override {
    ResetTracks();
    PublishOverrides(TOverrideTables{});
  }

  // A track on `chnl` whose one program entry asks for bank:program.
  int AddTrack(int chnl, int bank, int program) {
    const int t = ++NumTracks;
    // Keeps both counts equal, so every added track counts as a MIDI track for the range checks in
    // `Assign_Preset`.
    NumMidiTracks = NumTracks;
    TrackInfoRec& tr = Tracks[static_cast<size_t>(t)];
    tr.MidiChnl = static_cast<int8_t>(chnl);
    tr.Play = true;
    TProgsRec e;
    // Def and Arr numbers start equal, as if the entry already played what it asks for. `numProgs`
    // is kept in step with the size of `Progs`.
    e.DefBank = e.ArrBank = static_cast<uint8_t>(bank);
    e.DefPreset = e.ArrPreset = static_cast<uint8_t>(program);
    tr.Progs.assign(1, e);
    tr.numProgs = 1;
    return t;
  }
  static const TProgsRec& Entry(int t, size_t i = 0) { return Tracks[static_cast<size_t>(t)].Progs[i]; }

  testdata::TempDir dir;
  MessageLog log;
  std::string ini = dir.File("Tonalith.ini");
  std::map<std::string, std::string> files;
  TSf2Pool pool;
  TSoundAssignment assignment{pool};
};

TEST_F(Assignment, FallbackChain) {
  struct Case {
    const char* what;
    int channel, bank, program;
    const char* file;
    TUSEWHAT set;
    bool ignoreBanks, overridesOff;
    const char* resolvedFile;
    int rBank, rProgram;
    const char* preset;
    bool userBank;
    float volume;
  };
  // `given` only searches for the requested program. `withOverrides` also lets the override tables
  // and user banks answer.
  const TUSEWHAT given{uwGivenProgram}, withOverrides{uwGivenProgram, uwOverrides};
  // Each case adds a new track, so earlier entries are untouched. In the tie case, kit 12 is 4
  // away from both 8 and 16 and the first, 8 "Room", wins. In the slot 4 case, bank 6 minus slot
  // offset 4 gives user4.sf2's own bank 2. Bank 130 on a melodic channel is treated as bank 0.
  const Case cases[] = {
      {"missing program: the default SoundFont's", 0, 0, 40, "melodic", given, false, false, "default", 0, 40, "Violin", false, 1},
      {"missing bank: bank 0 of the default", 0, 5, 3, "default", withOverrides, false, false, "default", 0, 3, "Honky", false, 1},
      {"missing kit: the nearest kit", 9, 128, 5, "kits", given, false, false, "kits", 128, 8, "Kit8", false, 1},
      {"nearest kit on a tie: the first", 9, 128, 12, "default", withOverrides, false, false, "default", 128, 8, "Room", false, 1},
      {"no kits at all: the file's 0:0", 9, 128, 0, "melodic", given, false, false, "melodic", 0, 0, "MelPiano", false, 1},
      {"one preset serves every program", 0, 0, 40, "solo", given, false, false, "solo", 0, 7, "Solo", false, 1},
      {"user bank slot 3", 0, 3, 10, "default", withOverrides, false, false, "user3", 0, 10, "UserTen", true, 1},
      {"user file's own bank 2 at slot 4", 0, 6, 11, "default", withOverrides, false, false, "user4", 2, 11, "UpperEleven", true, 1},
      {"user banks only for the default", 0, 3, 10, "melodic", withOverrides, false, false, "melodic", 0, 0, "MelPiano", false, 1},
      {"override with gain", 0, 0, 0, "default", withOverrides, false, false, "override", 0, 5, "Over", false, GetVolume(6)},
      {"overrides disabled", 0, 0, 0, "default", withOverrides, false, true, "default", 0, 0, "Piano", false, 1},
      {"drum kit override", 9, 128, 16, "default", withOverrides, false, false, "override", 128, 0, "OverKit", false, GetVolume(-3)},
      {"no overrides without asking for them", 0, 0, 0, "default", given, false, false, "default", 0, 0, "Piano", false, 1},
      {"banks ignored", 0, 3, 3, "default", withOverrides, true, false, "default", 0, 3, "Honky", false, 1},
      {"bank above 128 on a melodic channel", 0, 130, 3, "default", given, false, false, "default", 0, 3, "Honky", false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts from the tables `LoadSettings` published and changes only the disabled flag, so the
    // override entries stay as loaded.
    TOverrideTables tables = CurrentOverrides();
    tables.OverridesDisabled = c.overridesOff;
    PublishOverrides(tables);
    const int t = AddTrack(c.channel, c.bank, c.program);
    Tracks[static_cast<size_t>(t)].IgnoreBanks = c.ignoreBanks;
    ASSERT_TRUE(assignment.Assign_Preset(t, -1, c.bank, c.program, c.set, false, files[c.file]));
    const TProgsRec& e = Entry(t);
    ASSERT_NE(e.PPreset, nullptr);
    EXPECT_EQ(e.PPreset->Name, c.preset);
    EXPECT_EQ(e.Sf2, e.PPreset->Sf2);
    EXPECT_EQ(e.Sf2Orig, files[c.resolvedFile]);
    // `ArrBank` and `ArrPreset` record the numbers that actually resolved, which may differ from
    // the requested ones.
    EXPECT_EQ(e.ArrBank, c.rBank);
    EXPECT_EQ(e.ArrPreset, c.rProgram);
    EXPECT_EQ(e.UserBank, c.userBank);
    // The override gains are stored as linear volumes from `GetVolume`. Entries without an
    // override keep 1.
    EXPECT_NEAR(e.Sf2OverVol, c.volume, 1e-5);
  }
  // Only the first case had to leave its file for the default SoundFont.
  EXPECT_TRUE(log.Said("Preset not found in the selected sound source. The default SoundFont will be used instead."));
}

TEST_F(Assignment, FindPresetEndsAtTheFallbackFile) {
  ResetTracks();
  const std::string onlyFive = WriteBank(dir, "five.sf2", {{0, 5, "Five"}, {0, 6, "Six"}});
  const std::string fallback = WriteBank(dir, "fallback.sf2", {{0, 9, "Nine"}});
  // five.sf2 has neither program 9 nor a 0:0 to fall back to.
  assignment.SetDefSf2FileName(onlyFive);
  TSf2Riff* file = assignment.DefSf2();
  EXPECT_EQ(assignment.Find_Preset(1, file, false, true, 0, 9), nullptr);  // nothing without a fallback file
  assignment.SetFallbackSf2FileName(fallback);
  file = assignment.DefSf2();
  const RPresetData* p = assignment.Find_Preset(1, file, false, false, 7, 9);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Name, "Nine");
  EXPECT_EQ(file, p->Sf2);
  // A file that has the program answers before any fallback.
  file = pool.GetSF(files["kits"], false);
  // kits.sf2 has no 0:40, but its own 0:0 answers before the default SoundFont is tried.
  p = assignment.Find_Preset(1, file, false, false, 0, 40);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Name, "KitPiano");  // its 0:0, not the default's violin
}

TEST_F(Assignment, AStarKeepsTheEntrysFileWithoutLoadingIt) {
  const int t = AddTrack(0, 0, 0);
  ASSERT_TRUE(assignment.Assign_Preset(t, -1, 0, 0, {uwGivenProgram}, false, files["melodic"]));
  TSf2Riff* before = Entry(t).Sf2;
  std::filesystem::remove(files["melodic"]);  // loading it again would fail now
  // "*" keeps the entry's current file. Because the file was deleted, this only succeeds if the
  // loaded copy is reused. `altPreset` records the new program 1.
  ASSERT_TRUE(assignment.Assign_Preset(t, -1, 0, 1, {uwGivenProgram}, false, "*"));
  EXPECT_EQ(Entry(t).Sf2, before);
  EXPECT_EQ(Entry(t).PPreset->Name, "MelBright");
  EXPECT_EQ(Tracks[static_cast<size_t>(t)].altPreset, 1);
}

TEST_F(Assignment, AFileThatFailsKeepsTheUsersChoiceAndLaterGivesWayToTheDefault) {
  const int t = AddTrack(0, 0, 1);
  ASSERT_TRUE(assignment.Assign_Preset(t, -1, 0, 1, {uwGivenProgram}, false, files["melodic"]));
  const RPresetData* bright = Entry(t).PPreset;
  const std::string broken = testdata::WriteFile(dir.File("broken.sf2"), {'n', 'o', 't'});

  // The first failure keeps the old sound playing but records the user's choice in `Sf2Orig`.
  EXPECT_FALSE(assignment.Assign_Preset(t, -1, 0, 1, {uwGivenProgram}, false, broken));
  EXPECT_TRUE(log.Said("Could not open SoundFont file \"" + broken + "\""));
  EXPECT_EQ(Entry(t).Sf2Orig, broken);            // the user's choice
  EXPECT_EQ(Entry(t).Sf2->FileName, files["melodic"]);  // plays the previous file meanwhile
  EXPECT_EQ(Entry(t).PPreset, bright);

  // A second try on a file that just failed gives way to the default SoundFont, whose 0:3 is
  // "Honky".
  EXPECT_TRUE(assignment.Assign_Preset(t, -1, 0, 3, {uwGivenProgram}, false, broken));
  EXPECT_TRUE(log.Said("The file " + broken + " could recently not be opened. It will be replaced by the Default SoundFont now."));
  EXPECT_EQ(Entry(t).Sf2Orig, files["default"]);
  EXPECT_EQ(Entry(t).PPreset->Name, "Honky");

  // A track without an earlier file plays the default SoundFont meanwhile.
  const int u = AddTrack(0, 0, 0);
  const std::string other = testdata::WriteFile(dir.File("other.sf2"), {'n', 'o'});
  // With no earlier file to keep, the failed entry plays the default SoundFont, yet still records
  // the chosen name.
  EXPECT_FALSE(assignment.Assign_Preset(u, -1, 0, 0, {uwGivenProgram}, false, other));
  EXPECT_EQ(Entry(u).Sf2, assignment.DefSf2());
  EXPECT_EQ(Entry(u).Sf2Orig, other);
}

class RecordingHost : public TAssignmentHost {
 public:
  TVstInstrument* AssignVstInstrument(int track, const std::string& plugin) override {
    assigned.push_back({track, plugin});
    // Returns a non-null handle the test only compares and passes back, never uses.
    return reinterpret_cast<TVstInstrument*>(&token);
  }
  void SetVstProgram(TVstInstrument*, int program) override { programs.push_back(program); }
  std::vector<std::pair<int, std::string>> assigned;
  std::vector<int> programs;
  int token = 0;
};

TEST_F(Assignment, VstInstruments) {
  RecordingHost host;
  assignment.SetHost(&host);
  const int t = AddTrack(2, 0, 0);
  const int sameChannel = AddTrack(2, 0, 0);
  const int other = AddTrack(3, 0, 0);
  // Not set up: the default SoundFont plays.
  ASSERT_TRUE(assignment.Assign_Preset(t, -1, 0, 0, {uwGivenProgram}, false, "/usr/lib/vst/unknown.so"));
  EXPECT_EQ(Tracks[static_cast<size_t>(t)].VSTInstrument, nullptr);
  EXPECT_EQ(Entry(t).Sf2Orig, files["default"]);
  EXPECT_TRUE(host.assigned.empty());

  TSettingsStore store(ini);
  ASSERT_TRUE(store.WriteString("VST Instruments", "/usr/lib/vst/kars.so", ";-Kars;-2400;-Kars;-DISTRHO;-Kars"));
  // With "Assign VSTi to all", every track on the same channel (2 here) shares the instrument,
  // while channel 3 gets none.
  ASSERT_TRUE(store.WriteBool("Options", "Assign VSTi to all", true));
  ASSERT_TRUE(assignment.Assign_Preset(t, -1, 0, 12, {uwGivenProgram}, false, "/usr/lib/vst/kars.so"));
  ASSERT_EQ(host.assigned.size(), 1u);
  EXPECT_NE(Tracks[static_cast<size_t>(t)].VSTInstrument, nullptr);
  EXPECT_EQ(Tracks[static_cast<size_t>(sameChannel)].VSTInstrument, Tracks[static_cast<size_t>(t)].VSTInstrument);
  EXPECT_EQ(Tracks[static_cast<size_t>(other)].VSTInstrument, nullptr);
  // The entry's program, 12, is passed to the instrument.
  EXPECT_EQ(host.programs, std::vector<int>{12});

  // A file replaces the instrument.
  ASSERT_TRUE(assignment.Assign_Preset(t, -1, 0, 0, {uwGivenProgram}, false, files["melodic"]));
  EXPECT_EQ(Tracks[static_cast<size_t>(t)].VSTInstrument, nullptr);
  assignment.SetHost(nullptr);

  EXPECT_TRUE(assignment.AssignMidiOutPort(other, 2));
  EXPECT_EQ(Tracks[static_cast<size_t>(other)].MidiOutPort, 2);
  // Track numbers run from 1 to `NumTracks`, so `NumTracks + 1` is rejected.
  EXPECT_FALSE(assignment.AssignMidiOutPort(NumTracks + 1, 1));
}

TEST_F(Assignment, TracksWithoutChannelOrBeyondTheTableAreLeftAlone) {
  const int t = AddTrack(-1, 0, 0);
  // A channel of -1 is refused, and the entry gets no file at all.
  EXPECT_FALSE(assignment.Assign_Preset(t, -1, 0, 0, {uwGivenProgram}, false, files["melodic"]));
  EXPECT_EQ(Entry(t).Sf2, nullptr);
  EXPECT_FALSE(assignment.Assign_Preset(NumTracks + 1, -1, 0, 0, {uwGivenProgram}, false, files["melodic"]));
  // Track 0 is outside the 1-based table, just like `NumTracks + 1`.
  EXPECT_FALSE(assignment.Assign_Preset(0, -1, 0, 0, {uwGivenProgram}, false, files["melodic"]));
}

TEST_F(Assignment, ArrangedNumbersAndTheFileProgram) {
  const int t = AddTrack(0, 0, 56);
  Tracks[static_cast<size_t>(t)].Progs[0].ArrPreset = 40;
  // Element 2: the last resolved numbers, and never an override.
  ASSERT_TRUE(assignment.Assign_Preset(t, 0, 0, 0, {uwArrProgram, uwOverrides}, false, files["default"]));
  EXPECT_EQ(Entry(t).PPreset->Name, "Violin");
  // Element 0: the MIDI file's program.
  ASSERT_TRUE(assignment.Assign_Preset(t, 0, 0, 0, {uwFileProgram}, false, files["default"]));
  EXPECT_EQ(Entry(t).PPreset->Name, "Trumpet");
  // An empty name on an entry without a file: the default SoundFont.
  const int u = AddTrack(0, 0, 3);
  // The entry has no file yet, so an empty name resolves through the default SoundFont, whose 0:3
  // is "Honky".
  ASSERT_TRUE(assignment.Assign_Preset(u, 0, 0, 0, {uwFileProgram}, false, ""));
  EXPECT_EQ(Entry(u).PPreset->Name, "Honky");
}

TEST_F(Assignment, ABankNamedLikeTheSongServesItsTracks) {
  const std::string song = testdata::WriteFile(dir.File("tune.mid"), {0});
  const std::string songBank = WriteBank(dir, "tune.sf2", {{0, 0, "TunePiano"}, {0, 56, "TuneTrumpet"}});
  // Opening tune.mid finds tune.sf2 beside it and remembers it as the song's bank.
  assignment.SongOpened(song);
  EXPECT_EQ(assignment.SongSf2FileName(), songBank);
  const int t = AddTrack(0, 0, 56);
  const int drums = AddTrack(9, 128, 0);
  ASSERT_TRUE(assignment.AssignSongSf2());
  EXPECT_EQ(Entry(t).PPreset->Name, "TuneTrumpet");
  EXPECT_EQ(Entry(drums).Sf2Orig, songBank);  // its 0:0 stands in for the missing kit
  EXPECT_EQ(Entry(drums).PPreset->Name, "TunePiano");

  // other.mid has no bank of the same name beside it, so the song bank is cleared and there is
  // nothing to assign.
  assignment.SongOpened(dir.File("other.mid"));
  EXPECT_EQ(assignment.SongSf2FileName(), "");
  EXPECT_FALSE(assignment.AssignSongSf2());
}

TEST_F(Assignment, UserBankSlotsOfMissingFilesStayInTheSettings) {
  TSettingsStore store(ini);
  const std::string gone = "/media/unmounted/extra.sf2";
  ASSERT_TRUE(store.WriteString(kDefaultBanksSection, "7", gone));
  // Reloads the slots after slot 7 was written with a path that does not exist.
  assignment.DefBanks().FreeDefBanks();
  EXPECT_TRUE(assignment.DefBanks().Sources(7).empty());
  // The missing file has no sources, but its slot keeps the path, and the settings are not
  // rewritten.
  EXPECT_EQ(assignment.DefBanks().PrimaryFiles()[7], gone);
  EXPECT_EQ(store.ReadString(kDefaultBanksSection, "7", ""), gone);
  const auto slot3 = assignment.DefBanks().Sources(3);
  ASSERT_EQ(slot3.size(), 1u);
  EXPECT_EQ(slot3[0].FileName, files["user3"]);
  // The offset is the slot number, so bank 3 reaches user3.sf2's own bank 0.
  EXPECT_EQ(slot3[0].Offset, 3);
  // Bank 6 is served by slot 4 (offset 4), because user4.sf2's presets sit in its bank 2.
  EXPECT_EQ(assignment.DefBanks().Sources(6).at(0).Offset, 4);

  // Without a default SoundFont nothing is found, and the user hears of it once.
  assignment.SetDefSf2FileName(dir.File("missing-default.sf2"));
  bool found = true;
  float vol = 0;
  EXPECT_EQ(assignment.FindDefBankPreset(1, 3, found, vol, false, 10), nullptr);
  // The second call shows that the warning counted below is given only once.
  EXPECT_EQ(assignment.FindDefBankPreset(1, 3, found, vol, false, 10), nullptr);
  EXPECT_FALSE(found);
  int said = 0;
  for (const auto& m : log.messages) said += m.find("You do not seem to have valid default SoundFont defined") == 0;
  EXPECT_EQ(said, 1);
}

TEST(MissingSoundFiles, QuietTriesThenRememberedReplacementsThenTheDialog) {
  testdata::TempDir dir, data, elsewhere;
  const std::string song = dir.File("song.mid");
  const std::string def = dir.File("default.sf2");
  const std::string twin = testdata::WriteFile(dir.File("strings.sf2"), {0});
  const std::string inData = testdata::WriteFile(data.File("brass.sf2"), {0});
  const std::string beside = testdata::WriteFile(dir.File("organ.sf2"), {0});
  const std::string chosen = testdata::WriteFile(elsewhere.File("found.sf2"), {0});
  const std::string later = testdata::WriteFile(elsewhere.File("later.sf2"), {0});

  int confirmations = 0;
  std::vector<std::string> dialogs;
  std::vector<std::string> answers;
  TMissingFileHost host;
  host.MessagesSuppressed = [] { return false; };
  // Always answers Yes to all, so one confirmation covers later names that match
  // case-insensitively.
  host.ConfirmReplacement = [&](const std::string&) {
    ++confirmations;
    return static_cast<int>(mrYesToAll);
  };
  // Hands out the queued answers in order. An empty queue acts like a cancelled dialog.
  host.AskForFile = [&](const std::string& title, const std::string&, const std::string& name) {
    dialogs.push_back(title + " / " + name);
    if (answers.empty()) return std::string();
    std::string a = answers.front();
    answers.erase(answers.begin());
    return a;
  };
  TMissingFileSearch search(song, def, data.path(), host);

  // The first four lookups are answered without any question: the .sf2 twin, the song's folder and
  // the data folder are tried quietly.
  EXPECT_EQ(search.Locate(dir.File("strings.sfArk"), 1), twin);           // the .sf2 twin, no question
  EXPECT_EQ(search.Locate("C:\\Sounds\\organ.sf2", 1), beside);           // the song's folder
  EXPECT_EQ(search.Locate("C:\\Sounds\\ORGAN.SF2", 1), beside);           // in any case
  EXPECT_EQ(search.Locate("/old/disk/brass.sf2", 1), inData);             // the data folder
  answers = {dir.File("nothing-here.sf2"), chosen};                        // a missing choice asks again
  EXPECT_EQ(search.Locate("/old/disk/piano.sf2", 3), chosen);
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0], "SoundFont file missing for channel 3 - look for it / piano.sf2");
  // later.sf2 is found without a dialog in the folder where the last chosen file was.
  EXPECT_EQ(search.Locate("/old/disk/later.sf2", 1), later);              // the folder found last
  EXPECT_EQ(search.Locate("/old/disk/piano.sf2", 3), chosen);             // remembered: asked once
  EXPECT_EQ(search.Locate("/OLD/disk/PIANO.sf2", 3), chosen);             // Yes to all: not asked again
  EXPECT_EQ(confirmations, 1);
  // No answers are left, so the dialog is cancelled and the default SoundFont is used.
  EXPECT_EQ(search.Locate("/old/disk/cancelled.sf2", 3), def);            // cancel: the default

  host.MessagesSuppressed = [] { return true; };
  // A fresh search remembers no replacements, and with messages suppressed it returns the default
  // without opening a dialog.
  TMissingFileSearch quiet(song, def, data.path(), host);
  dialogs.clear();
  EXPECT_EQ(quiet.Locate("/old/disk/piano.sf2", 3), def);
  EXPECT_TRUE(dialogs.empty());
}

TEST(SoundFileNames, FallbackAndSongBanks) {
  testdata::TempDir dir;
  EXPECT_TRUE(SameFileName(dir.File("a.sf2"), dir.File("A.SF2")));
  EXPECT_TRUE(SameFileName(dir.File("a.sf2"), dir.path() + "/./a.sf2"));
  EXPECT_FALSE(SameFileName(dir.File("a.sf2"), dir.File("b.sf2")));
  // Empty names never count as the same file.
  EXPECT_FALSE(SameFileName("", ""));

  const std::string gm = testdata::WriteFile(dir.File("GM.DLS"), {0});
  EXPECT_EQ(FindFallbackSf2(dir.path(), "/x/default.sf2"), gm);
  const std::string synth = testdata::WriteFile(dir.File("synthgms.sf2"), {0});
  // Once synthgms.sf2 exists, it is preferred over GM.DLS.
  EXPECT_EQ(FindFallbackSf2(dir.path(), "/x/default.sf2"), synth);

  const std::string ark = testdata::WriteFile(dir.File("song.sfArk"), {0});
  EXPECT_EQ(FindSongSf2(dir.File("song.mid")), ark);
  const std::string sf2 = testdata::WriteFile(dir.File("song.sf2"), {0});
  // song.sf2 is preferred over song.sfArk once both exist beside the song.
  EXPECT_EQ(FindSongSf2(dir.File("song.mid")), sf2);
  EXPECT_EQ(FindSongSf2(dir.File("none.mid")), "");
}

} // namespace
} // namespace tonalith
