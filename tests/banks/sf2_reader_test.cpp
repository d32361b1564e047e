/*
 * Tests the SoundFont 2 reader TSf2Riff against banks that Sf2Builder writes into a temporary
 * directory. It checks how preset, instrument and sample tables become layered presets, split
 * instruments and sample headers. It checks that sample data loads only on request and is shared
 * between headers that point into the same data. It also checks that damaged references are
 * clamped or dropped, and that unreadable files fail with a result code and an error. The fixture
 * routes diagnostics into its own vectors, so tests can check which info lines a load produced.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <thread>

#include "banks/sf2_riff.h"
#include "data/sf2_builder.h"
#include "data/temp_dir.h"
#include "platform/ask.h"
#include "platform/diagnostics.h"

namespace tonalith {
namespace {

using testdata::Sf2Builder;
using testdata::Sf2Gen;
using testdata::Sf2Zone;

// Values start at -1000 and rise by step, so every value is distinct and loaded data can be
// compared exactly; Ramp(3) is -1000, -993, -986.
std::vector<int16_t> Ramp(int n, int step = 7) {
  std::vector<int16_t> v;
  for (int i = 0; i < n; ++i) v.push_back(static_cast<int16_t>(i * step - 1000));
  return v;
}

// Two samples, two instruments (one with a global zone), three presets: the
// first without a global zone, the second with one, a drum kit.
Sf2Builder SmallBank() {
  Sf2Builder b;
  // Loop points 10 and 90 are checked below as Startloop and Endloop.
  b.AddSample("Ramp", Ramp(100), 10, 90);
  b.AddSample("Short", Ramp(20, 100));
  // Piano's first zone already names a sample, so the reader inserts an empty global split in
  // front of it. Kit's first zone has no sample, so it becomes Kit's global split.
  b.instruments.push_back({"Piano", {{{{43, 0x3C00}, {53, 0}}, {}}, {{{43, 0x7F3D}, {44, 0xC800}, {53, 1}}, {}}}});
  b.instruments.push_back({"Kit", {{{{48, 100}}, {}}, {{{53, 1}, {44, 0x7F40}}, {}}}});
  b.presets.push_back({"Grand", 0, 0, {{{{41, 0}}, {}}}});
  // Bank 256 is expected to read back as bank 2, and generator 60 in the second zone is expected
  // to be dropped.
  b.presets.push_back({"Bright", 1, 256, {{{{17, 100}}, {}}, {{{43, 0x5010}, {41, 0}, {60, 5}}, {}}}});
  b.presets.push_back({"Standard", 0, 128, {{{{41, 1}}, {}}}});
  return b;
}

class Sf2Reader : public ::testing::Test, public TDiagnosticsOutlet {
 protected:
  // Installs the fixture as the diagnostics outlet for the test and restores the previous one
  // afterwards, so InfoLine and DebugLine collect only this test's lines.
  void SetUp() override { previous_ = SetDiagnosticsOutlet(this); }
  void TearDown() override { SetDiagnosticsOutlet(previous_); }
  void InfoLine(const std::string& t) override { info.push_back(t); }
  void DebugLine(const std::string& t) override { debug.push_back(t); }

  // Each call writes to the given name, so a test that holds two banks at once passes a second
  // name to leave the first file as it was loaded.
  std::unique_ptr<TSf2Riff> Load(const testdata::Bytes& bytes, const std::string& name = "bank.sf2") {
    testdata::WriteFile(dir.File(name), bytes);
    return std::make_unique<TSf2Riff>(dir.File(name), false);
  }

  testdata::TempDir dir;
  std::vector<std::string> info, debug;

 private:
  TDiagnosticsOutlet* previous_ = nullptr;
};

TEST_F(Sf2Reader, BuildsPresetsLayersInstrumentsAndSamples) {
  auto bank = Load(SmallBank().Build());
  ASSERT_TRUE(bank->Loaded()) << bank->LastError;
  EXPECT_EQ(bank->FileType, ftSoundFont);
  EXPECT_EQ(bank->INAM, "Test Bank");
  EXPECT_EQ(bank->ISNG, "EMU8000");
  EXPECT_EQ(bank->ifil.wMajor, 2);
  EXPECT_EQ(bank->numPresets, 3);
  EXPECT_EQ(bank->numInsts, 2);
  ASSERT_EQ(bank->AllSamples.size(), 2u);
  // The raw tables are emptied once the preset, instrument and sample structures have been built
  // from them.
  EXPECT_TRUE(bank->PHDR.empty() && bank->IGEN.empty() && bank->SHDR.empty());

  // A first zone with an instrument gets an empty global layer in front.
  const RPresetData& grand = bank->Presets[0];
  EXPECT_EQ(grand.Sf2, bank.get());
  ASSERT_EQ(grand.numLayers, 2);
  EXPECT_EQ(grand.Layers[0].InstIndex, -1);
  EXPECT_EQ(grand.Layers[0].numGens, 0);
  EXPECT_EQ(grand.Layers[1].InstIndex, 0);
  EXPECT_EQ(grand.Layers[1].InstData, &bank->INSTEX[0].InstDat);

  // A first zone without one is the global layer; generator 60 is dropped.
  const RPresetData& bright = bank->Presets[1];
  EXPECT_EQ(bright.Bank, 2);  // wBank 256
  ASSERT_EQ(bright.numLayers, 2);
  EXPECT_TRUE(bright.Layers[0].Gens[pan].defined);
  EXPECT_EQ(bright.Layers[1].numGens, 2);
  // Key range 0x5010 splits into low byte 0x10 and high byte 0x50.
  EXPECT_EQ(bright.Layers[1].KeyLo, 0x10);
  EXPECT_EQ(bright.Layers[1].KeyHi, 0x50);
  EXPECT_EQ(bank->Presets[2].Bank, 128);

  const RInstData& piano = bank->INSTEX[0].InstDat;
  EXPECT_EQ(piano.Name, "Piano");
  ASSERT_EQ(piano.numSplits, 3);  // a global split was inserted
  EXPECT_EQ(piano.SplitIGENs[0].numGens, 0);
  // Velocity 0..200 is read as 0..127, and then the full range is not stored.
  EXPECT_FALSE(piano.SplitIGENs[2].Gens[velRange].defined);
  EXPECT_EQ(piano.SplitIGENs[2].Gens[sampleID].genAmount.wAmount, 1);
  const RInstData& kit = bank->INSTEX[1].InstDat;
  ASSERT_EQ(kit.numSplits, 2);  // its own global zone
  EXPECT_TRUE(kit.SplitIGENs[0].Gens[initialAttenuation].defined);
  EXPECT_TRUE(kit.SplitIGENs[1].Gens[velRange].defined);

  const RSampleData& ramp = bank->AllSamples[0];
  EXPECT_EQ(ramp.Name, "Ramp");
  EXPECT_EQ(ramp.NumSamples, 100u);
  EXPECT_EQ(ramp.Startloop, 10u);
  EXPECT_EQ(ramp.Endloop, 90u);
  EXPECT_EQ(ramp.SampleLink, kNoSampleLink);
  // Offsets count 16-bit values: the second sample starts at 146, which is the 100 values of the
  // first sample plus 46.
  EXPECT_EQ(bank->AllSamples[1].FileOfs, 146u);
  EXPECT_TRUE(ramp.Wave.empty());  // data load on demand
  EXPECT_TRUE(info.empty());
}

TEST_F(Sf2Reader, SamplesLoadOnDemandAndAcrossThreads) {
  auto bank = Load(SmallBank().Build());
  ASSERT_TRUE(bank->Loaded());
  RPresetData* pd = nullptr;
  // True as the third argument loads the samples the preset uses, here both of them through Piano.
  ASSERT_TRUE(bank->GetRPresetData(0, 0, true, false, pd, false));
  EXPECT_EQ(bank->AllSamples[0].Wave, Ramp(100));
  EXPECT_EQ(bank->AllSamples[1].Wave, Ramp(20, 100));

  auto again = Load(SmallBank().Build(), "again.sf2");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (size_t i = 0; i < 2; ++i) {
        RSampleData* s = again->GetRSampleDataPtr(i, true);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(s->Wave.size(), s->NumSamples);
      }
    });
  for (auto& t : threads) t.join();
  // Index 2 is past the two samples and yields nullptr.
  EXPECT_EQ(again->GetRSampleDataPtr(2, true), nullptr);
}

TEST_F(Sf2Reader, DamagedReferencesLoadWhatIsValid) {
  Sf2Builder b = SmallBank();
  // These headers have an end before the start, an end far past the sample data, and a link to a
  // header that does not exist.
  b.headers.push_back({"Backwards", 50, 40, 0, 0, 44100, 60, 0, 0, 1});
  b.headers.push_back({"TooLong", 100, 999999, 120, 999999, 44100, 60, 0, 0, 1});
  b.headers.push_back({"Stereo", 0, 10, 0, 10, 44100, 60, 0, 77, 4});
  // Broken points at sample 500, past every header, and Lost points at instrument 40, past every
  // instrument.
  b.instruments.push_back({"Broken", {{{{53, 500}}, {}}, {{{53, 3}}, {}}}});
  b.presets.push_back({"Lost", 5, 0, {{{{41, 40}}, {}}}});
  b.tamper = [](testdata::Sf2Tables& t) {
    t.inst[1].bag = 60000;            // zones beyond the zone table
    t.pbag[0].gen = 50000;            // generators beyond the generator table
  };
  auto bank = Load(b.Build());
  ASSERT_TRUE(bank->Loaded()) << bank->LastError;
  EXPECT_FALSE(info.empty());
  EXPECT_FALSE(bank->LastError.empty());
  ASSERT_EQ(bank->AllSamples.size(), 5u);
  const RSampleData& backwards = bank->AllSamples[2];
  EXPECT_EQ(backwards.NumSamples, 0u);
  EXPECT_EQ(backwards.SampleRate, 0u);  // never plays
  const RSampleData& tooLong = bank->AllSamples[3];
  // The long sample must end inside the sample chunk, whose size counts bytes, hence the halving,
  // and its loop points must stay within the shortened length.
  EXPECT_LE(tooLong.FileOfs + tooLong.NumSamples, bank->SampleChunkSize / 2);
  EXPECT_LE(tooLong.Startloop, tooLong.NumSamples);
  EXPECT_LE(tooLong.Endloop, tooLong.NumSamples);
  EXPECT_EQ(bank->AllSamples[4].SampleLink, kNoSampleLink);
  for (const auto& x : bank->INSTEX)
    for (const auto& split : x.InstDat.SplitIGENs)
      if (split.Gens[sampleID].defined) {
        // Any sample reference that survives loading must index an existing sample.
        EXPECT_LT(split.Gens[sampleID].genAmount.wAmount, bank->AllSamples.size());
      }
  for (const auto& p : bank->Presets)
    for (const auto& layer : p.Layers)
      if (layer.InstIndex >= 0) {
        EXPECT_LT(layer.InstIndex, bank->numInsts);
      }
  // Every sample loads without reading outside its data.
  for (size_t i = 0; i < bank->AllSamples.size(); ++i) bank->GetRSampleDataPtr(i, true);
}

TEST_F(Sf2Reader, DamagedFilesFailCleanly) {
  const testdata::Bytes good = SmallBank().Build();
  // Keeps the first n bytes of the good file.
  const auto cut = [&](size_t n) { return testdata::Bytes(good.begin(), good.begin() + static_cast<long>(n)); };
  testdata::Bytes noSfbk = good;
  // Bytes 8 to 11 of a RIFF file hold the form type, which must be sfbk here.
  std::memcpy(noSfbk.data() + 8, "WAVE", 4);
  testdata::Bytes noPdta = good;
  // End minus one leaves the string literal's terminating NUL out of the search.
  const auto at = std::search(noPdta.begin(), noPdta.end(), std::begin("pdta"), std::end("pdta") - 1);
  std::memcpy(&*at, "xxxx", 4);
  // Truncation inside the preset data is the one case reported as a short read; every other kind
  // of damage is a bad format.
  struct Case {
    const char* name;
    testdata::Bytes bytes;
    int code;
  } cases[] = {
      {"empty", {}, brBadFormat},
      {"not riff", {'R', 'I', 'F', 'X', 0, 0, 0, 0, 's', 'f', 'b', 'k'}, brBadFormat},
      {"not a soundfont", noSfbk, brBadFormat},
      {"no preset data", noPdta, brBadFormat},
      {"cut in the info list", cut(40), brBadFormat},
      {"cut in the sample data", cut(200), brBadFormat},
      {"cut in the preset data", cut(good.size() - 60), brShortRead},
  };
  for (const auto& c : cases) {
    auto bank = Load(c.bytes);
    EXPECT_FALSE(bank->Loaded()) << c.name;
    EXPECT_EQ(bank->ReadResult, c.code) << c.name;
    EXPECT_EQ(bank->FileType, ftFailed) << c.name;
    EXPECT_TRUE(bank->Presets.empty() && bank->AllSamples.empty()) << c.name;
    EXPECT_FALSE(bank->LastError.empty()) << c.name;
    RPresetData* pd = nullptr;
    // A failed bank refuses even an optional request, which on a loaded bank could fall back.
    EXPECT_FALSE(bank->GetRPresetData(0, 0, true, true, pd, true)) << c.name;
  }
  TSf2Riff missing(dir.File("none.sf2"), false);
  EXPECT_FALSE(missing.Loaded());
  TSf2Riff unknown(dir.File("x.xyz"), false);
  EXPECT_EQ(unknown.LastError, "Unknown file format: " + dir.File("x.xyz"));
  TSf2Riff later(dir.File("x.dls"), false);
  EXPECT_FALSE(later.Loaded());
  EXPECT_EQ(later.ReadResult, brBadFormat);
}

TEST_F(Sf2Reader, NamesAndNewBanks) {
  testdata::WriteFile(dir.File("plain.sf2"), SmallBank().Build());
  TSf2Riff noExt(dir.File("plain"), false);  // ".sf2" is added
  EXPECT_TRUE(noExt.Loaded());
  EXPECT_EQ(noExt.numPresets, 3);

  // A leading ? asks for a new, empty bank: the ? is stripped from FileName, the version is 2.1,
  // and INAM takes the file name.
  TSf2Riff fresh("?" + dir.File("New.sf2"), false);
  EXPECT_TRUE(fresh.Loaded());
  EXPECT_EQ(fresh.FileName, dir.File("New.sf2"));
  EXPECT_EQ(fresh.ifil.wMajor * 10 + fresh.ifil.wMinor, 21);
  EXPECT_EQ(fresh.numPresets, 0);
  EXPECT_EQ(fresh.INAM, dir.File("New.sf2"));
  EXPECT_EQ(fresh.IENG, "Tonalith Kelvra");
  RPresetData* pd = nullptr;
  EXPECT_FALSE(fresh.GetRPresetData(0, 0, false, false, pd, true));
}

TEST_F(Sf2Reader, Version204KeepsSixteenBitSamples) {
  Sf2Builder b = SmallBank();
  // Version 2.04 banks may add an sm24 chunk of extra low bytes. The reader keeps the 16-bit
  // values, and it reports an info line when the chunk is missing.
  b.ifilMajor = 2;
  b.ifilMinor = 4;
  b.sm24 = true;
  auto bank = Load(b.Build());
  ASSERT_TRUE(bank->Loaded());
  EXPECT_EQ(bank->GetRSampleDataPtr(0, true)->Wave, Ramp(100));
  EXPECT_TRUE(info.empty());

  b.sm24 = false;
  bank = Load(b.Build(), "no24.sf2");
  ASSERT_TRUE(bank->Loaded());
  EXPECT_EQ(info, std::vector<std::string>{"SF2: No sm24 sub-chunk!!!"});
}

TEST_F(Sf2Reader, RomSamplesAreKeptSilent) {
  Sf2Builder b = SmallBank();
  // This header is expected to come back named with a !ROM: prefix and a zero sample rate.
  b.headers[1].type = 0x8001;
  b.headers[1].end = 0x7FFFFFFF;  // a ROM address far beyond this file
  auto bank = Load(b.Build());
  ASSERT_TRUE(bank->Loaded());
  EXPECT_EQ(bank->AllSamples[1].Name, "!ROM: Short");
  EXPECT_EQ(bank->AllSamples[1].SampleRate, 0u);
  RPresetData* pd = nullptr;
  // Bank 128 program 0 is the Standard kit, whose Kit instrument uses sample 1.
  ASSERT_TRUE(bank->GetRPresetData(128, 0, true, false, pd, false));
  EXPECT_TRUE(bank->AllSamples[1].Wave.empty());  // nothing to load, and nothing huge allocated
}

// Sample headers that point into the same data share one copy of it, so the
// memory a bank takes stays bounded by its size, however many headers point
// there and however they overlap; samples of their own keep blocks of their
// own size.
TEST_F(Sf2Reader, SamplesPointingIntoTheSameDataShareItsMemory) {
  // Each bank has 3000 headers over kValues values of data; with shift 7, every header overlaps
  // its neighbours.
  constexpr int kValues = 100000;
  const struct {
    const char* name;
    int shift;  // each header starts this many values after the one before
  } cases[] = {{"the same data", 0}, {"overlapping data", 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bank = Load(testdata::SharedSampleBank(3000, kValues, c.shift));
    ASSERT_TRUE(bank->Loaded());
    ASSERT_EQ(bank->AllSamples.size(), 3000u);
    RPresetData* pd = nullptr;
    ASSERT_TRUE(bank->GetRPresetData(0, 0, true, false, pd, false));  // loads every sample of the preset
    std::set<const void*> blocks;
    size_t held = 0;
    for (size_t i = 0; i < bank->AllSamples.size(); ++i) {
      const RSampleData& s = bank->AllSamples[i];
      ASSERT_TRUE(s.Loaded.Value.load()) << i;
      ASSERT_EQ(s.Wave.size(), s.NumSamples) << i;
      // Each wave must start with the value stored at its own offset, FileOfs times 37 truncated
      // to 16 bits, which shows that no header got another header's stretch.
      ASSERT_EQ(s.Wave[0], static_cast<int16_t>(s.FileOfs * 37)) << i;
      // Each distinct block is counted once, however many samples hold it.
      if (blocks.insert(s.Wave.Block().get()).second) held += s.Wave.Block()->size();
    }
    // At most one block per stretch of the file plus the whole sample data once.
    EXPECT_LE(held, 2u * (kValues + 46)) << blocks.size() << " blocks";
  }
}

TEST_F(Sf2Reader, SamplesOfTheirOwnKeepTheirOwnData) {
  auto bank = Load(SmallBank().Build());
  const RSampleData* a = bank->GetRSampleDataPtr(0, true);
  const RSampleData* b = bank->GetRSampleDataPtr(1, true);
  EXPECT_EQ(a->Wave, Ramp(100));
  EXPECT_EQ(b->Wave, Ramp(20, 100));
  // Samples that do not overlap each get a block exactly their own length.
  EXPECT_NE(a->Wave.Block(), b->Wave.Block());
  EXPECT_EQ(a->Wave.Block()->size(), 100u);
  EXPECT_EQ(b->Wave.Block()->size(), 20u);
}

} // namespace
} // namespace tonalith
