/*
 * Installs reader-built instruments as the bank's instrument table, numbering them, recounting
 * splits and generators, and copying names into fixed-width records. It then builds preset i of
 * bank 0, whose layer 1 plays instrument i while layer 0 stays empty as the global layer.
 */
#include "banks/instrument_presets.h"

#include <algorithm>
#include <cstring>

#include "banks/sf2_riff.h"

namespace tonalith {

void SetInstrumentPresets(TSf2Riff& bank, std::vector<RInstData> instruments) {
  const size_t n = instruments.size();
  // The table has n + 1 entries, and the last one is the terminal record filled in after the loop.
  bank.INSTEX.assign(n + 1, sfInstEX{});
  bank.Presets.assign(n, RPresetData{});
  for (size_t i = 0; i < n; ++i) {
    sfInstEX& x = bank.INSTEX[i];
    RInstData& inst = x.InstDat;
    inst = std::move(instruments[i]);
    inst.Indx = static_cast<uint16_t>(i);
    inst.numSplits = static_cast<uint16_t>(inst.SplitIGENs.size());
    for (RInstGenList& split : inst.SplitIGENs) split.numGens = static_cast<uint16_t>(CountDefined(split.Gens));
    std::memcpy(x.achInstName, inst.Name.data(), std::min<size_t>(inst.Name.size(), sizeof x.achInstName));
    x.wInstBagNdx = static_cast<uint16_t>(i);

    RPresetData& p = bank.Presets[i];
    p.Sf2 = &bank;
    p.Name = inst.Name;
    p.Program = static_cast<uint8_t>(i);
    p.numLayers = 2;
    p.Layers.assign(2, RPresetLayersData{});
    RPresetLayersData& layer = p.Layers[1];
    layer.InstIndex = static_cast<int16_t>(i);
    // This pointer leads into INSTEX, so resizing the table requires refreshing it, as
    // GetRPresetData does.
    layer.InstData = &inst;
    layer.Gens[instrument].defined = true;
    layer.Gens[instrument].genAmount.wAmount = static_cast<uint16_t>(i);
    layer.numGens = 1;
  }
  std::memcpy(bank.INSTEX[n].achInstName, "EOI", 3);
  bank.INSTEX[n].wInstBagNdx = static_cast<uint16_t>(n);
  bank.numPresets = bank.numInsts = static_cast<int32_t>(n);
}

} // namespace tonalith
