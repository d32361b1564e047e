#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "banks/sf2_riff.h"
#include "data/sf2_builder.h"
#include "data/temp_dir.h"
#include "engine/render.h"
#include "sequence/midi_io.h"

namespace tonalith {
namespace {

using testdata::Sf2Builder;

class EngineState : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& t : Tracks) t = TrackInfoRec{};
    NumTracks = NumMidiTracks = 2;
    for (int t = 1; t <= 2; ++t) {
      Tracks[static_cast<size_t>(t)].NewVol = 127;
      Tracks[static_cast<size_t>(t)].LPFIlterAmount = 255;
    }
  }
  // Writes the bank, and starts middle C at full velocity on track 1 from its
  // preset 0:0 as one voice in a slot.
  bool StartMiddleC(const Sf2Builder& b, const std::string& name, TRender& r, EventRec& e) {
    testdata::WriteFile(dir.File(name), b.Build());
    bank = std::make_unique<TSf2Riff>(dir.File(name), false);
    RPresetData* pd = nullptr;
    if (!bank->GetRPresetData(0, 0, true, false, pd, false)) return false;
    e.Note = 60;
    e.Vel = 127;
    e.Track = 1;
    if (r.CreateWave(e, *pd, true, 0) != 1) return false;
    r.VolumeTrack(1);
    r.ActivateVoice(*e.WTR, 127);
    return r.AddVoice(e.WTR);
  }

  testdata::TempDir dir;
  std::unique_ptr<TSf2Riff> bank;
};

TEST_F(EngineState, TrackGainsFollowVolumeAndPan) {
  TRender r(TRunConfig{});
  struct Case {
    int vol, pan;
    float left, right;
  } cases[] = {{127, 0, 1.0f, 1.0f}, {127, -64, 2.0f, 0.0f}, {127, 63, 0.015625f, 1.984375f}, {0, 0, 0.0f, 0.0f}};
  for (const auto& c : cases) {
    r.Mix[1].NewVol = static_cast<uint16_t>(c.vol);
    r.Mix[1].NewPan = static_cast<int8_t>(c.pan);
    r.VolumeTrack(1);
    EXPECT_FLOAT_EQ(r.TrackVolume[1].left, c.left) << c.vol << "/" << c.pan;
    EXPECT_FLOAT_EQ(r.TrackVolume[1].right, c.right) << c.vol << "/" << c.pan;
  }
  r.TrackVolume[0] = {7, 7};
  r.VolumeTrack(0);
  r.VolumeTrack(3);
  EXPECT_FLOAT_EQ(r.TrackVolume[0].left, 7);
  EXPECT_FLOAT_EQ(r.TrackVolume[3].left, 1);
}

TEST_F(EngineState, ScaleTuningPerPitchClass) {
  TRunConfig cfg;
  cfg.ScaleTuning[0] = 10;   // C
  cfg.ScaleTuning[9] = -20;  // A
  TRender r(cfg);
  for (int k = 0; k < 128; ++k) {
    const int expected = k % 12 == 0 ? 10 : (k % 12 == 9 ? -20 : 0);
    EXPECT_EQ(r.TuningScale[static_cast<size_t>(k)], expected) << k;
  }
}

TEST_F(EngineState, PolyphonyCountsPartnersAndInstrumentNotes) {
  TRender r(TRunConfig{});
  WNoteWaveRec mono, pair, partner;
  pair.WleftLink = &partner;
  r.AddVoice(&mono);
  r.AddVoice(&pair);
  r.VSTiNotesOn[2].set(60);
  r.CountPolyphony();
  EXPECT_EQ(r.polyphony, 4);
  EXPECT_EQ(r.MaxVoices, 4);
  EXPECT_EQ(r.MaxNotes, 1);
  pair.WleftLink = nullptr;
}

TEST_F(EngineState, AVoiceWithoutDataFreesItsSlot) {
  TRender r(TRunConfig{});
  WNoteWaveRec empty;
  ASSERT_TRUE(r.AddVoice(&empty));
  EXPECT_TRUE(r.ProcessNoteInfo(0, 64));
  EXPECT_EQ(r.LastNote, -1);
}

// A bank with a stereo pair (right sample linked to a left one) and a mono sample.
std::unique_ptr<TSf2Riff> StereoBank(const testdata::TempDir& dir) {
  Sf2Builder b;
  b.AddSample("R", std::vector<int16_t>(1000, 1000), 10, 900);
  b.AddSample("L", std::vector<int16_t>(1000, -1000), 10, 900);
  b.headers[0].type = 2;
  b.headers[0].link = 1;
  b.headers[1].type = 4;
  b.headers[1].link = 0;
  b.instruments.push_back({"st", {{{{53, 0}, {54, 1}}, {}}, {{{53, 1}, {54, 1}}, {}}}});
  b.presets.push_back({"Stereo", 0, 0, {{{{41, 0}}, {}}}});
  testdata::WriteFile(dir.File("st.sf2"), b.Build());
  return std::make_unique<TSf2Riff>(dir.File("st.sf2"), false);
}

