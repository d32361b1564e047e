/*
 * Checks how a SoundFont bank answers preset requests: exact bank:program lookups, the fallbacks
 * allowed when a request is optional, the nearest drum kit search, and the preset name lists. Each
 * test builds a tiny bank through BankOf. Every preset in it plays the same one-sample instrument
 * and is named after its own bank:program, so a returned name shows which preset was chosen.
 */
#include <gtest/gtest.h>

#include <memory>

#include "banks/sf2_riff.h"
#include "data/sf2_builder.h"
#include "data/temp_dir.h"

namespace tonalith {
namespace {

using testdata::Sf2Builder;

// A bank of the given bank:program presets, each playing one instrument.
std::unique_ptr<TSf2Riff> BankOf(const testdata::TempDir& dir, const std::vector<std::pair<int, int>>& presets) {
  Sf2Builder b;
  b.AddSample("s", std::vector<int16_t>(32, 100));
  // Generator 53 picks sample 0 for the one instrument, and each preset below uses generator 41 to
  // pick instrument 0.
  b.instruments.push_back({"i", {{{{53, 0}}, {}}}});
  for (const auto& [bank, program] : presets)
    b.presets.push_back({"P" + std::to_string(bank) + ":" + std::to_string(program), static_cast<uint16_t>(program),
                         static_cast<uint16_t>(bank), {{{{41, 0}}, {}}}});
  // The file name carries the preset count, so banks built in one test get separate files as long
  // as their preset counts differ.
  const std::string path = dir.File("b" + std::to_string(presets.size()) + ".sf2");
  testdata::WriteFile(path, b.Build());
  return std::make_unique<TSf2Riff>(path, false);
}

TEST(PresetResolution, LookupsWithFallbacks) {
  testdata::TempDir dir;
  // Optional requests fall back: 5:30 goes to 0:30, and 128:26 or 200:0 go to 128:0, while 0:99
  // finds nothing. A non-optional request needs the exact bank and program.
  auto bank = BankOf(dir, {{0, 30}, {0, 0}, {128, 0}, {8, 4}});
  struct Case {
    int bank, program;
    bool optional;
    bool found;
    const char* name;
  } cases[] = {
      {0, 30, false, true, "P0:30"},    {5, 30, true, true, "P0:30"},     {5, 30, false, false, nullptr},
      {128, 26, true, true, "P128:0"},  {128, 26, false, false, nullptr}, {8, 4, false, true, "P8:4"},
      {200, 0, true, true, "P128:0"},   {0, 99, true, false, nullptr},
  };
  for (const auto& c : cases) {
    // Starts non-null, so the nullptr expected for a miss proves the call overwrote pd.
    RPresetData* pd = reinterpret_cast<RPresetData*>(1);
    EXPECT_EQ(bank->GetRPresetData(static_cast<uint16_t>(c.bank), static_cast<uint16_t>(c.program), false, false, pd,
                                   c.optional),
              c.found)
        << c.bank << ":" << c.program;
    if (c.name) {
      ASSERT_NE(pd, nullptr);
      EXPECT_EQ(pd->Name, c.name);
    } else {
      EXPECT_EQ(pd, nullptr);
    }
  }
  auto drums = BankOf(dir, {{0, 0}, {128, 0}, {128, 26}});
  RPresetData* pd = nullptr;
  ASSERT_TRUE(drums->GetRPresetData(128, 26, false, false, pd, true));
  EXPECT_EQ(pd->Name, "P128:26");
  EXPECT_TRUE(drums->PresetExists(128, 26));
  EXPECT_FALSE(drums->PresetExists(128, 27));
  EXPECT_EQ(drums->NumBankPresets(128), 2);
}

TEST(PresetResolution, SinglePresetBankAnswersEveryRequest) {
  testdata::TempDir dir;
  auto bank = BankOf(dir, {{3, 7}});
  RPresetData* pd = nullptr;
  // With one preset every request resolves to it, yet the call returns false because 0:0 is not an
  // exact match.
  EXPECT_FALSE(bank->GetRPresetData(0, 0, true, false, pd, false));
  ASSERT_NE(pd, nullptr);
  EXPECT_EQ(pd->Name, "P3:7");
  EXPECT_EQ(bank->GetPresetName(99, 99), "P3:7");
  EXPECT_TRUE(bank->GetRPresetData(3, 7, true, false, pd, false));
  EXPECT_FALSE(bank->AllSamples[0].Wave.empty());  // samples loaded on request
}

TEST(PresetResolution, NearestDrumKit) {
  testdata::TempDir dir;
  auto bank = BankOf(dir, {{128, 0}, {128, 8}, {128, 16}, {128, 24}, {0, 12}});
  // Kits sit at 0, 8, 16 and 24. Ties such as 12 and 20 go to the lower kit, 127 goes to the
  // highest, and the melodic preset 0:12 is not picked for 12.
  const std::pair<uint8_t, uint8_t> cases[] = {{12, 8}, {20, 16}, {8, 8}, {127, 24}, {3, 0}};
  for (const auto& [from, to] : cases) {
    uint8_t p = from;
    bank->FindClosestDrumPatch(p);
    EXPECT_EQ(p, to) << int{from};
  }
  auto one = BankOf(dir, {{128, 40}, {0, 1}});
  uint8_t p = 3;
  one->FindClosestDrumPatch(p);
  EXPECT_EQ(p, 40);
  // With no bank 128 preset, the patch is left unchanged.
  auto none = BankOf(dir, {{0, 1}});
  p = 3;
  none->FindClosestDrumPatch(p);
  EXPECT_EQ(p, 3);
}

TEST(PresetResolution, PresetLists) {
  testdata::TempDir dir;
  auto bank = BankOf(dir, {{0, 0}, {128, 25}, {1, 127}});
  std::vector<TPresetListEntry> list;
  EXPECT_EQ(bank->GetPresetNames(list, false), 3);
  EXPECT_EQ(list[0].Text, "000:000 = P0:0");
  EXPECT_EQ(list[2].Text, "001:127 = P1:127");
  // Value packs the bank plus the program times 65536, and Text shows both zero-padded to three
  // digits.
  EXPECT_EQ(list[2].Value, 1u + 65536u * 127u);
  // The third argument counts programs from 1 in Text, while Value stays zero-based.
  EXPECT_EQ(bank->GetPresetNames(list, false, true), 3);
  EXPECT_EQ(list[0].Text, "000:001 = P0:0");
  EXPECT_EQ(list[0].Value, 0u);
  EXPECT_EQ(bank->GetPresetNames(list, true), 1);
  EXPECT_EQ(list[0].Text, "128:025 = P128:25");
  auto melodic = BankOf(dir, {{0, 1}, {0, 2}});
  EXPECT_EQ(melodic->GetPresetNames(list, true), 2);  // no kits: the option falls away
}

} // namespace
} // namespace tonalith
