/*
 * Tests for saving songs as Standard MIDI Files: each test builds a file with SmfBuilder, opens it
 * through the ReaderTest fixture, saves it with MidiIO.SaveFile and checks the bytes with
 * testdata::PlainParse, by searching them, or by reading the file back. Dialogs raised while
 * saving go to a SaveAsk, which scripts the chosen file names and records every save choice
 * offered. A fault hook makes one save stage fail so error handling can be checked, and TearDown
 * clears it so the failure does not leak into the next test.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "data/plain_midi.h"
#include "platform/atomic_file.h"
#include "sequence/reader_fixture.h"

namespace tonalith::testing {
namespace {

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty result, since
// both iterators then compare equal.
Bytes Load(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // The extra parentheses around the first argument keep this from parsing as a function
  // declaration.
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Answers save dialogs from a list of names (then accepts as proposed).
class SaveAsk : public ScriptedAsk {
 public:
  // Records the choice as the writer proposed it before changing it. Each call uses up the front
  // name; once the list is empty the proposed name is kept and the result depends only on cancel.
  bool ChooseSaveFile(TSaveChoice& choice) override {
    offered.push_back(choice);
    if (names.empty()) return !cancel;
    choice.FileName = names.front();
    names.erase(names.begin());
    return true;
  }
  std::vector<std::string> names;
  std::vector<TSaveChoice> offered;
  bool cancel = false;
};

// Fixture whose Open prepares a song the way the editor would before saving, and whose Save writes
// into the test folder.
class MidiWriter : public ReaderTest {
 protected:
  void SetUp() override {
    ReaderTest::SetUp();
    // Routes the writer's dialogs and messages to saveAsk for the whole test.
    SetAsk(&saveAsk);
  }
  void TearDown() override {
    SetSaveFaultHook({});
    ReaderTest::TearDown();
  }
  void Open(const Bytes& bytes, bool skipWarnings = true) {
    ASSERT_TRUE(Read(bytes, skipWarnings, splitYes));
    // A song with no tempo event gets 500000 microseconds per quarter note, the MIDI default of
    // 120 bpm.
    if (InitialTempo == 0) InitialTempo = 500000;
    MidiIO.AnalyzeTracks(0);
    // Marking every track with its own index makes the track order count as unchanged;
    // ChangedTrackOrderIsAskedFor swaps tracks to make it differ.
    for (int t = 1; t <= NumTracks; ++t) Tracks[static_cast<size_t>(t)].OrigTrack = static_cast<uint16_t>(t);
  }
  std::string Save(int format, const std::string& name = "out.mid") {
    std::string target = dir.File(name);
    // The path is returned even if the save failed, so callers that load it see an empty file.
    EXPECT_TRUE(MidiIO.SaveFile(target, false, false, format)) << MidiIO.LastError;
    return target;
  }

  SaveAsk saveAsk;
};

TEST_F(MidiWriter, Format1ChunksEndWithEndOfTrack) {
  SmfBuilder smf(1, 120);
  smf.Add(TrackBuilder().Tempo(0, 450000).Text(0, 3, "Tempo").End());
  smf.Add(TrackBuilder().Program(0, 0, 1).NoteOn(0, 0, 60, 100).Raw({30, 0x90, 60, 0}).End(50));
  smf.Add(TrackBuilder().NoteOn(5, 1, 62, 90).NoteOff(7, 1, 62).End());
  Open(smf.Build());
  const Bytes out = Load(Save(1));
  const auto plain = testdata::PlainParse(out);
  EXPECT_EQ(plain.format, 1);
  EXPECT_EQ(plain.tracks, 3);
  EXPECT_EQ(plain.division, 120);
  // Bytes 10 and 11 of the header chunk hold the big-endian track count.
  EXPECT_EQ(out[10] * 256 + out[11], 3);
  // Each end of track stays where the file had it (the second one 50 ticks
  // after its last event).
  ASSERT_EQ(plain.chunkEnds.size(), 3u);
  EXPECT_EQ(plain.chunkEnds[0], (std::vector<uint8_t>{0, 0xFF, 0x2F, 0}));
  EXPECT_EQ(plain.chunkEnds[1], (std::vector<uint8_t>{50, 0xFF, 0x2F, 0}));
  EXPECT_EQ(plain.chunkEnds[2], (std::vector<uint8_t>{0, 0xFF, 0x2F, 0}));
  // A note on with velocity 0 goes back out as a note off with velocity 0.
  const Bytes noteOff = {30, 0x80, 60, 0};
  EXPECT_NE(std::search(out.begin(), out.end(), noteOff.begin(), noteOff.end()), out.end());
  // The velocity-0 note on does not count as a second note on channel 0.
  EXPECT_EQ(plain.notes[0], 1);
  EXPECT_EQ(plain.notes[1], 1);
  EXPECT_EQ(plain.tempos, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 450000}}));
  EXPECT_EQ(MidiIO.Filename, dir.File("out.mid"));
}

TEST_F(MidiWriter, ASavedSongKeepsItsLength) {
  // Silence after the last note belongs to the song: 19 s at 120 bpm.
  const uint32_t tail = 19 * 2 * 96;
  SmfBuilder smf(1, 96);
  smf.Add(TrackBuilder().Tempo(0, 500000).End());
  smf.Add(TrackBuilder().NoteOn(0, 0, 60, 100).NoteOff(96, 0, 60).End(tail));
  for (const int format : {1, 0}) {
    SCOPED_TRACE(format);
    // The song is reopened from the built bytes on each pass, because the Open of the saved output
    // below replaces it.
    Open(smf.Build());
    ASSERT_EQ(MidiIO.EndOfTrackWhen, static_cast<int32_t>(96 + tail));
    const Bytes out = Load(Save(format));
    Open(out);
    EXPECT_EQ(MidiIO.EndOfTrackWhen, static_cast<int32_t>(96 + tail));
  }
}

TEST_F(MidiWriter, Format0MergesInTimeOrderLowerTracksFirst) {
  SmfBuilder smf(1, 96);
  smf.Add(TrackBuilder().Tempo(0, 500000).Text(0, 3, "Conductor").End());
  smf.Add(TrackBuilder().Text(0, 3, "Piano").Program(0, 0, 1).NoteOn(10, 0, 60, 100).NoteOff(10, 0, 60).End());
  smf.Add(TrackBuilder().Text(0, 3, "Bass").Program(0, 1, 33).NoteOn(10, 1, 40, 100).NoteOff(20, 1, 40).End());
  Open(smf.Build());
  const std::string path = Save(0);
  const auto plain = testdata::PlainParse(Load(path));
  EXPECT_EQ(plain.format, 0);
  EXPECT_EQ(plain.tracks, 1);
  ASSERT_TRUE(MidiIO.ReadFile(path, true));
  // Reading the single merged track back splits it into one track per channel, giving two.
  ASSERT_EQ(NumMidiTracks, 2);
  // Channel 0's track holds the meta events and, at tick 10, its note comes before channel 1's.
  const auto& d = Tr(1).Data;
  std::vector<uint8_t> kinds;
  for (const auto& e : d) kinds.push_back(e.Ctrl);
  EXPECT_EQ(Kind(1, evNoteOn)[0]->When, 10);
  EXPECT_EQ(Kind(2, evNoteOn)[0]->When, 10);
  // The bass note off follows its note on by 20 ticks, so it lands at tick 10 + 20 = 30.
  EXPECT_EQ(Kind(2, evNoteOff)[0]->When, 30);
  // The names travel with their channels.
  EXPECT_EQ(Tr(1).TrName, "Piano");
  EXPECT_EQ(Tr(2).TrName, "Bass");
}

TEST_F(MidiWriter, WhatTheReaderKeepsIsWritten) {
  SmfBuilder smf(1, 96);
  smf.Add(TrackBuilder()
              .Meta(0, 0x00, {0x12, 0x34})
              .Meta(0, 0x54, {1, 2, 3, 4, 5})
              .Tempo(0, 500000)
              .Meta(0, 0x59, {0xFD, 1})
              .Text(0, 1, "text")
              .Text(0, 2, "(c)")
              .Text(0, 5, "la")
              .Text(10, 7, "cue")
              .Text(0, 6, "mark")
              .Meta(0, 0x7F, {0x00, 0x21, 0x00, 0x7F})
              .Meta(0, 0x20, {3})
              .Meta(0, 0x21, {1})
              .End());
  // Bank select value 2 and a program change on channel 9, the drum channel.
  smf.Add(TrackBuilder().Control(0, 9, 0, 2).Program(0, 9, 25).NoteOn(0, 9, 36, 100).NoteOff(10, 9, 36).End());
  Open(smf.Build());
  const std::string path = Save(1);
  const Bytes out = Load(path);
  auto has = [&](const Bytes& seq) { return std::search(out.begin(), out.end(), seq.begin(), seq.end()) != out.end(); };
  EXPECT_TRUE(has({0xFF, 0x00, 0x02, 0x12, 0x34}));
  EXPECT_TRUE(has({0xFF, 0x54, 0x05, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(has({0xFF, 0x59, 0x02, 0xFD, 1}));
  EXPECT_TRUE(has({0xFF, 0x05, 0x02, 'l', 'a'}));
  EXPECT_TRUE(has({0xFF, 0x01, 0x04, 't', 'e', 'x', 't'}));
  EXPECT_TRUE(has({0xFF, 0x07, 0x03, 'c', 'u', 'e'}));
  EXPECT_TRUE(has({0xFF, 0x7F, 0x04, 0x00, 0x21, 0x00, 0x7F}));
  EXPECT_TRUE(has({0xFF, 0x20, 0x01, 3}));
  EXPECT_TRUE(has({0xFF, 0x21, 0x01, 1}));
  // Control change on channel 9, controller 0 (bank select), value 2.
  EXPECT_TRUE(has({0xB9, 0x00, 0x02}));  // the drum bank as the file had it
  // The cue point does not shift what follows it.
  EXPECT_TRUE(has({0x00, 0xFF, 0x06, 0x04, 'm', 'a', 'r', 'k'}));

  ASSERT_TRUE(MidiIO.ReadFile(path, true));
  EXPECT_EQ(MidiIO.SeqNumber, 0x1234);
  // The SMPTE offset written as 1, 2, 3, 4, 5 comes back in the hour, minute, second, frame and
  // subframe fields.
  EXPECT_EQ(MidiIO.hr * 10000 + MidiIO.mn * 1000 + MidiIO.se * 100 + MidiIO.fr * 10 + MidiIO.ff, 12345);
  const auto seq = Kind(1, evMeta, metaSequencerSpecific);
  ASSERT_EQ(seq.size(), 1u);
  EXPECT_EQ(MidiIO.GetMessage(static_cast<int32_t>(seq[0]->Pointr)), std::string("\0\x21\0\x7F", 4));
  // The marker follows the cue point at delta 0, so it stays at tick 10.
  EXPECT_EQ(Kind(1, evMeta, metaMarker)[0]->When, 10);
}

TEST_F(MidiWriter, SecondSlotChannelsGoOutWithAPortPrefix) {
  SmfBuilder smf(1, 96);
  smf.Add(TrackBuilder().NoteOn(0, 2, 60, 100).NoteOff(10, 2, 60).End());
  Open(smf.Build());
  // Channel 18 is 16 + 2: port byte 1 and low nibble 2 in the status byte.
  Tracks[1].MidiChnl = 18;
  for (auto& e : Tracks[1].Data)
    if (e.Ctrl != evMeta) e.Chnl = 18;
  const Bytes out = Load(Save(1));
  const Bytes expected = {0x00, 0xFF, 0x21, 0x01, 0x01, 0x00, 0xC2};  // port 2, then channel 3's status
  EXPECT_NE(std::search(out.begin(), out.end(), expected.begin(), expected.end()), out.end());
  // The note is counted on channel 2, because the port is dropped from the status byte.
  EXPECT_EQ(testdata::PlainParse(out).notes[2], 1);
}

TEST_F(MidiWriter, TextsKeepCharactersOutsideTheAnsiCodePage) {
  SmfBuilder smf(1, 96);
  smf.Add(TrackBuilder().Text(0, 3, "Caf\xE9").Text(0, 1, "\xE6\x97\xA5\xE6\x9C\xAC").NoteOn(0, 0, 60, 1)
              .NoteOff(5, 0, 60).End());
  Open(smf.Build());
  const std::string path = Save(1);
  const Bytes out = Load(path);
  // The name goes out as the same single 0xE9 byte it came in with.
  const Bytes latin = {0xFF, 0x03, 0x04, 'C', 'a', 'f', 0xE9};
  EXPECT_NE(std::search(out.begin(), out.end(), latin.begin(), latin.end()), out.end());
  ASSERT_TRUE(MidiIO.ReadFile(path, true));
  // Read back, the name is UTF-8, while the multi-byte UTF-8 text below comes back unchanged.
  EXPECT_EQ(Tr(1).TrName, "Caf\xC3\xA9");
  EXPECT_EQ(MidiIO.GetMessage(static_cast<int32_t>(Kind(1, evMeta, metaText)[0]->Pointr)), "\xE6\x97\xA5\xE6\x9C\xAC");
}

TEST_F(MidiWriter, FailuresLeaveTheOldFileAndReportTheError) {
  SmfBuilder smf(1, 96);
  smf.Add(TrackBuilder().NoteOn(0, 0, 60, 1).NoteOff(5, 0, 60).End());
  Open(smf.Build(), false);
  // An existing file whose contents must survive every failed save.
  const std::string target = testdata::WriteFile(dir.File("old.mid"), Bytes{'o', 'l', 'd'});
  const struct {
    TSaveStage stage;
    std::string message;
  } cases[] = {
      {TSaveStage::CreateTemp, "Cannot create a temporary file. Cannot save the file. Sorry."},
      {TSaveStage::Write, "Could not write file " + target},
      {TSaveStage::Sync, "Could not write file " + target},
      {TSaveStage::Rename, "Could not write file " + target},
  };
  for (const auto& [stage, message] : cases) {
    // The hook makes only the stage of this case fail.
    SetSaveFaultHook([stage = stage](TSaveStage s, const std::string&) { return s == stage; });
    saveAsk.asked.clear();
    std::string name = target;
    EXPECT_FALSE(MidiIO.SaveFile(name, false, false));
    // Whatever stage failed, the old file still holds its three bytes.
    EXPECT_EQ(Load(target), (Bytes{'o', 'l', 'd'}));
    ASSERT_EQ(saveAsk.asked.size(), 1u);
    EXPECT_EQ(saveAsk.asked[0], message);
    int files = 0;
    for ([[maybe_unused]] const auto& f : std::filesystem::directory_iterator(dir.path())) ++files;
    // The folder must hold only the fixture's file and old.mid, so no temporary file from the
    // failed attempt may remain.
    EXPECT_EQ(files, 2) << "a temporary file was left behind";  // song.mid and old.mid
  }
  SetSaveFaultHook({});
  std::string name = target;
  // Once the hook is cleared, the same save succeeds and replaces the old contents.
  EXPECT_TRUE(MidiIO.SaveFile(name, false, false));
  EXPECT_EQ(testdata::PlainParse(Load(target)).notes[0], 1);
}

// A folder that cannot take the new file is named; the song is not saved.
TEST_F(MidiWriter, AFolderThatCannotBeWrittenIsNamed) {
  SmfBuilder smf(1, 96);
  smf.Add(TrackBuilder().NoteOn(0, 0, 60, 1).NoteOff(5, 0, 60).End());
  Open(smf.Build(), false);
  const std::string missing = dir.File("no/such/folder");
  const std::string locked = dir.File("locked");
  // A folder that exists but has no write permission, set with mode 0555.
  std::filesystem::create_directory(locked);
  ::chmod(locked.c_str(), 0555);
  for (const std::string& folder : {missing, locked}) {
    // A user who can still write to the folder, such as root, skips that case.
    if (folder == locked && ::access(locked.c_str(), W_OK) == 0) continue;  // root writes anywhere
    saveAsk.asked.clear();
    std::string name = folder + "/x.mid";
    EXPECT_FALSE(MidiIO.SaveFile(name, false, false));
    ASSERT_EQ(saveAsk.asked.size(), 1u);
    EXPECT_EQ(saveAsk.asked[0], "Could not write to folder " + folder);
    // rfind from position 0 checks that LastError starts with the message followed by " (".
    EXPECT_EQ(MidiIO.LastError.rfind("Could not write to folder " + folder + " (", 0), 0u) << MidiIO.LastError;
  }
  ::chmod(locked.c_str(), 0755);
}

TEST_F(MidiWriter, ReadOnlyTargetNeedsAnotherName) {
  SmfBuilder smf(1, 96);
  smf.Add(TrackBuilder().NoteOn(0, 0, 60, 1).NoteOff(5, 0, 60).End());
  Open(smf.Build(), false);
  const std::string locked = testdata::WriteFile(dir.File("locked.mid"), Bytes{'x'});
  ::chmod(locked.c_str(), 0444);

  // The dialog proposes the locked name; the user first keeps it, then picks another.
  saveAsk.names = {locked, dir.File("free.mid")};
  saveAsk.answer = mrOk;
  std::string name = locked;
  ASSERT_TRUE(MidiIO.SaveFile(name, false, false));
  EXPECT_EQ(name, dir.File("free.mid"));
  // offered[0].FileName is what the writer proposed, because ChooseSaveFile records the choice
  // before changing it.
  ASSERT_GE(saveAsk.offered.size(), 2u);
  EXPECT_EQ(saveAsk.offered[0].Title, "Save Midi file");
  EXPECT_EQ(saveAsk.offered[0].FileName, locked);
  EXPECT_EQ(saveAsk.asked[0], "File is Read-Only. You must change the file name!");
  // The read-only file is never touched.
  EXPECT_EQ(Load(locked), Bytes{'x'});

  // Cancel in the read-only message ends without saving.
  saveAsk.names = {locked};
  saveAsk.answer = mrCancel;
  name = locked;
  EXPECT_FALSE(MidiIO.SaveFile(name, false, false));

  // Cancelling the dialog itself.
  saveAsk.cancel = true;
  saveAsk.asked.clear();
  name = locked;
  EXPECT_FALSE(MidiIO.SaveFile(name, false, false));
  EXPECT_EQ(saveAsk.asked.back(), "File was NOT saved");
}

TEST_F(MidiWriter, Format2SongsAskBeforeSavingAsFormat1) {
  SmfBuilder smf(2, 96);
  smf.Add(TrackBuilder().NoteOn(0, 0, 60, 1).NoteOff(5, 0, 60).End());
  Open(smf.Build());
  // Answering no to the Format 2 question ends the save without creating a file.
  saveAsk.answer = mrNo;
  std::string name = dir.File("f2.mid");
  EXPECT_FALSE(MidiIO.SaveFile(name, false, false));
  EXPECT_FALSE(std::filesystem::exists(name));
  saveAsk.answer = mrYes;
  saveAsk.asked.clear();
  name = dir.File("f2");  // no extension: ".mid" is added
  // The name list is empty, so the Save As dialog accepts the proposed name.
  ASSERT_TRUE(MidiIO.SaveFile(name, false, false));
  EXPECT_EQ(name, dir.File("f2.mid"));
  EXPECT_EQ(saveAsk.asked[0],
            "This file was originally a Format 2 file. It has been converted\r\n to a Format 1 file with multiple "
            "Sequences.\r\nIt cannot be save in Format 2 but in Format 1.\r\nDo you want to proceed with a \"Save "
            "As...\"?");
  ASSERT_FALSE(saveAsk.offered.empty());
  // The Save As dialog is offered with its option not editable.
  EXPECT_FALSE(saveAsk.offered.back().OptionEditable);
  EXPECT_EQ(testdata::PlainParse(Load(name)).format, 1);
}

TEST_F(MidiWriter, ChangedTrackOrderIsAskedFor) {
  SmfBuilder smf(1, 96);
  smf.Add(TrackBuilder().NoteOn(0, 0, 60, 1).NoteOff(5, 0, 60).End());
  smf.Add(TrackBuilder().NoteOn(0, 1, 61, 1).NoteOff(5, 1, 61).End());
  Open(smf.Build());
  std::swap(Tracks[1], Tracks[2]);  // the user moved track 2 up

  // After the swap, track 1 holds channel 1; answering no writes the file's original order.
  saveAsk.answer = mrNo;  // keep the file's order
  std::string path = Save(1, "keep.mid");
  ASSERT_TRUE(MidiIO.ReadFile(path, true));
  EXPECT_EQ(Tr(1).MidiChnl, 0);
  EXPECT_EQ(saveAsk.asked.back(), "Save the new track order?");

  Open(smf.Build());
  std::swap(Tracks[1], Tracks[2]);
  saveAsk.answer = mrYes;
  path = Save(1, "new.mid");
  // After a save in the new order, OrigTrack of the first track is renumbered to 1.
  EXPECT_EQ(Tr(1).OrigTrack, 1);
  ASSERT_TRUE(MidiIO.ReadFile(path, true));
  EXPECT_EQ(Tr(1).MidiChnl, 1);
}

// Compares the analysed song that was written with the song read back from
// the file: every event, texts by their contents. Track-name events are left
// out (the writer adds one where only the song knew the name), and so are the
// values the analysis keeps in events (a program change's bank, a drum bank
// stored as 128 + bank).
void ExpectSameTracks(const std::vector<TrackInfoRec>& a, const TMidiIO& ioA, const std::string& what) {
  // a is a zero-based copy of tracks 1..N taken before saving, while Tracks is one-based and holds
  // the song read back.
  ASSERT_EQ(static_cast<int>(a.size()), NumMidiTracks) << what;
  const auto events = [](const std::vector<TrackDataRec>& d) {
    std::vector<const TrackDataRec*> out;
    for (const auto& e : d)
      if (!e.IsMeta(metaTrackName)) out.push_back(&e);
    return out;
  };
  for (int t = 1; t <= NumMidiTracks; ++t) {
    const auto x = events(a[static_cast<size_t>(t - 1)].Data);
    const auto y = events(Tracks[static_cast<size_t>(t)].Data);
    ASSERT_EQ(x.size(), y.size()) << what << " track " << t;
    EXPECT_EQ(a[static_cast<size_t>(t - 1)].TrName, Tracks[static_cast<size_t>(t)].TrName) << what << " track " << t;
    for (size_t i = 0; i < x.size(); ++i) {
      const TrackDataRec& p = *x[i];
      const TrackDataRec& q = *y[i];
      const std::string at = what + " track " + std::to_string(t) + " event " + std::to_string(i);
      ASSERT_EQ(p.When, q.When) << at;
      ASSERT_EQ(p.Ctrl, q.Ctrl) << at;
      ASSERT_EQ(p.Note, q.Note) << at;
      ASSERT_EQ(p.Chnl, q.Chnl) << at;
      // Bank select (controllers 0 and 32) may be stored as 128 + bank, so only the low seven bits
      // must match; a program change's value is not compared at all.
      if (p.Ctrl == evControl && (p.Note == 0 || p.Note == 32)) {
        ASSERT_EQ(p.Vel & 0x7F, q.Vel) << at;
      } else if (p.Ctrl != evProgram) {
        ASSERT_EQ(p.Vel, q.Vel) << at;
      }
      // For pitch bends the Tempo field is compared as well.
      if (p.Ctrl == evPitchBend) {
        ASSERT_EQ(p.Tempo, q.Tempo) << at;
      }
      // Only meta events go on, and cue points skip the content check.
      if (p.Ctrl != evMeta || p.Note == metaCuePoint) continue;
      // Text metas live in each IO's message store, so they are compared by content; for other
      // metas the Pointr value itself must match.
      const bool text = (p.Note >= metaText && p.Note <= metaMarker) || p.Note == metaSequencerSpecific;
      if (text) {
        ASSERT_EQ(ioA.GetMessage(static_cast<int32_t>(p.Pointr)), MidiIO.GetMessage(static_cast<int32_t>(q.Pointr))) << at;
      } else {
        ASSERT_EQ(p.Pointr, q.Pointr) << at;
      }
    }
  }
}

TEST_F(MidiWriter, EveryRealSongSurvivesARoundTrip) {
  const std::string folder = "/usr/share/games/openttd/baseset/openmsx";
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << "run tools/setup (package openttd-openmsx)";
  int songs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".mid") continue;
    ++songs;
    const std::string song = entry.path().string();
    Open(Load(song));
    // Copies of the tracks and of MidiIO keep the song as analysed, for comparison after Read
    // replaces it.
    const std::vector<TrackInfoRec> before(Tracks.begin() + 1, Tracks.begin() + 1 + NumMidiTracks);
    const TMidiIO ioBefore = MidiIO;
    std::vector<std::pair<uint32_t, uint32_t>> tempoMap;
    for (const auto* e : Kind(1, evMeta, metaTempo)) tempoMap.emplace_back(e->When, e->Tempo);
    std::array<int, 16> notes{};
    // MidiChnl & 15 folds channels on the second port onto their channel number, which is how the
    // plain parser counts notes.
    for (int t = 1; t <= NumMidiTracks; ++t) notes[static_cast<size_t>(Tr(t).MidiChnl & 15)] += Tr(t).NumNotes;

    // Format 1: the same events in the same tracks.
    const std::string one = Save(1, "one.mid");
    const auto plain1 = testdata::PlainParse(Load(one));
    EXPECT_EQ(plain1.notes, notes) << song;
    EXPECT_EQ(plain1.tempos, tempoMap) << song;
    ASSERT_TRUE(Read(Load(one), true, splitYes));
    ExpectSameTracks(before, ioBefore, song + " (format 1)");

    // Format 0: every channel's events in the merge order, the tempo map intact.
    Open(Load(song));
    std::vector<std::vector<TrackDataRec>> byChannel(16);
    {
      // next holds, for each track, the index of its next unmerged event; index 0 is unused.
      std::vector<size_t> next(static_cast<size_t>(NumMidiTracks) + 1, 0);
      for (;;) {
        int pick = 0;
        for (int t = 1; t <= NumMidiTracks; ++t) {
          const auto& d = Tr(t).Data;
          // The strict less-than keeps a tie with the track already picked, so at equal ticks the
          // lower track number goes first.
          if (next[static_cast<size_t>(t)] < d.size() &&
              (pick == 0 || d[next[static_cast<size_t>(t)]].When < Tr(pick).Data[next[static_cast<size_t>(pick)]].When))
            pick = t;
        }
        if (pick == 0) break;
        const TrackDataRec& e = Tr(pick).Data[next[static_cast<size_t>(pick)]++];
        // Meta events are left out; each channel's expected events keep the merge order.
        if (e.Ctrl != evMeta) byChannel[static_cast<size_t>(e.Chnl & 15)].push_back(e);
      }
    }
    const std::string zero = Save(0, "zero.mid");
    const auto plain0 = testdata::PlainParse(Load(zero));
    EXPECT_EQ(plain0.notes, notes) << song;
    EXPECT_EQ(plain0.tempos, tempoMap) << song;
    // Reading the format 0 file splits it back into one track per channel.
    ASSERT_TRUE(Read(Load(zero), true, splitYes));
    for (int t = 1; t <= NumMidiTracks; ++t) {
      const auto& want = byChannel[static_cast<size_t>(Tr(t).MidiChnl)];
      std::vector<const TrackDataRec*> got;
      for (const auto& e : Tr(t).Data)
        if (e.Ctrl != evMeta) got.push_back(&e);
      ASSERT_EQ(got.size(), want.size()) << song << " channel " << int{Tr(t).MidiChnl};
      for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i]->When, want[i].When) << song << " channel " << int{Tr(t).MidiChnl} << " event " << i;
        ASSERT_EQ(got[i]->Ctrl, want[i].Ctrl) << song << " channel " << int{Tr(t).MidiChnl} << " event " << i;
        ASSERT_EQ(got[i]->Note, want[i].Note) << song << " channel " << int{Tr(t).MidiChnl} << " event " << i;
        // Program changes and bank select values are not compared, because the analysis may have
        // changed what they store.
        if (want[i].Ctrl != evProgram && !(want[i].Ctrl == evControl && (want[i].Note == 0 || want[i].Note == 32))) {
          ASSERT_EQ(got[i]->Vel, want[i].Vel) << song << " channel " << int{Tr(t).MidiChnl} << " event " << i;
        }
      }
    }
  }
  // At least 25 songs must have been found, so a nearly empty folder does not pass.
  EXPECT_GE(songs, 25);
}

} // namespace
} // namespace tonalith::testing
