/*
 * Builds DLS banks in memory with DlsBuilder, writes them to a temporary folder and loads them
 * through TSf2Riff. It then checks how instruments, regions, waves and articulations become
 * presets, splits, samples and generators. The fixture's Load writes the bytes under a chosen name
 * before constructing the bank, so the name taken from the file can be checked. Split, Gen and Has
 * read generator slots of the first instrument layer. TwoInstruments supplies the bank that both
 * the full read test and every damage case start from, and QuietBanks collects what the reader
 * reports.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "banks/bank_test_support.h"
#include "data/dls_builder.h"
#include "data/temp_dir.h"

namespace tonalith {
namespace {

using banktest::QuietBanks;
using testdata::DlsBuilder;
using testdata::DlsConnection;
using testdata::DlsInstrument;
using testdata::DlsRegion;

// An articulation scale of n * kScale reads back as a generator amount of n, so 1200 * kScale
// becomes 1200.
constexpr int32_t kScale = 65536;

class DlsReader : public ::testing::Test {
 protected:
  // Writes the bytes into the temporary folder and constructs the bank from that path; the name
  // matters because the loaded INAM comes from the file name.
  std::unique_ptr<TSf2Riff> Load(const testdata::Bytes& bytes, const std::string& name = "bank.dls") {
    testdata::WriteFile(dir.File(name), bytes);
    return std::make_unique<TSf2Riff>(dir.File(name), false);
  }
  // Layers[1] is the first layer after the preset's global layer, and SplitIGENs[0] is the
  // instrument's global split, so regions start at split 1.
  static const RInstGenList& Split(TSf2Riff& bank, int preset, int split) {
    return bank.Presets[static_cast<size_t>(preset)].Layers[1].InstData->SplitIGENs[static_cast<size_t>(split)];
  }
  // An undefined generator fails the test but still returns the slot's amount, so the caller's
  // comparison runs either way.
  static int Gen(const RInstGenList& split, int g) {
    EXPECT_TRUE(split.Gens[static_cast<size_t>(g)].defined) << "generator " << g;
    return split.Gens[static_cast<size_t>(g)].genAmount.shAmount;
  }
  static bool Has(const RInstGenList& split, int g) { return split.Gens[static_cast<size_t>(g)].defined; }

  testdata::TempDir dir;
  QuietBanks quiet;
};

// Two instruments over three waves, with the articulations a converter writes.
DlsBuilder TwoInstruments() {
  DlsBuilder b;
  b.AddWave("Low", banktest::Ramp(400), 48);
  b.waves[0].wsmp.fineTune = -7;
  b.waves[0].wsmp.gain = -6 * 655360;  // 6 dB quieter
  b.waves[0].wsmp.loop = true;
  b.waves[0].wsmp.loopStart = 100;
  b.waves[0].wsmp.loopLength = 200;
  b.AddWave("High", banktest::Ramp(300, 11), 72);
  b.AddWave("Kick", banktest::Ramp(200, 3), 36);

  DlsInstrument piano{"Piano", 0x100, 5, {}, {}, 0, 0};  // bank MSB 1, program 5
  // Key-scaled entries span 128 keys: 6400 / 128 = 50 cents a key becomes scaleTuning 50, and -128
  // * 50 becomes a keynumToVolEnvDecay of 50.
  piano.articulation = {{2, 0, 518, 0, 1200 * kScale},       // velocity to attack
                        {0, 0, 518, 0, -2400 * kScale},      // attack
                        {3, 0, 3, 0, 6400 * kScale},         // key to pitch: 50 cents a key
                        {0, 0, 519, 0, 2000 * kScale},       // decay, scaled by the key
                        {3, 0, 519, 0, -128 * 50 * kScale},
                        {0, 0, 522, 0, 0},                   // sustain 0 %: silence
                        {5, 0, 1280, 0, 3000 * kScale},      // mod envelope to cutoff
                        {1, 129, 3, 0, 50 * kScale}};        // wheel-controlled vibrato: not a generator
  DlsRegion low;
  low.keyHi = 59;
  low.wave = 0;  // takes the wave's root, tuning, gain and loop
  DlsRegion high;
  high.keyLo = 60;
  high.velLo = 10;
  high.wave = 1;
  high.hasWsmp = true;
  high.wsmp.unityNote = 70;
  high.wsmp.fineTune = 12;
  high.wsmp.gain = -3 * 655360;
  high.wsmp.loop = true;
  high.wsmp.loopStart = 10;
  high.wsmp.loopLength = 100;
  piano.regions = {low, high};

  // The top bit of the bank word marks the drum instrument, which loads as bank 128, program 0.
  DlsInstrument drums{"Kit", 0x80000000u, 0, {}, {}, 0, 0};
  DlsRegion kick;
  kick.keyLo = kick.keyHi = 36;
  kick.wave = 2;
  // Region-level connections, read below as pan -300 and an attenuation of 50, since 2 dB at 0.04
  // dB a unit is 50.
  kick.articulation = {{0, 0, 4, 0, -300 * kScale}, {0, 0, 1, 0, -2 * 655360}};
  drums.regions = {kick};
  b.instruments = {piano, drums};
  return b;
}

TEST_F(DlsReader, InstrumentsRegionsAndArticulations) {
  DlsBuilder b = TwoInstruments();
  b.name = "Inside Name";
  // The builder's own name is set, yet INAM must still come from the file name without its
  // extension.
  auto bank = Load(b.Build(), "My Bank.dls");
  ASSERT_TRUE(bank->Loaded()) << bank->LastError;
  EXPECT_EQ(bank->FileType, ftDls);
  EXPECT_EQ(bank->INAM, "My Bank");  // the file name; the INAM inside names nothing
  ASSERT_EQ(bank->Presets.size(), 2u);
  EXPECT_EQ(bank->numInsts, 2);
  EXPECT_EQ(bank->Presets[0].Name, "Piano");
  EXPECT_EQ(bank->Presets[0].Bank, 1);
  EXPECT_EQ(bank->Presets[0].Program, 5);
  EXPECT_EQ(bank->Presets[1].Bank, 128);
  EXPECT_EQ(bank->Presets[1].Program, 0);

  ASSERT_EQ(bank->AllSamples.size(), 3u);
  const RSampleData& lowWave = bank->AllSamples[0];
  EXPECT_EQ(lowWave.Name, "Low");
  EXPECT_EQ(lowWave.NumSamples, 400u);
  EXPECT_EQ(lowWave.OriginalKey, 48);
  EXPECT_EQ(lowWave.Correction, -7);
  EXPECT_EQ(lowWave.Startloop, 100u);
  // Endloop is the loop start plus its length: 100 + 200 = 300.
  EXPECT_EQ(lowWave.Endloop, 300u);
  EXPECT_EQ(lowWave.SampleRate, 22050u);

  // The instrument's articulation is its global split.
  const RInstGenList& global = Split(*bank, 0, 0);
  EXPECT_EQ(Gen(global, velToVolAttack), 1200);
  EXPECT_EQ(Gen(global, attackVolEnv), -2400);
  EXPECT_EQ(Gen(global, scaleTuning), 50);
  EXPECT_EQ(Gen(global, keynumToVolEnvDecay), 50);
  EXPECT_EQ(Gen(global, decayVolEnv), 2000 - 60 * 50);  // the file scales from key 0, the engine from key 60
  EXPECT_EQ(Gen(global, sustainVolEnv), 960);  // 96 dB down
  EXPECT_EQ(Gen(global, modEnvToFilterFc), 3000);
  EXPECT_FALSE(Has(global, modLfoToPitch));
  EXPECT_FALSE(Has(global, sampleID));

  // A region without its own parameters takes its wave's: nothing to override.
  const RInstGenList& low = Split(*bank, 0, 1);
  // keyRange packs the high key in the upper byte and the low key in the lower, so keys 0..59 give
  // (59 << 8) | 0.
  EXPECT_EQ(Gen(low, keyRange), (59 << 8) | 0);
  EXPECT_FALSE(Has(low, velRange));
  EXPECT_FALSE(Has(low, overridingRootKey));
  EXPECT_FALSE(Has(low, fineTune));
  EXPECT_EQ(Gen(low, initialAttenuation), 150);  // 6 dB at 0.04 dB a unit
  // The wave's loop alone makes the region loop (sampleModes 1); no loop offsets are stored
  // because the sample's own Startloop and Endloop hold the wave's loop.
  EXPECT_EQ(Gen(low, sampleModes), 1);
  EXPECT_FALSE(Has(low, startloopAddrsOffset));
  EXPECT_EQ(Gen(low, sampleID), 0);

  // A region's own parameters replace its wave's.
  const RInstGenList& high = Split(*bank, 0, 2);
  EXPECT_EQ(Gen(high, keyRange), (127 << 8) | 60);
  EXPECT_EQ(Gen(high, velRange), (127 << 8) | 10);
  EXPECT_EQ(Gen(high, overridingRootKey), 70);
  EXPECT_EQ(Gen(high, fineTune), 12);
  // 3 dB at 0.04 dB a unit is 75.
  EXPECT_EQ(Gen(high, initialAttenuation), 75);
  EXPECT_EQ(Gen(high, startloopAddrsOffset), 10);
  EXPECT_EQ(Gen(high, endloopAddrsOffset), 110);  // the wave itself has no loop
  EXPECT_EQ(Gen(high, sampleID), 1);

  // A drum region keeps its own articulation, and a full key range is not stored.
  const RInstGenList& kick = Split(*bank, 1, 1);
  EXPECT_EQ(Gen(kick, pan), -300);
  EXPECT_EQ(Gen(kick, initialAttenuation), 50);
  EXPECT_EQ(Gen(kick, keyRange), (36 << 8) | 36);
  // A clean file reports nothing.
  EXPECT_TRUE(quiet.info.empty());
}

TEST_F(DlsReader, WavesOfEveryWidthLoadAsSixteenBits) {
  DlsBuilder b;
  // Every value is a multiple of 256 (32512 is 127 * 256), so the 8-bit wave is expected back
  // unchanged.
  b.AddWave("eight", {-32768, -256, 0, 256, 32512});
  b.waves[0].bits = 8;
  b.AddWave("sixteen", {-32768, -1, 0, 1, 32767});
  b.AddWave("twentyfour", {-32768, -1, 0, 1, 32767});
  b.waves[2].bits = 24;
  b.AddWave("stereo", {100, -100, 200, -200, 300, -300});
  b.waves[3].channels = 2;
  DlsInstrument inst{"All", 0, 0, {}, {}, 0, 0};
  for (uint32_t w = 0; w < 4; ++w) {
    DlsRegion r;
    // One region per wave on keys 60 to 63, so that every wave is referenced by a region.
    r.keyLo = r.keyHi = static_cast<uint8_t>(60 + w);
    r.wave = w;
    inst.regions.push_back(r);
  }
  b.instruments = {inst};
  auto bank = Load(b.Build());
  ASSERT_TRUE(bank->Loaded()) << bank->LastError;
  const std::vector<int16_t> expect[] = {{-32768, -256, 0, 256, 32512},
                                         {-32768, -1, 0, 1, 32767},
                                         {-32768, -1, 0, 1, 32767},
                                         {100, -100, 200, -200, 300, -300}};
  for (size_t i = 0; i < 4; ++i) {
    // Each wave must come back as 16-bit values equal to what was built, whatever width it was
    // stored in.
    const RSampleData* s = bank->GetRSampleDataPtr(i, true);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Wave, expect[i]) << s->Name;
  }
  EXPECT_EQ(bank->AllSamples[3].SampleType, stInterleaved);
  // Six interleaved values are three stereo frames: NumSamples counts frames while Wave keeps all
  // six values.
  EXPECT_EQ(bank->AllSamples[3].NumSamples, 3u);  // frames
  EXPECT_EQ(bank->AllSamples[0].NumSamples, 5u);
}

TEST_F(DlsReader, DamageIsSkippedAndReported) {
  struct Case {
    const char* name;
    std::function<void(DlsBuilder&)> damage;
    const char* reported;
    size_t splits;  // of the first preset, its global split included
  };
  // A bad region link drops that region, leaving the global split and one region (2); a bad wave
  // keeps its region but makes the wave unusable (3).
  const Case cases[] = {
      {"a wave index beyond the pool", [](DlsBuilder& b) { b.instruments[0].regions[1].wave = 7; },
       "names a wave that does not exist", 2},
      {"a region without wave link", [](DlsBuilder& b) { b.instruments[0].regions[0].hasWlnk = false; },
       "names a wave that does not exist", 2},
      {"no channels", [](DlsBuilder& b) { b.waves[1].channels = 0; }, "wave \"High\" has no channels", 3},
      {"a bit depth of 0", [](DlsBuilder& b) { b.waves[1].bits = 0; }, "wave \"High\" has a bit depth of 0", 3},
      {"no format", [](DlsBuilder& b) { b.waves[0].hasFormat = false; }, "wave \"Low\" has no format chunk", 3},
  };
  for (const Case& c : cases) {
    // The log is shared by all cases, so it is emptied before each load.
    quiet.info.clear();
    DlsBuilder b = TwoInstruments();
    c.damage(b);
    auto bank = Load(b.Build());
    ASSERT_TRUE(bank->Loaded()) << c.name;
    EXPECT_TRUE(quiet.Logged(c.reported)) << c.name;
    EXPECT_NE(bank->LastError.find(c.reported), std::string::npos) << c.name;
    EXPECT_EQ(bank->Presets[0].Layers[1].InstData->SplitIGENs.size(), c.splits) << c.name;
    // An unusable wave stays silent: no data is read for it.
    for (size_t i = 0; i < bank->AllSamples.size(); ++i) {
      const RSampleData* s = bank->GetRSampleDataPtr(i, true);
      // An unusable wave keeps a SampleRate of 0, so rate 0 and empty data must go together.
      EXPECT_EQ(s->SampleRate == 0, s->Wave.empty()) << c.name << " " << s->Name;
    }
  }
}

TEST_F(DlsReader, BrokenFilesFail) {
  const testdata::Bytes good = TwoInstruments().Build();
  testdata::Bytes notDls = good;
  // Bytes 8 to 11 of a RIFF file hold the form type; writing the SoundFont form there makes the
  // file no longer DLS.
  std::copy_n("sfbk", 4, notDls.begin() + 8);
  // Cut inside the first region's header.
  const std::string rgnh = "rgnh";
  const auto at = std::search(good.begin(), good.end(), rgnh.begin(), rgnh.end());
  // Keeping 12 bytes from the chunk ID covers the ID, the size field and only four bytes of the
  // header body.
  testdata::Bytes cut(good.begin(), at + 12);
  const std::pair<testdata::Bytes, int> cases[] = {
      {{'R', 'I', 'F', 'X', 0, 0, 0, 0}, brBadFormat}, {notDls, brBadFormat}, {cut, brShortRead}};
  for (const auto& [bytes, code] : cases) {
    auto bank = Load(bytes);
    EXPECT_FALSE(bank->Loaded());
    EXPECT_EQ(bank->ReadResult, code);
    // A failed load leaves no partial presets or samples behind.
    EXPECT_TRUE(bank->Presets.empty() && bank->AllSamples.empty());
  }
  // A path that does not exist is reported as a format error, not as a short read.
  TSf2Riff missing(dir.File("none.dls"), false);
  EXPECT_EQ(missing.ReadResult, brBadFormat);
}

} // namespace
} // namespace tonalith
