// The Default SoundFont Overrides: the stored value's form, reading and
// saving the two settings sections, the lookup and the published snapshot.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/settings_store.h"
#include "app/sound_overrides.h"
#include "app/sound_test_support.h"
#include "data/midi_builder.h"

namespace tonalith {
namespace {

using soundtest::MessageLog;

// The case table shows the stored form file|preset|bank:program|volume, with the volume optional
// and read as 0 when absent. Presets such as "Bass | Pick" and "A|B|C" keep their bars, so
// bank:program and the volume must be taken from the right end.
TEST(OverrideValue, ParsesFromTheRightSoNoFieldShifts) {
  struct Case {
    const char* value;
    bool ok;
    const char* file;
    const char* preset;
    int bank, program, dB;
  };
  const Case cases[] = {
      {"/sf/a.sf2|Piano|000:005|-3", true, "/sf/a.sf2", "Piano", 0, 5, -3},
      {"/sf/a.sf2|Piano|008:016", true, "/sf/a.sf2", "Piano", 8, 16, 0},  // written before volumes existed
      {"/sf/a.sf2|Bass | Pick|000:034|2", true, "/sf/a.sf2", "Bass | Pick", 0, 34, 2},
      {"/sf/a.sf2|A|B|C|128:008", true, "/sf/a.sf2", "A|B|C", 128, 8, 0},
      {"/sf/o'brien.sf2|Jazz 'n' Blues|000:001|0", true, "/sf/o'brien.sf2", "Jazz 'n' Blues", 0, 1, 0},
      {"/sf/a.sf2||000:001|1", true, "/sf/a.sf2", "", 0, 1, 1},
      {"/sf/a.sf2|Piano", false, "", "", 0, 0, 0},
      {"/sf/a.sf2|Piano|zero:five|1", false, "", "", 0, 0, 0},
      {"/sf/a.sf2|Piano|000:300|1", false, "", "", 0, 0, 0},
      {"000:001|4", false, "", "", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto v = ParseOverrideValue(c.value);
    ASSERT_EQ(v.has_value(), c.ok);
    // Rejected values have no fields to compare, so the placeholder fields in those rows are never
    // read.
    if (!c.ok) continue;
    EXPECT_EQ(v->FileName, c.file);
    EXPECT_EQ(v->PrstName, c.preset);
    EXPECT_EQ(v->AltBank, c.bank);
    EXPECT_EQ(v->AltPreset, c.program);
    EXPECT_EQ(v->Volume, c.dB);
  }
  // Formatting pads bank and program to three digits and appends the volume: bank 1, program 81
  // and -12 dB give "001:081|-12".
  TSF2Override e;
  e.FileName = "/sf/x.sf2";
  e.PrstName = "Lead|Saw";
  e.AltBank = 1;
  e.AltPreset = 81;
  e.Volume = -12;
  EXPECT_EQ(FormatOverrideValue(e), "/sf/x.sf2|Lead|Saw|001:081|-12");
  // Round trip: the bar inside "Lead|Saw" must survive formatting and then parsing.
  const auto back = ParseOverrideValue(FormatOverrideValue(e));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->PrstName, "Lead|Saw");
  EXPECT_EQ(back->Volume, -12);
}

// GetVolume maps decibels to a gain of 10^(dB/20), so 0 gives 1, 6 gives about 1.995 and -20 gives
// 0.1. Its limits show at the ends: -60 would be 0.001 but is held at 0.01, and 30 would be about
// 31.6 but is held at 10.
TEST(OverrideVolume, IsDecibelsLimitedToAHundredthAndTenfold) {
  EXPECT_FLOAT_EQ(GetVolume(0), 1.0f);
  EXPECT_NEAR(GetVolume(6), 1.9953f, 1e-3);
  EXPECT_NEAR(GetVolume(-20), 0.1f, 1e-4);
  EXPECT_FLOAT_EQ(GetVolume(-60), 0.01f);
  EXPECT_FLOAT_EQ(GetVolume(30), 10.0f);
}

TEST(OverrideLookup, AppliesOnlyDefinedEntriesOfBanks0And128) {
  TOverrideTables t;
  t.DefSf2FileName = "/sf/default.sf2";
  // The row index is not the program matched: the fourth field is. Row 1 below holds 2, so it
  // answers program 2, and program 1 finds nothing.
  TSF2Override& piano = t.Bank0Overrides[0];
  piano = {"/sf/piano.sf2", "Grand", true, 0, 0, 5, 6, ""};
  TSF2Override& room = t.Bank128Overrides[3];  // the row of kit 8
  room = {"/sf/kits.sf2", "Room", true, 8, 128, 0, -6, ""};
  t.Bank0Overrides[1] = {"/sf/other.sf2", "x", true, 2, 0, 0, 0, ""};  // answers program 2 only

  struct Case {
    int bank, program;
    bool disabled;
    const char* file;
    int outBank, outProgram;
    float volume;
  };
  // With an override in force, the file, bank and program come from the entry, and the volume is
  // replaced by GetVolume of its decibels rather than scaled. Otherwise the file becomes
  // DefSf2FileName and the other three stay as passed. This also covers disabled tables, bank 5,
  // and program 130 with no entry.
  const Case cases[] = {
      {0, 0, false, "/sf/piano.sf2", 0, 5, GetVolume(6)},
      {0, 0, true, "/sf/default.sf2", 0, 0, 0.5f},
      {128, 8, false, "/sf/kits.sf2", 128, 0, GetVolume(-6)},
      {128, 9, false, "/sf/default.sf2", 128, 9, 0.5f},
      {0, 1, false, "/sf/default.sf2", 0, 1, 0.5f},
      {5, 0, false, "/sf/default.sf2", 5, 0, 0.5f},
      {0, 130, false, "/sf/default.sf2", 0, 130, 0.5f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bank) + ":" + std::to_string(c.program));
    t.OverridesDisabled = c.disabled;
    int bank = c.bank, program = c.program;
    float volume = 0.5f;  // untouched unless an override is used
    // No expected file is "unchanged", so every lookup writes a file name, even when no override
    // applies.
    std::string file = "unchanged";
    GetSfOverride(t, bank, program, volume, file);
    EXPECT_EQ(file, c.file);
    EXPECT_EQ(bank, c.outBank);
    EXPECT_EQ(program, c.outProgram);
    EXPECT_FLOAT_EQ(volume, c.volume);
  }
}

// Each test gets a fresh folder and ini path, plus a MessageLog that catches what the user would
// be told for the test's lifetime.
class OverrideSettings : public ::testing::Test {
 protected:
  testdata::TempDir dir;
  MessageLog log;
  std::string ini = dir.File("Tonalith.ini");
  std::string bank = testdata::WriteFile(dir.File("kits.sf2"), {0});  // only its existence counts here
};

TEST_F(OverrideSettings, SaveAndReadKeepEveryEntryAndTheDrumRows) {
  TSettingsStore store(ini);
  TOverrideTables t;
  t.Bank0Overrides[40] = {bank, "Violin|Solo", true, 40, 0, 41, 3, ""};
  t.Bank128Overrides[3] = {bank, "Room 2", true, 8, 128, 8, -2, ""};
  ASSERT_TRUE(SaveOverrides(store, t));
  // The stored value carries the entry's bank and program, 128:008, not its row key "3".
  EXPECT_EQ(store.ReadString(kBank128OverrideSection, "3", ""), bank + "|Room 2|128:008|-2");

  TOverrideTables back;
  ReadOverrides(store, back);
  EXPECT_TRUE(back.Bank0Overrides[40].Defined);
  EXPECT_EQ(back.Bank0Overrides[40].PrstName, "Violin|Solo");
  EXPECT_EQ(back.Bank0Overrides[40].AltPreset, 41);
  EXPECT_EQ(back.Bank0Overrides[40].Volume, 3);
  EXPECT_FALSE(back.Bank0Overrides[41].Defined);
  // The kit-8 row answers program 8 of bank 128 after the round trip.
  back.DefSf2FileName = "/sf/default.sf2";
  int b = 128, p = 8;
  float v = 1;
  std::string file;
  // AltBank 128 and AltPreset 8 leave bank and program as they were; only the file switches to the
  // override's bank.
  GetSfOverride(back, b, p, v, file);
  EXPECT_EQ(file, bank);
  EXPECT_EQ(b, 128);
  EXPECT_EQ(p, 8);
  EXPECT_FALSE(back.Bank128Overrides[0].Defined);
  // An undefined drum row still holds AltBank 128 after ReadOverrides.
  EXPECT_EQ(back.Bank128Overrides[0].AltBank, 128);

  // The disabled flag is kept as key "Disabled" in the bank-128 section, and ReadOverrides
  // restores it into OverridesDisabled.
  ASSERT_TRUE(WriteOverridesDisabled(store, true));
  ReadOverrides(store, back);
  EXPECT_TRUE(back.OverridesDisabled);
  EXPECT_TRUE(store.ReadBool(kBank128OverrideSection, "Disabled", false));
}

TEST_F(OverrideSettings, EntriesOfMissingFilesAreNotInForceButSurviveASave) {
  TSettingsStore store(ini);
  const std::string gone = "/media/unmounted/strings.sf2|Strings|000:048|0";
  const std::string plugin = "/usr/lib/vst/synth.so|Synth|000:000|0";
  ASSERT_TRUE(store.WriteString(kBank0OverrideSection, "48", gone));
  ASSERT_TRUE(store.WriteString(kBank0OverrideSection, "1", plugin));
  ASSERT_TRUE(store.WriteString(kBank0OverrideSection, "2", bank + "|Bright|000:001|0"));

  TOverrideTables t;
  ReadOverrides(store, t);
  // Neither the unmounted file nor the plugin path is in force; only key "2", which names the
  // existing kits.sf2, is defined.
  EXPECT_FALSE(t.Bank0Overrides[48].Defined);
  EXPECT_FALSE(t.Bank0Overrides[1].Defined);
  EXPECT_TRUE(t.Bank0Overrides[2].Defined);
  EXPECT_EQ(store.ReadString(kBank0OverrideSection, "48", ""), gone);  // a read deletes nothing

  t.Bank0Overrides[2].Volume = 4;  // an edit in the dialog, then saving
  ASSERT_TRUE(SaveOverrides(store, t));
  // Saving leaves the stored text of entries not in force exactly as it was, and rewrites only the
  // edited key "2".
  EXPECT_EQ(store.ReadString(kBank0OverrideSection, "48", ""), gone);
  EXPECT_EQ(store.ReadString(kBank0OverrideSection, "1", ""), plugin);
  EXPECT_EQ(store.ReadString(kBank0OverrideSection, "2", ""), bank + "|Bright|000:001|4");
}

TEST_F(OverrideSettings, AFailedSaveSaysSoAndWritesNothing) {
  TSettingsStore store(dir.File("no-such-folder/Tonalith.ini"));
  TOverrideTables t;
  t.Bank0Overrides[0] = {bank, "Grand", true, 0, 0, 0, 0, ""};
  EXPECT_FALSE(SaveOverrides(store, t));
  // The message reaches the fixture's MessageLog because it installed itself as the ask handler.
  EXPECT_TRUE(log.Said("Could not save data to configuration file!"));
}

TEST(OverrideSnapshot, ReadersKeepTheTablesTheyHoldWhileNewOnesArePublished) {
  TOverrideTables a, b;
  a.DefSf2FileName = "/sf/a.sf2";
  b.DefSf2FileName = "/sf/b.sf2";
  PublishOverrides(a);
  // The reference taken before publishing b must still read a.sf2 afterwards, so readers can keep
  // using tables they already hold.
  const TOverrideTables& held = CurrentOverrides();
  PublishOverrides(b);
  EXPECT_EQ(held.DefSf2FileName, "/sf/a.sf2");
  EXPECT_EQ(CurrentOverrides().DefSf2FileName, "/sf/b.sf2");
  // PublishDefSf2FileName changes the default file name of the current snapshot.
  PublishDefSf2FileName("/sf/c.sf2");
  EXPECT_EQ(CurrentOverrides().DefSf2FileName, "/sf/c.sf2");

  // A reader on another thread sees one whole table or the other, never a
  // mixture, while the tables change under it.
  std::atomic<bool> stop{false};
  // Counts reads that match none of the published states.
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop.load()) {
      int bank = 0, program = 0;
      float volume = 1;
      std::string file;
      // This overload reads the currently published tables, not a table passed in.
      GetSfOverride(bank, program, volume, file);
      // A whole read is a.sf2 with program 0 when the entry is undefined, x.sf2 with program 7
      // when it is defined, or c.sf2 before the loop's first publish takes over.
      const bool whole = (file == "/sf/a.sf2" && program == 0) || (file == "/sf/x.sf2" && program == 7) ||
                         file == "/sf/c.sf2";
      if (!whole) ++torn;
    }
  });
  a.Bank0Overrides[0] = {"/sf/x.sf2", "X", true, 0, 0, 7, 0, ""};
  for (int i = 0; i < 200; ++i) {
    a.DefSf2FileName = "/sf/a.sf2";
    // Even passes publish the entry as defined, odd ones as undefined.
    a.Bank0Overrides[0].Defined = i % 2 == 0;
    PublishOverrides(a);
  }
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  // Publishing empty tables means tests that run later do not see this test's entries.
  PublishOverrides(TOverrideTables{});
}

} // namespace
} // namespace tonalith
