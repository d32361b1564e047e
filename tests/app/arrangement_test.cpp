// Arrangement files: every set-up survives a save and a reopening and a
// second save writes the same bytes; files of older versions open with
// their rules; values that do not fit are reported and skipped; what this
// program cannot play yet (VST instruments and effects, unknown ports) is
// written back unchanged; saving never loses the old file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "app/arrangement.h"
#include "app/arrangement_format.h"
#include "app/assignment_song_host.h"
#include "app/audio_track.h"
#include "app/settings_keys.h"
#include "app/settings_store.h"
#include "app/sound_assignment.h"
#include "app/sound_overrides.h"
#include "app/sound_test_support.h"
#include "app/track_layer.h"
#include "app/track_order.h"
#include "banks/sound_pool.h"
#include "data/midi_builder.h"
#include "engine/run_config.h"
#include "platform/atomic_file.h"
#include "platform/ini_file.h"
#include "sequence/midi_io.h"

namespace tonalith {
namespace {

using soundtest::MessageLog;
using soundtest::WriteBank;

// Reads a whole file into a string so that two saves, or a file before and after an action, can be
// compared byte for byte.
std::string ReadFile(const std::string& path) {
  std::string data;
  ReadWholeFile(path, data);
  return data;
}

// The ASSERT ends only this helper when the write fails, not the calling test, so a caller goes on
// and fails later on the missing or old text.
void WriteText(const std::string& path, const std::string& text) { ASSERT_TRUE(WriteFileAtomic(path, text)); }

// Track numbers here are the ones the tests use, starting at 1 for the song's tempo track;
// Describe walks 1..NumTracks the same way.
TrackInfoRec& Tr(int t) { return Tracks[static_cast<size_t>(t)]; }

// Questions answered as a test says; everything said is logged.
class Answers : public MessageLog {
 public:
  // The message is logged through the base class first, so log.Said can find it. Then the answer a
  // test set is returned, and the quiet default only when none was set. For example, answer = mrNo
  // gives mrNo, and answer = 0 passes quiet through.
  int Question(DlgType type, const std::string& text, unsigned buttons, int quiet) override {
    MessageLog::Question(type, text, buttons, quiet);
    return answer ? answer : quiet;
  }
  // Zero means no answer was chosen, so each question takes its quiet default.
  int answer = 0;
};

// Each test gets a temporary folder with a settings file, three banks and a four-track song.
// Globals the arrangement touches (song host, settings path, Tracks, overrides, audio tracks) are
// set in SetUp and put back in TearDown so that tests do not leak into each other.
class ArrangementTest : public ::testing::Test {
 public:
  // Lets the sound assignment ask whether the arrangement is in the middle of opening a file, by
  // reading its OpeningFile flag.
  struct TOpeningHost : TAssignmentHost {
    explicit TOpeningHost(TArrangement& a) : arrangement(a) {}
    bool OpeningFile() override { return arrangement.OpeningFile; }
    TArrangement& arrangement;
  };
  // Supplies the folders searched for a song that is no longer where an arrangement says; SetUp
  // points it at the "search" folder.
  struct TSearchHost : TArrangementHost {
    std::vector<std::string> roots;
    std::vector<std::string> SearchRoots() override { return roots; }
  };

  void SetUp() override {
    // The host in place before the test is kept so that TearDown can restore it.
    previousSongHost_ = SetSongHost(&songHost);
    previousIni_ = IniPath();
    SetIniPath(ini);
    // The default bank holds melodic presets 0, 1, 24 and 33 and the drum kits 128:0 and 128:16.
    // Later checks rely on these names, such as "Bright" for 0:1 and "Power" for 128:16.
    def = WriteBank(dir, "default.sf2",
                    {{0, 0, "Piano"}, {0, 1, "Bright"}, {0, 24, "Guitar"}, {0, 33, "Bass"}, {128, 0, "Standard"},
                     {128, 16, "Power"}});
    other = WriteBank(dir, "other.sf2", {{0, 5, "Other5"}, {0, 33, "OtherBass"}, {128, 0, "OtherKit"}});
    std::filesystem::create_directories(dir.File("banks"));
    // A ';' separates the sounds of one "Sf2 Prog" value, so a bank whose file name holds one
    // checks that such names are written and read back intact.
    semi = WriteBank(dir, "banks/semi;colon.sf2", {{0, 5, "Semi5"}, {0, 7, "Semi7"}});
    std::filesystem::create_directories(dir.File("arr"));
    std::filesystem::create_directories(dir.File("search"));
    // The settings are written before LoadSettings below reads them, so the assignment knows the
    // default SoundFont and the arrangement folder that Save writes into.
    ASSERT_TRUE(TSettingsStore(ini).Modify([&](TIniFile& f) {
      f.WriteString("Files", "Default SoundFont", def);
      f.WriteString("Files", "SfArr folder", dir.File("arr"));
    }));
    assignment.LoadSettings(ini);
    assignment.SetFallbackSf2FileName("");
    assignment.SetHost(&openingHost);
    searchHost.roots = {dir.File("search")};
    arrangement.SetHost(&searchHost);
    // The song is written last, into the same temporary folder, and reopened by most tests.
    song = WriteSong(dir.File("song.mid"));
  }
  // Track records, track counts, audio tracks and override tables are globals, so each is emptied
  // here, or the next test would start with this one's tracks.
  void TearDown() override {
    SetSongHost(previousSongHost_);
    SetIniPath(previousIni_);
    FreeAudioTracks();
    for (auto& t : Tracks) t = TrackInfoRec{};
    NumTracks = NumMidiTracks = 0;
    PublishOverrides(TOverrideTables{});
  }

  // Four bars at 96 ticks a quarter: a tempo track, a piano with a program
  // change in bar 3, drums, a bass with its volume at 100.
  static std::string WriteSong(const std::string& path) {
    // Times are deltas at 96 ticks a quarter in 4/4 (TimeSig 4, 2 means a denominator of 2^2), so
    // a bar is 384 ticks and End(1536) closes four bars. The piano's second Program comes 384 +
    // 384 = 768 ticks in, the first tick of bar 3.
    testdata::TrackBuilder tempo, piano, drums, bass;
    tempo.Text(0, 3, "Tempo").Tempo(0, 500000).TimeSig(0, 4, 2).End(1536);
    // Program 1 on channel 0 is "Bright" in the default bank. Program 24 later is "Guitar", so the
    // piano has two program changes and two sound entries.
    piano.Text(0, 3, "Piano").Program(0, 0, 1).NoteOn(0, 0, 60, 100).NoteOff(384, 0, 60);
    piano.Program(384, 0, 24).NoteOn(0, 0, 64, 100).NoteOff(384, 0, 64).End();
    drums.Text(0, 3, "Drums").Program(0, 9, 0).NoteOn(0, 9, 36, 100).NoteOff(96, 9, 36).End();
    // Controller 7 is the MIDI channel volume, here 100. The bass is track 4 on channel 1 with
    // program 33, which is "Bass" in the default bank and "OtherBass" in the other one.
    bass.Text(0, 3, "Bass").Control(0, 1, 7, 100).Program(0, 1, 33).NoteOn(0, 1, 40, 100).NoteOff(1440, 1, 40).End();
    // Format 1, one track per builder, at 96 ticks per quarter.
    return testdata::WriteFile(path,
                               testdata::SmfBuilder(1, 96).Add(tempo).Add(piano).Add(drums).Add(bass).Build());
  }

