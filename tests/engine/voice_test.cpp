/*
 * Tests the engine's per-voice layer: its precomputed tables for envelopes, filters, LFOs and
 * interpolation, and single voices built straight from small SoundFont banks without a song. The
 * Voices fixture resets the global track state so track 1 plays on channel 0 at full gain. Its
 * Start helper looks up a preset, creates the voice, sets the track gains, activates the voice and
 * adds it so that ProcessNoteInfo renders it into the per-channel buffers. Each test then checks
 * voice fields or buffer samples and frees the voice chain itself. The last two tests check that
 * the fast loops for steady stretches give the same samples as the general loop, first on built
 * banks and then on installed General MIDI banks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>

#include "banks/sf2_riff.h"
#include "data/sf2_builder.h"
#include "data/temp_dir.h"
#include "engine/render_support.h"
#include "engine/render.h"
#include "sequence/midi_io.h"

namespace tonalith {
namespace {

using testdata::Bytes;
using testdata::Sf2Builder;
using testdata::Sf2Gen;

TEST(EngineTables, ValuesTheVoicesRelyOn) {
  // Tables are fetched per output rate, so the checks below hold for 44100 only.
  const TEngineTables& t = EngineTables(44100);
  // The volume curve runs over 1500 entries from 1 at index 0 to exactly 0 at index 1499, falling
  // steeply at first.
  const std::pair<int, float> vol[] = {{0, 1.0f},         {1, 0.995553f},    {100, 0.640414f}, {500, 0.107722f},
                                       {1000, 0.011604f}, {1033, 0.010017f}, {1200, 0.0064355f}, {1400, 0.0021463f},
                                       {1498, 0.0000445f}, {1499, 0.0f}};
  for (const auto& [i, v] : vol) EXPECT_NEAR(t.VolEnvCurve[static_cast<size_t>(i)], v, 2e-6f) << i;
  EXPECT_FLOAT_EQ(t.ModEnvDecayCurve[0], 1.0f);
  EXPECT_FLOAT_EQ(t.ModEnvDecayCurve[1499], 0.0f);
  EXPECT_NEAR(t.ModEnvAttackCurve[15], 0.075f, 1e-6f);
  EXPECT_NEAR(t.ModEnvAttackCurve[330], 0.85f, 1e-6f);
  // The attack curve is piecewise linear: index 40 is halfway between 20 and 60, so its value is
  // the mean of 0.13 and 0.34.
  EXPECT_NEAR(t.ModEnvAttackCurve[40], 0.235f, 1e-6f);  // on the line from (20, 0.13) to (60, 0.34)
  EXPECT_FLOAT_EQ(t.ModEnvAttackCurve[1499], 1.0f);
  // Filter coefficients are indexed by row and by cents above kFilterCentsMin; row 25 is the row a
  // resonance of 250 selects in PitchStepAndGains.
  struct Coeff {
    int cents, row;
    float c, r;
  } coeffs[] = {{6000, 0, 0.002723f, 0.926933f},
                {9000, 0, 0.07666f, 0.634576f},
                {9000, 10, 0.044044f, 0.926491f},
                {12000, 25, 1.224396f, 0.939929f},
                {13508, 0, 1.166964f, 0.006975f}};
  for (const auto& c : coeffs) {
    const size_t j = static_cast<size_t>(c.cents - kFilterCentsMin);
    EXPECT_NEAR(t.FilterCTable[static_cast<size_t>(c.row)][j], c.c, 2e-5f) << c.cents << "/" << c.row;
    EXPECT_NEAR(t.FilterRTable[static_cast<size_t>(c.row)][j], c.r, 2e-5f) << c.cents << "/" << c.row;
  }
  // The LFO table holds one cycle in 2000 entries: 0 at the start, its peak of 1 at the quarter
  // (entry 500), and back near 0 at the end.
  EXPECT_FLOAT_EQ(t.LFO[0], 0.0f);
  EXPECT_NEAR(t.LFO[1999], 0.0f, 1e-6f);
  EXPECT_NEAR(t.LFO[500], 1.0f, 1e-5f);
  // Velocity 0 maps to 1 and velocity 127 to 0, so VelToVol is a reduction, not a gain.
  EXPECT_FLOAT_EQ(t.VelToVol[0], 1.0f);
  EXPECT_FLOAT_EQ(t.VelToVol[127], 0.0f);
  // The interpolation filter: peak, smooth start, and its value near the first quarter.
  EXPECT_EQ(t.SmallFilterImp[0], 32767);
  EXPECT_EQ(t.SmallFilterImp[1], 32766);
  EXPECT_NEAR(t.SmallFilterImp[250], 3935, 150);
  // SmallFilterImpD holds the step from each entry to the next, used for the fine interpolation
  // checked below.
  EXPECT_EQ(t.SmallFilterImpD[0], t.SmallFilterImp[1] - t.SmallFilterImp[0]);
  // Between two entries the filter moves in 128 steps, each rounded toward zero.
  ASSERT_EQ(t.SmallFilterFine.size(), size_t{kSmallFilterSize} * 128);
  EXPECT_EQ(t.SmallFilterFine[0], 32767);
  EXPECT_EQ(t.SmallFilterFine[128], t.SmallFilterImp[1]);
  // For x = 250 × 128 + 77 the fine value is entry 250 plus D[250] × 77 / 128, where C++ integer
  // division drops the fraction toward zero; the last index checked is the final fine step.
  for (const size_t x : {size_t{1}, size_t{64}, size_t{127}, size_t{250 * 128 + 77}, size_t{1535 * 128 + 127}}) {
    const int32_t d = t.SmallFilterImpD[x / 128] * static_cast<int32_t>(x % 128);
    EXPECT_EQ(t.SmallFilterFine[x], t.SmallFilterImp[x / 128] + d / 128) << x;
  }

  // Other output rates get their own cutoffs: the same cents give the same Hertz.
  const TEngineTables& t48 = EngineTables(48000);
  // Omega is a fraction of the output rate, so multiplying by the rate gives Hertz; 9000 cents
  // must give the same Hertz at both rates, within half a Hertz.
  EXPECT_NEAR(t48.Omega(9000) * 48000.0f, t.Omega(9000) * 44100.0f, 0.5f);
}

TEST(EngineTables, BlockSizesFollowTheRate) {
  // The block is 2048 scaled by rate / 44100 and truncated: 48000 gives 2229.1, so 2229, and 96000
  // gives 4458.2, so 4458.
  const std::pair<int, int> cases[] = {{44100, 2048}, {48000, 2229}, {22050, 1024}, {96000, 4458}};
  for (const auto& [rate, block] : cases) {
    TRunConfig cfg;
    cfg.OutputSampleRate = rate;
    TRender r(cfg);
    EXPECT_EQ(r.VSTBufferSize, block) << rate;
  }
}

// Voice tests share the global Tracks array with the rest of the engine, so SetUp clears every
// entry before each test.
class Voices : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& t : Tracks) t = TrackInfoRec{};
    NumTracks = NumMidiTracks = 1;
    // Note() always targets track 1, so only this entry is configured.
    Tracks[1].LPFIlterAmount = 255;
    Tracks[1].MidiChnl = 0;
    Tracks[1].NewVol = 127;  // full volume, centred: both track gains 1
  }
  // Writes the bytes to the temp dir and loads them; callers check Loaded() when the format
  // matters.
  std::unique_ptr<TSf2Riff> Bank(const Bytes& bytes, const std::string& name) {
    testdata::WriteFile(dir.File(name), bytes);
    return std::make_unique<TSf2Riff>(dir.File(name), false);
  }
  // One preset, one instrument with the given split generators over one sample.
  std::unique_ptr<TSf2Riff> OneSample(const std::vector<int16_t>& data, std::vector<Sf2Gen> gens, uint32_t rate = 44100,
                                      uint32_t loopStart = 0, uint32_t loopEnd = 0) {
    Sf2Builder b;
    b.AddSample("s", data, loopStart, loopEnd);
    b.headers[0].rate = rate;
    // Generator 53 (sampleID) ties the split to the sample and must come last, after the test's
    // own generators, so it is appended here.
    gens.push_back({53, 0});
    b.instruments.push_back({"i", {{gens, {}}}});
    // The preset's single zone uses generator 41 to point at instrument 0.
    b.presets.push_back({"p", 0, 0, {{{{41, 0}}, {}}}});
    return Bank(b.Build(), "one.sf2");
  }
  static EventRec Note(int key, int vel) {
    EventRec e;
    e.Note = static_cast<uint8_t>(key);
    e.Vel = static_cast<uint8_t>(vel);
    e.Track = 1;
    e.aChnl = 0;
    return e;
  }
  // Returns null when the preset is missing or CreateWave makes no voice; otherwise the voice is
  // live in the render slots and the caller must free e.WTR.
  WNoteWaveRec* Start(TRender& r, EventRec& e, TSf2Riff& bank, int program = 0) {
    RPresetData* pd = nullptr;
    bank.GetRPresetData(0, static_cast<uint16_t>(program), true, false, pd, false);
    EXPECT_NE(pd, nullptr);
    if (!pd || r.CreateWave(e, *pd, true, 0) == 0) return nullptr;
    // Track gains are set before activation so the voice starts with the track's gains.
    r.VolumeTrack(1);
    r.ActivateVoice(*e.WTR, e.Vel);
    r.AddVoice(e.WTR);
    return e.WTR;
  }
  // Tests that read the buffers clear them first so only the latest call's output is checked.
  void Clear(TRender& r) {
    for (auto& b : r.chnlBufL) std::fill(b.begin(), b.end(), 0.0f);
    for (auto& b : r.chnlBufR) std::fill(b.begin(), b.end(), 0.0f);
  }

  testdata::TempDir dir;
};

TEST_F(Voices, WavBankAtItsRootKeyReproducesTheSample) {
  // A mono 16-bit WAV whose rate equals the output rate.
  std::vector<int16_t> wave;
  // The i % 7 offset keeps neighbouring values from following a pure sine, so an exact match shows
  // no resampling took place.
  for (int i = 0; i < 3000; ++i) wave.push_back(static_cast<int16_t>(std::lrint(20000 * std::sin(i * 0.05)) - (i % 7)));
  Bytes file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,
                0x44, 0xAC, 0, 0, 0x88, 0x58, 1, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a'};
  const uint32_t bytes = static_cast<uint32_t>(wave.size() * 2);
  // The data chunk length is written as four little-endian bytes, lowest first.
  for (int s = 0; s < 32; s += 8) file.push_back(static_cast<uint8_t>(bytes >> s));
  for (int16_t v : wave) {
    file.push_back(static_cast<uint8_t>(v));
    file.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
  }
  auto bank = Bank(file, "root.wav");
  ASSERT_TRUE(bank->Loaded());
  TRender r(TRunConfig{});
  EventRec e = Note(67, 127);  // scale tuning 0: every key plays the root pitch
  WNoteWaveRec* v = Start(r, e, *bank, 2);
  ASSERT_NE(v, nullptr);
  // With the sample rate equal to the output rate the fixed-point step is 32768, one source sample
  // per output sample.
  EXPECT_EQ(v->cWShiftFactor, 32768u);
  // A centred voice at full track gain puts 0.5 on each side.
  EXPECT_FLOAT_EQ(v->WVolumeL, 0.5f);
  r.ProcessNoteInfo(0, 2048);
  // After the 1 ms attack the envelope is 1 and every value comes back exactly.
  for (uint32_t n = v->WEnvAttack; n < 2048; ++n)
    ASSERT_FLOAT_EQ(r.chnlBufL[0][n], 0.5f * wave[n]) << n;
  FreeVoiceChain(e.WTR);
}

TEST_F(Voices, PitchStepAndGains) {
  // A 22050 Hz sample played at 44100 advances half a source sample per output sample:
  // WShiftFactor0 0.5, fixed point 16384.
  auto bank = OneSample(std::vector<int16_t>(500, 1000), {}, 22050);
  TRender r(TRunConfig{});
  RPresetData* pd = nullptr;
  ASSERT_TRUE(bank->GetRPresetData(0, 0, true, false, pd, false));
  EventRec root = Note(60, 64), octave = Note(72, 64);
  ASSERT_EQ(r.CreateWave(root, *pd, true, 0), 1);
  ASSERT_EQ(r.CreateWave(octave, *pd, true, 0), 1);
  EXPECT_DOUBLE_EQ(root.WTR->WShiftFactor0, 0.5);
  EXPECT_EQ(root.WTR->cWShiftFactor, 16384u);
  EXPECT_DOUBLE_EQ(octave.WTR->WShiftFactor0, 2 * root.WTR->WShiftFactor0);
  // An open filter at velocity 64: 13508 - 63/127 × 2400 cents, and active.
  EXPECT_EQ(root.WTR->WFilterFc, 12317);
  EXPECT_TRUE(root.WTR->WlpFilter.defined);
  // Transposition never leaves the key range.
  EventRec high = Note(120, 64);
  // Key 120 transposed by 40 would be 160; it is held at 127, 67 semitones above the root, so the
  // step is 0.5 × 2^(67/12).
  ASSERT_EQ(r.CreateWave(high, *pd, true, 40), 1);
  EXPECT_DOUBLE_EQ(high.WTR->WShiftFactor0, 0.5 * std::exp2(67 / 12.0));
  FreeVoiceChain(root.WTR);
  FreeVoiceChain(octave.WTR);
  FreeVoiceChain(high.WTR);

  // Generator 48 is attenuation in centibels and 9 is filter resonance; 255 exceeds the 250 the
  // engine accepts.
  auto loud = OneSample(std::vector<int16_t>(500, 1000), {{48, 100}, {9, 255}});
  ASSERT_TRUE(loud->GetRPresetData(0, 0, true, false, pd, false));
  EventRec e = Note(60, 127);
  ASSERT_EQ(r.CreateWave(e, *pd, true, 0), 1);
  EXPECT_NEAR(e.WTR->WLpan0, 0.5 * std::pow(1.0046, -100), 1e-6);  // 100 cB is 4 dB here, not 10
  EXPECT_NEAR(e.WTR->WFilterGain, std::pow(1.0046, -250), 1e-6);     // resonance 255 counts as 250
  // Resonance 250 selects coefficient row 25, one row per 10 centibels.
  EXPECT_EQ(e.WTR->WFilter_c, r.Tables.FilterCTable[25].data());
  FreeVoiceChain(e.WTR);
}

TEST_F(Voices, EnvelopeStagesAndRelease) {
  // Attack 0.5 s (-1200 timecents), hold 0.25 s, sustain 6 dB, decay 1 s, release 0.1 s.
  auto bank = OneSample(std::vector<int16_t>(200000, 10000), {{34, static_cast<uint16_t>(-1200)},
                                                               {35, static_cast<uint16_t>(-2400)},
                                                               {37, 60},
                                                               {38, static_cast<uint16_t>(-3986)},
                                                               {54, 1}},
                        44100, 100, 199000);
  TRunConfig cfg;
  TRender r(cfg);
  EventRec e = Note(60, 127);
  WNoteWaveRec* v = Start(r, e, *bank);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->WDelayVolEnv, 0u);
  EXPECT_EQ(v->WEnvAttack, 22050u);
  // WEnvHold marks where the hold ends, counted from the note's start, so it adds the attack's
  // length.
  EXPECT_EQ(v->WEnvHold, 22050u + 11025u);
  EXPECT_NEAR(v->WSustainLevel, std::pow(10.0, -0.3), 1e-6);
  // -3986 timecents is about 0.1 s, near 4410 samples.
  EXPECT_EQ(v->WEnvRelease, static_cast<uint32_t>(std::lrint(std::exp2(-3986 / 1200.0) * 44100)));

  int n = 0;
  // Renders count samples in blocks of at most 2048, clearing before each so the buffers never
  // take more than one block.
  const auto render = [&](int count) {
    for (int k = 0; k < count; k += 2048) {
      Clear(r);
      r.ProcessNoteInfo(0, std::min(2048, count - k));
    }
    n += count;
  };
  render(11025);
  EXPECT_NEAR(v->WEnvelope, 0.5f, 0.001f);  // halfway up the linear attack
  // One sample past the attack's end at 22050, so the envelope has reached 1.
  render(22050 - 11025 + 1);
  EXPECT_FLOAT_EQ(v->WEnvelope, 1.0f);
  render(11025);
  EXPECT_FLOAT_EQ(v->WEnvelope, 1.0f);  // held
  render(44100);
  EXPECT_NEAR(v->WEnvelope, v->WSustainLevel, 0.01f);  // decayed to the sustain level
  r.ReleaseVoice(v, true);
  EXPECT_EQ(v->WKeyState, KEY_UP);
  int released = 0;
  // Renders 64 samples at a time until no voice is left (LastNote -1), with one second as the cap.
  while (r.LastNote >= 0 && released < 44100) {
    Clear(r);
    r.ProcessNoteInfo(0, 64);
    released += 64;
  }
  EXPECT_EQ(r.LastNote, -1);
  // The release may take up to one extra block, since the end is only seen at block boundaries.
  EXPECT_LE(released, static_cast<int>(v->WEnvRelease0) + 64);
  EXPECT_EQ(v->WKeyState, KEY_DOWN);  // reset for a later jump
  // WCount back at 0 shows the voice was reset along with its key state, ready to be reused.
  EXPECT_EQ(v->WCount, 0u);
  FreeVoiceChain(e.WTR);
}

TEST_F(Voices, CutsEndQuicklyFromTheCurrentLevel) {
  // A slow attack and a long release: a cut in the attack still ends fast.
  auto bank = OneSample(std::vector<int16_t>(400000, 10000), {{34, 1200}, {38, 2400}, {54, 1}}, 44100, 100, 399000);
  TRender r(TRunConfig{});
  EventRec e = Note(60, 100);
  WNoteWaveRec* v = Start(r, e, *bank);
  ASSERT_NE(v, nullptr);
  // 1000 samples into a 1200-timecent (2 s) attack the level is small but above 0.
  r.ProcessNoteInfo(0, 1000);
  ASSERT_GT(v->WEnvelope, 0.0f);
  r.CutVoice(v, false, true);  // an exclusive-class choke
  EXPECT_EQ(v->WKeyState, KEY_CUT);
  int samples = 0;
  // Counts in 16-sample steps until the voice is gone; the limit below allows one step past 662
  // samples.
  while (r.LastNote >= 0 && samples < 44100) {
    Clear(r);
    r.ProcessNoteInfo(0, 16);
    samples += 16;
  }
  EXPECT_EQ(r.LastNote, -1);
  EXPECT_LE(samples, 662 + 16);  // 15 ms
  FreeVoiceChain(e.WTR);
}

TEST_F(Voices, ReleaseTimeControllerLengthensTheWholeRelease) {
  auto bank = OneSample(std::vector<int16_t>(400000, 10000), {{38, static_cast<uint16_t>(-2400)}, {54, 1}}, 44100, 100,
                        399000);
  TRender r(TRunConfig{});
  // The release-time controller scales the sample's own release, WEnvRelease0, when the voice
  // starts.
  r.CReleaseTime[0] = 2.0f;
  EventRec e = Note(60, 100);
  WNoteWaveRec* v = Start(r, e, *bank);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->WEnvRelease, 2 * v->WEnvRelease0);
  FreeVoiceChain(e.WTR);
}

TEST_F(Voices, VibratoLfoWrapsAfterOneCycle) {
  auto bank = OneSample(std::vector<int16_t>(20000, 1000), {{6, 50}, {54, 1}}, 44100, 10, 19000);
  TRender r(TRunConfig{});
  EventRec e = Note(60, 100);
  WNoteWaveRec* v = Start(r, e, *bank);
  ASSERT_NE(v, nullptr);
  // Default LFO frequency: 0 absolute cents is about 8.176 Hz, a period of 44100 / 8.176, so 5394
  // samples.
  EXPECT_EQ(v->WVibLFOfactor, 24300u);
  r.ProcessNoteInfo(0, 2048);
  r.ProcessNoteInfo(0, 2048);
  // 2048 + 2048 + 1298 samples brings the voice to sample 5394, one short of the wrap.
  r.ProcessNoteInfo(0, 5394 - 4096);
  EXPECT_GT(v->WVibLFOTick, 0u);
  r.ProcessNoteInfo(0, 1);
  EXPECT_EQ(v->WVibLFOTick, 0u);  // the phase restarts at sample 5394
  FreeVoiceChain(e.WTR);
}

TEST_F(Voices, FilterPassesDirectCurrentAtItsGain) {
  // Generator 8 sets the cutoff in cents; a constant sample is direct current, which a lowpass
  // passes at its gain.
  auto bank = OneSample(std::vector<int16_t>(100000, 8000), {{8, 6000}, {54, 1}}, 44100, 100, 99000);
  TRender r(TRunConfig{});
  EventRec e = Note(60, 127);
  WNoteWaveRec* v = Start(r, e, *bank);
  ASSERT_NE(v, nullptr);
  ASSERT_TRUE(v->WlpFilter.defined);
  for (int k = 0; k < 4; ++k) {
    Clear(r);
    r.ProcessNoteInfo(0, 2048);
  }
  // Four blocks let the filter settle; dividing by the side gain leaves the sample value 8000.
  EXPECT_NEAR(r.chnlBufL[0][2047] / v->WVolumeL, 8000.0f, 1.0f);
  FreeVoiceChain(e.WTR);
}

} // namespace
} // namespace tonalith

namespace tonalith {
namespace {

TEST_F(Voices, TremoloTablesGiveThePowersBitForBit) {
  // The modulation LFO at 8.2 Hz moves the volume by 6 dB.
  auto bank = OneSample(std::vector<int16_t>(4000, 9000), {{22, 0}, {13, 60}, {54, 1}}, 44100, 100, 3900);
  // Pass 0 uses the tremolo table and pass 1 computes the power per sample; both must give
  // identical floats.
  std::vector<float> out[2];
  for (int pass = 0; pass < 2; ++pass) {
    TRender r(TRunConfig{});
    EventRec e = Note(60, 100);
    WNoteWaveRec* v = Start(r, e, *bank);
    ASSERT_NE(v, nullptr);
    ASSERT_NE(v->WModLFOVolumeTable, nullptr);
    if (pass == 1) v->WModLFOVolumeTable = nullptr;  // the power per sample
    for (int block = 0; block < 8; ++block) {
      Clear(r);
      r.ProcessNoteInfo(0, 2048);
      out[pass].insert(out[pass].end(), r.chnlBufL[0].begin(), r.chnlBufL[0].end());
    }
    FreeVoiceChain(e.WTR);
  }
  ASSERT_EQ(out[0].size(), out[1].size());
  // The first 4000 samples cover the attack, so the level range is measured after them.
  float lo = out[0][4000], hi = lo;
  for (size_t i = 0; i < out[0].size(); ++i) {
    ASSERT_EQ(out[0][i], out[1][i]) << i;
    if (i > 4000) lo = std::min(lo, out[0][i]), hi = std::max(hi, out[0][i]);
  }
  EXPECT_GT(hi / lo, 1.5f) << "the tremolo moves the level";
}

} // namespace
} // namespace tonalith

namespace tonalith {
namespace {

// The fast loops for steady stretches must give the general loop's samples
// to the bit, whatever moves: LFOs on gain, pitch and cutoff (with and
// without delays), a filter the cutoff switches on, the modulation envelope
// on pitch, a pitch bend, the end of a sample without loop, releases, the wheel (which
// reads the vibrato phase the fast loops kept), and block ranges split at
// odd places.
TEST_F(Voices, FastLoopsEqualTheGeneralLoopBitForBit) {
  // A sine plus small noise so every interpolation and filter path sees changing input.
  std::vector<int16_t> wave(30000);
  uint32_t seed = 12345;
  for (size_t i = 0; i < wave.size(); ++i) {
    // A linear congruential step; seed >> 22 lies in 0..1023, so the noise stays within -512..511.
    seed = seed * 1664525u + 1013904223u;
    wave[i] = static_cast<int16_t>(6000 * std::sin(static_cast<double>(i) * 0.05) + static_cast<int>(seed >> 22) - 512);
  }
  const auto U = [](int amount) { return static_cast<uint16_t>(amount); };  // generator amounts are 16-bit words
  struct Case {
    const char* what;
    std::vector<Sf2Gen> gens;
    bool loop;
  };
  const Case cases[] = {
      {"tremolo", {{13, 60}, {22, 0}}, true},
      {"pitch LFO after a delay", {{5, 50}, {21, U(-2400)}, {22, 300}}, true},
      {"cutoff LFO switching the filter on", {{8, 13500}, {10, U(-2400)}, {22, 400}}, true},
      {"modulation envelope on cutoff and pitch",
       {{8, 6000}, {11, 2400}, {7, 200}, {26, U(-3000)}, {28, 1000}, {29, 500}, {9, 100}},
       true},
      {"vibrato on pitch and gain after a delay", {{6, 30}, {23, U(-1200)}, {24, 200}, {14, 20}}, true},
      {"decay, sustain and a long release", {{36, 2000}, {37, 200}, {38, 1500}, {8, 9000}}, true},
      {"no loop: the sample ends", {{8, 7000}, {13, 40}}, false},
  };
  // Every case runs with quadratic and with bandlimited (PerfectPitch) interpolation.
  for (const bool bandlimited : {false, true})
  for (const Case& c : cases) {
    Tracks[1].PerfectPitch = bandlimited;
    const std::string what = std::string(c.what) + (bandlimited ? ", bandlimited" : ", quadratic");
    std::vector<Sf2Gen> gens = c.gens;
    if (c.loop) gens.push_back({54, 1});  // loops while the key is held
    // Unlooped cases pass loop points 0, so the sample plays once and the voice then falls silent.
    auto bank = OneSample(wave, gens, 44100, c.loop ? 1000 : 0, c.loop ? 29000 : 0);
    std::vector<float> out[2];
    for (int pass = 0; pass < 2; ++pass) {
      TRender r(TRunConfig{});
      // Pass 0 takes the fast loops, pass 1 only the general loop; the outputs are compared float
      // for float.
      r.SteadyRuns = pass == 0;
      // Two voices on different keys and velocities give different pitch steps and gains.
      EventRec low = Note(48, 100), high = Note(75, 90);
      WNoteWaveRec* a = Start(r, low, *bank);
      WNoteWaveRec* b = Start(r, high, *bank);
      ASSERT_TRUE(a && b) << what;
      ASSERT_EQ(a->WPerfectPitch, bandlimited);
      for (int block = 0; block < 24; ++block) {
        if (block == 9) {  // a pitch bend: the next sample takes the new pitch
          // About one semitone up and down (2^(1/12) ≈ 1.0595), applied between blocks.
          a->WShiftFactorPW *= 1.0595;
          b->WShiftFactorPW *= 0.9439;
        }

        if (block == 14) {
          // Releases from block 14 leave ten blocks of tail.
          r.ReleaseVoice(a, false);
          r.ReleaseVoice(b, false);
        }
        Clear(r);
        // The wheel moves in two blocks, from their 300th sample on.
        auto& wheel = r.CModWheel0[0];
        std::fill(wheel.begin(), wheel.end(), 0.0f);
        if (block == 6 || block == 7) std::fill(wheel.begin() + 300, wheel.end(), 0.2f);
        // Each block is split into 0..701, a single sample 701..702, and 702..2048 so that ranges
        // start and end mid-block.
        r.ProcessNoteInfo(0, 701);
        r.ProcessNoteInfo(701, 702);
        r.ProcessNoteInfo(702, 2048);
        out[pass].insert(out[pass].end(), r.chnlBufL[0].begin(), r.chnlBufL[0].end());
        out[pass].insert(out[pass].end(), r.chnlBufR[0].begin(), r.chnlBufR[0].end());
      }
      FreeVoiceChain(low.WTR);
      FreeVoiceChain(high.WTR);
    }
    ASSERT_EQ(out[0].size(), out[1].size());
    size_t sounding = 0;
    for (size_t i = 0; i < out[0].size(); ++i) {
      ASSERT_EQ(out[0][i], out[1][i]) << what << ", value " << i;
      sounding += out[0][i] != 0;
    }
    // At least a quarter of the values must be nonzero so the match cannot come from silence.
    EXPECT_GT(sounding, out[0].size() / 4) << what;
  }
}

// The same on real songs and banks: stereo samples, stereo pairs, drums,
// controllers and every kind of preset the General MIDI banks hold.
TEST(SteadyRuns, RealSongsRenderTheSameWithAndWithoutThem) {
  // A song file and two General MIDI banks from system packages; the test is skipped when any is
  // missing.
  const std::string song = "/usr/share/games/openttd/baseset/openmsx/keep_on_rolling.mid";
  for (const std::string gm : {"/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2"}) {
    if (!std::filesystem::exists(gm) || !std::filesystem::exists(song)) GTEST_SKIP() << gm << " or " << song << " is not installed";
    TSf2Riff bank(gm, false);
    // MidiIO is global, so earlier positions are cleared and the reading options are set before
    // each read.
    MidiIO.Positions.Clear();
    MidiIO.DoSplitTracks = splitNotAsked;
    MidiIO.Rearrange = true;
    ASSERT_TRUE(MidiIO.ReadFile(song, true));
    // A song with no tempo event plays at 500000 µs per quarter, 120 beats per minute.
    if (InitialTempo == 0) InitialTempo = 500000;
    MidiIO.AnalyzeTracks(0);
    TRunConfig config;
    // Eight bars of four quarters each: PPQN × 32 ticks.
    config.StopTick = static_cast<uint32_t>(MidiIO.PPQN * 4 * 8);  // eight bars
    const auto fast = testdata::RenderSong(config, bank);
    const auto general = testdata::RenderSong(config, bank, nullptr, [](TRender& r) { r.SteadyRuns = false; });
    ASSERT_TRUE(fast.Started && general.Started) << fast.Error << general.Error;
    // Eight bars at 120 bpm last 16 s, so more than 8 s of frames shows the song really played.
    ASSERT_GT(fast.Left.size(), 44100u * 8);
    ASSERT_EQ(fast.Left.size(), general.Left.size());
    for (size_t i = 0; i < fast.Left.size(); ++i) {
      ASSERT_EQ(fast.Left[i], general.Left[i]) << gm << ", frame " << i;
      ASSERT_EQ(fast.Right[i], general.Right[i]) << gm << ", frame " << i;
    }
  }
}

} // namespace
} // namespace tonalith
