#include <gtest/gtest.h>

#include <cmath>

#include "sequence/reader_fixture.h"

namespace tonalith::testing {
namespace {

class EventArray : public ReaderTest {
 protected:
  // Two tracks of one note each at the same tick, in 4/4 at 96 per quarter.
  void SetUp() override {
    ReaderTest::SetUp();
    SmfBuilder smf(1, 96);
    smf.Add(TrackBuilder().Tempo(0, 500000).Text(0, 5, "la").Text(0, 1, "t").NoteOn(200, 0, 60, 100)
                .Control(0, 0, 10, 64).NoteOff(96, 0, 60).End());
    smf.Add(TrackBuilder().NoteOn(200, 1, 62, 100).NoteOff(96, 1, 62).End());
    ASSERT_TRUE(Read(smf.Build()));
    for (int t = 1; t <= NumMidiTracks; ++t) Tracks[static_cast<size_t>(t)].Active = true;
  }
};

TEST_F(EventArray, MergesTracksInTimeOrderWithBeats) {
  TEventArray ev;
  const int last = GetEventArray(ev);
  ASSERT_EQ(last, static_cast<int>(ev.size()) - 1);
  std::vector<std::pair<uint32_t, uint8_t>> got;
  for (const auto& e : ev) got.push_back({e.Start, e.Ctrl});
  // Tempo, lyric, text at 0 (track 1 is the lyrics track and has more texts than lyrics),
  // beats at 96 and 192, the two notes at 200 (track 1 first), the pan, beat 288, the note offs.
  const std::vector<std::pair<uint32_t, uint8_t>> head = {
      {0, evMeta},     {0, evMeta},      {0, evMeta},    {96, evBeat},    {192, evBeat}, {200, evNoteOn},
      {200, evControl}, {200, evNoteOn}, {288, evBeat},  {296, evNoteOff}, {296, evNoteOff}};
  ASSERT_GE(got.size(), head.size() + 2);
  for (size_t i = 0; i < head.size(); ++i) EXPECT_EQ(got[i], head[i]) << i;
  EXPECT_EQ(ev[5].Track, 1);
  EXPECT_EQ(ev[7].Track, 2);
  EXPECT_EQ(ev[7].aChnl, 1);
  EXPECT_EQ(ev[4].Pointr, 2u);  // second beat
  EXPECT_EQ(ev[0].Tempo, 500000);

  // Closing events: sustain off after the final decay (2 → 1 s), the end one second later.
  const double samplesPerTick = 500000 * (44100 / 1e6 / 96);
  const auto pedal = ev[ev.size() - 2];
  EXPECT_EQ(pedal.Ctrl, evControl);
  EXPECT_EQ(pedal.Note, 64);
  EXPECT_EQ(pedal.Start, 296 + static_cast<uint32_t>(std::nearbyint(44100 / samplesPerTick)));
  EXPECT_EQ(ev.back().Ctrl, evEndOfSong);
  EXPECT_EQ(ev.back().Start, pedal.Start + 192);
}

TEST_F(EventArray, FiltersByTrackOptions) {
  Tracks[1].PanSpreadNoPan = true;
  MidiIO.UseLyricsOnly = true;
  Tracks[2].Active = false;
  TEventArray ev;
  GetEventArray(ev, {48000, 5});
  int notes = 0, pans = 0, texts = 0, lyrics = 0;
  for (const auto& e : ev) {
    notes += e.Ctrl == evNoteOn;
    pans += e.Ctrl == evControl && e.Note == 10;
    texts += e.Ctrl == evMeta && e.Note == metaText;
    lyrics += e.Ctrl == evMeta && e.Note == metaLyric;
  }
  EXPECT_EQ(notes, 1);
  EXPECT_EQ(pans, 0);
  EXPECT_EQ(texts, 0);
  EXPECT_EQ(lyrics, 1);
  // Final decay 5 means 4 seconds, measured at the output rate.
  const double samplesPerTick = 500000 * (48000 / 1e6 / 96);
  EXPECT_EQ(ev[ev.size() - 2].Start, 296 + static_cast<uint32_t>(std::nearbyint(4 * 48000 / samplesPerTick)));
}

TEST_F(EventArray, NothingToMergeGivesZero) {
  TEventArray ev(3);
  InitialTempo = 0;  // no tempo yet: no list, the array stays as it was
  EXPECT_EQ(GetEventArray(ev), 0);
  EXPECT_EQ(ev.size(), 3u);

  InitialTempo = 500000;
  for (int t = 1; t <= NumMidiTracks; ++t) Tracks[static_cast<size_t>(t)].Active = false;
  EXPECT_EQ(GetEventArray(ev), 0);
  EXPECT_TRUE(ev.empty());
}

TEST_F(EventArray, AnEventAtAnAbsurdTimeRunsOutOfMemoryCleanly) {
  // One quarter note per tick and a damaged delta far beyond any song's end.
  SmfBuilder smf(1, 1);
  smf.Add(TrackBuilder().Tempo(0, 500000).NoteOn(0, 0, 60, 1).NoteOff(0x0FFFFFFF, 0, 60).End());
  ASSERT_TRUE(Read(smf.Build()));
  Tracks[1].Active = true;
  ask.asked.clear();
  TEventArray ev;
  const int last = GetEventArray(ev);
  EXPECT_GT(last, 0);
  EXPECT_LT(ev.size(), 5'000'000u);
  ASSERT_EQ(ask.asked.size(), 1u);
  EXPECT_EQ(ask.asked[0], "You are running out of memory! Save your work now.");
}

} // namespace
} // namespace tonalith::testing