  // The name may be a song, an arrangement, a bare arrangement name, "?4" for a new song or "<<"
  // for the last file. The result is an open status such as ofOpened or ofNoFile. With noMessages
  // false, questions reach the Answers log.
  int Open(const std::string& name, bool noMessages = true) {
    arrangement.MidiFileName = name;
    return arrangement.OpenFile(noMessages);
  }
  // Always writes into the arrangement folder the settings name. The path is returned even when
  // the write fails, with the error text added to the failed expectation.
  std::string Save(const std::string& name) {
    const std::string path = dir.File("arr/" + name);
    std::string error;
    EXPECT_TRUE(arrangement.WriteArrangement(path, false, TArrPart::Whole, error)) << error;
    return path;
  }

  // Everything the arrangement restores, one line per value, so a
  // difference shows where it is.
  std::string Describe() {
    std::ostringstream s;
    s << "tracks " << NumTracks << " midi " << NumMidiTracks << "\n";
    for (int t = 1; t <= NumTracks; ++t) {
      const TrackInfoRec& tr = Tr(t);
      s << "track " << t << " #" << tr.OrigTrack << " '" << tr.TrName << "' chnl " << int{tr.MidiChnl} << " play "
        << tr.Play << " active " << tr.Active << " parent " << tr.ParentTrack << " vol " << tr.NewVol << " pan "
        << int{tr.NewPan} << " tr " << int{tr.Transpose} << " veldyn " << tr.VelDyn << " groove " << int{tr.Groove}
        << " env " << int{tr.EnvMode} << " lpf " << int{tr.LPFIlterAmount} << "/" << int{tr.LPFIlterType}
        << " spread " << int{tr.PanSpreadType} << "," << int{tr.PanSpreadAmountLeft} << ","
        << int{tr.PanSpreadAmountRight} << "," << tr.PanSpreadNoPan << " pp " << tr.PerfectPitch << " lock "
        << tr.LockPresetLive << " ignore " << tr.IgnoreBanks << " audio "
        << (tr.AudioData ? tr.AudioData->FileName : "-") << "\n";
      // Tracks with a negative channel, such as the metadata track, carry no sounds, so their
      // entries are not listed.
      if (tr.MidiChnl < 0) continue;
      // One line per stored sound: the file, the bank and preset stored for it, and the preset
      // found or "none".
      for (const TProgsRec& e : tr.Progs)
        s << "  entry " << e.Sf2Orig << " " << int{e.ArrBank} << ":" << int{e.ArrPreset} << " "
          << (e.PPreset ? e.PPreset->Name : "none") << "\n";
    }
    const TPlayerPanelValues& p = arrangement.Panel;
    s << "range markers " << p.UseMarkers << " " << p.StartMarker << ".." << p.StopMarker << " bars " << p.StartBar
      << "." << p.StartBeat << ".." << p.StopBar << "." << p.StopBeat << "\n";
    for (const TPosition& m : p.Markers) s << "marker " << m.Text << "@" << m.When << "\n";
    s << "loop " << p.Loop << " count " << p.LoopCount << " continue " << p.LoopContinue << " startpos "
      << p.LoopStartPos << "\n";
    s << "factor " << p.TempoFactor << " volumes " << p.VolumeLeft << "/" << p.VolumeRight << " sync " << p.SyncVolLR
      << " decay " << p.FinalDecay << "\n";
    // The three automation lists are printed with a label each, so a point that moved from one
    // list to another shows as a difference.
    for (const auto& [name, list] : {std::pair{"L", &p.VolAutoL}, std::pair{"R", &p.VolAutoR}, std::pair{"T", &p.BPMAuto}})
      for (const TAutoPar& a : *list) s << "auto " << name << " " << a.Time << "=" << a.Value << "\n";
    s << "use automation " << p.UseVolAuto << p.UseBPMAuto << "\n";
    s << "pianoroll " << arrangement.PianoRoll.MelodicScale << " " << arrangement.PianoRoll.KeySignature << " "
      << arrangement.PianoRoll.HorizontalPosition << " " << arrangement.PianoRoll.VerticalPosition << "\n";
    s << "tuning " << arrangement.TuningScale << " " << arrangement.TuningRootKey << " mixer "
      << arrangement.MixerState << " selected " << arrangement.SelectedTrack << "\n";
    s << "buses";
    // One bus number per MIDI channel.
    for (uint8_t b : arrangement.MidiChnlToVSTBus) s << " " << int{b};
    s << "\n";
    return s.str();
  }

  // Members are built in this order: the assignment needs the pool, the song host and the
  // arrangement need the assignment, and the opening host needs the arrangement. Reordering them
  // would hand out references to objects not yet built.
  testdata::TempDir dir;
  Answers log;
  std::string ini = dir.File("Tonalith.ini");
  std::string def, other, semi, song;
  TSf2Pool pool;
  TSoundAssignment assignment{pool};
  TAssignmentSongHost songHost{assignment};
  TArrangement arrangement{assignment};
  TOpeningHost openingHost{arrangement};
  TSearchHost searchHost;