TEST_F(EngineState, StereoPairMakesOneVoiceWithAPartner) {
  auto bank = StereoBank(dir);
  ASSERT_TRUE(bank->Loaded()) << bank->LastError;
  TRender r(TRunConfig{});
  RPresetData* pd = nullptr;
  ASSERT_TRUE(bank->GetRPresetData(0, 0, true, false, pd, false));
  EventRec e;
  e.Note = 60;
  e.Vel = 127;
  e.Track = 1;
  ASSERT_EQ(r.CreateWave(e, *pd, true, 0), 1);
  ASSERT_NE(e.WTR->WleftLink, nullptr);
  EXPECT_EQ(e.WTR->WNextRec, nullptr);
  r.VolumeTrack(1);
  r.ActivateVoice(*e.WTR, 127);
  r.AddVoice(e.WTR);
  r.CountPolyphony();
  EXPECT_EQ(r.polyphony, 2);
  r.ProcessNoteInfo(0, 2048);
  // Right sample (+1000) and left sample (-1000), each at half gain on both sides: they cancel.
  EXPECT_NEAR(r.chnlBufL[0][1000], 0.0f, 1e-3f);
  TEventArray list{e};
  TRender::FreeEventArray(list);
}

TEST_F(EngineState, VoiceDetailsFromGenerators) {
  Sf2Builder b;
  b.AddSample("s", std::vector<int16_t>(5000, 3000), 100, 4000);
  // Hold 0.3 s, mod-env hold 0.15 s, a reversed loop after offsets.
  b.instruments.push_back({"i", {{{{53, 0}, {54, 1}, {35, static_cast<uint16_t>(-2084)}, {27, static_cast<uint16_t>(-3284)},
                                  {7, 100}, {2, 5000}, {3, static_cast<uint16_t>(-200)}},
                                 {}}}});
  b.presets.push_back({"p", 0, 0, {{{{41, 0}}, {}}}});
  testdata::WriteFile(dir.File("d.sf2"), b.Build());
  TSf2Riff bank(dir.File("d.sf2"), false);
  RPresetData* pd = nullptr;
  ASSERT_TRUE(bank.GetRPresetData(0, 0, true, false, pd, false));
  for (bool audigy : {false, true}) {
    TRunConfig cfg;
    cfg.UseAudigyHolds = audigy;
    TRender r(cfg);
    EventRec e;
    e.Note = 60;
    e.Vel = 100;
    e.Track = 1;
    ASSERT_EQ(r.CreateWave(e, *pd, true, 0), 1);
    const WNoteWaveRec& v = *e.WTR;
    const double hold = audigy ? 0.25 : std::exp2(-2084 / 1200.0);
    EXPECT_EQ(v.WEnvHold - v.WEnvAttack, static_cast<uint32_t>(std::lrint(hold * 44100))) << audigy;
    EXPECT_EQ(v.WModEnvHold - v.WModEnvAttack, static_cast<uint32_t>(std::lrint(0.001 * 44100)));
    // Loop end below loop start after the offsets: the sample's own loop.
    EXPECT_TRUE(v.WDoLoop);
    EXPECT_EQ(v.WSLoop, 100);
    EXPECT_EQ(v.WELoop, 3999);
    FreeVoiceChain(e.WTR);
  }
}

TEST_F(EngineState, LoopEndInterpolatesTowardsTheLoopStart) {
  Sf2Builder b;
  std::vector<int16_t> data(100, 0);
  data[10] = 1000;  // the loop start
  data[49] = 3000;  // the loop end
  b.AddSample("s", data, 10, 50);
  b.instruments.push_back({"i", {{{{53, 0}, {54, 1}, {34, static_cast<uint16_t>(-12000)}}, {}}}});
  b.presets.push_back({"p", 0, 0, {{{{41, 0}}, {}}}});
  testdata::WriteFile(dir.File("l.sf2"), b.Build());
  TSf2Riff bank(dir.File("l.sf2"), false);
  RPresetData* pd = nullptr;
  ASSERT_TRUE(bank.GetRPresetData(0, 0, true, false, pd, false));
  TRender r(TRunConfig{});
  EventRec e;
  e.Note = 60;
  e.Vel = 127;
  e.Track = 1;
  ASSERT_EQ(r.CreateWave(e, *pd, true, 0), 1);
  WNoteWaveRec& v = *e.WTR;
  r.VolumeTrack(1);
  r.ActivateVoice(v, 127);
  v.cWShiftFactor = 16384;  // half steps: every other output sample sits halfway
  v.WShiftFactorPW = v.WShiftFactorOld = 0.5;
  v.WEnvelope = 1;
  v.WCount = v.WEnvAttack + 1;
  v.Wf = int64_t{49} * kPosOne + 16384;  // halfway between the loop end and the loop start
  r.AddVoice(&v);
  r.ProcessNoteInfo(0, 1);
  // The parabola through s[48] = 0, s[49] = 3000 and, past the loop end, s[10] = 1000, at x = 0.5.
  EXPECT_FLOAT_EQ(r.chnlBufL[0][0], 2625.0f * v.WVolumeL);
  FreeVoiceChain(e.WTR);
}

