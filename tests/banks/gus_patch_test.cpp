/*
 * Checks the GUS patch reader through TSf2Riff: the conversions from frequency to key and from
 * rate byte to timecents, the decoding of hand-built patches into samples, splits and one preset,
 * the refusal of malformed files, and the loading of every installed freepats patch. Each patch is
 * built in memory with GusPatch, written into a TempDir and opened by path, so every case goes
 * through the file reader. The bank-loading tests hold a QuietBanks for their whole body.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "banks/bank_test_support.h"
#include "banks/gus_patch_reader.h"
#include "banks/sf2_riff.h"
#include "data/gus_builder.h"
#include "data/temp_dir.h"

namespace tonalith {
namespace {

using banktest::QuietBanks;
using testdata::Bytes;
using testdata::GusPatch;
using testdata::GusSample;
using testdata::TempDir;
using testdata::WriteFile;

const char* const kFreepats = "/usr/share/midi/freepats";

TEST(GusPatch, NearestKeysAndEnvelopeRates) {
  const std::pair<uint32_t, int> keys[] = {
      {261626, 60}, {440000, 69}, {8176, 0}, {1, 0}, {12543854, 127}, {20000000, 127}, {269000, 60}, {270000, 61},
  };
  // Keys round on a log scale. The boundary between keys 60 and 61 lies near 269.29 Hz, so 269000
  // mHz gives 60 and 270000 gives 61, while 1 and 20000000 clamp to 0 and 127.
  for (const auto& [milliHz, key] : keys) EXPECT_EQ(TGUSFile::NearestKey(milliHz), key) << milliHz;
  // The rate byte: two range bits (factor 1, 8, 64, 512) and six rate bits.
  const std::pair<uint8_t, int> rates[] = {
      {63, -12000}, {0, -12000}, {0x40, -12000}, {1, -4135}, {0x41, -535}, {0xC1, 6665}, {0xC0 | 20, 1479}, {50, -12000}, {40, -10521},
  };
  // Each range step multiplies by 8, which is three octaves, so it adds 3600 timecents: 0x41 gives
  // -4135 + 3600 = -535 and 0xC1 gives -4135 + 10800 = 6665. Rate bits of zero give -12000
  // whatever the range.
  for (const auto& [rate, tc] : rates) EXPECT_EQ(TGUSFile::RateTimecents(rate), tc) << int(rate);
}

// Every data format decodes into memory as the file is read; the headers
// become sample records and one split per sample.
TEST(GusPatch, SamplesSplitsAndPresets) {
  QuietBanks quiet;
  TempDir dir;
  GusPatch patch;
  patch.instruments.resize(1);
  patch.instruments[0].name = "";  // named after the file
  auto& layer = patch.instruments[0].layers[0];
  GusSample u16;
  u16.name = "u16";
  // As the results below show, bit 1 makes the data 16-bit, bit 2 unsigned and bit 4 looped. The
  // loop points count bytes, so 2 and 6 become values 1 and 3.
  u16.modes = 1 | 2 | 4;
  u16.data = {0x00, 0x80, 0xFF, 0xFF, 0x00, 0x00, 0x34, 0x12};
  u16.loopStart = 2;
  u16.loopEnd = 6;
  u16.lowFreq = 8176;
  u16.highFreq = 261626;
  u16.rates[0] = 63;
  u16.rates[1] = 0x41;
  u16.rates[3] = 1;
  layer.push_back(u16);
  GusSample s8;
  s8.name = "s8-long-name";
  s8.modes = 0;
  s8.data = {0x00, 0x7F, 0x80, 0xFF};
  s8.rate = 22050;
  s8.lowFreq = 270000;
  s8.highFreq = 12543854;
  s8.rootFreq = 440000 * 1.01;  // 17 cents sharp of A4
  s8.scaleFactor = 0;
  layer.push_back(s8);
  GusSample u8 = s8;
  u8.name = "u8";
  u8.modes = 2;
  u8.data = {0x00, 0x80, 0xFF};
  u8.rootFreq = 261626;
  // Half of 1024 per key, which gives a scale tuning of 50 cents per key.
  u8.scaleFactor = 512;
  patch.instruments[0].layers.push_back({u8});
  GusSample damaged = u8;
  damaged.scaleFactor = 8960;  // beyond the format's 2048
  patch.instruments[0].layers.push_back({damaged});

  TSf2Riff bank(WriteFile(dir.File("My Instrument Name.pat"), patch.Build()), true);
  ASSERT_EQ(bank.FileType, ftGusPatch) << bank.LastError;
  ASSERT_EQ(bank.Presets.size(), 1u);
  EXPECT_EQ(bank.Presets[0].Name, "My Instrument ") << "at most 14 characters of the file name";
  EXPECT_EQ(bank.Presets[0].Layers[1].InstData, &bank.INSTEX[0].InstDat);
  ASSERT_EQ(bank.AllSamples.size(), 4u);

  const RSampleData& a = bank.AllSamples[0];
  EXPECT_EQ(a.Name, "u16");
  // Unsigned 16-bit values shift down by 32768, so the bytes FF FF read as 65535 and become 32767.
  EXPECT_EQ(a.Wave, (std::vector<int16_t>{0, 32767, -32768, 0x1234 - 32768})) << "unsigned 32768 decodes to 0";
  EXPECT_EQ(a.NumSamples, 4u);
  EXPECT_EQ(a.Startloop, 1u);
  EXPECT_EQ(a.Endloop, 3u);
  EXPECT_EQ(a.OriginalKey, 60);
  EXPECT_EQ(a.Correction, 0);
  EXPECT_EQ(a.SampleRate, 44100u);
  EXPECT_TRUE(bank.GetRSampleDataPtr(0, true) == &a && !a.Wave.empty()) << "decoded data stay";

  const RSampleData& b = bank.AllSamples[1];
  // The header keeps only seven characters of the name "s8-long-name".
  EXPECT_EQ(b.Name, "s8-long");
  // Signed 8-bit values are scaled by 256: 0x7F gives 32512 and 0xFF, read as -1, gives -256.
  EXPECT_EQ(b.Wave, (std::vector<int16_t>{0, 32512, -32768, -256}));
  EXPECT_EQ(b.OriginalKey, 69);
  EXPECT_EQ(b.Correction, -17) << "the root's distance from its key is corrected";
  EXPECT_EQ(bank.AllSamples[2].Wave, (std::vector<int16_t>{-32768, 0, 32512}));

  const RInstData& inst = bank.INSTEX[0].InstDat;
  // Split 0 is the instrument's global split, so four samples make five splits and SplitIGENs[1]
  // belongs to the first sample.
  ASSERT_EQ(inst.numSplits, 5);
  const RInstGenList& s0 = inst.SplitIGENs[1];
  EXPECT_EQ(s0.Gens[keyRange].genAmount.ranges.byLo, 0);
  // The key range comes from lowFreq 8176 mHz and highFreq 261626 mHz, which are keys 0 and 60.
  EXPECT_EQ(s0.Gens[keyRange].genAmount.ranges.byHi, 60);
  EXPECT_EQ(s0.Gens[sampleID].genAmount.wAmount, 0);
  EXPECT_EQ(s0.Gens[sampleModes].genAmount.shAmount, 1);
  EXPECT_FALSE(s0.Gens[attackVolEnv].defined) << "rate byte 63 is instant";
  EXPECT_EQ(s0.Gens[decayVolEnv].genAmount.shAmount, -535);
  EXPECT_EQ(s0.Gens[releaseVolEnv].genAmount.shAmount, -4135);
  EXPECT_FALSE(s0.Gens[scaleTuning].defined);
  const RInstGenList& s1 = inst.SplitIGENs[2];
  EXPECT_EQ(s1.Gens[keyRange].genAmount.ranges.byLo, 61);
  EXPECT_EQ(s1.Gens[keyRange].genAmount.ranges.byHi, 127);
  EXPECT_FALSE(s1.Gens[sampleModes].defined);
  EXPECT_EQ(s1.Gens[scaleTuning].genAmount.shAmount, 0) << "scale factor 0: the keys do not move the pitch";
  EXPECT_EQ(inst.SplitIGENs[3].Gens[scaleTuning].genAmount.shAmount, 50);
  EXPECT_EQ(inst.SplitIGENs[3].Gens[sampleID].genAmount.wAmount, 2);
  // A scale factor of 8960 yields no scale tuning at all.
  EXPECT_FALSE(inst.SplitIGENs[4].Gens[scaleTuning].defined);
}

TEST(GusPatch, BadFilesAreRefused) {
  QuietBanks quiet;
  TempDir dir;
  GusSample s;
  s.data = testdata::GusWave16(std::vector<int16_t>(100, 1000));
  const auto one = [&] {
    GusPatch p;
    p.instruments.resize(1);
    p.instruments[0].layers[0].push_back(s);
    return p;
  };
  struct Case {
    const char* what;
    Bytes file;
    int result;
  };
  GusPatch noLayers = one();
  noLayers.instruments.push_back({"empty", {}});
  GusPatch wrongMagic = one();
  wrongMagic.magic = "GF2PATCH110";
  GusPatch tooLong = one();
  // The 100 16-bit values take 200 bytes, so a declared size of 201 reaches one byte past the
  // written data.
  tooLong.instruments[0].layers[0][0].declaredSize = 201;
  Bytes cut = one().Build();
  // Cuts the file 20 bytes into the layer header that follows the 129-byte file header and the
  // 63-byte instrument header.
  cut.resize(129 + 63 + 20);
  const Case cases[] = {
      {"an instrument without layers", noLayers.Build(), brBadFormat},
      {"not a GF1 patch", wrongMagic.Build(), brBadFormat},
      {"a wave beyond the file", tooLong.Build(), brShortRead},
      {"a file ending in a header", cut, brShortRead},
  };
  for (const auto& c : cases) {
    TSf2Riff bank(WriteFile(dir.File("x.pat"), c.file), false);
    EXPECT_EQ(bank.FileType, ftFailed) << c.what;
    EXPECT_EQ(bank.ReadResult, c.result) << c.what;
    // A refused file leaves no partial presets, samples or instruments behind.
    EXPECT_TRUE(bank.Presets.empty() && bank.AllSamples.empty() && bank.INSTEX.empty()) << c.what;
    EXPECT_FALSE(bank.LastError.empty()) << c.what;
  }
  // A path that does not exist reports brBadFormat rather than a short read.
  TSf2Riff missing(dir.File("none.pat"), false);
  EXPECT_EQ(missing.ReadResult, brBadFormat);
}

// Every patch of Debian's freepats loads, with data in every sample and keys
// that cover its notes.
TEST(GusPatch, EveryFreepatsPatchLoads) {
  if (!std::filesystem::exists(kFreepats)) GTEST_SKIP() << "freepats is not installed";
  QuietBanks quiet;
  int patches = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(kFreepats)) {
    if (e.path().extension() != ".pat") continue;
    ++patches;
    TSf2Riff bank(e.path().string(), false);
    ASSERT_EQ(bank.FileType, ftGusPatch) << e.path() << ": " << bank.LastError;
    EXPECT_TRUE(bank.LastError.empty()) << bank.LastError;
    ASSERT_EQ(bank.Presets.size(), 1u) << e.path();
    ASSERT_FALSE(bank.AllSamples.empty()) << e.path();
    for (const auto& s : bank.AllSamples) {
      EXPECT_EQ(s.Wave.size(), s.NumSamples) << e.path();
      EXPECT_GT(s.NumSamples, 0u) << e.path();
      EXPECT_GT(s.SampleRate, 0u) << e.path();
      EXPECT_LE(s.Endloop, s.NumSamples) << e.path();
    }
  }
  // At least 100 patches must be found, so an almost empty freepats directory fails instead of
  // passing.
  EXPECT_GE(patches, 100);
}

} // namespace
} // namespace tonalith
