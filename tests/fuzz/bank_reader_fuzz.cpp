// Feeds arbitrary bytes to the bank readers (a SoundFont, or a WAV file used
// as a bank, chosen by the first byte) and then uses the bank the way the
// program does: presets resolved, samples loaded, lists built.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "banks/sf2_riff.h"
#include "platform/diagnostics.h"
#include "silent_outlet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tonalith;
  fuzz::Silence();
  if (size < 1) return 0;
  static const std::string base = "/tmp/tonalith-fuzz-" + std::to_string(::getpid());
  const std::string path = base + ((data[0] & 1) ? ".wav" : ".sf2");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);

  auto bank = std::make_unique<TSf2Riff>(path, false);
  if (!bank->Loaded()) {
    if (!bank->Presets.empty() || !bank->AllSamples.empty()) __builtin_trap();
    return 0;
  }
  for (const auto& p : bank->Presets) {
    RPresetData* pd = nullptr;
    bank->GetRPresetData(p.Bank, p.Program, true, true, pd, true);
    if (!pd) __builtin_trap();
    for (size_t l = 1; l < pd->Layers.size(); ++l) {
      const RInstData* inst = pd->Layers[l].InstData;
      if (!inst) continue;
      for (const auto& split : inst->SplitIGENs) {
        if (!split.Gens[sampleID].defined) continue;
        const RSampleData* s = bank->GetRSampleDataPtr(split.Gens[sampleID].genAmount.wAmount, false);
        if (!s) __builtin_trap();
        if (!s->Wave.empty() && s->Wave.size() < s->NumSamples) __builtin_trap();
        if (s->Startloop > s->NumSamples || s->Endloop > s->NumSamples) __builtin_trap();
      }
    }
  }
  std::vector<TPresetListEntry> list;
  bank->GetPresetNames(list, true);
  uint8_t kit = 5;
  bank->FindClosestDrumPatch(kit);
  return 0;
}