 private:
  // The song host and settings path from before SetUp, restored in TearDown.
  TSongHost* previousSongHost_ = nullptr;
  std::string previousIni_;
};

TEST_F(ArrangementTest, EverySetUpSurvivesASaveAndASecondSaveWritesTheSameBytes) {
  // Each set-up is a change made after the song opens fresh. Describe must read the same after a
  // save and a reopening, and a second save must match the first byte for byte.
  const struct {
    const char* name;
    std::function<void(ArrangementTest&)> change;
  } setups[] = {
      {"nothing changed", [](ArrangementTest&) {}},
      {"a track's file, bank and preset",
       [](ArrangementTest& f) { f.assignment.Assign_Preset(4, 0, 0, 5, {uwGivenProgram}, false, f.other); }},
      {"each program change its own sound, a ';' in a file name",
       [](ArrangementTest& f) {
         // The arguments name the track, the index of its program change, then bank and preset.
         // Track 2's first program change takes 0:33 from the other bank, and its second takes 0:7
         // from the bank with ';' in its name.
         f.assignment.Assign_Preset(2, 0, 0, 33, {uwGivenProgram}, false, f.other);
         f.assignment.Assign_Preset(2, 1, 0, 7, {uwGivenProgram}, false, f.semi);
       }},
      {"a drum kit from another file",
       [](ArrangementTest& f) { f.assignment.Assign_Preset(3, 0, 128, 0, {uwGivenProgram}, false, f.other); }},
      {"muted and inactive tracks",
       [](ArrangementTest&) {
         // The piano is muted and the bass made inactive, two separate flags that both must
         // survive.
         Tr(2).Play = false;
         Tr(4).Active = false;
       }},
      {"track order",
       [](ArrangementTest&) { ASSERT_TRUE(SortTracks({1, 4, 2, 3}, false)); }},
      {"a layer with its own sound",
       [](ArrangementTest& f) {
         // The new layer takes the next table place. Its channel is 16 above its parent's, so the
         // bass on channel 1 gives 17.
         ++NumTracks;
         ASSERT_TRUE(MakeLayerTrack(NumTracks, 4, Tr(4).MidiChnl + 16));
         f.assignment.Assign_Preset(NumTracks, 0, 0, 5, {uwGivenProgram}, false, f.other);
       }},
      {"a layer of a track that moved",
       [](ArrangementTest&) {
         // The piano gets a layer first and is then moved, so the layer's link to its parent must
         // follow the parent to its new place.
         ++NumTracks;
         ASSERT_TRUE(MakeLayerTrack(NumTracks, 2, Tr(2).MidiChnl + 16));
         ASSERT_TRUE(SortTracks({2, 3, 4, 1}, false));
       }},
      {"play range by markers",
       [](ArrangementTest& f) {
         // Ticks 192 and 768 are the middle of bar 1 and the start of bar 3.
         f.arrangement.Panel.Markers = {{"Verse", 192}, {"Chorus", 768}};
         f.arrangement.Panel.StartMarker = "Verse";
         f.arrangement.Panel.StopMarker = "Chorus";
       }},
      {"play range by bars",
       [](ArrangementTest& f) {
         auto& p = f.arrangement.Panel;
         p.UseMarkers = false;
         p.StartBar = 2;
         p.StartBeat = 3;
         p.StopBar = 3;
         p.StopBeat = 2;
       }},
      {"loops",
       [](ArrangementTest& f) {
         auto& p = f.arrangement.Panel;
         p.Loop = true;
         p.LoopCount = 3;
         p.LoopContinue = false;
         p.LoopStartPos = false;
       }},
      {"tempo factor and volumes",
       [](ArrangementTest& f) {
         auto& p = f.arrangement.Panel;
         // 1.375, like 1.25 and 0.875 below, is exact in binary, so the float survives a write and
         // a read with no rounding difference in Describe.
         p.TempoFactor = 1.375f;
         p.VolumeLeft = 40;
         p.VolumeRight = 75;
         p.SyncVolLR = false;
       }},
      {"both automations",
       [](ArrangementTest& f) {
         auto& p = f.arrangement.Panel;
         p.VolAutoL = {{0, 100}, {96, 80}, {400, 120}};
         p.VolAutoR = {{0, 100}, {192, 60}};
         // Tempo points hold the bits of a float, made by FloatToBits, in an integer value.
         p.BPMAuto = {{0, FloatToBits(1.0f)}, {96, FloatToBits(1.25f)}, {200, FloatToBits(0.875f)}};
         p.UseVolAuto = p.UseBPMAuto = true;
         p.VolAutoRecorded = p.BPMAutoRecorded = true;
       }},
      {"mixer values and track options",
       [](ArrangementTest&) {
         // Every track option is set away from its default on one track, so a value written under
         // the wrong key or read into the wrong field shows up.
         TrackInfoRec& b = Tr(4);
         b.NewVol = 100;
         b.NewPan = -20;
         b.Transpose = 5;
         b.VelDyn = 60;
         b.Groove = 3;
         b.EnvMode = 2;
         b.LPFIlterAmount = 128;
         b.LPFIlterType = 1;
         b.MidiChnl = 5;
         b.PanSpreadType = 1;
         b.PanSpreadAmountLeft = 50;
         b.PanSpreadAmountRight = 150;
         b.PanSpreadNoPan = true;
         b.PerfectPitch = true;
         b.LockPresetLive = true;
         // The name holds '=', ';' and quotes, characters an ini line or a list value could split
         // on, so its writing has to keep it whole.
         b.TrName = "Lead = bass; \"x\"";
         Tr(2).IgnoreBanks = true;
       }},
      {"final decay, tuning, piano roll, mixer, focus, buses",
       [](ArrangementTest& f) {
         f.arrangement.Panel.FinalDecay = 7;
         f.arrangement.TuningScale = "Werckmeister III";
         f.arrangement.TuningRootKey = 4;
         f.arrangement.PianoRoll = {"Dorian", 3, 10, 20};
         f.arrangement.MixerState = 4;
         f.arrangement.SelectedTrack = 3;
         f.arrangement.MidiChnlToVSTBus[1] = 3;
         // Bus 16 on channel 9 tests the highest value kept by the bus list.
         f.arrangement.MidiChnlToVSTBus[9] = 16;
       }},
  };
  for (const auto& setup : setups) {
    SCOPED_TRACE(setup.name);
    // A new arrangement each time (a save keeps what a file holds beyond
    // what it writes), and the volume sliders back at their start (they
    // stay where they were when a song opens without arrangement).
    std::filesystem::remove(dir.File("arr/first.sfarr"));
    // Both earlier saves are removed before the song reopens.
    std::filesystem::remove(dir.File("arr/second.sfarr"));
    arrangement.Panel.VolumeLeft = arrangement.Panel.VolumeRight = 50;
    ASSERT_EQ(Open(song), ofOpened);
    // The check confirms the song opened with no arrangement attached, so the set-up starts from
    // the song's own values.
    ASSERT_TRUE(arrangement.ArrFileName.empty());
    setup.change(*this);
    // The snapshot is taken after the change but before saving, so it is what the file must give
    // back.
    const std::string before = Describe();
    const std::string first = Save("first.sfarr");

    // Reopening the saved arrangement must name both files: the arrangement itself and the song it
    // stored.
    ASSERT_EQ(Open(first), ofOpened);
    EXPECT_EQ(arrangement.ArrFileName, first);
    EXPECT_EQ(arrangement.MidiFileName, song);
    EXPECT_EQ(Describe(), before);
    const std::string second = Save("second.sfarr");
    // The reopened arrangement is saved again; identical bytes prove that nothing is re-ordered,
    // rounded or lost across a second round.
    EXPECT_EQ(ReadFile(second), ReadFile(first));
  }
}

TEST_F(ArrangementTest, ARunTakesTheArrangedRangeLoopTempoVolumesAndDecay) {
  ASSERT_EQ(Open(song), ofOpened);
  auto& p = arrangement.Panel;
  p.Markers = {{"Verse", 192}, {"Chorus", 768}};
  p.StartMarker = "Verse";
  p.StopMarker = "Chorus";
  p.Loop = true;
  p.LoopCount = 2;
  p.TempoFactor = 1.5f;
  p.VolumeLeft = 30;
  p.VolumeRight = 60;
  p.FinalDecay = 5;
  // The values go through a save and a reopening first, so the run config is built from what the
  // file gave back.
  ASSERT_EQ(Open(Save("run.sfarr")), ofOpened);
  TRunConfig c;
  CopyPanelToRunConfig(arrangement.Panel, c);
  // The start and stop ticks come from the marker positions, 192 for "Verse" and 768 for "Chorus".
  EXPECT_EQ(c.StartTick, 192u);
  EXPECT_EQ(c.StopTick, 768u);
  EXPECT_TRUE(c.Loop);
  EXPECT_EQ(c.LoopCount, 2);
  EXPECT_DOUBLE_EQ(c.TempoFactor, 1.5);
  EXPECT_EQ(c.VolumeLeft, 30);
  EXPECT_EQ(c.VolumeRight, 60);
  EXPECT_EQ(c.FinalDecay, 5);

  // By bars: bar 2 beat 1 to bar 3 beat 3; a stop at the song's end is none.
  p.UseMarkers = false;
  p.StartBar = 2;
  p.StartBeat = 1;
  p.StopBar = 3;
  p.StopBeat = 3;
  CopyPanelToRunConfig(p, c);
  // A bar is 384 ticks and a beat 96. Bar 2 beat 1 is (2-1)x384 = 384, and bar 3 beat 3 is 2x384 +
  // 2x96 = 960.
  EXPECT_EQ(c.StartTick, 384u);
  EXPECT_EQ(c.StopTick, 960u);
  // Bar 99 lies past the song's four bars, so the run gets stop tick 0, meaning no stop.
  p.StopBar = 99;
  CopyPanelToRunConfig(p, c);
  EXPECT_EQ(c.StopTick, 0u);
}

// Hand-made files of older versions: each threshold changes a meaning.
TEST_F(ArrangementTest, OlderVersionsOpenWithTheirRules) {
  // Writes an arrangement with CRLF line ends, a "Version" key only when one is given, and the
  // extra keys after the song name.
  const auto fixture = [&](const std::string& version, const std::string& arrangementKeys) {
    const std::string path = dir.File("arr/old.sfarr");
    WriteText(path, "[File]\r\n" + (version.empty() ? std::string() : "Version=" + version + "\r\n") +
                        "[Arrangement]\r\nMidi file=" + song + "\r\n" + arrangementKeys);
    return path;
  };
  struct TCase {
    const char* version;
    const char* keys;
    std::function<void(ArrangementTest&)> check;
  };
  const TCase cases[] = {
      // Before 960 volume and pan were on other scales; the bass's volume is 100.
      {"959", "Track 4 extras=300,80,0,0,0,0,\r\n",
       [](ArrangementTest&) {
         EXPECT_EQ(Tr(4).NewVol, 254);  // round(300 x 127 / DefVol), at most 254
         EXPECT_EQ(Tr(4).NewPan, 16);   // 80 - 64
         EXPECT_EQ(Tr(4).EnvMode, 1);   // before 999 one lower
       }},
      {"960", "Track 4 extras=300,-10,0,0,0,0,\r\n",
       [](ArrangementTest&) {
         EXPECT_EQ(Tr(4).NewVol, 300);
         EXPECT_EQ(Tr(4).NewPan, -10);
       }},
      // Before 963 the mute list was "ShowTracks" and there was no "Active Tracks".
      {"962", "ShowTracks=,1,0,1,1\r\nPlay Tracks=,1,1,1,0\r\nActive Tracks=,1,1,0,1\r\n",
       [](ArrangementTest&) {
         // In 962 "ShowTracks" is the mute list. After the leading empty field, the piano's 0
         // mutes it while the bass plays, and "Active Tracks" is ignored, so the drums stay
         // active.
         EXPECT_FALSE(Tr(2).Play);
         EXPECT_TRUE(Tr(4).Play);
         EXPECT_TRUE(Tr(3).Active);
       }},
      {"963", "ShowTracks=,1,0,1,1\r\nPlay Tracks=,1,1,1,0\r\nActive Tracks=,1,1,0,1\r\n",
       [](ArrangementTest&) {
         // From 963 "ShowTracks" is ignored. "Play Tracks" mutes the bass, and "Active Tracks"
         // makes the drums inactive.
         EXPECT_TRUE(Tr(2).Play);
         EXPECT_FALSE(Tr(4).Play);
         EXPECT_FALSE(Tr(3).Active);
       }},
      // Version 974 wrote a channel override that must not be followed.
      {"974", "Track 4 extras=127,0,0,0,0,1,5,255,2,\r\n", [](ArrangementTest&) { EXPECT_EQ(Tr(4).MidiChnl, 1); }},
      {"975", "Track 4 extras=127,0,0,0,0,1,5,255,2,\r\n", [](ArrangementTest&) { EXPECT_EQ(Tr(4).MidiChnl, 5); }},
      {"998", "Track 4 extras=127,0,0,0,0,1,\r\n", [](ArrangementTest&) { EXPECT_EQ(Tr(4).EnvMode, 2); }},
      {"999", "Track 4 extras=127,0,0,0,0,1,\r\n", [](ArrangementTest&) { EXPECT_EQ(Tr(4).EnvMode, 1); }},
      // Before 1040 the mixer menu had one function fewer above index 3.
      {"1039", "Mixer state=4\r\n", [](ArrangementTest& f) { EXPECT_EQ(f.arrangement.MixerState, 5); }},
      {"1040", "Mixer state=4\r\n", [](ArrangementTest& f) { EXPECT_EQ(f.arrangement.MixerState, 4); }},
      // Before 1327 track keys counted table places: place 2 held track 4.
      {"1326", "Tracks order=1,4,2,3\r\nTrack 2 Sf2 Prog=" "OTHER>0:5\r\n",
       [](ArrangementTest& f) {
         EXPECT_EQ(Tr(2).OrigTrack, 4);
         EXPECT_EQ(Tr(2).Progs.at(0).Sf2Orig, f.other);
         EXPECT_EQ(Tr(2).Progs.at(0).ArrPreset, 5);
       }},
      {"1327", "Tracks order=1,4,2,3\r\nTrack 2 Sf2 Prog=" "OTHER>0:5\r\n",
       [](ArrangementTest& f) {
         EXPECT_EQ(Tr(3).OrigTrack, 2);
         EXPECT_EQ(Tr(3).Progs.at(0).Sf2Orig, f.other);
       }},
      // Without "Version": this program's rules.
      {"", "Track 4 extras=50,-10,0,0,0,1,\r\n",
       [](ArrangementTest&) {
         EXPECT_EQ(Tr(4).NewVol, 50);
         EXPECT_EQ(Tr(4).EnvMode, 1);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string("version ") + c.version + ": " + c.keys);
    std::string keys = c.keys;
    // "OTHER" is replaced with the real path of the other bank, which is known only at run time.
    if (const auto at = keys.find("OTHER"); at != std::string::npos) keys.replace(at, 5, other);
    ASSERT_EQ(Open(fixture(c.version, keys)), ofOpened);
    c.check(*this);
    // Everything else keeps the defaults of a song without arrangement.
    EXPECT_EQ(arrangement.Panel.TempoFactor, 1.0f);
    EXPECT_EQ(arrangement.Panel.VolumeLeft, 50);
    EXPECT_EQ(arrangement.Panel.FinalDecay, 2);
    EXPECT_TRUE(arrangement.Panel.UseMarkers);
  }
}

TEST_F(ArrangementTest, OldExtrasAreOfferedForSkipping) {
  const std::string path = dir.File("arr/old.sfarr");
  // Version 950 predates the current extras, so opening with messages asks whether to use them.
  WriteText(path, "[File]\nVersion=950\n[Arrangement]\nMidi file=" + song + "\nTrack 4 extras=50,80,3,0,0,0,\n");
  // Answering No skips the old extras: the volume stays 127 rather than 50 and the transpose 0
  // rather than 3, and the arrangement counts as changed.
  log.answer = mrNo;
  ASSERT_EQ(Open(path, false), ofOpened);
  EXPECT_TRUE(log.Said("The implementation of the Track Extra parameters has changed"));
  EXPECT_EQ(Tr(4).NewVol, 127);
  EXPECT_EQ(Tr(4).Transpose, 0);
  EXPECT_TRUE(arrangement.ArrChanged);
}

// Values that index a table, or that no program could have written, are
// reported in the information log and skipped; the rest is read.
TEST_F(ArrangementTest, ValuesThatDoNotFitAreReportedAndSkipped) {
  const std::string path = dir.File("arr/bad.sfarr");
  // Every key here holds a value out of range, malformed, or more than the song has, next to
  // values that do fit. Each bad one must be named in the log while the good ones are still read.
  WriteText(path, "[File]\nVersion=1711\nSplit tracks=3\n"
                  "[Arrangement]\nMidi file=" + song + "\n"
                  "Play Tracks=,1,0,1,1,1,1,1\n"
                  "Tracks order=1,99,3,2\n"
                  "MidiChnl to VSTBus=0,17,2\n"
                  "Num Layer Tracks=300\n"
                  "Track 2 Sf2 Prog=" + other + ">0:999; 0:33; 0:7; 0:8\n"
                  "Track 4 extras=127,200,40,0,0,1,40,255,2,\n"
                  "Track 3 Sf2 Prog=" + def + ">0:16\n"
                  "Final decay time=50\n"
                  "Selected track=0\n"
                  "BMP factor=2143289344\n"
                  "Left Volume=1000\n"
                  "Tuning root key=14\n"
                  "[Pan spread]\nTrack 4=7,100,100,0\n"
                  "[MainVolL Auto]\nCount=1000000\n0=100;0\n1=abc;96\n"
                  "[BPM Auto]\nCount=-2\n0=1.0;0\n"
                  "[Pianoroll Markers]\nGood=96\nBad=-5\nStart at=Nowhere\n"
                  "[Play region]\nLoop count=150\nStart at=0,99\n");
  ASSERT_EQ(Open(path), ofOpened);
  for (const char* said : {"\"Play Tracks\" names 7 tracks", "Tracks order", "effect bus 17",
                           "\"Num Layer Tracks\" of [Arrangement] is 300", "preset 999 of program change 1",
                           "more sounds stored than the track has program changes", "extra option 2 is 200",
                           "extra option 3 is 40", "extra option 7 is 40", "\"Final decay time\"",
                           "\"Selected track\"", "\"BMP factor\"", "\"Left Volume\"", "pan spread 7,100,100,0",
                           "\"Count\" of [MainVolL Auto]", "point 1 of [MainVolL Auto]", "\"Count\" of [BPM Auto]",
                           "the marker Bad", "\"Nowhere\"", "\"Loop count\"", "\"Split tracks\""})
    EXPECT_TRUE(log.Said(said)) << said;
  // The 300 layer tracks were refused, so the table keeps the song's four.
  EXPECT_EQ(NumTracks, 4);
  // "Play" is keyed by the song's track numbers. Track 2 holds "0" and, after the order 1, 3, 2,
  // 4, sits at place 3.
  EXPECT_FALSE(Tr(3).Play);  // file number 2 holds "0"
  // Bus 17 for channel 1 was refused and left at 0, while the 2 for channel 2 is kept.
  EXPECT_EQ(arrangement.MidiChnlToVSTBus[1], 0);
  EXPECT_EQ(arrangement.MidiChnlToVSTBus[2], 2);
  // Channel 40 was refused, so the bass stays on channel 1, and the pan of 200 was refused,
  // leaving 0.
  EXPECT_EQ(Tr(4).MidiChnl, 1);
  EXPECT_EQ(Tr(4).NewPan, 0);
  // The drums, now at place 2, stored 0:16, which is read as the drum kit 128:16 because the track
  // is on a drum channel.
  EXPECT_EQ(Tr(2).Progs.at(0).PPreset->Name, "Power");  // the drums' 0:16 is bank 128
  // Pan spread type 7 was refused with the whole line, so the type stays 0.
  EXPECT_EQ(Tr(4).PanSpreadType, 0);
  EXPECT_EQ(arrangement.Panel.FinalDecay, 2);
  EXPECT_EQ(arrangement.Panel.TempoFactor, 1.0f);
  EXPECT_EQ(arrangement.Panel.VolumeLeft, 50);
  // Loop count 150 was refused, and the start "0,99" gives beat 1.
  EXPECT_EQ(arrangement.Panel.LoopCount, 0);
  EXPECT_EQ(arrangement.Panel.StartBeat, 1);
  // The root key 14 and the selected track 0 were refused, leaving 0 and track 1.
  EXPECT_EQ(arrangement.TuningRootKey, 0);
  EXPECT_EQ(arrangement.SelectedTrack, 1);
  // Of the automation points only the well-formed first was read. The huge count was reported, and
  // the negative count of the tempo list left it empty.
  ASSERT_EQ(arrangement.Panel.VolAutoL.size(), 1u);
  EXPECT_TRUE(arrangement.Panel.BPMAuto.empty());
  // The marker at -5 was dropped, and a start marker naming no marker falls back to "Start".
  ASSERT_EQ(arrangement.Panel.Markers.size(), 1u);
  EXPECT_EQ(arrangement.Panel.StartMarker, "Start");
  // The track order skips 99 but keeps the rest: 1, 3, 2, 4.
  EXPECT_EQ(TracksOrder(), (std::vector<int>{1, 3, 2, 4}));
  // The piano (file number 2, now at place 3): its first program change
  // has a bad preset and still gets a sound, its second the stored one.
  EXPECT_NE(Tr(3).Progs.at(0).PPreset, nullptr);
  EXPECT_EQ(Tr(3).Progs.at(1).PPreset->Name, "OtherBass");
}

TEST_F(ArrangementTest, WhatCannotPlayYetIsWrittenBackUnchanged) {
  // The "plug-in" is plain text, so loading it as a VST instrument fails while its path must still
  // be written back.
  const std::string plugin = dir.File("echo.so");
  WriteText(plugin, "not a plug-in");
  const std::string path = dir.File("arr/vst.sfarr");
  // These sections are kept as opaque text and compared section by section after a save. This
  // includes the old Windows-style line with its own separators, which this program does not
  // parse.
  const std::string vstSections =
      "[VST Effects]\nBypass all=1\n"
      "[VST Main Bus Effects]\nEcho=" + plugin + "?1?2?0?10?20\nOld echo=C:\\VST\\Echo.dll?1\"3^0;10,20\n"
      "[VST Bus3 Effects]\nReverb=" + plugin + "?0?0?1?0?0\n"
      "[Echo(1) Prog2]\nName=Wide\nBlocks=4\nBlock0=DEADBEEF\n"
      "[VST-ABCD-1]\n000 Init=500;250\n";
  WriteText(path, "[File]\nVersion=1711\n[Arrangement]\nMidi file=" + song + "\n"
                  "Track 2 VSTi=" + plugin + ">1>5>1>0\n"
                  "Track 4 MIDIOutPort=Hardware synth\n"
                  "Track 4 Sf2 Prog=" + other + ">0:33\n"
                  "MidiChnl to VSTBus=0,3\n" + vstSections);
  // The plug-in's bytes are kept to show that opening and saving never write to a path named in
  // the arrangement.
  const std::string pluginBefore = ReadFile(plugin);
  ASSERT_EQ(Open(path), ofOpened);
  EXPECT_TRUE(log.Said("Could not load VST instrument!"));
  EXPECT_TRUE(log.Said("\"Hardware synth\" is not set up"));
  EXPECT_TRUE(log.Said("VST effects are kept"));
  // Track 2's VST instrument could not load, so it plays the default bank in the meantime.
  EXPECT_EQ(Tr(2).Progs.at(0).Sf2Orig, def);  // plays the default sound meanwhile
  // The unknown output port is not set up, so the track uses port 0 while the name is kept for
  // saving.
  EXPECT_EQ(Tr(4).MidiOutPort, 0);

  const std::string copy = Save("copy.sfarr");
  TIniFile saved;
  ASSERT_TRUE(saved.LoadFromFile(copy));
  TIniFile original;
  original.LoadFromText(vstSections);
  // Each kept section must come back with the same keys and values.
  for (const std::string& section : original.ReadSections())
    EXPECT_EQ(saved.ReadSectionValues(section), original.ReadSectionValues(section)) << section;
  EXPECT_EQ(saved.ReadString("Arrangement", "Track 2 VSTi", ""), plugin + ">1>5>1>0");
  EXPECT_FALSE(saved.ValueExists("Arrangement", "Track 2 Sf2 Prog"));
  EXPECT_EQ(saved.ReadString("Arrangement", "Track 4 MIDIOutPort", ""), "Hardware synth");
  // The bus list written back starts with the stored 0 and 3, and further channels follow.
  EXPECT_EQ(saved.ReadString("Arrangement", "MidiChnl to VSTBus", "").substr(0, 4), "0,3,");
  // Paths from the file are only opened.
  EXPECT_EQ(ReadFile(plugin), pluginBefore);
  // The song file must still start with a MIDI header, untouched by the save.
  EXPECT_EQ(ReadFile(song).substr(0, 4), "MThd");

  // Names with a lone carriage return read but cannot be written: they are
  // dropped (and said), so a save of the save writes the same.
  const std::string broken = dir.File("arr/broken.sfarr");
  // A carriage return alone inside a key or section name can be read but could not be written as
  // one line.
  WriteText(broken, "[Arrangement]\nMidi file=" + song + "\n[VST Effects]\nByp\rass all=1\n"
                    "[VST Bus2 Effects]\nEcho=" + plugin + "?1?2?0?10?20\nEc\rho=x\n[VST-\r1]\nA=1\n");
  ASSERT_EQ(Open(broken), ofOpened);
  // The dropped names are said once, on opening.
  EXPECT_TRUE(log.Said("cannot be written back; dropped"));
  const std::string first = ReadFile(Save("broken1.sfarr"));
  ASSERT_EQ(Open(dir.File("arr/broken1.sfarr")), ofOpened);
  EXPECT_EQ(ReadFile(Save("broken2.sfarr")), first);
  TIniFile once;
  once.LoadFromText(first);
  // The key with the carriage return was dropped, so the save writes 0 for "Bypass all".
  EXPECT_EQ(once.ReadString("VST Effects", "Bypass all", ""), "0");
  // Of the bus section only the well-formed "Echo" key is left.
  EXPECT_EQ(once.ReadSection("VST Bus2 Effects"), std::vector<std::string>{"Echo"});
}

TEST_F(ArrangementTest, MidiInputArrangementsHaveNoSongButTheirTracksSounds) {
  // Starts from reset values with four new tracks and no song, as a live-input arrangement.
  arrangement.ResetValues();
  arrangement.CreateNewFile(4, false);
  arrangement.MidiInputArrangement = true;
  assignment.Assign_Preset(3, 0, 0, 5, {uwGivenProgram}, false, other);
  Tr(2).Play = false;
  const std::string path = dir.File("arr/MidiInput (live).sfarr");
  std::string error;
  // The true argument writes the file-level keys checked below: live input only, no immediate
  // start, and the track count. A live-input arrangement names no song.
  ASSERT_TRUE(arrangement.WriteArrangement(path, true, TArrPart::Whole, error)) << error;
  TIniFile written;
  ASSERT_TRUE(written.LoadFromFile(path));
  EXPECT_TRUE(written.ReadBool("File", "For live input only", false));
  EXPECT_FALSE(written.ReadBool("File", "Start immediately", true));
  EXPECT_EQ(written.ReadInteger("File", "Num tracks", 0), 4);
  EXPECT_FALSE(written.ValueExists("Arrangement", "Midi file"));

  ASSERT_EQ(Open(path), ofOpened);
  EXPECT_TRUE(arrangement.MidiInputArrangement);
  EXPECT_TRUE(arrangement.MidiFileName.empty());
  EXPECT_EQ(NumTracks, 4);
  // The channels, mute flags and sounds come from the arrangement alone, since there is no song to
  // read them from.
  EXPECT_EQ(Tr(4).MidiChnl, 3);
  EXPECT_FALSE(Tr(2).Play);
  ASSERT_NE(Tr(3).Progs.at(0).PPreset, nullptr);
  EXPECT_EQ(Tr(3).Progs.at(0).PPreset->Name, "Other5");
  ASSERT_TRUE(arrangement.WriteArrangement(dir.File("arr/again.sfarr"), true, TArrPart::Whole, error)) << error;
  // A second save of the reopened file must match the first byte for byte.
  EXPECT_EQ(ReadFile(dir.File("arr/again.sfarr")), ReadFile(path));
}

TEST_F(ArrangementTest, AFailedSaveKeepsTheOldFileAndSaysWhy) {
  ASSERT_EQ(Open(song), ofOpened);
  const std::string path = Save("keep.sfarr");
  ASSERT_EQ(Open(path), ofOpened);
  const std::string before = ReadFile(path);
  arrangement.Panel.TempoFactor = 2.0f;
  arrangement.ArrChanged = true;
  // Each stage of an atomic save fails once. The old file must stay as it was, the change flag
  // set, and the log must name both the failure and the path with its reason.
  for (const TSaveStage stage : {TSaveStage::CreateTemp, TSaveStage::Write, TSaveStage::Rename}) {
    log.messages.clear();
    // The hook fails only the stage under test, and the hook in place before is put back
    // afterwards.
    const auto previous = SetSaveFaultHook([&](TSaveStage s, const std::string&) { return s == stage; });
    EXPECT_TRUE(arrangement.SaveArr(TArrSaver::SaveButton));  // only Cancel gives false
    SetSaveFaultHook(previous);
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_TRUE(arrangement.ArrChanged);
    // A failure to create the temporary file has its own message; failures to write or rename
    // share one.
    EXPECT_TRUE(log.Said(stage == TSaveStage::CreateTemp ? "Cannot open Arrangement file for writing!"
                                                         : "Could not write to file. Please try again later!"));
    EXPECT_TRUE(log.Said(path + ": cannot")) << "the reason";
  }
  // With no hook the same save succeeds, clears the change flag and replaces the old bytes.
  EXPECT_TRUE(arrangement.SaveArr(TArrSaver::SaveButton));
  EXPECT_FALSE(arrangement.ArrChanged);
  EXPECT_NE(ReadFile(path), before);
}

TEST_F(ArrangementTest, AutomaticSavesAskFirstAndCancelStopsTheCaller) {
  ASSERT_EQ(Open(song), ofOpened);
  arrangement.ArrChanged = true;
  log.answer = mrCancel;
  // A song with changes but no arrangement file asks first, and Cancel makes SaveArr return false
  // so the caller stops.
  EXPECT_FALSE(arrangement.SaveArr(TArrSaver::Auto));
  EXPECT_TRUE(log.Said("Currently there is no Arrangement file."));
  log.answer = mrYes;
  // Yes saves under the song's name in the arrangement folder: song.mid gives arr/song.sfarr.
  EXPECT_TRUE(arrangement.SaveArr(TArrSaver::Auto));
  EXPECT_EQ(arrangement.ArrFileName, dir.File("arr/song.sfarr"));
  EXPECT_FALSE(arrangement.ArrChanged);
  // Only the automation a player panel item asks for.
  arrangement.Panel.BPMAuto = {{0, FloatToBits(1.0f)}, {96, FloatToBits(2.0f)}};
  arrangement.Panel.TempoFactor = 3.0f;
  // A save for tempo automation writes the tempo points but not the new tempo factor of 3.0. The
  // file keeps factor 1.0, and point 1 is written as the value with two decimals, then its tick.
  EXPECT_TRUE(arrangement.SaveArr(TArrSaver::TempoAutomation));
  TIniFile saved;
  ASSERT_TRUE(saved.LoadFromFile(arrangement.ArrFileName));
  EXPECT_EQ(saved.ReadString("BPM Auto", "1", ""), "2.00;96");
  EXPECT_EQ(saved.ReadInteger("Arrangement", "BMP factor", 0), FloatToBits(1.0f));
}

TEST_F(ArrangementTest, ASongMovedElsewhereIsFoundAndTheArrangementRepaired) {
  // The copy lies two folders deep under the search root, so finding it needs a search through
  // subfolders.
  const std::string moved = dir.File("search/deep/er/song.mid");
  std::filesystem::create_directories(dir.File("search/deep/er"));
  std::filesystem::copy_file(song, moved);
  const std::string path = dir.File("arr/moved.sfarr");
  WriteText(path, "[Arrangement]\nMidi file=/no/such/disk/Music/song.mid\nTrack 4 Sf2 Prog=" + other + ">0:5\n");
  // With KeepFiles set, the found song is used but the arrangement file is not rewritten.
  arrangement.KeepFiles = true;
  ASSERT_EQ(Open(path), ofOpened);
  EXPECT_EQ(arrangement.MidiFileName, moved);
  EXPECT_TRUE(log.Said("was found as " + moved));
  EXPECT_NE(ReadFile(path).find("/no/such/disk"), std::string::npos);  // read-only opening
  // Without KeepFiles the arrangement is repaired: it now names the found song and its sounds
  // still load.
  arrangement.KeepFiles = false;
  ASSERT_EQ(Open(path), ofOpened);
  EXPECT_EQ(arrangement.MidiFileName, moved);
  EXPECT_EQ(Tr(4).Progs.at(0).PPreset->Name, "Other5");
  TIniFile repaired;
  ASSERT_TRUE(repaired.LoadFromFile(path));
  EXPECT_EQ(repaired.ReadString("Arrangement", "Midi file", ""), moved);
  // A Windows path: the name is found the same way; nothing found is status 1.
  WriteText(path, "[Arrangement]\nMidi file=C:\\Users\\me\\My Music\\SONG.MID\n");
  ASSERT_EQ(Open(path), ofOpened);
  EXPECT_EQ(arrangement.MidiFileName, moved);
  WriteText(path, "[Arrangement]\nMidi file=/no/such/disk/other.mid\n");
  // A song name found nowhere gives ofNoFile.
  EXPECT_EQ(Open(path), ofNoFile);
}

TEST_F(ArrangementTest, AMissingSoundFileIsLookedForAndOtherwiseTheDefaultPlays) {
  // An sfArk name whose SoundFont twin exists, a file beside the song, and
  // a file nowhere.
  std::filesystem::copy_file(other, dir.File("twin.sf2"));
  const std::string path = dir.File("arr/sounds.sfarr");
  // The first sound names an sfArk whose .sf2 twin exists beside it. The second names a gone
  // folder with '?' where the file found beside the song has ';'. The third is found nowhere.
  WriteText(path, "[Arrangement]\nMidi file=" + song + "\n"
                  "Track 2 Sf2 Prog=" + dir.File("twin.sfArk") + ">0:33; /gone/semi?colon.sf2>0:7\n"
                  "Track 4 Sf2 Prog=/gone/nowhere.sf2>0:1\n");
  // The copy beside the song is made after the arrangement is written but before it is opened.
  std::filesystem::copy_file(semi, dir.File("semi;colon.sf2"));
  ASSERT_EQ(Open(path), ofOpened);
  EXPECT_EQ(Tr(2).Progs.at(0).Sf2Orig, dir.File("twin.sf2"));
  EXPECT_EQ(Tr(2).Progs.at(1).Sf2Orig, dir.File("semi;colon.sf2"));
  EXPECT_EQ(Tr(2).Progs.at(1).PPreset->Name, "Semi7");
  // The sound found nowhere plays the default bank at its stored 0:1, which is "Bright".
  EXPECT_EQ(Tr(4).Progs.at(0).Sf2Orig, def);
  EXPECT_EQ(Tr(4).Progs.at(0).PPreset->Name, "Bright");
}

TEST_F(ArrangementTest, NamesWrittenOnWindowsAreFoundBesideTheArrangementInAnyCase) {
  const std::string bank = dir.File("banks/Other Bank.sf2");
  std::filesystem::copy_file(other, bank);
  const std::string path = dir.File("arr/windows.sfarr");
  // The names are relative to the arrangement's folder, with backslashes and in upper case, so
  // "..\SONG.MID" from arr/ must find song.mid in any case.
  WriteText(path, "[Arrangement]\nMidi file=..\\SONG.MID\nTrack 4 Sf2 Prog=..\\BANKS\\OTHER BANK.SF2>0:5\n");
  ASSERT_EQ(Open(path), ofOpened);
  // equivalent is used because the resolved spelling may differ from the path the test built.
  EXPECT_TRUE(std::filesystem::equivalent(arrangement.MidiFileName, song)) << arrangement.MidiFileName;
  EXPECT_TRUE(std::filesystem::equivalent(Tr(4).Progs.at(0).Sf2Orig, bank)) << Tr(4).Progs.at(0).Sf2Orig;
  EXPECT_EQ(Tr(4).Progs.at(0).PPreset->Name, "Other5");
  // Found where it says, the arrangement is left as it was.
  EXPECT_NE(ReadFile(path).find("..\\SONG.MID"), std::string::npos);
}

TEST_F(ArrangementTest, AnArrangementIsFoundForItsSongOnlyWhenItNamesThatSong) {
  std::filesystem::create_directories(dir.File("arr/sub"));
  ASSERT_EQ(Open(song), ofOpened);
  Tr(2).Play = false;
  // The arrangement folder is set before writing, so the saved file lies in a subfolder of it.
  arrangement.SetArrFolder(dir.File("arr"));
  std::string error;
  ASSERT_TRUE(arrangement.WriteArrangement(dir.File("arr/sub/Mine.sfarr"), false, TArrPart::Whole, error));
  // An arrangement by the song's name that names another song is not used.
  WriteText(dir.File("arr/song.sfarr"), "[Arrangement]\nMidi file=" + dir.File("elsewhere/song.mid") + "\n");
  // After this scan, opening the song finds the arrangement that names it, though its own name is
  // "Mine".
  arrangement.FindArrFiles();
  ASSERT_EQ(Open(song), ofOpened);
  EXPECT_EQ(arrangement.ArrFileName, dir.File("arr/sub/Mine.sfarr"));
  EXPECT_FALSE(Tr(2).Play);
  // Names compare without regard to case.
  std::string upper = song;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(arrangement.FindArrFile(upper), dir.File("arr/sub/Mine.sfarr"));
  // With "Read Arr File also" off the song opens plain.
  ASSERT_TRUE(TSettingsStore(ini).WriteBool("Files", "Read Arr File also", false));
  ASSERT_EQ(Open(song), ofOpened);
  EXPECT_TRUE(arrangement.ArrFileName.empty());
  EXPECT_TRUE(Tr(2).Play);
}

TEST_F(ArrangementTest, NewSongsAndTheLastFile) {
  // "?4" makes a new song of four tracks. The first is metadata with no channel and one tempo
  // event of 500000, and the next starts at channel 0.
  ASSERT_EQ(Open("?4"), ofOpened);
  EXPECT_EQ(NumTracks, 4);
  EXPECT_EQ(Tr(1).TrName, "METADATA");
  EXPECT_EQ(Tr(1).MidiChnl, -1);
  ASSERT_EQ(Tr(1).Data.size(), 1u);
  EXPECT_EQ(Tr(1).Data[0].Tempo, 500000);
  EXPECT_EQ(Tr(2).MidiChnl, 0);
  EXPECT_TRUE(MidiIO.NewUnsavedFile);
  EXPECT_EQ(arrangement.MidiFileName, "New unsaved file.mid");

  ASSERT_EQ(Open(song), ofOpened);
  // "<<" opens the last file of the settings, here the song just opened.
  ASSERT_EQ(Open("<<"), ofOpened);  // "Last" of the settings
  EXPECT_EQ(arrangement.MidiFileName, song);
  EXPECT_EQ(Open(dir.File("missing.mid")), ofNoFile);
  // An arrangement without folder is the arrangement folder's.
  ASSERT_EQ(Open(song), ofOpened);
  // The saved name is given without its folder, so opening it must look in the arrangement folder.
  Save("bare.sfarr");
  ASSERT_EQ(Open("bare.sfarr"), ofOpened);
  EXPECT_EQ(arrangement.ArrFileName, dir.File("arr/bare.sfarr"));
}

TEST_F(ArrangementTest, AudioTracksKeepTheirFileEvenWhenItCannotPlay) {
  const std::string wav = dir.File("take.wav");
  {
    // A 44-byte WAV header and 400 bytes of silence in 16-bit stereo. A frame is 2 channels x 2
    // bytes = 4 bytes, so 400 bytes hold 100 frames, and the byte rate is 44100 x 4.
    testdata::Bytes b;
    const auto put = [&](const std::string& s) { b.insert(b.end(), s.begin(), s.end()); };
    const auto le = [&](uint32_t v, int n) {
      for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put("RIFF");
    // The RIFF size counts all after its own field: 36 header bytes plus the 400 data bytes.
    le(36 + 400, 4);
    put("WAVEfmt ");
    le(16, 4);
    le(1, 2);
    le(2, 2);
    le(44100, 4);
    le(44100 * 4, 4);
    le(4, 2);
    le(16, 2);
    put("data");
    le(400, 4);
    b.resize(b.size() + 400);
    testdata::WriteFile(wav, b);
  }
  const std::string path = dir.File("arr/audio.sfarr");
  // The two audio tracks follow the song's four, at places 5 and 6; the second names a file that
  // does not exist.
  WriteText(path, "[Arrangement]\nMidi file=" + song + "\nNum Audio Tracks=2\n"
                  "Track 5 Audio Data=" + wav + "\nTrack 6 Audio Data=" + dir.File("gone.wav") + "\n");
  ASSERT_EQ(Open(path), ofOpened);
  ASSERT_EQ(NumTracks, 6);
  ASSERT_NE(Tr(5).AudioData, nullptr);
  EXPECT_TRUE(Tr(5).AudioData->Active);
  EXPECT_EQ(Tr(5).AudioData->NumSmpls, 100u);
  // Audio tracks get channels from 16 up, one each.
  EXPECT_EQ(Tr(5).MidiChnl, 16);
  EXPECT_EQ(Tr(6).MidiChnl, 17);
  ASSERT_NE(Tr(6).AudioData, nullptr);
  // A missing file gives an inactive track that still holds its name, so saving writes the path
  // and the count back unchanged.
  EXPECT_FALSE(Tr(6).AudioData->Active);
  TIniFile saved;
  ASSERT_TRUE(saved.LoadFromFile(Save("audio2.sfarr")));
  EXPECT_EQ(saved.ReadString("Arrangement", "Track 6 Audio Data", ""), dir.File("gone.wav"));
  EXPECT_EQ(saved.ReadInteger("Arrangement", "Num Audio Tracks", 0), 2);
}

} // namespace
} // namespace tonalith
