#pragma once
// The Default SoundFont Overrides: per-program replacements of the default
// SoundFont (128 melodic programs of bank 0, 16 drum kits of bank 128), their
// settings-file form, and the lookup that the track analysis, the assignment
// and a playing engine share.
//
// The tables are published as immutable snapshots: the user interface builds
// a new table and publishes it; a running engine reads the current one with
// a single atomic load and never waits.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tonalith {

class TSettingsStore;

struct TSF2Override {
  std::string FileName;  // the file that replaces the default SoundFont
  std::string PrstName;  // the preset name shown in the dialog
  bool Defined = false;
  uint8_t DefPreset = 0;  // the program the entry answers to
  uint8_t AltBank = 0;    // bank used in FileName
  uint8_t AltPreset = 0;  // preset used in FileName
  int8_t Volume = 0;      // gain offset in dB
  // The stored value of an entry that is not in force this run because its
  // file is missing (an unmounted disk): written back unchanged on save so a
  // read never loses it. Empty otherwise.
  std::string KeptValue;
};

// The drum kits of the bank 128 table, in row order.
inline constexpr std::array<uint8_t, 16> kDrumKitRows = {0, 1, 7, 8, 16, 24, 25, 26, 32, 40, 48, 49, 50, 56, 57, 127};

struct TOverrideTables {
  std::string DefSf2FileName;  // the default SoundFont the overrides replace
  std::array<TSF2Override, 128> Bank0Overrides;
  std::array<TSF2Override, 16> Bank128Overrides;
  bool OverridesDisabled = false;

  TOverrideTables();
  // All entries empty; drum entries with AltBank 128.
  void Clear();
};

// The tables in force. Lock-free; the reference stays valid for the whole
// run (published tables are never freed while the program runs).
const TOverrideTables& CurrentOverrides();
// Makes `tables` the ones in force.
void PublishOverrides(const TOverrideTables& tables);
// Publishes a copy of the current tables with another default SoundFont.
void PublishDefSf2FileName(const std::string& name);

// 10^(dB/20) limited to 0.01..10; 1.0 when it cannot be computed.
float GetVolume(double dB);

// Sets `fileName` to the default SoundFont, then applies the override in
// force for (bank, preset): bank, preset, file name and volume change.
void GetSfOverride(const TOverrideTables& tables, int& bank, int& preset, float& volume, std::string& fileName);
void GetSfOverride(int& bank, int& preset, float& volume, std::string& fileName);

// One stored value: "file|preset name|bbb:ppp|dB" (the dB part may be
// missing). Parsed from the right, so a preset name holding "|" keeps its
// place. Nothing when the value has no bank:preset field.
struct TOverrideValue {
  std::string FileName;
  std::string PrstName;
  uint8_t AltBank = 0;
  uint8_t AltPreset = 0;
  int8_t Volume = 0;
};
std::optional<TOverrideValue> ParseOverrideValue(const std::string& value);
std::string FormatOverrideValue(const TSF2Override& entry);

// Settings sections and keys.
inline constexpr const char* kBank0OverrideSection = "Bank 0 Override";
inline constexpr const char* kBank128OverrideSection = "Bank 128 Override";

// Reads both tables and "Disabled" from a settings file into `tables`
// (cleared first; its default SoundFont name is kept). Entries naming a VST
// plug-in or a missing file are not in force but keep their stored value.
void ReadOverrides(const TSettingsStore& store, TOverrideTables& tables);
// Rewrites both sections: the defined entries, the kept values of entries
// not in force, and "Disabled". False (and nothing written) when the
// settings file cannot be written; the error "Could not save data to
// configuration file!" is shown then.
bool SaveOverrides(TSettingsStore& store, const TOverrideTables& tables);
// The dialog's "Disable all overrides": written into both sections at once.
bool WriteOverridesDisabled(TSettingsStore& store, bool disabled);

// A file name that names a VST plug-in rather than a bank.
bool IsVstPluginFile(const std::string& name);

} // namespace tonalith
