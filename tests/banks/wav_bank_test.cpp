/*
 * Tests the conversion of 8-bit, 24-bit, 32-bit integer and float samples to 16 bits, and the
 * reading of plain WAV files as banks through TSf2Riff. WavFile builds a minimal WAV image in
 * memory. Each case writes that image to a temporary directory, loads it and checks the bank built
 * around the single sample: three presets, the instrument's split generators, an extra "EOS"
 * sample and the decoded 16-bit values. The last test adds a LIST chunk before the data and checks
 * that missing or ADPCM files load with no presets.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "banks/sample_conversion.h"
#include "banks/sf2_riff.h"
#include "data/midi_builder.h"
#include "data/temp_dir.h"

namespace tonalith {
namespace {

using testdata::Bytes;

// Chunks come in a fixed order: RIFF/WAVE, a 16-byte fmt chunk at 22050 Hz, an optional LIST, then
// data. Every field is little-endian.
Bytes WavFile(uint16_t tag, uint16_t channels, uint16_t bits, const Bytes& data, bool listChunk = false) {
  Bytes b;
  auto le16 = [&](uint16_t v) { b.insert(b.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}); };
  auto le32 = [&](uint32_t v) {
    // The shifts 0, 8, 16 and 24 emit the low byte first.
    for (int s = 0; s < 32; s += 8) b.push_back(static_cast<uint8_t>(v >> s));
  };
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  le32(0);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  le32(16);
  le16(tag);
  le16(channels);
  le32(22050);
  // The byte rate is rate × channels × bytes per sample. For 16-bit stereo that is 22050 × 2 × 16
  // / 8 = 88200, and the block align below is 2 × 16 / 8 = 4.
  le32(22050u * channels * bits / 8);
  le16(static_cast<uint16_t>(channels * bits / 8));
  le16(bits);
  // The LIST size of 6 covers "INFO" plus the two bytes "xy", so a reader that skips by the chunk
  // size lands exactly on "data".
  if (listChunk) b.insert(b.end(), {'L', 'I', 'S', 'T', 6, 0, 0, 0, 'I', 'N', 'F', 'O', 'x', 'y'});
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  le32(static_cast<uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

TEST(SampleConversion, EveryWidthBecomesSixteenBits) {
  const uint8_t u8[] = {128, 255, 0};
  const uint8_t s24[] = {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0x00, 0x34, 0x12};
  const uint8_t s32[] = {0xFF, 0xFF, 0x34, 0x12, 0x00, 0x00, 0x00, 0x80};
  int16_t out[3];
  // The expected values fit (v − 128) × 256: 128 gives 0, 255 gives 127 × 256 = 32512 and 0 gives
  // −32768.
  ConvertToS16(TSampleFormat::U8, u8, 3, out);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 32512);
  EXPECT_EQ(out[2], -32768);
  ConvertToS16(TSampleFormat::S24, s24, 3, out);
  EXPECT_EQ(out[0], -1);
  EXPECT_EQ(out[1], -32768);
  EXPECT_EQ(out[2], 0x1234);
  ConvertToS16(TSampleFormat::S32, s32, 2, out);
  EXPECT_EQ(out[0], 0x1234);
  EXPECT_EQ(out[1], -32768);
  const float floats[] = {0.5f, 1.5f, -2.0f, 0.000015f, std::nanf("")};
  const int16_t expected[] = {16384, 32767, -32768, 0, 0};  // 16383.5 rounds to even; clipped
  // The expectations imply a scale of 32767. For example, 0.000015 × 32767 ≈ 0.49 rounds to 0, and
  // NaN must also give 0 rather than an undefined cast.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(FloatToS16(floats[i]), expected[i]) << i;
}

struct WavCase {
  const char* name;
  uint16_t tag, channels, bits;
  Bytes data;
  std::vector<int16_t> values;
};

// The same fixed preset and instrument layout must appear whatever the bit depth. Only the sample
// type, the count and the converted values depend on the case.
TEST(WavBank, ThreePresetsAndTheRealBitDepth) {
  testdata::TempDir dir;
  Bytes f32(12);
  const float fv[] = {0.25f, -1.25f, 1.0f};
  std::memcpy(f32.data(), fv, 12);
  // The float case uses format tag 3 with 32 bits. 0.25 × 32767 = 8191.75 rounds to 8192, and
  // −1.25 is clipped to −32768.
  const WavCase cases[] = {
      {"8-bit mono", 1, 1, 8, {0, 128, 255, 64}, {-32768, 0, 32512, -16384}},
      {"16-bit stereo", 1, 2, 16, {1, 0, 0xFF, 0xFF, 0x00, 0x80, 0xFF, 0x7F}, {1, -1, -32768, 32767}},
      {"24-bit mono", 1, 1, 24, {0x00, 0x00, 0x40, 0xFF, 0xFF, 0xFF}, {0x4000, -1}},
      {"32-bit integer mono", 1, 1, 32, {0, 0, 0, 0x40, 0, 0, 0, 0xC0}, {0x4000, -0x4000}},
      {"32-bit float mono", 3, 1, 32, f32, {8192, -32768, 32767}},
  };
  // Every case rewrites the same s.wav and builds a fresh bank from it, so no state carries over
  // between cases.
  for (const auto& c : cases) {
    const std::string path = testdata::WriteFile(dir.File("s.wav"), WavFile(c.tag, c.channels, c.bits, c.data));
    TSf2Riff bank(path, false);
    ASSERT_TRUE(bank.Loaded()) << c.name << ": " << bank.LastError;
    EXPECT_EQ(bank.FileType, ftWav) << c.name;
    ASSERT_EQ(bank.Presets.size(), 3u) << c.name;
    EXPECT_EQ(bank.Presets[1].Name, "Trigger Note ON/OFF");
    EXPECT_EQ(bank.Presets[2].Program, 2);
    ASSERT_EQ(bank.Presets[0].Layers.size(), 2u);
    // The second layer of preset 0 must point into the bank's own INSTEX storage, not at a copy.
    EXPECT_EQ(bank.Presets[0].Layers[1].InstData, &bank.INSTEX[0].InstDat);
    const RInstGenList& split = bank.INSTEX[0].InstDat.SplitIGENs[1];
    EXPECT_EQ(split.Gens[holdVolEnv].genAmount.shAmount, 32767);
    EXPECT_EQ(split.numGens, 4);
    ASSERT_EQ(bank.AllSamples.size(), 2u);
    EXPECT_EQ(bank.AllSamples[1].Name, "EOS");
    const RSampleData* s = bank.GetRSampleDataPtr(0, true);
    EXPECT_EQ(s->SampleType, c.channels == 2 ? stWavStereo : stWavMono) << c.name;
    // NumSamples counts frames, so the 16-bit stereo case's 8 data bytes give 4 values, the same
    // number as the expected vector.
    EXPECT_EQ(s->NumSamples, c.values.size()) << c.name;
    EXPECT_EQ(s->SampleRate, 22050u);
    EXPECT_EQ(s->OriginalKey, 60);
    EXPECT_EQ(s->Wave, c.values) << c.name;
    EXPECT_EQ(bank.IsStereoWave(), c.channels == 2);
    RPresetData* pd = nullptr;
    EXPECT_FALSE(bank.GetRPresetData(0, 7, false, false, pd, false));
    EXPECT_EQ(pd, nullptr);  // three presets: no single-preset answer
  }
}

TEST(WavBank, ChunksBeforeTheDataAndBadFiles) {
  testdata::TempDir dir;
  const std::string path = testdata::WriteFile(dir.File("list.wav"), WavFile(1, 1, 16, {1, 0, 2, 0}, true));
  TSf2Riff bank(path, false);
  ASSERT_TRUE(bank.Loaded());
  EXPECT_EQ(bank.GetRSampleDataPtr(0, true)->Wave, (std::vector<int16_t>{1, 2}));

  TSf2Riff missing(dir.File("none.wav"), false);
  EXPECT_FALSE(missing.Loaded());
  EXPECT_TRUE(missing.Presets.empty());
  // A failed load is expected to behave like a missing file: Loaded() is false and no presets are
  // built.
  const std::string odd = testdata::WriteFile(dir.File("odd.wav"), WavFile(2, 1, 4, {1, 2}));  // ADPCM
  TSf2Riff adpcm(odd, false);
  EXPECT_FALSE(adpcm.Loaded());
  EXPECT_TRUE(adpcm.Presets.empty());
}

} // namespace
} // namespace tonalith
