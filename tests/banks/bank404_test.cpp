/*
 * Tests reading .404 banks through TSf2Riff. A builder model is written to a temp file and opened,
 * and the tests check the presets, the instruments built from key maps, split generators, and
 * sample headers whose data load only on request. Other tests map single patch parameters to
 * generator values and feed in damaged files, which must either fail cleanly or load with the
 * damage reported in LastError. QuietBanks captures messages for every test.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "banks/bank404_reader.h"
#include "banks/bank_test_support.h"
#include "banks/sf2_riff.h"
#include "data/bank404_builder.h"
#include "data/temp_dir.h"

namespace tonalith {
namespace {

using banktest::QuietBanks;
using testdata::Bank404;
using testdata::Bank404Sample;
using testdata::Bytes;
using testdata::TempDir;
using testdata::WriteFile;

// Stands for a generator the split leaves undefined, which no real generator value can equal.
constexpr int kUndefined = INT_MIN;

// Range generators come back packed as lo*1000+hi, so 60..127 reads 60127 and 0..127 reads 127.
template <typename Zone>
int GenOf(const Zone& zone, int gen) {
  const sfInstGenListX& slot = zone.Gens[static_cast<size_t>(gen)];
  if (!slot.defined) return kUndefined;
  return gen == keyRange || gen == velRange ? slot.genAmount.ranges.byLo * 1000 + slot.genAmount.ranges.byHi
                                            : slot.genAmount.shAmount;
}

Bank404Sample Sample(uint32_t id, size_t values, const std::string& name) {
  Bank404Sample s;
  s.id = id;
  s.name = name;
  // Values are id*1000+i, so each sample's data differ and a wrong offset or length shows in the
  // comparison; sample 1 starts at 1000.
  for (size_t i = 0; i < values; ++i) s.data.push_back(static_cast<int16_t>(id * 1000 + i));
  return s;
}

// A bank of three patches; the first selects no key map.
Bank404 ThreePatches() {
  Bank404 b;
  b.patches.push_back({"Unused", std::vector<float>(35, 0.5f)});
  // Parameter 0 picks the key map: here 0 selects map 0, 1/15 selects map 1, and 2/15 selects
  // none.
  b.patches[0].params[0] = 2.0f / 15;
  b.patches.push_back({"Keys", std::vector<float>(35, 0.5f)});
  b.patches[1].params[0] = 0;
  // As the generator table shows, parameter 1 at 0.75 becomes coarse tune 6 and parameter 16 at 0
  // becomes sustain 1440 on split 0.
  b.patches[1].params[1] = 0.75f;
  b.patches[1].params[16] = 0;
  b.patches.push_back({"Pads", std::vector<float>(35, 0.5f)});
  b.patches[2].params[0] = 1.0f / 15;
  // Zones {0,0,59} and {1,60,127,0,100} become splits 1 and 2, with key ranges 0..59 and 60..127
  // and velocity 0..100 on the second.
  b.keyMaps.push_back({0, {{0, 0, 59}, {1, 60, 127, 0, 100}}});
  b.keyMaps.push_back({1, {{2, 0, 127}}});
  Bank404Sample a = Sample(0, 50, "Alpha"), c = Sample(1, 40, "Beta"), left = Sample(2, 30, "Left"), right = Sample(3, 30, "Right");
  a.loopMode = 1;
  a.loopStart = 10;
  a.loopEnd = 45;
  // Volume 0.25 turns into attenuation 200 and volume 0 into 1440. Beta's pan 1, root key 72 and
  // zero pitch tracking give pan 500, root 72 and scale tuning 0.
  a.volume = 0.25;
  a.rate = 22050;
  c.volume = 0;
  c.pan = 1;
  c.fineTune = -20;
  c.pitchTracking = 0;
  c.rootKey = 72;
  c.dataLength = 30;
  // Each stereo half names the other as its partner, giving the left/right sample types and links
  // checked below.
  left.stereoHalf = right.stereoHalf = true;
  left.partner = 3;
  left.pan = 0;
  right.partner = 2;
  right.pan = 1;
  b.samples = {c, a, left, right};  // the headers' ids, not their order, number the samples
  return b;
}

TEST(Bank404, PatchesKeyMapsAndSamples) {
  QuietBanks quiet;
  TempDir dir;
  TSf2Riff bank(WriteFile(dir.File("b.404"), ThreePatches().Build()), false);
  ASSERT_EQ(bank.FileType, ft404) << bank.LastError;
  // The presets are numbered 0 and 1, not by their patch positions 1 and 2.
  ASSERT_EQ(bank.Presets.size(), 2u) << "only patches that select a key map count";
  EXPECT_EQ(bank.Presets[0].Name, "Keys");
  EXPECT_EQ(bank.Presets[0].Program, 0);
  EXPECT_EQ(bank.Presets[1].Name, "Pads");
  EXPECT_EQ(bank.Presets[1].Program, 1);
  // Two instruments, one for each selected key map.
  EXPECT_EQ(bank.numInsts, 2);
  EXPECT_EQ(GenOf(bank.Presets[0].Layers[1], keyRange), 127);
  EXPECT_EQ(bank.Presets[0].Layers[1].InstData, &bank.INSTEX[0].InstDat);

  ASSERT_EQ(bank.AllSamples.size(), 4u);
  const RSampleData& alpha = bank.AllSamples[0];
  EXPECT_EQ(alpha.Name, "Alpha");
  EXPECT_EQ(alpha.NumSamples, 50u);
  EXPECT_EQ(alpha.Startloop, 10u);
  EXPECT_EQ(alpha.Endloop, 45u);
  EXPECT_EQ(alpha.SampleRate, 22050u);
  EXPECT_EQ(alpha.SampleType, stMono);
  EXPECT_EQ(bank.AllSamples[1].NumSamples, 31u) << "data length + 1 of the stored values";
  EXPECT_EQ(bank.AllSamples[2].SampleType, stLeft);
  EXPECT_EQ(bank.AllSamples[2].SampleLink, 3);
  EXPECT_EQ(bank.AllSamples[3].SampleType, stRight);
  EXPECT_EQ(bank.AllSamples[3].SampleLink, 2);
  // The data stay in the file until needed.
  EXPECT_TRUE(alpha.Wave.empty());
  EXPECT_EQ(bank.GetRSampleDataPtr(0, true)->Wave, Sample(0, 50, "").data);
  const std::vector<int16_t> beta = Sample(1, 40, "").data;
  // Beta keeps 40 values, but only the first 31 (data length 30 + 1) are loaded.
  EXPECT_EQ(bank.GetRSampleDataPtr(1, true)->Wave, std::vector<int16_t>(beta.begin(), beta.begin() + 31));

  const RInstData& keys = bank.INSTEX[0].InstDat;
  EXPECT_EQ(keys.Name, "Keys");
  EXPECT_EQ(keys.Usage, 1);
  // Split 0 holds the patch-level generators, such as coarse tune and the volume envelope; splits
  // 1 and 2 come from the key map's zones.
  ASSERT_EQ(keys.numSplits, 3);
  const struct {
    int split, gen, value;
  } gens[] = {
      {0, coarseTune, 6},  {0, fineTune, kUndefined}, {0, sustainVolEnv, 1440}, {0, attackVolEnv, 387},
      {1, keyRange, 59},   {1, sampleID, 0},          {1, initialAttenuation, 200}, {1, pan, 0},
      {1, overridingRootKey, 60}, {1, sampleModes, 1}, {1, scaleTuning, 100},
      {2, keyRange, 60127}, {2, velRange, 100},       {2, sampleID, 1},   {2, initialAttenuation, 1440},
      {2, pan, 500},       {2, fineTune, -20},        {2, overridingRootKey, 72}, {2, scaleTuning, 0},
  };
  for (const auto& g : gens)
    EXPECT_EQ(GenOf(keys.SplitIGENs[static_cast<size_t>(g.split)], g.gen), g.value) << "split " << g.split << " gen " << g.gen;
  EXPECT_EQ(bank.AllSamples[1].Correction, 0) << "the fine tune counts once, as the split's generator";

  // The left half's partner plays along although no zone names it.
  const RInstData& pads = bank.INSTEX[1].InstDat;
  // The Pads map has one zone, yet there are three splits: patch level, the left half (sample 2),
  // and its partner (sample 3), added with the full key range and the right half's pan of 500.
  ASSERT_EQ(pads.numSplits, 3);
  EXPECT_EQ(GenOf(pads.SplitIGENs[1], sampleID), 2);
  EXPECT_EQ(GenOf(pads.SplitIGENs[2], sampleID), 3);
  EXPECT_EQ(GenOf(pads.SplitIGENs[2], keyRange), 127);
  EXPECT_EQ(GenOf(pads.SplitIGENs[2], pan), 500);
}

TEST(Bank404, PatchParametersBecomeGenerators) {
  QuietBanks quiet;
  TempDir dir;
  const struct {
    std::vector<std::pair<int, float>> params;
    int gen, value;
  } cases[] = {
      {{{1, 0.75f}}, coarseTune, 6},
      {{{1, 0.5f}}, coarseTune, kUndefined},
      {{{2, 0.25f}}, fineTune, -50},
      {{{4, 1.0f}}, modEnvToPitch, 1200},
      {{{5, 0.0f}}, modLfoToPitch, -1200},
      {{{9, 0.75f}}, modLfoToFilterFc, 6000},
      {{{10, 0.0f}}, modEnvToFilterFc, -7200},
      {{{6, 0.1f}, {7, 0.5f}, {8, 1.0f}}, initialFilterFc, 7400},
      {{{6, 0.5f}, {7, 0.5f}, {8, 1.0f}}, initialFilterQ, 460},
      {{{6, 0.3f}, {7, 0.5f}}, initialFilterFc, kUndefined},
      {{{27, 0.0f}, {28, 1.0f}}, freqModLFO, 1549},
      {{{27, 0.5f}, {28, 1.0f}}, freqModLFO, kUndefined},
      {{{14, 1.0f}}, attackVolEnv, 2786},
      {{{17, 0.0f}}, releaseVolEnv, -11959},
      {{{16, 0.0f}}, sustainVolEnv, 1440},
      {{{16, 0.25f}}, sustainVolEnv, 200},
      {{{22, 0.3f}}, sustainModEnv, 300},
      {{{20, 1.0f}}, attackModEnv, 2786},
  };
  for (const auto& c : cases) {
    Bank404 b;
    b.multi = false;
    b.patches.push_back({"Single", std::vector<float>(35, 0.5f)});
    b.patches[0].params[0] = 0.7f;  // a single patch plays its one key map whatever this says
    // Every case starts with parameter 6 at 0 unless it sets it.
    b.patches[0].params[6] = 0;
    for (const auto& [k, v] : c.params) b.patches[0].params[static_cast<size_t>(k)] = v;
    b.keyMaps.push_back({0, {{0, 0, 127}}});
    b.samples.push_back(Sample(0, 20, "One"));
    // This marker is accepted; the damage test shows "Ms10100Q" rejected.
    b.keyMapMarker = "Ms10100A";
    TSf2Riff bank(WriteFile(dir.File("s.404"), b.Build()), false);
    ASSERT_EQ(bank.FileType, ft404) << bank.LastError;
    ASSERT_EQ(bank.Presets.size(), 1u);
    const RInstData& inst = bank.INSTEX[0].InstDat;
    // One split for the patch level plus one for the single zone.
    ASSERT_EQ(inst.numSplits, 2);
    EXPECT_EQ(GenOf(inst.SplitIGENs[0], c.gen), c.value) << "generator " << c.gen;
  }
}

TEST(Bank404, DamagedFiles) {
  QuietBanks quiet;
  TempDir dir;
  struct Case {
    const char* what;
    std::function<void(Bank404&)> model;
    std::function<void(Bytes&)> bytes;
    int result;
    const char* reported;  // a usable bank with this damage reported
  };
  // A generic lambda, so the same no-op fills both the model and the byte hook.
  const auto none = [](auto&) {};
  // The first seven cases must fail, leaving ftFailed and no presets or samples. The last four
  // must load with a phrase naming the damage in LastError.
  const Case cases[] = {
      {"a wrong first marker", none, [](Bytes& f) { f[7] = 'X'; }, brBadFormat, nullptr},
      {"a wrong key map marker", [](Bank404& b) { b.keyMapMarker = "Ms10100Q"; }, none, brBadFormat, nullptr},
      {"17 synth patches", [](Bank404& b) { b.patches.resize(17, b.patches[0]); }, none, brBadFormat, nullptr},
      {"17 key maps", [](Bank404& b) { b.keyMaps.resize(17, b.keyMaps[0]); }, none, brBadFormat, nullptr},
      {"129 zones", [](Bank404& b) { b.keyMaps[0].zones.resize(129, b.keyMaps[0].zones[0]); }, none, brBadFormat, nullptr},
      {"huge counts", none, [](Bytes& f) { f[8] = f[9] = f[10] = f[11] = 0xFF; }, brShortRead, nullptr},
      {"cut short", none, [](Bytes& f) { f.resize(f.size() - 3); }, brShortRead, nullptr},
      {"a zone of a missing sample", [](Bank404& b) { b.keyMaps[0].zones[0].sample = 9; }, none, brOk, "plays sample 9"},
      {"a sample id beyond the samples", [](Bank404& b) { b.samples[1].id = 7; }, none, brOk, "has the id 7"},
      {"a data length beyond the data", [](Bank404& b) { b.samples[1].dataLength = 500; }, none, brOk, "longer than its data"},
      {"a partner that is missing", [](Bank404& b) { b.samples[2].partner = 99; }, none, brOk, "stereo partner"},
  };
  for (const auto& c : cases) {
    Bank404 b = ThreePatches();
    c.model(b);
    Bytes f = b.Build();
    c.bytes(f);
    TSf2Riff bank(WriteFile(dir.File("d.404"), f), false);
    EXPECT_EQ(bank.ReadResult, c.result) << c.what;
    if (c.result != brOk) {
      EXPECT_EQ(bank.FileType, ftFailed) << c.what;
      EXPECT_TRUE(bank.Presets.empty() && bank.AllSamples.empty()) << c.what;
    } else {
      EXPECT_EQ(bank.FileType, ft404) << c.what;
      EXPECT_NE(bank.LastError.find(c.reported), std::string::npos) << c.what << ": " << bank.LastError;
      for (const auto& s : bank.AllSamples) {
        // Each sample's data, at 2 bytes a value, must lie inside the file. The sum is widened to
        // 64 bits so huge values cannot wrap.
        EXPECT_LE(uint64_t{s.FileOfs} + 2 * uint64_t{s.NumSamples}, f.size()) << c.what;
        // Loads every sample's data; the test needs this only to finish.
        bank.GetRSampleDataPtr(s.Indx, true);
      }
    }
  }
}

} // namespace
} // namespace tonalith
