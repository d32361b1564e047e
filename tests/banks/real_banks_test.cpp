// The SoundFonts of Debian's packages read as an independent reader
// (sf2dump from gigtools) sees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <tuple>

#include "banks/sf2_riff.h"

namespace tonalith {
namespace {

struct Dump {
  std::vector<std::tuple<std::string, int, int>> presets;  // name, bank, program
  struct Sample {
    std::string name;
    uint32_t start, end, loopStart, loopEnd;
  };
  std::vector<Sample> samples;
  int instruments = -1;
};

Dump RunSf2dump(const std::string& path) {
  Dump d;
  const std::string cmd = "sf2dump '" + path + "' 2>/dev/null";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return d;
  // Lines of interest, as sf2dump prints them:
  //   "\tNAME (Preset: P, Bank: B, Preset bag: N)"
  //   "\tNAME (Depth: 16, SampleRate: R, Pitch: K, Pitch Correction: C"
  //   "\t\tStart: S, End: E, Start Loop: LS, End Loop: LE"
  //   "Instruments (N): "
  std::array<char, 4096> buf;
  std::string pendingSample;
  while (std::fgets(buf.data(), buf.size(), p)) {
    std::string line(buf.data());
    if (!line.empty() && line.back() == '\n') line.pop_back();
    unsigned a1, a2, a3, a4;
    if (line.rfind("Instruments (", 0) == 0) {
      d.instruments = std::stoi(line.substr(13));
    } else if (line.rfind("\t\tStart: ", 0) == 0 &&
               std::sscanf(line.c_str(), "\t\tStart: %u, End: %u, Start Loop: %u, End Loop: %u", &a1, &a2, &a3, &a4) == 4) {
      d.samples.push_back({pendingSample, a1, a2, a3, a4});
    } else if (line.size() > 1 && line[0] == '\t' && line[1] != '\t') {
      const auto open = line.rfind(" (");
      if (open == std::string::npos) continue;
      const std::string name = line.substr(1, open - 1);
      const std::string rest = line.substr(open);
      if (std::sscanf(rest.c_str(), " (Preset: %u, Bank: %u, Preset bag: %u)", &a1, &a2, &a3) == 3)
        d.presets.emplace_back(name, static_cast<int>(a2), static_cast<int>(a1));
      else if (rest.rfind(" (Depth: ", 0) == 0)
        pendingSample = name;
    }
  }
  ::pclose(p);
  return d;
}

class RealBanks : public ::testing::TestWithParam<const char*> {};

TEST_P(RealBanks, AgreeWithAnIndependentReader) {
  const std::string path = GetParam();
  std::FILE* probe = std::fopen(path.c_str(), "rb");
  ASSERT_NE(probe, nullptr) << "run tools/setup (packages timgm6mb-soundfont, fluid-soundfont-gm)";
  std::fclose(probe);
  const Dump dump = RunSf2dump(path);
  ASSERT_FALSE(dump.presets.empty()) << "run tools/setup (package gigtools)";

  auto bank = std::make_unique<TSf2Riff>(path, false);
  ASSERT_TRUE(bank->Loaded()) << bank->LastError;
  EXPECT_TRUE(bank->LastError.empty()) << bank->LastError;
  std::vector<std::tuple<std::string, int, int>> ours;
  for (const auto& p : bank->Presets) ours.emplace_back(p.Name, p.Bank, p.Program);
  auto theirs = dump.presets;
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  EXPECT_EQ(ours, theirs);
  EXPECT_EQ(bank->numInsts, dump.instruments);
  ASSERT_EQ(bank->AllSamples.size(), dump.samples.size());
  for (size_t i = 0; i < dump.samples.size(); ++i) {
    const auto& s = dump.samples[i];
    const RSampleData& r = bank->AllSamples[i];
    ASSERT_EQ(r.Name, s.name) << i;
    ASSERT_EQ(r.FileOfs, s.start) << s.name;
    ASSERT_EQ(r.NumSamples, s.end - s.start) << s.name;
    ASSERT_EQ(r.Startloop, s.loopStart - s.start) << s.name;
    ASSERT_EQ(r.Endloop, s.loopEnd - s.start) << s.name;
  }
  // Every layer refers to a real instrument, every split to a real sample.
  for (const auto& p : bank->Presets)
    for (size_t l = 1; l < p.Layers.size(); ++l) {
      ASSERT_NE(p.Layers[l].InstData, nullptr) << p.Name;
      for (size_t z = 1; z < p.Layers[l].InstData->SplitIGENs.size(); ++z)
        ASSERT_TRUE(p.Layers[l].InstData->SplitIGENs[z].Gens[sampleID].defined) << p.Name;
    }

  // A piano's samples load; the rest stay on disk.
  RPresetData* pd = nullptr;
  ASSERT_TRUE(bank->GetRPresetData(0, 0, true, false, pd, false));
  size_t loaded = 0;
  for (const auto& s : bank->AllSamples)
    if (!s.Wave.empty()) {
      ++loaded;
      EXPECT_EQ(s.Wave.size(), s.NumSamples);
    }
  EXPECT_GT(loaded, 0u);
  EXPECT_LT(loaded, bank->AllSamples.size() / 4);
}

INSTANTIATE_TEST_SUITE_P(Debian, RealBanks,
                         ::testing::Values("/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2"));

} // namespace
} // namespace tonalith
