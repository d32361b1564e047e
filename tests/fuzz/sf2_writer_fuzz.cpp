// Reads arbitrary bytes as a SoundFont, writes what was read as a SoundFont
// and reads that again: the presets must come back as they were, and what
// the writer wrote must always read.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "banks/sf2_riff.h"
#include "platform/text_codec.h"
#include "scratch_file.h"
#include "silent_outlet.h"

namespace {

using namespace tonalith;

// What a player sees of the presets: names, numbers, layers and their
// generators. A layer without an instrument other than the global one is
// ignored by a player (its instrument may be one the bank lacks), and an
// empty global layer is no layer at all (the writer leaves it out, and a
// preset without zones reads back without it).
using TLayerView = std::tuple<int, std::vector<int>>;
using TPresetView = std::tuple<std::string, int, int, std::vector<TLayerView>>;

std::vector<TPresetView> Presets(const TSf2Riff& bank) {
  std::vector<TPresetView> out;
  for (const RPresetData& p : bank.Presets) {
    std::vector<TLayerView> layers;
    for (size_t n = 0; n < p.Layers.size(); ++n) {
      const RPresetLayersData& l = p.Layers[n];
      if (l.InstIndex < 0 && (n > 0 || (l.numGens == 0 && l.Mods.empty()))) continue;
      std::vector<int> gens;
      for (int g = 0; g < kNumGenerators; ++g)
        gens.push_back(l.Gens[g].defined ? l.Gens[g].genAmount.wAmount : -1);
      layers.emplace_back(l.InstIndex, std::move(gens));
    }
    // A name holds at most 19 bytes in the code page once written: the 20th is its end.
    out.emplace_back(Cp1252ToUtf8(Utf8ToCp1252(p.Name).substr(0, 19)), p.Bank, p.Program, std::move(layers));
  }
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Silence();
  const std::string path = fuzz::WriteScratch("input.sf2", data, size);
  if (path.empty()) return 0;
  auto bank = std::make_unique<TSf2Riff>(path, false);
  if (!bank->Loaded() || bank->FileType != ftSoundFont) return 0;
  const auto before = Presets(*bank);
  std::string out = fuzz::ScratchFolder() + "/written.sf2";
  if (!bank->WriteFile(out, false, false)) return 0;
  TSf2Riff again(out, false);
  if (!again.Loaded() || again.ReadResult != brOk) __builtin_trap();
  if (Presets(again) != before) __builtin_trap();
  return 0;
}
