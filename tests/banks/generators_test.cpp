/*
 * Exercises the generator helpers without loading a bank: SetGen's clamping against the limits
 * table and its rule that a value equal to the default clears the slot, range generators clamped
 * byte by byte, and the layer and split setters on a preset and an instrument. It also covers
 * split modulators, and the labels and defaults kept in kGenLimits.
 */
#include "banks/generators.h"

#include <gtest/gtest.h>

#include "banks/sf2_riff.h"
#include "sequence/common.h"

namespace tonalith {
namespace {

TEST(Generators, SettingClampsAndClearsAtTheDefault) {
  // Each case gives the value passed and what the slot must hold: pan is limited to ±500,
  // initialFilterFc to at most its default 13508 (so 20000 clears the slot too),
  // initialAttenuation from -300, overridingRootKey to 127, and attackVolEnv's -32768 lands on its
  // default -12000 and stays undefined.
  struct Case {
    int gen;
    int32_t value;
    bool defined;
    int32_t stored;  // the signed amount kept in the slot
  } cases[] = {
      {pan, 700, true, 500},
      {pan, -600, true, -500},
      {pan, 0, false, 0},
      {initialFilterFc, 13508, false, 13508},  // the default removes a filter setting
      {initialFilterFc, 20000, false, 13508},  // clamped onto the default: no setting either
      {initialFilterFc, 8000, true, 8000},
      {initialAttenuation, -400, true, -300},
      {overridingRootKey, -1, false, -1},      // -1 clears the override
      {overridingRootKey, 200, true, 127},
      {overridingRootKey, 0, true, 0},
      {attackVolEnv, -32768, false, -12000},
      {velocityTracking, 100, false, 100},
      {scaleTuning, 50, true, 50},
  };
  for (const auto& c : cases) {
    TGenSet gens{};
    // SetGen returns how many slots it left defined, 1 or 0.
    const int n = SetGen(gens, c.gen, GenAmount(static_cast<int16_t>(c.value)));
    EXPECT_EQ(gens[static_cast<size_t>(c.gen)].defined, c.defined) << c.gen << " = " << c.value;
    EXPECT_EQ(n, c.defined ? 1 : 0) << c.gen << " = " << c.value;
    // An undefined slot's amount is not checked.
    if (c.defined) {
      EXPECT_EQ(gens[static_cast<size_t>(c.gen)].genAmount.shAmount, c.stored) << c.gen << " = " << c.value;
    }
  }
}

TEST(Generators, RangesClampEachByte) {
  TGenSet gens{};
  // GenRange takes the low value first, then the high one, as the velRange case shows.
  SetGen(gens, keyRange, GenRange(200, 130));
  ASSERT_TRUE(gens[keyRange].defined);  // both bytes clamp to 127, not the word
  EXPECT_EQ(gens[keyRange].genAmount.ranges.byLo, 127);
  EXPECT_EQ(gens[keyRange].genAmount.ranges.byHi, 127);
  TGenSet g2{};
  SetGen(g2, velRange, GenRange(10, 200));
  ASSERT_TRUE(g2[velRange].defined);
  EXPECT_EQ(g2[velRange].genAmount.ranges.byLo, 10);
  EXPECT_EQ(g2[velRange].genAmount.ranges.byHi, 127);
  TGenSet g3{};
  // The full range 0..127 is the default (32512 = 127 << 8), so setting it leaves the slot
  // undefined.
  SetGen(g3, keyRange, GenRange(0, 127));
  EXPECT_FALSE(g3[keyRange].defined);

  genAmountType a;
  EXPECT_TRUE(GetGen(g3, keyRange, a));  // undefined ranges read as the full range
  EXPECT_EQ(a.ranges.byLo, 0);
  EXPECT_EQ(a.ranges.byHi, 127);
  // A non-range generator without a value reads as false and zeroes the amount.
  EXPECT_FALSE(GetGen(g3, initialAttenuation, a));
  EXPECT_EQ(a.shAmount, 0);
  EXPECT_FALSE(GetGen(g3, 59, a));
}

TEST(Generators, LayerAndSplitOperations) {
  TSf2Riff bank("?scratch.sf2", false);
  RPresetData pd;
  pd.Layers.resize(2);
  // coarseTune 300 is clamped to 120, and the change marks both the preset and the bank as
  // changed.
  EXPECT_TRUE(bank.SetPGENValue(pd, 1, GenAmount(300), coarseTune));
  EXPECT_EQ(pd.Layers[1].Gens[coarseTune].genAmount.shAmount, 120);
  EXPECT_TRUE(pd.PChanged && bank.FChanged);
  // Layer 2 is past the two layers, and generator 59 is refused as well.
  EXPECT_FALSE(bank.SetPGENValue(pd, 2, GenAmount(1), pan));
  EXPECT_FALSE(bank.SetPGENValue(pd, 1, GenAmount(1), 59));
  EXPECT_TRUE(bank.DelPGENValue(pd, 1, coarseTune));
  EXPECT_EQ(pd.Layers[1].numGens, 0);
  // Deleting a value that is absent, or from layer -1, returns false.
  EXPECT_FALSE(bank.DelPGENValue(pd, 1, coarseTune));
  EXPECT_FALSE(bank.DelPGENValue(pd, -1, pan));

  RInstData inst;
  inst.SplitIGENs.resize(2);
  inst.SplitIGENs[0].Gens[pan] = {true, GenAmount(-200)};
  genAmountType a;
  // The split has no pan, so the global split's -200 is returned.
  EXPECT_TRUE(TSf2Riff::GetSplitGenOrGlobal(inst.SplitIGENs[1], pan, a, &inst.SplitIGENs[0]));
  EXPECT_EQ(a.shAmount, -200);
  // velRange is set in neither split: with a global split given the lookup fails, while without
  // one the range default makes it succeed.
  EXPECT_FALSE(TSf2Riff::GetSplitGenOrGlobal(inst.SplitIGENs[1], velRange, a, &inst.SplitIGENs[0]));
  EXPECT_TRUE(TSf2Riff::GetSplitGenOrGlobal(inst.SplitIGENs[1], velRange, a, nullptr));
}

TEST(Generators, SplitModulators) {
  RInstGenList split, global;
  TModDescription d;
  d.Destination = initialAttenuation;
  d.SourceIndex = 2;  // velocity
  d.SourceCurve = 1;
  d.SourceDirPol = 1;
  d.Amount = 960;
  // Index 0 in an empty list adds the modulator and returns its position.
  EXPECT_EQ(TSf2Riff::SetSplitModulator(split, 0, d, false), 0);
  d.Amount = 480;
  // Equal destination and source at the end replace the existing entry.
  EXPECT_EQ(TSf2Riff::SetSplitModulator(split, 1, d, false), 0);
  ASSERT_EQ(split.Mods.size(), 1u);
  EXPECT_EQ(split.Mods[0].modAmount, 480);
  // The source operator packs source index 2 together with flag bits 8 and 10 from SourceDirPol
  // and SourceCurve.
  EXPECT_EQ(split.Mods[0].sfModSrcOper, 2 | (1 << 8) | (1 << 10));
  // An index past the end is refused with -1.
  EXPECT_EQ(TSf2Riff::SetSplitModulator(split, 5, d, false), -1);

  TModDescription other;
  other.Destination = pan;
  other.SourceIndex = 10;
  other.SourceIsController = true;
  // -1 appends; a different destination and controller source land at position 1.
  EXPECT_EQ(TSf2Riff::SetSplitModulator(split, -1, other, false), 1);
  EXPECT_EQ(TSf2Riff::SetSplitModulator(split, 1, d, false), -1);  // d lives at 0
  // Setting the existing entry again with the last argument true returns its position, 1.
  EXPECT_EQ(TSf2Riff::SetSplitModulator(split, -1, other, true), 1);

  TModDescription probe;
  probe.Destination = pan;
  probe.SourceIndex = 10;
  probe.SourceIsController = true;
  // The probe equal to other is found at position 1 of the split.
  EXPECT_EQ(TSf2Riff::FindSplitModulator(global, probe, &split), 1);
  EXPECT_TRUE(TSf2Riff::DeleteSplitModulator(split, 0));
  // After deleting entry 0 only one entry is left, so index 1 no longer exists; numMods follows
  // Mods.size().
  EXPECT_FALSE(TSf2Riff::DeleteSplitModulator(split, 1));
  EXPECT_EQ(split.Mods.size(), 1u);
  EXPECT_EQ(split.numMods, 1);
}

TEST(Generators, LimitsTableLabels) {
  EXPECT_STREQ(kGenLimits[keyRange].Label, "Key Range");
  // Labels are padded so that the units line up in one column.
  EXPECT_STREQ(kGenLimits[pan].Label, "Pan             (%)");
  EXPECT_STREQ(kGenLimits[playToEnd].Label, "Play To End     (?)");
  // 32512 is 127 << 8, the full key range 0..127; -1 means no root key override.
  EXPECT_EQ(kGenLimits[keyRange].Default, 32512);
  EXPECT_EQ(kGenLimits[overridingRootKey].Default, -1);
}

} // namespace
} // namespace tonalith
