// Opening a large SoundFont reads only its structure; a preset's samples load
// when it is first played.
#include <benchmark/benchmark.h>

#include <memory>

#include "banks/sf2_riff.h"

namespace {

const char* const kBanks[] = {"/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/sounds/sf2/TimGM6mb.sf2"};

void BM_OpenBank(benchmark::State& state) {
  const char* path = kBanks[state.range(0)];
  for (auto _ : state) {
    auto bank = std::make_unique<tonalith::TSf2Riff>(path, false);
    if (!bank->Loaded()) state.SkipWithError("bank missing: run tools/setup");
    benchmark::DoNotOptimize(bank->Presets.data());
  }
  state.SetLabel(path);
}
BENCHMARK(BM_OpenBank)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Opening plus the samples of program 0 (the grand piano), as the first note needs them.
void BM_OpenAndLoadPiano(benchmark::State& state) {
  const char* path = kBanks[state.range(0)];
  size_t bytes = 0;
  for (auto _ : state) {
    auto bank = std::make_unique<tonalith::TSf2Riff>(path, false);
    tonalith::RPresetData* pd = nullptr;
    if (!bank->GetRPresetData(0, 0, true, false, pd, false)) state.SkipWithError("no piano");
    bytes = 0;
    for (const auto& s : bank->AllSamples) bytes += s.Wave.size() * sizeof(int16_t);
  }
  state.counters["sample_MB"] = static_cast<double>(bytes) / 1e6;
  state.SetLabel(path);
}
BENCHMARK(BM_OpenAndLoadPiano)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
