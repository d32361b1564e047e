/*
 * Exercises TMidiIO's conversions between ticks and bar/beat positions, its message table and the
 * defaults of a fresh object, without reading any file.
 */
#include <gtest/gtest.h>

#include "sequence/midi_io.h"

namespace tonalith {
namespace {

TEST(Timing, BarBeatTickConversions) {
  TMidiIO io;
  io.PPQN = 96;
  io.BeatsPerBar = 4;
  // At PPQN 96 and 4 beats a bar is 384 ticks: 400 is bar 2, beat 1, tick 16, and rounding up the
  // leftover tick gives beat 2; 383 is bar 1, beat 4, tick 95, which rounds up past beat 4 to bar
  // 2, beat 1.
  struct Case {
    int64_t when;
    int bar, beat, tick;  // GetBarBeatTick
    int rbar, rbeat;      // GetBarBeat (rounded up)
  } cases[] = {
      {0, 1, 1, 0, 1, 1},     {400, 2, 1, 16, 2, 2},  {384, 2, 1, 0, 2, 1},
      {95, 1, 1, 95, 1, 2},   {383, 1, 4, 95, 2, 1},  {1152, 4, 1, 0, 4, 1},
  };
  for (const auto& c : cases) {
    int32_t bar, beat, tick;
    io.GetBarBeatTick(c.when, bar, beat, tick);
    EXPECT_EQ(bar, c.bar) << c.when;
    EXPECT_EQ(beat, c.beat) << c.when;
    EXPECT_EQ(tick, c.tick) << c.when;
    io.GetBarBeat(c.when, bar, beat);
    EXPECT_EQ(bar, c.rbar) << c.when;
    EXPECT_EQ(beat, c.rbeat) << c.when;
  }
  EXPECT_EQ(io.GetWhenFromBarBeat(1, 1), 0);
  EXPECT_EQ(io.GetWhenFromBarBeat(0, 0), 0);
  // (3 - 1) * 384 + (2 - 1) * 96 = 864.
  EXPECT_EQ(io.GetWhenFromBarBeat(3, 2), 864);
  EXPECT_EQ(io.GetWhenFromBarBeat(2.6, 1.4), 2 * 384);  // rounded to bar 3, beat 1
  EXPECT_EQ(io.GetWhenFromBarBeat(2.5, 1), 384);        // halves round to even

  io.PPQN = 0;
  int32_t bar, beat, tick;
  // With PPQN 0 the expected result is bar 1, beat 1, tick 0.
  io.GetBarBeatTick(1000, bar, beat, tick);
  EXPECT_EQ(bar * 100 + beat * 10 + tick, 110);

  // A time signature of 0 beats never divides by zero.
  io.PPQN = 96;
  io.BeatsPerBar = 0;
  io.GetBarBeatTick(400, bar, beat, tick);
  EXPECT_EQ(bar, 2);
}

TEST(Timing, TextTableAccess) {
  TMidiIO io;
  io.AddMessage("first");
  io.AddMessage("second");
  EXPECT_EQ(io.GetMessage(1), "second");
  EXPECT_EQ(io.GetMessage(-1), "??");
  EXPECT_EQ(io.GetMessage(io.NumMessages), "??");
  // Out-of-range indexes are ignored by SetMessage, so the count stays 2.
  io.SetMessage(2, "nope");
  io.SetMessage(-1, "nope");
  io.SetMessage(0, "changed");
  EXPECT_EQ(io.NumMessages, 2);
  EXPECT_EQ(io.GetMessage(0), "changed");
  EXPECT_EQ(io.GetMessage(1), "second");
}

TEST(Timing, FreshSongObject) {
  TMidiIO io;
  EXPECT_EQ(io.PPQN, 96);
  EXPECT_EQ(io.midiType, 1);
  EXPECT_EQ(io.origMidiType, 1);
  EXPECT_EQ(io.BeatsPerBar, 4);
  EXPECT_EQ(io.NumMessages, 0);
}

} // namespace
} // namespace tonalith
