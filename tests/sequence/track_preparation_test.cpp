/*
 * Checks how reading prepares tracks before analysis: format 0 and 2 songs are split by channel,
 * missing note offs are added per sequence, mixed tracks are split and then merged or appended,
 * tempo events gather in track 1, program changes move to their channel's tracks, a lyrics track
 * is chosen and late trailing events are pulled in. Some tests read a built file through the
 * fixture. Others fill the global Tracks table by hand with Ev and call a single preparation
 * function.
 */
#include "sequence/track_preparation.h"

#include <gtest/gtest.h>

#include "sequence/reader_fixture.h"

namespace tonalith::testing {
namespace {

using TrackPreparation = ReaderTest;

// Builds a bare event with only the time, kind, channel and the two data bytes set.
TrackDataRec Ev(int32_t when, uint8_t ctrl, int8_t chnl, uint8_t note = 0, uint8_t vel = 0) {
  TrackDataRec e;
  e.When = when;
  e.Ctrl = ctrl;
  e.Chnl = chnl;
  e.Note = note;
  e.Vel = vel;
  return e;
}

// Resets every track of the global table, which the tests that fill Tracks directly without a read
// need first.
void ClearTracks() {
  for (auto& t : Tracks) t = TrackInfoRec{};
}

TEST_F(TrackPreparation, Format0SplitsByChannelInChannelOrder) {
  SmfBuilder smf(0, 96);
  smf.Add(TrackBuilder()
              .Text(0, 3, "Song title")
              .Tempo(0, 500000)
              .NoteOn(0, 9, 36, 100)
              .Text(0, 3, "Drums")
              .NoteOn(0, 3, 60, 100)
              .Text(0, 3, "Strings")
              .NoteOn(0, 0, 48, 100)
              .NoteOff(96, 9, 36)
              .NoteOff(0, 3, 60)
              .NoteOff(0, 0, 48)
              .End());
  ASSERT_TRUE(Read(smf.Build()));
  ASSERT_EQ(NumMidiTracks, 3);
  // Tracks come out in channel order 0, 3, 9, not in the order the notes appear.
  EXPECT_EQ(Tr(1).MidiChnl, 0);
  EXPECT_EQ(Tr(2).MidiChnl, 3);
  EXPECT_EQ(Tr(3).MidiChnl, 9);
  // Meta events live on channel 0, so they end up in track 1.
  EXPECT_EQ(Kind(1, evMeta, metaTempo).size(), 1u);
  EXPECT_EQ(Kind(1, evMeta, metaTrackName).size(), 3u);
  EXPECT_TRUE(Kind(2, evMeta).empty());
  // Each name stays with the channel it was given for.
  EXPECT_EQ(Tr(1).TrName, "Song title");
  // Each name is expected on the channel of the note just before it; the first, before any note,
  // goes to track 1.
  EXPECT_EQ(Tr(2).TrName, "Strings");
  EXPECT_EQ(Tr(3).TrName, "Drums");
  EXPECT_TRUE(Tr(2).Active && Tr(2).Play);
}

TEST_F(TrackPreparation, Format0WithoutChannel0NotesKeepsAMetaTrack) {
  SmfBuilder smf(0, 96);
  smf.Add(TrackBuilder().Tempo(0, 500000).NoteOn(0, 4, 60, 100).NoteOff(96, 4, 60).End());
  ASSERT_TRUE(Read(smf.Build()));
  ASSERT_EQ(NumMidiTracks, 2);
  EXPECT_EQ(Tr(1).MidiChnl, 0);
  // Only the tempo remains in the meta track, since channel 0 has no notes.
  EXPECT_EQ(Tr(1).Data.size(), 1u);
  EXPECT_EQ(Tr(1).Data[0].Note, metaTempo);
  EXPECT_EQ(Tr(2).MidiChnl, 4);
  // The unnamed channel track is given a numbered name.
  EXPECT_EQ(Tr(2).TrName, "Track 2");
}

TEST_F(TrackPreparation, Format2EventsOnTwoChannelsGiveTwoTracks) {
  SmfBuilder smf(2, 96);
  smf.Add(TrackBuilder().NoteOn(0, 0, 60, 1).NoteOff(10, 0, 60).End());
  smf.Add(TrackBuilder().NoteOn(0, 1, 60, 1).NoteOff(10, 1, 60).End());
  smf.Add(TrackBuilder().NoteOn(0, 1, 61, 1).NoteOff(10, 1, 61).End());
  ASSERT_TRUE(Read(smf.Build()));
  ASSERT_EQ(NumMidiTracks, 2);
  EXPECT_EQ(Tr(1).MidiChnl, 0);
  // The two tracks on channel 1 join into one track holding both notes.
  EXPECT_EQ(Tr(2).MidiChnl, 1);
  EXPECT_EQ(Kind(2, evNoteOn).size(), 2u);
  EXPECT_EQ(Kind(1, evMeta, metaMarker).size(), 4u);
  // The emptied third track is left with no data.
  EXPECT_TRUE(Tr(3).Data.empty());
}

TEST_F(TrackPreparation, MissingNoteOffsInSequences) {
  auto marker = [](int32_t when, int32_t seq) {
    TrackDataRec m = Ev(when, evMeta, 0, metaMarker);
    m.NLength = seq;
    return m;
  };
  // Sequence 1: an unfinished note, a note re-struck before its note off.
  // Sequence 2: a note on whose note off only sequence 3 has.
  std::vector<TrackDataRec> list = {
      Ev(0, evNoteOn, 0, 60, 100),  Ev(10, evNoteOn, 0, 62, 100), Ev(20, evNoteOn, 0, 62, 100),
      Ev(30, evNoteOff, 0, 62),     Ev(40, evControl, 0, 7, 100),  marker(40, 1),
      marker(384, 0),               Ev(384, evNoteOn, 1, 64, 1),   Ev(400, evControl, 1, 7, 1),
      marker(400, 2),               marker(768, 0),                Ev(800, evNoteOff, 1, 64),
  };
  // The 12 events gain three inserted note offs, giving 15.
  Add_missing_NOTEOFF(list);
  ASSERT_EQ(list.size(), 15u);
  // The first strike of 62 takes the note off; the second gets one inserted
  // before the next event of its key (velocity 1).
  EXPECT_EQ(list[3].Ctrl, evNoteOff);
  EXPECT_EQ(list[3].Note, 62);
  EXPECT_EQ(list[3].When, 30);
  EXPECT_EQ(list[3].Vel, 1);
  // The original note off at 30 now sits at index 4, and its Pointr leads to the first strike at
  // index 1.
  EXPECT_EQ(list[4].Pointr, 1u);
  // The unfinished note of sequence 1 ends before its end marker, at the time of the event before it.
  EXPECT_EQ(list[6].Ctrl, evNoteOff);
  EXPECT_EQ(list[6].Note, 60);
  EXPECT_EQ(list[6].Vel, 2);
  EXPECT_EQ(list[6].When, 40);
  EXPECT_TRUE(list[7].IsMeta(metaMarker) && list[7].NLength == 1);
  // Sequence 2's note does not take sequence 3's note off.
  EXPECT_EQ(list[11].Ctrl, evNoteOff);
  EXPECT_EQ(list[11].Note, 64);
  EXPECT_EQ(list[11].Vel, 2);
  EXPECT_EQ(list[11].When, 400);
  EXPECT_TRUE(list[12].IsMeta(metaMarker) && list[12].NLength == 2);
  EXPECT_EQ(list[14].Ctrl, evNoteOff);
  // The original note off at 800 is left unlinked.
  EXPECT_EQ(list[14].Pointr, kNoEvent);
}

TEST_F(TrackPreparation, MixedTrackSplitsIntoANewLastTrack) {
  SmfBuilder smf(1, 96);
  smf.Add(TrackBuilder().Text(0, 3, "Mixed").NoteOn(0, 0, 60, 1).NoteOn(0, 1, 62, 1).Tempo(5, 400000)
              .NoteOff(5, 0, 60).NoteOff(0, 1, 62).End());
  smf.Add(TrackBuilder().NoteOn(0, 2, 70, 1).NoteOff(5, 2, 70).End());
  // Without rearranging, the split channel goes to a new track at the end.
  rearrange = false;
  ASSERT_TRUE(Read(smf.Build(), true, splitYes));
  ASSERT_EQ(NumMidiTracks, 3);
  EXPECT_EQ(Tr(1).MidiChnl, 0);
  EXPECT_EQ(Tr(1).TrName, "Mixed");
  EXPECT_EQ(Tr(3).MidiChnl, 1);
  EXPECT_EQ(Tr(3).TrName, "[Split from track 1]");
  EXPECT_EQ(Tr(3).ParentTrack, 0);
  EXPECT_EQ(Kind(3, evNoteOn).size(), 1u);
  EXPECT_TRUE(Kind(3, evMeta).empty());  // meta events stay in their own track
  EXPECT_EQ(Kind(1, evMeta, metaTempo).size(), 1u);
  // Once split, track 1 is expected to be no longer marked as multi-channel.
  EXPECT_FALSE(Tr(1).MultiChnl);
  for (const auto& e : Tr(1).Data)
    if (e.Ctrl != evMeta) {
      EXPECT_EQ(e.Chnl, 0);
    }
}

TEST_F(TrackPreparation, SplitMergesIntoTheExistingChannelTrack) {
  SmfBuilder smf(1, 96);
  smf.Add(TrackBuilder().NoteOn(0, 0, 60, 1).NoteOn(10, 1, 62, 1).NoteOff(10, 0, 60).NoteOff(0, 1, 62).End());
  smf.Add(TrackBuilder().NoteOn(0, 5, 50, 1).NoteOff(1, 5, 50).End());
  smf.Add(TrackBuilder().NoteOn(10, 1, 64, 1).NoteOff(30, 1, 64).End());
  ASSERT_TRUE(Read(smf.Build(), true, splitYes));
  ASSERT_EQ(NumMidiTracks, 3);
  // Track 1's channel 1 events are merged into track 3, already on channel 1, so no track is
  // added.
  const auto& d = Tr(3).Data;
  ASSERT_EQ(d.size(), 4u);
  // Equal times: track 3's own event first.
  EXPECT_EQ(d[0].Note, 64);
  EXPECT_EQ(d[0].Ctrl, evNoteOn);
  EXPECT_EQ(d[1].Note, 62);
  EXPECT_EQ(d[1].Ctrl, evNoteOn);
  // Track 1's note off at 20 falls between, then track 3's own note off at 40.
  EXPECT_EQ(d[2].When, 20);
  EXPECT_EQ(d[3].When, 40);
  EXPECT_EQ(Tr(1).Data.size(), 2u);
}

TEST_F(TrackPreparation, RearrangePlacesSplitTracksAfterTheirParent) {
  SmfBuilder smf(1, 96);
  smf.Add(TrackBuilder().NoteOn(0, 3, 40, 1).NoteOff(1, 3, 40).End());
  smf.Add(TrackBuilder().NoteOn(0, 0, 60, 1).NoteOn(0, 1, 61, 1).NoteOn(0, 2, 62, 1).NoteOff(5, 0, 60)
              .NoteOff(0, 1, 61).NoteOff(0, 2, 62).End());
  smf.Add(TrackBuilder().NoteOn(0, 4, 70, 1).NoteOff(1, 4, 70).End());
  const Bytes file = smf.Build();

  ASSERT_TRUE(Read(file, true, splitYes));
  ASSERT_EQ(NumMidiTracks, 5);
  const int8_t chans[] = {3, 0, 1, 2, 4};
  // Rearranged, the channel 1 and 2 splits of track 2 follow it directly.
  for (int t = 1; t <= 5; ++t) EXPECT_EQ(Tr(t).MidiChnl, chans[t - 1]) << t;
  EXPECT_EQ(Tr(3).TrName, "[Split from track 2]");
  EXPECT_EQ(Tr(4).TrName, "[Split from track 2]");
  EXPECT_EQ(Tr(5).TrName, "Track 5");  // unnamed tracks are named after splitting

  const std::string path = testdata::WriteFile(dir.File("r.mid"), file);
  MidiIO.DoSplitTracks = splitYes;
  MidiIO.Rearrange = false;
  ASSERT_TRUE(MidiIO.ReadFile(path, true));
  // Without rearranging, the same splits go after the last track of the file.
  const int8_t appended[] = {3, 0, 4, 1, 2};
  for (int t = 1; t <= 5; ++t) EXPECT_EQ(Tr(t).MidiChnl, appended[t - 1]) << t;
  EXPECT_EQ(Tr(4).TrName, "[Split from track 2]");
}

TEST_F(TrackPreparation, SplittingStopsAtTheTrackLimit) {
  SmfBuilder smf(1, 96);
  smf.Add(TrackBuilder().NoteOn(0, 0, 60, 1).NoteOn(0, 1, 61, 1).NoteOff(5, 0, 60).NoteOff(0, 1, 61).End());
  // The file already fills kMaxTracks, so no split track can be added.
  for (int t = 2; t <= kMaxTracks; ++t) smf.Add(TrackBuilder().NoteOn(0, 0, 60, 1).NoteOff(5, 0, 60).End());
  ASSERT_TRUE(Read(smf.Build(), true, splitYes));
  EXPECT_EQ(NumMidiTracks, kMaxTracks);
  EXPECT_EQ(Kind(1, evNoteOn).size(), 2u);  // the channel-1 note stays where it was
  EXPECT_TRUE(Logged("Too many tracks (>255)! Some tracks keep the events of several channels."));
}

TEST_F(TrackPreparation, TempoEventsGatherInTrack1WithoutDuplicates) {
  SmfBuilder smf(1, 96);
  smf.Add(TrackBuilder().Tempo(0, 500000).Text(96, 6, "A").End());
  smf.Add(TrackBuilder().Tempo(96, 400000).NoteOn(0, 0, 60, 1).Tempo(96, 300000).NoteOff(0, 0, 60).End());
  smf.Add(TrackBuilder().Tempo(96, 400000).NoteOn(0, 1, 60, 1).NoteOff(5, 1, 60).End());
  ASSERT_TRUE(Read(smf.Build()));
  const auto& d = Tr(1).Data;
  ASSERT_EQ(d.size(), 4u);
  EXPECT_EQ(d[0].Tempo, 500000);
  EXPECT_TRUE(d[1].IsMeta(metaMarker));  // after the events of the same time already there
  // Track 2's 400000 at 96 is kept; the equal one from track 3 is dropped.
  EXPECT_EQ(d[2].Tempo, 400000);
  EXPECT_EQ(d[2].When, 96);
  EXPECT_EQ(d[3].Tempo, 300000);
  // 96 + 96 = 192, the second tempo of track 2.
  EXPECT_EQ(d[3].When, 192);
  EXPECT_TRUE(Kind(2, evMeta, metaTempo).empty());
  EXPECT_TRUE(Kind(3, evMeta, metaTempo).empty());
}

TEST_F(TrackPreparation, ProgramChangesMoveToTheirChannelsTracks) {
  ClearTracks();
  NumMidiTracks = NumTracks = 4;
  Tracks[1].MidiChnl = 2;
  // Track 1 holds program changes for channels 5 and 7 although it plays channel 2.
  Tracks[1].Data = {Ev(0, evProgram, 5, 33), Ev(0, evNoteOn, 2, 60, 1), Ev(10, evProgram, 7, 1),
                    Ev(20, evNoteOff, 2, 60)};
  Tracks[2].MidiChnl = 5;
  Tracks[2].Data = {Ev(0, evControl, 5, 7, 100), Ev(5, evNoteOn, 5, 60, 1)};
  Tracks[3].MidiChnl = 5;
  Tracks[3].Data = {Ev(0, evNoteOn, 5, 62, 1)};
  Tracks[4].MidiChnl = 3;
  Tracks[4].Data = {Ev(0, evNoteOn, 3, 62, 1)};
  MoveProgChanges();
  ASSERT_EQ(Tracks[1].Data.size(), 2u);  // channel 7 has no track: its program change is gone
  EXPECT_EQ(Tracks[1].Data[0].Ctrl, evNoteOn);
  ASSERT_EQ(Tracks[2].Data.size(), 3u);
  EXPECT_EQ(Tracks[2].Data[0].Ctrl, evProgram);  // before the events of its own time
  EXPECT_EQ(Tracks[2].Data[0].Note, 33);
  ASSERT_EQ(Tracks[3].Data.size(), 2u);
  // Both tracks on channel 5 receive a copy of the program change.
  EXPECT_EQ(Tracks[3].Data[0].Ctrl, evProgram);
  // Track 4 on channel 3 gets nothing.
  EXPECT_EQ(Tracks[4].Data.size(), 1u);
}

TEST_F(TrackPreparation, LyricsTrackChoice) {
  // Each case gives, per track, the number of text and lyric meta events. The first case, with
  // none at all, expects track 0; in the tie both tracks hold three such events; only the second
  // case, where track 2 has more lyrics (3) than texts (2), expects UseLyricsOnly.
  struct Case {
    std::vector<std::pair<int, int>> textsLyrics;  // per track
    int track;
    bool lyricsOnly;
  } cases[] = {
      {{{0, 0}, {0, 0}}, 0, false},
      {{{1, 0}, {2, 3}}, 2, true},
      {{{3, 0}, {1, 2}}, 1, false},  // tie: the lower track
      {{{0, 0}, {4, 4}}, 2, false},
  };
  for (const auto& c : cases) {
    ClearTracks();
    NumTracks = static_cast<int32_t>(c.textsLyrics.size());
    for (size_t t = 0; t < c.textsLyrics.size(); ++t) {
      // The counter doubles as the time, so each track's events are in time order.
      for (int i = 0; i < c.textsLyrics[t].first; ++i) Tracks[t + 1].Data.push_back(Ev(i, evMeta, 0, metaText));
      for (int i = 0; i < c.textsLyrics[t].second; ++i) Tracks[t + 1].Data.push_back(Ev(i, evMeta, 0, metaLyric));
    }
    FindLyricsTrack(MidiIO);
    EXPECT_EQ(MidiIO.LyricsTrack, c.track);
    EXPECT_EQ(MidiIO.UseLyricsOnly, c.lyricsOnly);
  }
}

TEST_F(TrackPreparation, LateTrailingEventsArePulledIn) {
  // 4/4 at 96: the last note off at bar 2; controller resets 10 bars later.
  SmfBuilder smf(1, 96);
  // The reset controllers come at 394 + 3840 = 4234 ticks.
  smf.Add(TrackBuilder().NoteOn(0, 0, 60, 1).NoteOff(384, 0, 60).Control(10, 0, 7, 100).Control(3840, 0, 121, 0)
              .Control(0, 0, 64, 0).End());
  smf.Add(TrackBuilder().NoteOn(0, 1, 60, 1).NoteOff(100, 1, 60).Text(4000, 6, "late marker").End());
  ASSERT_TRUE(Read(smf.Build()));
  const auto cc = Kind(1, evControl);
  ASSERT_EQ(cc.size(), 3u);
  EXPECT_EQ(cc[0]->When, 394);  // before the limit: untouched
  // Events past the limit move to 1152 ticks, three 4/4 bars at 96, after the last note off at
  // 384.
  EXPECT_EQ(cc[1]->When, 384 + 1152);
  EXPECT_EQ(cc[2]->When, 384 + 1152);
  // The late marker at 100 + 4000 in track 2 moves to the same tick.
  EXPECT_EQ(Kind(2, evMeta, metaMarker)[0]->When, 384 + 1152);
}

} // namespace
} // namespace tonalith::testing
