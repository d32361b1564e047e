/*
 * Reads songs through the fixture, runs MidiIO.AnalyzeTracks and checks what it derives: bank and
 * program entries, play flags, surplus marks on repeated events, note pairing, bad-note handling,
 * the governing time signature, default programs and empty-bar detection. RecordingHost is
 * installed as the song host for each test, so every sound-bank lookup and every track-bar or
 * program-button call lands in its tables and lists. Several tests change Tracks by hand after
 * Open and call AnalyzeTracks with one track number to check a re-analysis.
 */
#include <gtest/gtest.h>

#include <map>

#include "sequence/reader_fixture.h"
#include "sequence/song_host.h"

namespace tonalith::testing {
namespace {

// Stands in for the bank pool and the tracks list: records what it is told
// and answers lookups from small tables.
class RecordingHost : public TSongHost {
 public:
  // The analysis reads this to choose between controller 0 and controller 32 as bank select;
  // BankSelectorChoosesController32 sets it to 1.
  int BankSelector() override { return selector; }
  // Records each bank/program pair asked about and answers with overrideFile.
  std::string GetSfOverride(int& bank, int& program, float&) override {
    overrides.push_back({bank, program});
    return overrideFile;
  }
  // Any non-empty name yields the shared bank token; an empty name yields null.
  TSf2Riff* GetSF(const std::string& name) override { return name.empty() ? nullptr : Bank(); }
  RPresetData* Find_Preset(int, TSf2Riff*, int bank, int program) override {
    // Only pairs entered in foundPreset are found.
    return foundPreset.count({bank, program}) ? Preset() : nullptr;
  }
  // Reports foundAs as the numbers of the preset found, which SoundLookupsFollowTheFallbacks
  // expects in ArrPreset.
  void PresetNumbers(const RPresetData*, int& bank, int& program) override {
    bank = foundAs.first;
    program = foundAs.second;
  }
  void ProgramsButton(int track, bool show, const std::string& hint) override {
    // A hidden button is stored as an empty hint, so tests compare against "" for tracks without a
    // drop-down.
    buttons[track] = show ? hint : std::string();
  }
  void CreateTrackBar(int track) override { bars.push_back(track); }
  bool EmptyBarsQuiet() override { return quiet; }
  void DisableEmptyBarsCheck() override { disabled = true; }

  // Addresses of private statics give distinct non-null pointers that the tests only compare and
  // never dereference.
  static TSf2Riff* Bank() { return reinterpret_cast<TSf2Riff*>(&bankToken); }
  static RPresetData* Preset() { return reinterpret_cast<RPresetData*>(&presetToken); }

  int selector = 0;
  std::string overrideFile;
  std::vector<std::pair<int, int>> overrides;
  std::map<std::pair<int, int>, bool> foundPreset;
  std::pair<int, int> foundAs{0, 0};
  std::map<int, std::string> buttons;
  std::vector<int> bars;
  bool quiet = false;
  bool disabled = false;

 private:
  static inline int bankToken = 0;
  static inline int presetToken = 0;
};

class TrackAnalysis : public ReaderTest {
 protected:
  void SetUp() override {
    ReaderTest::SetUp();
    // The host is installed after the base fixture's outlet and ask and removed before them,
    // keeping setup and teardown in mirror order.
    previousHost_ = SetSongHost(&host);
  }
  void TearDown() override {
    SetSongHost(previousHost_);
    ReaderTest::TearDown();
  }
  // Reads a song and analyses it as the program does after opening.
  void Open(const SmfBuilder& smf, bool skipWarnings = true, int32_t split = splitYes) {
    ASSERT_TRUE(Read(smf.Build(), skipWarnings, split));
    // Supplies a 500000 us default when the song sets no tempo, before the analysis runs.
    if (InitialTempo == 0) InitialTempo = 500000;
    // Open passes 0; the re-analysis tests pass a single track number instead.
    MidiIO.AnalyzeTracks(0);
  }
  // For non-note events NLength carries the surplus mark the analysis writes: 1 for an event found
  // surplus, 0 otherwise.
  static std::vector<int32_t> Surplus(int t, uint8_t ctrl, int meta = -1) {
    std::vector<int32_t> out;
    for (const auto* e : Kind(t, ctrl, meta)) out.push_back(e->NLength);
    return out;
  }

  RecordingHost host;

