// Turning a bank and program request into a preset ready to play, and the
// preset queries of the assignment logic and the preset pickers.
#include <cstdlib>

#include "banks/sf2_riff.h"
#include "platform/diagnostics.h"

namespace tonalith {

// With BankOptional, a missing melodic bank falls back to bank 0 with the same program. A missing
// bank of 128 or above tries bank 128 with the same program and then kit 0, so a missing 8:25
// gives 0:25. With Update or GetSampleData, the layers' instrument pointers are refreshed, and
// with GetSampleData their samples are loaded too.
bool TSf2Riff::GetRPresetData(uint16_t Bank, uint16_t Preset, bool GetSampleData, bool Update, RPresetData*& PD,
                              bool BankOptional) {
  PD = nullptr;
  if (numPresets <= 0) return false;
  // Cutting numPresets to the vector's size keeps the search inside it.
  if (numPresets > static_cast<int32_t>(Presets.size())) numPresets = static_cast<int32_t>(Presets.size());
  // A single-preset bank leaves PD set even when the search fails and false is returned.
  if (numPresets == 1) PD = &Presets[0];

  const auto find = [&](uint16_t b, uint16_t p) -> RPresetData* {
    for (int i = 0; i < numPresets; ++i)
      if (Presets[static_cast<size_t>(i)].Bank == b && Presets[static_cast<size_t>(i)].Program == p)
        return &Presets[static_cast<size_t>(i)];
    return nullptr;
  };
  RPresetData* found = find(Bank, Preset);
  if (!found && BankOptional) {
    if (Bank < 128) {
      found = find(0, Preset);
    } else {
      found = find(128, Preset);
      if (!found) found = find(128, 0);
    }
  }
  if (!found) {
    ods("GetRPresetData - no preset!");
    return false;
  }
  PD = found;
  if (Update || GetSampleData) {
    // Layer 0 is the global layer without an instrument.
    for (size_t l = 1; l < found->Layers.size(); ++l) {
      RPresetLayersData& layer = found->Layers[l];
      // An index outside the instrument count or the table clears the pointer.
      if (layer.InstIndex < 0 || layer.InstIndex >= numInsts || static_cast<size_t>(layer.InstIndex) >= INSTEX.size()) {
        layer.InstData = nullptr;
        continue;
      }
      // Editing may have moved the instrument table.
      layer.InstData = &INSTEX[static_cast<size_t>(layer.InstIndex)].InstDat;
      if (!GetSampleData) continue;
      try {
        for (const auto& split : layer.InstData->SplitIGENs)
          if (split.Gens[sampleID].defined) GetRSampleDataPtr(split.Gens[sampleID].genAmount.wAmount, true);
      } catch (const std::exception&) {
        ods("?");
      }
    }
  }
  return true;
}

bool TSf2Riff::PresetExists(uint16_t B, uint16_t P) const {
  for (const auto& p : Presets)
    if (p.Bank == B && p.Program == P) return true;
  return false;
}

std::string TSf2Riff::GetPresetName(uint16_t B, uint16_t P) const {
  // A single-preset bank answers with its only name for any request.
  if (numPresets == 1 && !Presets.empty()) return Presets[0].Name;
  for (const auto& p : Presets)
    if (p.Bank == B && p.Program == P) return p.Name;
  return {};
}

int TSf2Riff::NumBankPresets(uint8_t bank) const {
  int n = 0;
  for (const auto& p : Presets) n += p.Bank == bank;
  return n;
}

// Preset1 stays unchanged when the bank has no kits. With kits 0, 16 and 25, a request for 20
// gives 16, because 4 is less than 5.
void TSf2Riff::FindClosestDrumPatch(uint8_t& Preset1) const {
  // The kit itself, else the nearest program (the first on a tie); with a
  // single kit that one.
  const RPresetData* best = nullptr;
  for (const auto& p : Presets) {
    if (p.Bank != 128) continue;
    if (p.Program == Preset1) return;
    if (!best || std::abs(p.Program - Preset1) < std::abs(best->Program - Preset1)) best = &p;
  }
  if (best) Preset1 = best->Program;
}

int TSf2Riff::GetPresetNames(std::vector<TPresetListEntry>& List, bool DrumsOnly, bool oneBased) const {
  List.clear();
  const int offset = oneBased ? 1 : 0;
  // A one-preset bank, or one without kits, lists every preset even when only drums are asked for.
  if (Presets.size() == 1) DrumsOnly = false;
  if (DrumsOnly && NumBankPresets(128) == 0) DrumsOnly = false;
  for (const auto& p : Presets) {
    if (DrumsOnly && p.Bank != 128) continue;
    // For example, bank 0, program 0, one-based gives "000:001 = name". The id packs the bank
    // below bit 16 and the zero-based program above it.
    List.push_back({Format("%.3d:%.3d", p.Bank, p.Program + offset) + " = " + p.Name,
                    static_cast<uint32_t>(p.Bank + 65536 * p.Program)});
  }
  return static_cast<int>(List.size());
}

} // namespace tonalith