TEST_F(EngineState, BandlimitedGainAtUnitStep) {
  Sf2Builder b;
  b.AddSample("s", std::vector<int16_t>(20000, 10000), 100, 19000);
  b.instruments.push_back({"i", {{{{53, 0}, {54, 1}, {34, static_cast<uint16_t>(-12000)}}, {}}}});
  b.presets.push_back({"p", 0, 0, {{{{41, 0}}, {}}}});
  Tracks[1].PerfectPitch = true;
  TRender r(TRunConfig{});
  EventRec e;
  ASSERT_TRUE(StartMiddleC(b, "b.sf2", r, e));
  r.ProcessNoteInfo(0, 2048);
  const float gain = r.chnlBufL[0][1000] / (10000.0f * e.WTR->WVolumeL);
  EXPECT_NEAR(gain, 0.89f, 0.03f);
  FreeVoiceChain(e.WTR);
}

TEST_F(EngineState, BandlimitedLoopAtAnAbsurdPitchStillRenders) {
  Sf2Builder b;
  b.AddSample("s", std::vector<int16_t>(5000, 1000), 10, 4000);
  b.headers[0].rate = 4000000000u;  // a damaged header: the step is about 90,000 input samples
  b.instruments.push_back({"i", {{{{53, 0}, {54, 1}}, {}}}});
  b.presets.push_back({"p", 0, 0, {{{{41, 0}}, {}}}});
  Tracks[1].PerfectPitch = true;
  TRender r(TRunConfig{});
  EventRec e;
  ASSERT_TRUE(StartMiddleC(b, "fast.sf2", r, e));
  // The filter table is walked at least one step per input sample: the block
  // finishes instead of circling the loop forever.
  r.ProcessNoteInfo(0, 64);
  EXPECT_EQ(e.WTR->WCount, 64u);
  FreeVoiceChain(e.WTR);
}

TEST_F(EngineState, LegatoJoinsRepeatedNotes) {
  // Channel 0: legato on, key 60 twice (the second starts within a third of a beat of the first's end).
  const auto ev = [](uint32_t start, uint8_t ctrl, uint8_t note, uint8_t vel, uint32_t enr, uint32_t pointr) {
    EventRec e;
    e.Start = start;
    e.Ctrl = ctrl;
    e.Note = note;
    e.Vel = vel;
    e.ENr = enr;
    e.Pointr = pointr;
    return e;
  };
  TEventArray list = {ev(0, evControl, 68, 127, 0, 0), ev(10, evNoteOn, 60, 100, 1, 0),
                      ev(100, evNoteOff, 60, 0, 2, 1),  ev(120, evNoteOn, 60, 100, 3, 0),
                      ev(200, evNoteOff, 60, 0, 4, 3),  ev(900, evNoteOn, 60, 100, 5, 0),
                      ev(999, evNoteOff, 60, 0, 6, 5)};
  TRender::LegatoAnalysis(list, 96);
  EXPECT_EQ(list[2].Ctrl, 0);  // the first note's end is gone
  EXPECT_EQ(list[3].Ctrl, 0);  // and so is the second note's start
  EXPECT_EQ(list[4].Pointr, 1u);  // the second note's end ends the first note
  EXPECT_EQ(list[5].Ctrl, evNoteOn);  // far later: a note of its own
  TRender::FreeEventArray(list);
  EXPECT_TRUE(list.empty());
}

class FakeFinder : public TPresetFinder {
 public:
  TSf2Riff* DefaultBank() override { return reinterpret_cast<TSf2Riff*>(&token); }
  RPresetData* Find_Preset(int track, TSf2Riff*, bool ignore, int bank, int program) override {
    calls.push_back({track, ignore ? 1 : 0, bank, program});
    return answer;
  }
  std::vector<std::array<int, 4>> calls;
  RPresetData* answer = nullptr;
  int token = 0;
};

TEST_F(EngineState, StartFindPresetFallsBackToTheDefaultBank) {
  TRender r(TRunConfig{});
  FakeFinder finder;
  r.PresetFinder = &finder;
  RPresetData resolved, fallback;
  Tracks[1].Progs.resize(2);
  Tracks[1].Progs[1].Sf2 = finder.DefaultBank();
  Tracks[1].Progs[1].PPreset = &resolved;
  Tracks[1].altBank = 8;
  Tracks[1].altPreset = 5;
  EXPECT_EQ(r.StartFindPreset(1, 1), &resolved);
  EXPECT_EQ(Tracks[1].currProg, 1);
  EXPECT_TRUE(finder.calls.empty());
  finder.answer = &fallback;
  EXPECT_EQ(r.StartFindPreset(1, 0), &fallback);
  EXPECT_EQ(finder.calls.back(), (std::array<int, 4>{1, 0, 8, 5}));
  EXPECT_EQ(r.StartFindPreset(9, 0), &fallback);  // a keyboard channel without a track
  EXPECT_EQ(finder.calls.back(), (std::array<int, 4>{9, 1, 0, 0}));
}

} // namespace
} // namespace tonalith
