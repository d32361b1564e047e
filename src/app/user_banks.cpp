/*
 * Keeps, for each bank 1..127, the files that supply presets for it. The lists are built lazily
 * from the default SoundFont's own banks and the user's slots in the "Default banks" settings
 * section. `FindDefBankPreset` searches these lists before falling back to the default SoundFont
 * and its overrides. `Build`, `Sources` and the lookup share the lists, `primaryFiles_` and
 * `banksEmpty_` under a recursive mutex. `FreeDefBanks`, `SaveBanks` and `SetSettingsPath` clear
 * the lists so that the next lookup rebuilds them. SoundFont files come from the pool.
 */
#include "app/user_banks.h"

#include "app/settings_store.h"
#include "app/sound_file_search.h"
#include "app/sound_overrides.h"
#include "banks/sound_pool.h"
#include "platform/ask.h"
#include "platform/diagnostics.h"
#include "platform/file_system.h"

namespace tonalith {

RPresetData* FetchPreset(TSf2Riff* file, int bank, int program, bool getWaveData) {
  // The range check runs before the values are narrowed to 16 bits, so a negative bank or program
  // never wraps around.
  if (!file || bank < 0 || bank > 255 || program < 0 || program > 255) return nullptr;
  RPresetData* pd = nullptr;
  file->GetRPresetData(static_cast<uint16_t>(bank), static_cast<uint16_t>(program), getWaveData, true, pd, false);
  return pd;
}

// The mutex is recursive, so `FreeDefBanks` can lock it again while this lock is held.
void TDefBanks::SetSettingsPath(std::string iniPath) {
  std::lock_guard lock(mutex_);
  iniPath_ = std::move(iniPath);
  FreeDefBanks();
}

bool TDefBanks::BanksEmpty() const {
  std::lock_guard lock(mutex_);
  return banksEmpty_;
}

void TDefBanks::FreeDefBanks() {
  std::lock_guard lock(mutex_);
  for (auto& list : defBnks_) list.clear();
  banksEmpty_ = true;
}

bool TDefBanks::SaveBanks(const std::array<std::string, 128>& files) {
  std::lock_guard lock(mutex_);
  if (iniPath_.empty()) return false;
  TSettingsStore store(iniPath_);
  // Slot 0 is never written. An empty name deletes the slot's key.
  const bool saved = store.Modify([&](TIniFile& ini) {
    for (int slot = 1; slot < 128; ++slot) {
      const std::string& name = files[static_cast<size_t>(slot)];
      if (name.empty())
        ini.DeleteKey(kDefaultBanksSection, std::to_string(slot));
      else
        ini.WriteString(kDefaultBanksSection, std::to_string(slot), name);
    }
  });
  // The lists are dropped even when the write failed.
  FreeDefBanks();
  return saved;
}

void TDefBanks::NoValidDefaultSF() {
  const std::string& name = CurrentOverrides().DefSf2FileName;
  // Said once per default file, not at every lookup of a song.
  if (warnedDefault_ && *warnedDefault_ == name) return;
  warnedDefault_ = name;
  ShowMessage(DlgType::Error, "You do not seem to have valid default SoundFont defined. Define this at first.");
  if (noDefault_) noDefault_();
}

void TDefBanks::ReadDefBanks() {
  std::lock_guard lock(mutex_);
  if (banksEmpty_) Build();
}

// Callers hold the mutex.
void TDefBanks::Build() {
  for (auto& list : defBnks_) list.clear();
  const std::string defName = CurrentOverrides().DefSf2FileName;
  TSf2Riff* def = defName.empty() ? nullptr : pool_.GetSF(defName, false);
  // Without a default, the lists stay empty and `banksEmpty_` stays true, so every later lookup
  // tries to build again.
  if (!def) {
    NoValidDefaultSF();
    return;
  }
  try {
    primaryFiles_.fill(std::string());
    primaryFiles_[0] = defName;
    for (int b = 1; b < 128; ++b)
      if (def->NumBankPresets(static_cast<uint8_t>(b)) > 0) defBnks_[static_cast<size_t>(b)].push_back({defName, 0});
    TIniFile ini;
    if (!iniPath_.empty() && !TSettingsStore(iniPath_).Load(ini)) ods("ReadDefBanks: cannot read " + iniPath_);
    for (int slot = 1; slot < 128; ++slot) {
      const std::string name = ini.ReadString(kDefaultBanksSection, std::to_string(slot), "");
      primaryFiles_[static_cast<size_t>(slot)] = name;
      if (name.empty()) continue;
      // A file on a disk that is not mounted now comes back when it is; the
      // slot stays in the settings.
      if (!FileExists(name)) {
        ods("User bank " + std::to_string(slot) + ": " + name + " is missing; left out for now");
        continue;
      }
      // A slot holding the default file reuses the pointer already fetched.
      TSf2Riff* file = SameFileName(name, defName) ? def : pool_.GetSF(name, false);
      if (!file) continue;
      // Example: a file at slot 10 with its own banks 0 and 2 supplies user banks 10 and 12, both
      // with offset 10. Own banks that would land past 127 are not added.
      for (int b = 0; slot + b < 128; ++b)
        if (file->NumBankPresets(static_cast<uint8_t>(b)) > 0)
          defBnks_[static_cast<size_t>(slot + b)].push_back({name, slot});
    }
    // The lists count as built only after the whole loop has finished. An exception leaves
    // `banksEmpty_` true, so the next lookup rebuilds.
    banksEmpty_ = false;
  } catch (const std::exception& e) {
    ods(std::string("ReadDefBanks: ") + e.what());
  }
}

std::vector<TUserBankSource> TDefBanks::Sources(int bank) {
  std::lock_guard lock(mutex_);
  if (bank < 1 || bank > 127) return {};
  if (banksEmpty_) Build();
  return defBnks_[static_cast<size_t>(bank)];
}

RPresetData* TDefBanks::FindDefBankPreset(int /*Track*/, int Bnk, bool& FoundIt, float& vol, bool GetWaveData,
                                          int Prst) {
  FoundIt = false;
  vol = 1.0f;
  const TOverrideTables& tables = CurrentOverrides();
  // Without a usable default SoundFont, nothing is looked up, not even the user banks.
  if (tables.DefSf2FileName.empty() || !pool_.GetSF(tables.DefSf2FileName, false)) {
    std::lock_guard lock(mutex_);
    NoValidDefaultSF();
    return nullptr;
  }
  int bank = Bnk, program = Prst;
  if (bank >= 1 && bank <= 127) {
    std::lock_guard lock(mutex_);
    if (banksEmpty_) Build();
    const auto& list = defBnks_[static_cast<size_t>(bank)];
    // The file added last wins: a user's slot over the default SoundFont's
    // own bank.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      try {
        TSf2Riff* file = pool_.GetSF(it->FileName, true);
        // The offset turns the user bank back into the file's own bank: user bank 12 from slot 10
        // is own bank 2.
        const int own = bank - it->Offset;
        if (!file || program < 0 || program > 127 ||
            !file->PresetExists(static_cast<uint16_t>(own), static_cast<uint16_t>(program)))
          continue;
        if (RPresetData* pd = FetchPreset(file, own, program, GetWaveData)) {
          FoundIt = true;
          return pd;
        }
      } catch (const std::exception& e) {
        ods(std::string("FindDefBankPreset: ") + e.what());
      }
    }
    // When no user bank had the preset, the fallback looks up bank 0 with the same program.
    bank = 0;
  }
  // Banks above 128 are clamped to 128, and negative banks pass on unchanged.
  if (bank > 128) bank = 128;
  std::string fileName;
  // The fallback file and the gain come from `GetSfOverride`, and the preset is fetched from that
  // file.
  GetSfOverride(tables, bank, program, vol, fileName);
  return FetchPreset(pool_.GetSF(fileName, false), bank, program, GetWaveData);
}

} // namespace tonalith
