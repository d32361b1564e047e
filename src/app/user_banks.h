#pragma once
// The user banks of the Bank Manager: files the user puts at bank slots
// 1..127 so that they supply presets for bank-select numbers the default
// SoundFont lacks. A file at slot n supplies its own bank b as user bank
// n + b; the default SoundFont supplies its own banks 1..127 unchanged.
#include <array>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tonalith {

class TSf2Pool;
class TSettingsStore;
struct RPresetData;

inline constexpr const char* kDefaultBanksSection = "Default banks";

class TSf2Riff;

// The preset record for (bank, program) of a file, prepared for playing;
// none without one. A file holding a single preset answers every request
// with it.
RPresetData* FetchPreset(TSf2Riff* file, int bank, int program, bool getWaveData);

// One file supplying presets in a user bank, and the number to subtract
// from the user bank to get the file's own bank.
struct TUserBankSource {
  std::string FileName;
  int Offset = 0;
};

class TDefBanks {
 public:
  explicit TDefBanks(TSf2Pool& pool) : pool_(pool) {}

  // Where the slots are read from; empty: no settings file, no user banks.
  void SetSettingsPath(std::string iniPath);
  // The Bank Manager's slots: entry 0 is the default SoundFont, entry n the
  // file at bank n. Read from the settings when the banks are built.
  const std::array<std::string, 128>& PrimaryFiles() const { return primaryFiles_; }
  // Writes the slots 1..127 (the dialog's "Save banks"); the lists are
  // rebuilt at the next lookup. The section's other keys stay.
  bool SaveBanks(const std::array<std::string, 128>& files);

  // Builds the lists from the settings file when they are empty. Slots whose
  // file is missing (an unmounted disk) are left out for now but stay in the
  // settings.
  void ReadDefBanks();
  // Drops the lists; the next lookup rebuilds them.
  void FreeDefBanks();
  bool BanksEmpty() const;
  // The files supplying bank `bank` (1..127), in the order they were added.
  std::vector<TUserBankSource> Sources(int bank);

  // The preset for (Bnk, Prst) from the user banks, else from the default
  // SoundFont with its overrides; none when nothing has it. FoundIt tells
  // whether a user bank supplied it; vol is the override's gain (1.0 else).
  RPresetData* FindDefBankPreset(int Track, int Bnk, bool& FoundIt, float& vol, bool GetWaveData, int Prst);

  // Shown when a lookup finds no default SoundFont: the application starts
  // its default-SoundFont selection. Without one, the error alone is shown.
  void SetNoDefaultAction(std::function<void()> action) { noDefault_ = std::move(action); }

 private:
  void Build();
  void NoValidDefaultSF();

  TSf2Pool& pool_;
  std::string iniPath_;
  std::array<std::string, 128> primaryFiles_;
  std::array<std::vector<TUserBankSource>, 128> defBnks_;  // index 1..127
  bool banksEmpty_ = true;
  std::optional<std::string> warnedDefault_;  // the missing default already reported
  std::function<void()> noDefault_;
  // The engine's thread may look presets up while the user interface thread
  // edits the lists; neither is in a hurry here.
  mutable std::recursive_mutex mutex_;
};

} // namespace tonalith
