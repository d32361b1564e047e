/*
 * Checks how TRender applies channel messages and how a changed controller glides to its target.
 * The messages are control changes through ApplyController, ChannelPressure, PolyAftertouch,
 * PitchBend and SetPan. Each test starts with every channel's controllers reset and channel 0
 * marked as having note data. Cc passes the controller number in the event's Note field and the
 * value in Vel. Here a change glides (NewVal set, MaxIx steps) when channel 0 has the voice from
 * Sound and the change comes on a later tick than the one before. ChannelGainStage and
 * FillModWheel then advance the glide one step per sample they process.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/render.h"
#include "sequence/midi_io.h"

namespace tonalith {
namespace {

class ChannelMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& t : Tracks) t = TrackInfoRec{};
    NumTracks = 0;
    r.ResetControllers(-1);
    r.ChannelHasNoteData[0] = true;
  }
  bool Cc(int number, int value, uint32_t time = 0, int ch = 0) {
    EventRec e;
    e.aChnl = static_cast<int8_t>(ch);
    e.Note = static_cast<uint8_t>(number);
    e.Vel = static_cast<uint8_t>(value);
    e.Start = time;
    return r.ApplyController(&e, 0, 0, false, 0);
  }
  // A voice on channel 0 so that changes glide.
  void Sound() {
    voice.WChnl = 0;
    voice.WShiftFactor0 = 1.0;
    r.AddVoice(&voice);
  }
  TRender r{TRunConfig{}};
  WNoteWaveRec voice;
};

TEST_F(ChannelMessages, VolumeAndExpressionGains) {
  Cc(7, 64, 10);
  // Volume follows the square of the value: 64²/127² = 4096/16129 ≈ 0.254.
  EXPECT_NEAR(r.CVolume[0].Val, 4096.0 / 16129.0, 1e-6);
  Cc(7, 127, 10);  // same tick: immediate
  EXPECT_FLOAT_EQ(r.CVolume[0].Val, 1.0f);
  Cc(11, 0, 10);
  EXPECT_FLOAT_EQ(r.CExpression[0].Val, 0.0f);
}

TEST_F(ChannelMessages, ChangesGlideWhileTheChannelSounds) {
  Cc(7, 127, 10);
  Cc(7, 127, 20);  // a later tick: the controller leaves its immediate mode
  Sound();
  Cc(7, 64, 30);
  ASSERT_TRUE(r.CVolume[0].NewVal);
  // The swing from 1.0 down to about 0.254 takes 746 steps.
  EXPECT_EQ(r.CVolume[0].MaxIx, 746);
  int samples = 1;  // the first step is taken at once
  // One sample per call, with the buffer refilled each time; 5000 bounds the loop should the glide
  // not end.
  while (r.CVolume[0].NewVal && samples < 5000) {
    std::fill(r.chnlBufL[0].begin(), r.chnlBufL[0].end(), 1.0f);
    r.ChannelGainStage(0, 1);
    ++samples;
  }
  EXPECT_EQ(samples, 746);
  EXPECT_NEAR(r.CVolume[0].Val, 4096.0 / 16129.0, 1e-4);
}

TEST_F(ChannelMessages, EveryGlideEndsExactlyOnItsTarget) {
  Cc(1, 127, 10);
  Cc(7, 127, 10);
  Cc(10, 127, 10);
  Cc(1, 127, 20);
  Cc(7, 127, 20);
  Cc(10, 127, 20);
  r.ChannelPressure(0, 127, 20);
  Sound();
  // Full swings, each one a glide of its own.
  Cc(1, 0, 30);
  Cc(7, 0, 30);
  Cc(10, 0, 30);
  r.ChannelPressure(0, 1, 30);
  ASSERT_TRUE(r.CModWheel[0].NewVal);
  ASSERT_TRUE(r.CVolume[0].NewVal);
  ASSERT_TRUE(r.CPan[0].NewVal);
  ASSERT_TRUE(r.CChnlPress[0].NewVal) << "a later pressure change glides like the other controllers";
  const int modSteps = r.CModWheel[0].MaxIx, panSteps = r.CPan[0].MaxIx;
  // Eight blocks of 256 samples cover the longest glide, the pan's of over 900 steps.
  for (int block = 0; block < 8; ++block) {
    std::fill(r.chnlBufL[0].begin(), r.chnlBufL[0].end(), 1.0f);
    std::fill(r.chnlBufR[0].begin(), r.chnlBufR[0].end(), 1.0f);
    r.FillModWheel(0, 256);
    r.ChannelGainStage(0, 256);
  }
  EXPECT_FALSE(r.CModWheel[0].NewVal);
  EXPECT_EQ(r.CModWheel[0].Val, 0.0f) << "no vibrato left over";
  EXPECT_EQ(r.CVolume[0].Val, 0.0f);
  // Pan 0 ends as -0.5, and pressure 1 ends as 0.51, the value PressureAndAftertouch expects
  // without a glide.
  EXPECT_EQ(r.CPan[0].Val, -0.5f);
  EXPECT_EQ(r.CChnlPress[0].Val, 0.51f);
  // The wheel takes as many samples as its glide has steps, as the others do.
  EXPECT_EQ(modSteps, 20);
  Cc(1, 127, 40);
  r.FillModWheel(0, 64);
  // CModWheel0 holds one wheel value per sample of the block just filled.
  const float* out = r.CModWheel0[0].data();
  EXPECT_LT(out[17], 0.02f);
  EXPECT_EQ(out[18], 0.02f) << "the 20th step, counting the one taken at once";
  EXPECT_GT(panSteps, 900) << "a full pan swing glides over about a thousand samples";
}

TEST_F(ChannelMessages, PanLaw) {
  // The gains are linear in raw/128: right = raw/128 and left = 1 − raw/128, so 127 gives
  // 0.9921875 right and 0.0078125 left.
  const std::tuple<int, float, float> cases[] = {{0, 1.0f, 0.0f}, {127, 0.0078125f, 0.9921875f}, {64, 0.5f, 0.5f}};
  for (const auto& [raw, left, right] : cases) {
    r.SetPan(0, raw, true);
    EXPECT_FLOAT_EQ(r.CPan[0].LeftGain, left) << raw;
    EXPECT_FLOAT_EQ(r.CPan[0].RightGain, right) << raw;
  }
  // The gain stage applies volume × pressure × expression and the pan.
  r.SetPan(0, 0, true);
  Cc(7, 64, 1);
  std::fill(r.chnlBufL[0].begin(), r.chnlBufL[0].end(), 100.0f);
  std::fill(r.chnlBufR[0].begin(), r.chnlBufR[0].end(), 100.0f);
  r.ChannelGainStage(0, 4);
  // A hard-left pan keeps the whole scaled left sample and puts nothing on the right.
  EXPECT_NEAR(r.chnlBufL[0][3], 100.0 * 4096.0 / 16129.0, 1e-3);
  EXPECT_FLOAT_EQ(r.chnlBufR[0][3], 0.0f);
}

TEST_F(ChannelMessages, RegisteredParameters) {
  Sound();
  // RPN 0: bend range 12 semitones; a second data entry without a new selection does nothing.
  Cc(101, 0);
  Cc(100, 0);
  Cc(6, 12);
  // The factor is 12 semitones × 100/8192 cents per bend step.
  EXPECT_FLOAT_EQ(r.PitchWheelFactor[0], 12 * 0.01220703125f);
  Cc(6, 2);
  EXPECT_FLOAT_EQ(r.PitchWheelFactor[0], 12 * 0.01220703125f);
  // RPN 2: coarse tuning within 40..88 only.
  Cc(101, 0);
  Cc(100, 2);
  Cc(6, 30);
  // 30 is outside 40..88, so the tuning stays 0; 76 is 12 semitones above the centre value 64.
  EXPECT_EQ(r.MasterCoarseTuning[0], 0);
  Cc(101, 0);
  Cc(100, 2);
  Cc(6, 76);
  EXPECT_EQ(r.MasterCoarseTuning[0], 12);
  // RPN 1 with its LSB: +50 cents.
  Cc(101, 0);
  Cc(100, 1);
  Cc(38, 0);
  // The data value 96·128 + 0 = 12288 is 4096 above the centre 8192, half of the 100-cent range,
  // so +50 cents.
  Cc(6, 96);
  EXPECT_FLOAT_EQ(r.MasterFineTuning[0], 50.0f);
  // A bend keeps the channel's tuning.
  r.PitchBend(0, 8191);
  // The voice's factor combines fine tuning and bend in cents with the coarse 12 semitones, which
  // doubles it.
  const double expected = std::exp2((50.0 + 8191 * 12 * 0.01220703125) / 1200.0) * std::exp2(1.0);
  EXPECT_NEAR(voice.WShiftFactorPW, expected, 1e-4);
  // An LSB on another channel does not complete this channel's entry.
  Cc(101, 0, 0, 0);
  Cc(100, 1, 0, 0);
  Cc(38, 100, 0, 1);
  // With channel 1's LSB ignored, MSB 64 and LSB 0 are the centre, 0 cents; taking 100 would have
  // given about 1.2 cents.
  Cc(6, 64, 0, 0);
  EXPECT_FLOAT_EQ(r.MasterFineTuning[0], 0.0f);
}

TEST_F(ChannelMessages, FilterCutoffByNrpnAndResets) {
  // CC 99/98 select the NRPN, and only the data entry LSB follows.
  Cc(99, 127);
  Cc(98, 21);
  Cc(38, 100);
  EXPECT_EQ(r.FilterFcNRPN[0], 11480);
  Cc(7, 50, 5);
  r.SetPan(0, 20, true);
  Cc(72, 127);
  // CC 121 returns release time to 1 and the bend factor to 2 semitones (2 × 100/8192 ≈ 0.0244).
  // Volume 50 (2500/16129) and pan 20 are kept.
  Cc(121, 0);
  EXPECT_NEAR(r.CVolume[0].Val, 2500.0 / 16129.0, 1e-6);  // volume and pan survive a reset
  EXPECT_EQ(r.CPan[0].Target, 20);
  EXPECT_FLOAT_EQ(r.CReleaseTime[0], 1.0f);
  EXPECT_FLOAT_EQ(r.PitchWheelFactor[0], 0.024414063f);
}

TEST_F(ChannelMessages, PressureAndAftertouch) {
  r.ChannelPressure(0, 0);
  // Pressure 0 gives 1.1 and 1 gives 0.51; poly aftertouch runs from 0.7 at 0 to 1.0 at 127.
  EXPECT_FLOAT_EQ(r.CChnlPress[0].Val, 1.1f);
  r.ChannelPressure(0, 1);
  EXPECT_FLOAT_EQ(r.CChnlPress[0].Val, 0.51f);
  r.PolyAftertouch(0, 60, 127);
  EXPECT_FLOAT_EQ(r.CAftertouch[0][60], 1.0f);
  r.PolyAftertouch(0, 61, 0);
  EXPECT_FLOAT_EQ(r.CAftertouch[0][61], 0.7f);
}

TEST_F(ChannelMessages, HoldPedalAndKnownControllers) {
  Sound();
  voice.WKeyState = KEY_DOWN;
  Cc(64, 127);
  // With the pedal down, a released voice is held; lifting the pedal releases it.
  r.ReleaseVoice(&voice, true);
  EXPECT_EQ(voice.WKeyState, KEY_HOLD);
  Cc(64, 0);
  EXPECT_EQ(voice.WKeyState, KEY_UP);
  for (int n = 0; n < 128; ++n) {
    // The controller numbers TestController accepts; every other number in 0..127 must be
    // rejected.
    const bool known = n == 0 || n == 1 || n == 2 || n == 4 || n == 6 || n == 7 || n == 8 || n == 10 || n == 11 ||
                       n == 32 || n == 38 || n == 64 || n == 68 || n == 70 || n == 72 || n == 98 || n == 99 ||
                       n == 100 || n == 101 || n == 120 || n == 121 || n == 123;
    EXPECT_EQ(TRender::TestController(n), known) << n;
  }
}

} // namespace
} // namespace tonalith
