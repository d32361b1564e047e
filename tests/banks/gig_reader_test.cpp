/*
 * Loads GigaSampler files built by the builder's fixture, in versions 2 and 3, and checks them
 * against the gigdump tool and against the expected mapping of dimensions. GigDump runs gigdump
 * through popen and parses its text into instruments with per-dimension-region sample, attack,
 * sustain and pan, which ReadsWhatGigdumpSees compares region by region with the loaded bank's
 * splits. The other tests check how velocity, keyswitch, stereo and mod-wheel dimensions become
 * ranges and selectors, that stereo data is interleaved, and that damaged parts are skipped and
 * reported.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <cstdlib>
#include <functional>
#include <string>

#include "banks/bank_test_support.h"
#include "data/dls_builder.h"
#include "data/temp_dir.h"

namespace tonalith {
namespace {

using banktest::QuietBanks;
using testdata::DlsBuilder;

// Dimension type codes, compared with TGigaDimData::dimtype by Dim.
constexpr uint8_t kModWheel = 1, kStereo = 128, kKeyswitch = 133;

class GigReader : public ::testing::Test {
 protected:
  std::unique_ptr<TSf2Riff> Load(const testdata::Bytes& bytes, const std::string& name = "fixture.gig") {
    testdata::WriteFile(dir.File(name), bytes);
    return std::make_unique<TSf2Riff>(dir.File(name), false);
  }
  // Index 0 is the instrument's global split; dimension regions start at 1.
  static const std::vector<RInstGenList>& Splits(const TSf2Riff& bank, size_t preset) {
    return bank.Presets[preset].Layers[1].InstData->SplitIGENs;
  }
  // Returns the split's first dimension entry of the given type, or nullptr when it has none.
  static const TGigaDimData* Dim(const RInstGenList& split, uint8_t type) {
    for (const auto& d : split.Dims)
      if (d.dimtype == type) return &d;
    return nullptr;
  }
  // An undefined slot returns otherwise; the default -99999 is below any 16-bit amount, so "not
  // stored" can't be mistaken for a real value.
  static int Gen(const RInstGenList& split, int g, int otherwise = -99999) {
    const auto& slot = split.Gens[static_cast<size_t>(g)];
    return slot.defined ? slot.genAmount.shAmount : otherwise;
  }

  testdata::TempDir dir;
  QuietBanks quiet;
};

// What gigdump prints of a file: per instrument its name, bank and program,
// and per dimension region its sample, attack, sustain and pan.
struct TDumpedRegion {
  std::string sample;
  double attack = 0;
  int sustain = 0, pan = 0;
};
struct TDumpedInstrument {
  std::string name;
  int bank = 0, program = 0;
  std::vector<TDumpedRegion> regions;
};

// The text after `key` up to the next quote, or empty.
std::string Quoted(const std::string& line, const std::string& key) {
  // Matches the key directly followed by a quote: key ") " on a line holding ) "Piano" returns
  // Piano. Without a closing quote, find gives npos and substr returns the rest of the line.
  const size_t at = line.find(key + "\"");
  if (at == std::string::npos) return {};
  const size_t from = at + key.size() + 1;
  return line.substr(from, line.find('"', from) - from);
}
// The number after `key`, or `otherwise`.
double Number(const std::string& line, const std::string& key, double otherwise = 0) {
  const size_t at = line.find(key);
  // strtod skips leading spaces and yields 0 when no number follows the key.
  return at == std::string::npos ? otherwise : std::strtod(line.c_str() + at + key.size(), nullptr);
}

std::vector<TDumpedInstrument> GigDump(const std::string& path) {
  std::vector<TDumpedInstrument> out;
  // stderr is merged into the text read; lines before any instrument line are dropped, and a
  // failed popen leaves the result empty.
  std::FILE* p = ::popen(("gigdump '" + path + "' 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, p)) {
    const std::string line = buf;
    // Prefixes are compared after the leading spaces, so nesting depth does not matter.
    const size_t text = line.find_first_not_of(' ');
    if (text == std::string::npos) continue;
    // An instrument line is recognized by its prefix and MIDIProgram=; its name is quoted after ")
    // ".
    if (line.compare(text, 11, "Instrument ") == 0 && line.find("MIDIProgram=") != std::string::npos) {
      out.push_back({Quoted(line, ") "), static_cast<int>(Number(line, "MIDIBank=")),
                     static_cast<int>(Number(line, "MIDIProgram=")), {}});
    } else if (out.empty()) {
      continue;
    } else if (line.compare(text, 17, "Dimension Region ") == 0) {
      // Each "Dimension Region " line opens a new region; the lines that follow fill it until the
      // next one.
      out.back().regions.emplace_back();
    } else if (!out.back().regions.empty()) {
      TDumpedRegion& r = out.back().regions.back();
      if (line.compare(text, 8, "Sample: ") == 0) r.sample = Quoted(line, "Sample: ");
      if (line.find("EG1Attack=") != std::string::npos) {
        r.attack = Number(line, "EG1Attack=");
        r.sustain = static_cast<int>(Number(line, "EG1Sustain="));
      }
      if (line.compare(text, 4, "Pan=") == 0) r.pan = static_cast<int>(Number(line, "Pan="));
    }
  }
  ::pclose(p);
  return out;
}

TEST_F(GigReader, ReadsWhatGigdumpSees) {
  // Both versions must read alike; ifil.wMinor reports which one was built.
  for (uint16_t version : {2, 3}) {
    SCOPED_TRACE(version);
    const std::string name = "v" + std::to_string(version) + ".gig";
    auto bank = Load(testdata::GigaSamplerFixture(version).Build(), name);
    ASSERT_TRUE(bank->Loaded()) << bank->LastError;
    EXPECT_EQ(bank->FileType, ftGiga);
    EXPECT_EQ(bank->INAM, "Fixture");
    EXPECT_EQ(bank->IPRD, "GigaSampler");
    EXPECT_EQ(bank->ifil.wMinor, version);

    std::vector<TDumpedInstrument> dumped = GigDump(dir.File(name));
    // GigDump returns nothing when gigdump can't run, so this assertion stops the test there.
    ASSERT_EQ(dumped.size(), 5u) << "gigdump could not read the fixture";
    // An instrument without any wave is left out.
    EXPECT_EQ(dumped[3].name, "Silent");
    // The reader drops the waveless instrument, so after erasing it here both lists line up index
    // by index.
    dumped.erase(dumped.begin() + 3);
    ASSERT_EQ(bank->Presets.size(), dumped.size());
    for (size_t i = 0; i < dumped.size(); ++i) {
      const TDumpedInstrument& d = dumped[i];
      const RPresetData& p = bank->Presets[i];
      SCOPED_TRACE(d.name);
      EXPECT_EQ(p.Name, d.name);
      EXPECT_EQ(p.Bank, d.bank);
      EXPECT_EQ(p.Program, d.program);
      const auto& splits = Splits(*bank, i);
      // One split per dimension region, plus the global split.
      ASSERT_EQ(splits.size(), d.regions.size() + 1);
      for (size_t r = 0; r < d.regions.size(); ++r) {
        const RInstGenList& split = splits[r + 1];
        const TDumpedRegion& dr = d.regions[r];
        EXPECT_EQ(bank->GetSampleName(static_cast<size_t>(Gen(split, sampleID))), dr.sample) << r;
        // Times: the attack given when it is longer than 2 ms.
        const int attack = Gen(split, attackVolEnv);
        if (dr.attack > 0.002) {
          // attackVolEnv is in timecents, seconds = 2^(tc / 1200), so -1200 is 0.5 s; 1 % absorbs
          // rounding to a whole number.
          EXPECT_NEAR(std::exp2(attack / 1200.0), dr.attack, dr.attack * 0.01) << r;
        } else {
          // Attacks of 2 ms or less leave the generator undefined.
          EXPECT_EQ(attack, -99999) << r;
        }
        if (dr.sustain < 1000) {
          // gigdump shows sustain per mille, and the generator holds -200 * log10(level): 500
          // gives round(60.2) = 60. Full sustain is not checked.
          EXPECT_EQ(Gen(split, sustainVolEnv), std::lround(-200 * std::log10(dr.sustain / 1000.0))) << r;
        }
        // A stereo channel dimension pans its two halves fully.
        if (Dim(split, kStereo)) {
          // Level 1 is panned fully to -500, the other half fully to 500.
          EXPECT_EQ(Gen(split, pan), Dim(split, kStereo)->level == 1 ? -500 : 500) << r;
        } else {
          // Otherwise the dumped pan times 8 is stored, so 20 becomes 160; an undefined pan counts
          // as 0.
          EXPECT_EQ(Gen(split, pan, 0), dr.pan * 8) << r;
        }
      }
    }
  }
}

TEST_F(GigReader, DimensionsBecomeRangesAndSelectors) {
  for (uint16_t version : {2, 3}) {
    SCOPED_TRACE(version);
    auto bank = Load(testdata::GigaSamplerFixture(version).Build());
    ASSERT_TRUE(bank->Loaded()) << bank->LastError;
    // Velocity: the file's upper limits.
    const auto& vel = Splits(*bank, 0);
    // velRange is high << 8 | low: the file gives upper limits only, so the regions cover 0..63
    // and 64..127.
    EXPECT_EQ(Gen(vel[1], velRange), 63 << 8);
    EXPECT_EQ(Gen(vel[2], velRange), (127 << 8) | 64);
    EXPECT_EQ(Gen(vel[2], scaleTuning), 0);  // no pitch tracking
    EXPECT_EQ(Gen(vel[1], overridingRootKey), -99999);  // no wsmp anywhere: the wave's own key
    EXPECT_EQ(bank->AllSamples[0].OriginalKey, 69);
    EXPECT_EQ(bank->AllSamples[0].Startloop, 100u);
    EXPECT_EQ(bank->AllSamples[0].Endloop, 1100u);
    EXPECT_EQ(Gen(vel[1], sampleModes), 1);
    // Cutoff 100 of 127 scaled onto 20000 Hz gives 15748 Hz; as cents above 8.176 Hz that is 1200
    // * log2(15748 / 8.176), about 13094.
    EXPECT_EQ(Gen(vel[1], initialFilterFc), std::lround(1200 * std::log2(std::lround((100 / 127.0) * 20000) / 8.176)));

    // Keyswitch: four zones from key 24, the first selected.
    const RPresetData& keys = bank->Presets[1];
    EXPECT_TRUE(keys.HasKeySwitchDim && keys.KeySwitchOn);
    EXPECT_EQ(keys.DimKeyLo, 24);
    EXPECT_EQ(keys.DimKeyHi, 27);
    // The current keyswitch starts at the lowest keyswitch key, 24.
    EXPECT_EQ(keys.CurKeySwitch, 24);
    const auto& ks = Splits(*bank, 1);
    ASSERT_EQ(ks.size(), 5u);
    for (size_t z = 1; z < 5; ++z) {
      ASSERT_NE(Dim(ks[z], kKeyswitch), nullptr);
      // Zone z answers to key 23 + z, so zones 1..4 take keys 24..27, and its level equals z.
      EXPECT_EQ(Dim(ks[z], kKeyswitch)->lo, 23 + z);
      EXPECT_EQ(Dim(ks[z], kKeyswitch)->level, z);
      // Every zone plays keys 36..127.
      EXPECT_EQ(Gen(ks[z], keyRange), (127 << 8) | 36);
    }

    // Stereo: two splits over one interleaved wave.
    const auto& st = Splits(*bank, 2);
    // The global split plus one split for each stereo half.
    ASSERT_EQ(st.size(), 3u);
    EXPECT_EQ(bank->AllSamples[2].SampleType, stInterleaved);
    // NumSamples counts frames: 22050 stereo frames of one interleaved wave.
    EXPECT_EQ(bank->AllSamples[2].NumSamples, 22050u);

    // Modulation wheel without limits: the range halved.
    const RPresetData& wheel = bank->Presets[3];
    EXPECT_TRUE(wheel.HasModWheelDim && wheel.ModWheelOn);
    const auto& mw = Splits(*bank, 3);
    ASSERT_EQ(mw.size(), 3u);
    // With no limits in the file, the wheel's 0..127 is split evenly.
    EXPECT_EQ(Dim(mw[1], kModWheel)->lo, 0);
    EXPECT_EQ(Dim(mw[1], kModWheel)->hi, 63);
    EXPECT_EQ(Dim(mw[2], kModWheel)->lo, 64);
    EXPECT_EQ(Dim(mw[2], kModWheel)->hi, 127);
  }
}

TEST_F(GigReader, StereoWaveLoadsInterleaved) {
  auto bank = Load(testdata::GigaSamplerFixture(2).Build());
  const RSampleData* s = bank->GetRSampleDataPtr(2, true);
  ASSERT_NE(s, nullptr);
  // 44100 values are 22050 frames of two channels.
  ASSERT_EQ(s->Wave.size(), 44100u);
  const RSampleData* sine = bank->GetRSampleDataPtr(0, true);
  // Every 97th frame is checked: left equals wave 0's mono sine, right is its negation.
  for (size_t i = 0; i < 22050; i += 97) {
    EXPECT_EQ(s->Wave[2 * i], sine->Wave[i]);
    EXPECT_EQ(s->Wave[2 * i + 1], -sine->Wave[i]);
  }
}

TEST_F(GigReader, DamageIsSkippedAndReported) {
  struct Case {
    const char* name;
    std::function<void(DlsBuilder&)> damage;
    const char* reported;
    // Presets expected after the damage; the intact fixture loads four once the waveless
    // instrument is dropped.
    size_t presets;
  };
  // A bad wave index in one dimension region is reported while the instrument stays; a mismatched
  // dimension region count drops instrument 1, leaving 3.
  const Case cases[] = {
      {"a wave index beyond the pool", [](DlsBuilder& b) { b.instruments[4].regions[0].dimensionWaves = {1, 9}; },
       "names a wave that does not exist", 4},
      {"a dimension region count that does not match",
       [](DlsBuilder& b) { b.instruments[1].regions[0].dimensionRegionCount = 40; },
       "dimension region count does not match", 3},
      {"a compressed wave", [](DlsBuilder& b) { b.waves[1].compressed = true; },
       "wave \"Saw\" is compressed, which is not supported; it stays silent", 4},
      {"a zero channel count", [](DlsBuilder& b) { b.waves[2].channels = 0; }, "wave \"Both\" has no channels", 4},
  };
  for (const Case& c : cases) {
    quiet.info.clear();
    DlsBuilder b = testdata::GigaSamplerFixture(2);
    c.damage(b);
    auto bank = Load(b.Build());
    ASSERT_TRUE(bank->Loaded()) << c.name << ": " << bank->LastError;
    EXPECT_TRUE(quiet.Logged(c.reported)) << c.name;
    EXPECT_EQ(bank->Presets.size(), c.presets) << c.name;
    for (size_t i = 0; i < bank->AllSamples.size(); ++i) {
      const RSampleData* s = bank->GetRSampleDataPtr(i, true);
      // Unusable waves keep a SampleRate of 0 and no data.
      EXPECT_EQ(s->SampleRate == 0, s->Wave.empty()) << c.name << " " << s->Name;
    }
  }
}

} // namespace
} // namespace tonalith