 private:
  TSongHost* previousHost_ = nullptr;
};

TEST_F(TrackAnalysis, DrumBankSelectIsStoredAbove128) {
  SmfBuilder smf(1, 96);
  smf.Add(TrackBuilder().Control(0, 9, 0, 0).Program(0, 9, 16).NoteOn(0, 9, 36, 100).NoteOff(10, 9, 36).End());
  smf.Add(TrackBuilder().Control(0, 1, 0, 3).Program(0, 1, 5).NoteOn(0, 1, 60, 100).NoteOff(10, 1, 60).End());
  Open(smf);
  // Bank 0 on drum channel 9 is expected as 128 in the Vel of both the controller and the program
  // event.
  EXPECT_EQ(Kind(1, evControl)[0]->Vel, 128);
  EXPECT_EQ(Kind(1, evProgram)[0]->Vel, 128);
  ASSERT_EQ(Tr(1).Progs.size(), 1u);
  EXPECT_EQ(Tr(1).Progs[0].DefBank, 128);
  EXPECT_EQ(Tr(1).Progs[0].DefPreset, 16);
  EXPECT_EQ(Tr(2).Progs[0].DefBank, 3);
  EXPECT_EQ(Tr(2).DefPreset, 5);
  EXPECT_EQ(Tr(2).altBank, 3);
}

TEST_F(TrackAnalysis, BankSelectorChoosesController32) {
  host.selector = 1;
  SmfBuilder smf(1, 96);
  smf.Add(TrackBuilder().Control(0, 1, 0, 3).Control(0, 1, 32, 7).Program(0, 1, 5).NoteOn(0, 1, 60, 1)
              .NoteOff(10, 1, 60).End());
  Open(smf);
  // With the selector at 1 the controller 32 value 7 wins over the controller 0 value 3.
  EXPECT_EQ(Tr(1).Progs[0].DefBank, 7);
}

TEST_F(TrackAnalysis, ProgramEntriesAndTheirDropDown) {
  SmfBuilder smf(1, 96);
  smf.Add(TrackBuilder().Program(0, 0, 10).NoteOn(0, 0, 60, 1).NoteOff(10, 0, 60).Program(1910, 0, 20)
              .NoteOn(0, 0, 60, 1).NoteOff(10, 0, 60).End());
  smf.Add(TrackBuilder().Program(0, 1, 30).NoteOn(0, 1, 60, 1).NoteOff(10, 1, 60).End());
  Open(smf);
  ASSERT_EQ(Tr(1).numProgs, 2);
  // The second program change is at 10 + 1910 = 1920 ticks, after the note off at 10.
  EXPECT_EQ(Tr(1).Progs[1].When, 1920);
  EXPECT_EQ(Tr(1).Progs[1].DefPreset, 20);
  // A program event's Pointr indexes its entry in Progs.
  EXPECT_EQ(Kind(1, evProgram)[1]->Pointr, 1u);
  // Track 2 has a single program, so its button hint is empty.
  EXPECT_EQ(host.buttons[1], "Select MIDI Program change (2)");
  EXPECT_EQ(host.buttons[2], "");
  EXPECT_EQ(Tr(1).currProg, 0);
  EXPECT_EQ(Tr(1).DefPreset, 10);
  EXPECT_EQ(host.bars, (std::vector<int>{1, 2}));
}

TEST_F(TrackAnalysis, PlayFlags) {
  SmfBuilder smf(1, 96);
  smf.Add(TrackBuilder().Tempo(0, 500000).End());                             // tempo only: plays
  smf.Add(TrackBuilder().Text(0, 1, "words").End());                           // text only
  smf.Add(TrackBuilder().NoteOn(0, 3, 60, 1).NoteOff(10, 3, 60).End());        // notes on channel 3
  smf.Add(TrackBuilder().Control(0, 3, 7, 100).Control(0, 3, 10, 20).End());  // controllers on channel 3
  smf.Add(TrackBuilder().End());                                               // empty
  Open(smf);
  EXPECT_TRUE(Tr(1).Play);
  EXPECT_FALSE(Tr(2).Play);
  // A track with no channel events has no channel, shown as -1.
  EXPECT_EQ(Tr(2).MidiChnl, -1);
  EXPECT_TRUE(Tr(3).Play);
  EXPECT_TRUE(Tr(4).Play);
  EXPECT_EQ(Tr(5).MidiChnl, -1);
  EXPECT_EQ(Tr(3).NumNotes, 1);
  EXPECT_TRUE(Tr(3).Active && Tr(3).DefActive);
  // Track bars are expected only for the two tracks with channel events, not for the tempo-only
  // track even though it plays.
  EXPECT_EQ(host.bars, (std::vector<int>{3, 4}));
}

TEST_F(TrackAnalysis, SurplusMarks) {
  SmfBuilder smf(1, 96);
  smf.Add(TrackBuilder().Tempo(0, 500000).Tempo(10, 500001).Tempo(10, 400000).NoteOn(0, 0, 60, 1)
              .Control(0, 0, 7, 100).Control(0, 0, 7, 100).Control(0, 0, 7, 100).Control(0, 0, 10, 64)
              .Control(0, 0, 7, 100).Program(0, 0, 5).Program(0, 0, 5).Program(0, 0, 6)
              .Event(0, {0xE0, 0, 0x40}).Event(0, {0xE0, 0, 0x40}).Event(0, {0xE0, 1, 0x40})
              .NoteOff(100, 0, 60).Tempo(50, 300000).Program(0, 0, 7).End());
  MidiIO.FullStopWhen = 0;
  Open(smf);
  // 500001 us is the same 120.00 BPM as 500000.
  EXPECT_EQ(Surplus(1, evMeta, metaTempo), (std::vector<int32_t>{0, 1, 0, 1}));  // the last is after the last note
  // Volume 100 repeated twice right away is surplus; after controller 10 the same volume is not
  // marked again.
  EXPECT_EQ(Surplus(1, evControl), (std::vector<int32_t>{0, 1, 1, 0, 0}));
  // Program 5 repeated is surplus, and so is program 7 after the last note off.
  EXPECT_EQ(Surplus(1, evProgram), (std::vector<int32_t>{0, 1, 0, 1}));
  // The bend repeated with the same two data bytes is surplus; a changed first data byte is not.
  EXPECT_EQ(Surplus(1, evPitchBend), (std::vector<int32_t>{0, 1, 0}));
  // Tempo deltas 0, 10 and 10 put the last note on at 20; its note off 100 later gives 120.
  EXPECT_EQ(MidiIO.lastNoteWhen, 20u);
  EXPECT_EQ(MidiIO.lastNoteEnd, 120u);
  // FullStopWhen was reset to 0 before Open and is expected to follow the last note end.
  EXPECT_EQ(MidiIO.FullStopWhen, 120u);
}

TEST_F(TrackAnalysis, NotesPairByChannelAndLength) {
  SmfBuilder smf(1, 96);
  smf.Add(TrackBuilder().NoteOn(0, 0, 60, 1).NoteOn(5, 1, 60, 1).NoteOff(5, 1, 60).NoteOff(10, 0, 60)
              .NoteOn(0, 0, 64, 1).Control(30, 0, 7, 1).End());
  Open(smf, true, splitNo);
  const auto& d = Tr(1).Data;
  const auto on = Kind(1, evNoteOn);
  ASSERT_EQ(on.size(), 3u);
  EXPECT_EQ(on[0]->NLength, 20);  // channel 0's note is not ended by channel 1's note off
  EXPECT_EQ(on[1]->NLength, 5);
  // The note left open ends at the song's last event.
  EXPECT_EQ(on[2]->NLength, 30);
  for (const auto* e : on) {
    // Each note on points to its note off, that note off points back to a note on at the same
    // time, and a note on's Pointr is its own index.
    ASSERT_NE(e->NoteOffEvent, kNoEvent);
    const TrackDataRec& off = d[e->NoteOffEvent];
    EXPECT_EQ(off.Ctrl, evNoteOff);
    EXPECT_EQ(off.Note, e->Note);
    EXPECT_EQ(off.Chnl, e->Chnl);
    EXPECT_EQ(d[off.Pointr].When, e->When);
    EXPECT_EQ(&d[e->Pointr], e);
  }
  // The note off inserted for the open note is marked with velocity 2.
  EXPECT_EQ(Kind(1, evNoteOff).back()->Vel, 2);
}

TEST_F(TrackAnalysis, ReStruckNoteGetsItsOwnNoteOff) {
  SmfBuilder smf(1, 96);
  smf.Add(TrackBuilder().NoteOn(0, 0, 60, 1).NoteOn(10, 0, 60, 1).NoteOff(10, 0, 60).End());
  Open(smf);
  const auto on = Kind(1, evNoteOn);
  ASSERT_EQ(on.size(), 2u);
  // Each strike gets its own note off: 0 to 20 and 10 to 20.
  EXPECT_NE(on[0]->NoteOffEvent, on[1]->NoteOffEvent);
  EXPECT_EQ(on[0]->NLength, 20);
  EXPECT_EQ(on[1]->NLength, 10);
}

TEST_F(TrackAnalysis, BadNotesAreReportedAndRemovedOrKept) {
  // A note on as the very last event can get no note off.
  const auto song = [] {
    SmfBuilder smf(1, 96);
    smf.Add(TrackBuilder().NoteOn(0, 0, 60, 1).NoteOff(10, 0, 60).NoteOn(374, 0, 62, 1).End());
    return smf;
  };
  Open(song());  // unattended: removed, told in the log
  EXPECT_EQ(Kind(1, evNoteOn).size(), 1u);
  // The late note on is at 10 + 374 = 384 ticks, the first tick of bar 2 at 96 PPQN in 4/4.
  EXPECT_TRUE(Logged("NOTEON without NOTEOFF: Track=1 EvNr=2 When=384 (Bar=2) Note=62 (D5)"));
  EXPECT_TRUE(Logged("1 bad NOTEON event found in Track 1."));

  // No keeps the bad note in the track.
  ask.answer = mrNo;
  Open(song(), false);
  EXPECT_EQ(Kind(1, evNoteOn).size(), 2u);
  ASSERT_EQ(ask.asked.size(), 1u);
  EXPECT_EQ(ask.asked[0],
            "1 bad NOTEON event found in Track 1.\n\n Remove bad notes (Yes, Yes to All)? Press No (..to All) to keep "
            "them.\n\nNOTE: This is not critical for the file's performance so you can\r\nselect to ignore this "
            "information for the rest of the day.\n\nYou can check in Info which notes were found.");

  ask.answer = mrNoToAll;
  Open(song(), false);
  // No to All is kept in IgnoreBadNotes; the fixture's Read clears it again, so the next read asks
  // once more.
  EXPECT_TRUE(MidiIO.IgnoreBadNotes);
  EXPECT_EQ(Kind(1, evNoteOn).size(), 2u);

  ask.asked.clear();
  ask.answer = mrYes;
  Open(song(), false);
  // Yes removes the note again, after exactly one question.
  EXPECT_EQ(Kind(1, evNoteOn).size(), 1u);
  EXPECT_EQ(ask.asked.size(), 1u);
}

TEST_F(TrackAnalysis, GoverningTimeSignature) {
  SmfBuilder smf(1, 96);
  // Signatures at 0, 50 and 200 ticks; the only note starts at 100.
  smf.Add(TrackBuilder().TimeSig(0, 3, 2).TimeSig(50, 7, 2).TimeSig(150, 6, 3).End());
  smf.Add(TrackBuilder().NoteOn(100, 0, 60, 1).NoteOff(10, 0, 60).End());
  Open(smf);
  EXPECT_EQ(MidiIO.BeatsPerBar, 7);  // in force at the first note

  SmfBuilder two(1, 96);
  two.Add(TrackBuilder().TimeSig(0, 2, 2).NoteOn(0, 0, 60, 1).NoteOff(10, 0, 60).End());
  two.Add(TrackBuilder().TimeSig(0, 5, 2).NoteOn(0, 1, 60, 1).NoteOff(10, 1, 60).End());
  Open(two);
  EXPECT_EQ(MidiIO.BeatsPerBar, 5);  // the higher track decides
}

TEST_F(TrackAnalysis, TracksWithoutProgramChanges) {
  SmfBuilder smf(1, 96);
  smf.Add(TrackBuilder().Tempo(0, 500000).End());
  smf.Add(TrackBuilder().NoteOn(0, 2, 60, 1).NoteOff(10, 2, 60).NoteOn(0, 2, 62, 1).NoteOff(10, 2, 62).End());
  smf.Add(TrackBuilder().NoteOn(0, 9, 36, 1).NoteOff(10, 9, 36).End());
  smf.Add(TrackBuilder().Program(0, 3, 40).NoteOn(0, 3, 60, 1).NoteOff(10, 3, 60).End());
  smf.Add(TrackBuilder().NoteOn(0, 3, 64, 1).NoteOff(10, 3, 64).End());
  Open(smf);
  // Track 5 shares channel 3 with track 4 and takes its program.
  EXPECT_TRUE(Tr(5).HasProgChange);
  EXPECT_EQ(Tr(5).Progs[0].DefPreset, 40);
  EXPECT_EQ(Tr(5).DefPreset, 40);
  // Track 2 is the first without any: it gets program 0 at its start.
  EXPECT_TRUE(Tr(2).HasProgChange);
  ASSERT_EQ(Tr(2).Data[0].Ctrl, evProgram);
  // The default program is inserted at index 0 on the track's channel at tick 0.
  EXPECT_EQ(Tr(2).Data[0].Chnl, 2);
  EXPECT_EQ(Tr(2).Data[0].When, 0);
  // The insertion shifts every index, so the note links are checked to still pair up.
  for (const auto* on : Kind(2, evNoteOn)) {
    const TrackDataRec& off = Tr(2).Data[on->NoteOffEvent];
    EXPECT_EQ(off.Ctrl, evNoteOff);
    EXPECT_EQ(off.Note, on->Note);
    EXPECT_EQ(&Tr(2).Data[off.Pointr], on);
  }
  // Only one track is given a default.
  EXPECT_FALSE(Tr(3).HasProgChange);
  // Drum channel 9 gets no inserted program but still bank 128.
  EXPECT_EQ(Tr(3).Progs[0].DefBank, 128);
}

TEST_F(TrackAnalysis, ReanalysingATrackKeepsTheUsersChoices) {
  SmfBuilder smf(1, 96);
  smf.Add(TrackBuilder().Program(0, 0, 10).NoteOn(0, 0, 60, 1).NoteOff(10, 0, 60).Program(100, 0, 11).End());
  Open(smf);
  // User choices on entries 0 and 1 that a re-analysis must carry over.
  Tracks[1].Progs[0].ArrPreset = 42;
  Tracks[1].Progs[1].ArrBank = 3;
  // The user adds a program change at tick 50 and the track is analysed again.
  TrackDataRec pc = Tr(1).Data[0];
  pc.When = 50;
  pc.Note = 12;
  // Index 3 puts it after the note off at 10 and before the program change at 110, keeping time
  // order.
  Tracks[1].Data.insert(Tracks[1].Data.begin() + 3, pc);
  MidiIO.AnalyzeTracks(1);
  ASSERT_EQ(Tr(1).numProgs, 3);
  EXPECT_EQ(Tr(1).Progs[0].ArrPreset, 42);
  // The new entry at tick 50 takes its own program 12 as ArrPreset.
  EXPECT_EQ(Tr(1).Progs[1].ArrPreset, 12);
  // The former second entry moves to index 2 and keeps its ArrBank 3.
  EXPECT_EQ(Tr(1).Progs[2].ArrBank, 3);
  EXPECT_EQ(Tr(1).Progs[2].ArrPreset, 11);
}

TEST_F(TrackAnalysis, LayerTracksFollowTheirParent) {
  SmfBuilder smf(1, 96);
  smf.Add(TrackBuilder().Program(0, 0, 10).NoteOn(0, 0, 60, 1).NoteOff(10, 0, 60).Program(100, 0, 11).End());
  Open(smf);
  NumTracks = 2;
  // Track 2 is made a layer of track 1 by copying it and setting ParentTrack.
  Tracks[2] = Tracks[1];
  Tracks[2].ParentTrack = 1;
  Tracks[2].Progs[1].ArrPreset = 99;
  // Changes the parent's last program from 11 to 12 before re-analysing only track 1.
  Tracks[1].Data.back().Note = 12;
  MidiIO.AnalyzeTracks(1);
  ASSERT_EQ(Tr(2).Progs.size(), 2u);
  // The layer picks up the parent's new DefPreset but keeps its own ArrPreset 99, and gets its own
  // button.
  EXPECT_EQ(Tr(2).Progs[1].DefPreset, 12);
  EXPECT_EQ(Tr(2).Progs[1].ArrPreset, 99);
  EXPECT_EQ(host.buttons[2], "Select MIDI Program change (2)");
}

TEST_F(TrackAnalysis, SoundLookupsFollowTheFallbacks) {
  host.overrideFile = "bank.sf2";
  host.foundPreset[{0, 5}] = true;
  host.foundAs = {0, 7};
  SmfBuilder smf(1, 96);
  smf.Add(TrackBuilder().Program(0, 0, 5).NoteOn(0, 0, 60, 1).NoteOff(10, 0, 60).End());
  Open(smf);
  const TProgsRec& entry = Tr(1).Progs[0];
  // The override is asked for with the file's bank 0 and program 5.
  EXPECT_EQ(host.overrides, (std::vector<std::pair<int, int>>{{0, 5}}));
  EXPECT_EQ(entry.Sf2Orig, "bank.sf2");
  EXPECT_EQ(entry.Sf2, RecordingHost::Bank());
  EXPECT_EQ(entry.PPreset, RecordingHost::Preset());
  EXPECT_EQ(entry.ArrPreset, 7);  // the preset actually found
  EXPECT_EQ(entry.DefPreset, 5);
}

TEST_F(TrackAnalysis, ZeroTempoNeverDivides) {
  SmfBuilder smf(1, 96);
  smf.Add(TrackBuilder().Tempo(0, 500000).Tempo(10, 500000).NoteOn(0, 0, 60, 1).NoteOff(10, 0, 60).End());
  Open(smf);
  for (auto& e : Tracks[1].Data)
    if (e.IsMeta(metaTempo)) e.Tempo = 0;
  MidiIO.AnalyzeTracks(1);
  // The second zero tempo still equals the first and is marked surplus.
  EXPECT_EQ(Surplus(1, evMeta, metaTempo), (std::vector<int32_t>{0, 1}));
}

TEST_F(TrackAnalysis, EmptyBars) {
  // 4/4 at 96: notes fill bars 1 to 4 and 9 to 12.
  SmfBuilder smf(1, 96);
  TrackBuilder t;
  t.Tempo(0, 500000);
  // Each note lasts one bar of 384 ticks; the next note on follows 4 * 384 ticks later, at 3072,
  // the start of bar 9.
  for (int bar = 0; bar < 4; ++bar) t.NoteOn(0, 0, 60, 1).NoteOff(384, 0, 60);
  t.NoteOn(4 * 384, 0, 60, 1).NoteOff(384, 0, 60);
  for (int bar = 0; bar < 3; ++bar) t.NoteOn(0, 0, 60, 1).NoteOff(384, 0, 60);
  smf.Add(t.End());
  Open(smf, false);
  ask.asked.clear();
  // With 2 the gap over bars 5 to 8 is reported; with 4 it is not.
  EXPECT_TRUE(MidiIO.CheckEmptyBars(2));
  ASSERT_EQ(ask.asked.size(), 1u);
  EXPECT_EQ(ask.asked[0],
            "Empty space between bars 5.2 to 9.1! You may want to remove this in your midi editor.\r\nSelect Ignore "
            "to skip this analysis for all sessions (See Setup/Options).");
  EXPECT_FALSE(MidiIO.CheckEmptyBars(4));

  ask.answer = mrIgnore;
  // Ignore declines the check and disables it through the host.
  EXPECT_FALSE(MidiIO.CheckEmptyBars(2));
  EXPECT_TRUE(host.disabled);

  ask.asked.clear();
  host.quiet = true;
  // A quiet host reports the gap without asking.
  EXPECT_TRUE(MidiIO.CheckEmptyBars(2));
  EXPECT_TRUE(ask.asked.empty());

  SmfBuilder silent(1, 96);
  silent.Add(TrackBuilder().Tempo(0, 500000).Text(3840, 6, "end").End());
  Open(silent);
  // A song with no notes has no gap.
  EXPECT_FALSE(MidiIO.CheckEmptyBars(1));

  // A damaged delta of 2^28 quarter notes is an empty space, and found as one.
  SmfBuilder damaged(1, 1);
  damaged.Add(TrackBuilder().Tempo(0, 500000).NoteOn(0, 0, 60, 1).NoteOff(1, 0, 60).NoteOn(0x0FFFFFFF, 0, 62, 1)
                  .NoteOff(1, 0, 62).End());
  Open(damaged, false);
  ask.asked.clear();
  host.quiet = false;
  ask.answer = mrOk;
  EXPECT_TRUE(MidiIO.CheckEmptyBars(1));
  ASSERT_EQ(ask.asked.size(), 1u);
  // At 1 PPQN a bar is 4 ticks; the second note on is at 1 + 0x0FFFFFFF = 2^28 ticks, so it falls
  // in bar 2^28 / 4 + 1 = 67108865. As in the first message, the start given is the beat after the
  // last note off.
  EXPECT_EQ(ask.asked[0].rfind("Empty space between bars 1.3 to 67108865.1! ", 0), 0u) << ask.asked[0];
}

} // namespace
} // namespace tonalith::testing
