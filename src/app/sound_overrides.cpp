/*
 * Keeps the default SoundFont override tables as snapshots that are never freed, and converts
 * entries to and from their settings-file text. It also answers which file, bank, preset and
 * volume a bank 0 or bank 128 program plays from. Writers build a whole TOverrideTables and
 * publish it under a mutex. Readers take the current pointer with one acquire load that pairs with
 * the release store, so they see a fully built table. ReadOverrides parses stored values through
 * TakeValue and ParseOverrideValue, and SaveOverrides writes them back with FormatOverrideValue
 * along with kept values.
 */
#include "app/sound_overrides.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "app/settings_store.h"
#include "platform/ask.h"
#include "platform/diagnostics.h"
#include "platform/file_system.h"

namespace tonalith {
namespace {

// Every table ever published stays alive until the program ends: a running
// engine may still be reading an older one, and without a reference count
// on its side there is no other safe moment to free it. Edits are rare (a
// dialog closing), so this costs a few kilobytes per edit at most.
struct TPublished {
  std::mutex mutex;
  std::vector<std::unique_ptr<const TOverrideTables>> tables;
  std::atomic<const TOverrideTables*> current{nullptr};

  // Starts with an empty table, so CurrentOverrides always has a table to dereference, even before
  // any publish.
  TPublished() {
    tables.push_back(std::make_unique<const TOverrideTables>());
    current.store(tables.back().get(), std::memory_order_release);
  }
};

TPublished& Published() {
  // As a function-local static, it is built on first use with thread-safe initialisation.
  static TPublished published;
  return published;
}

bool ParseInt(const std::string& s, int& value) {
  if (s.empty()) return false;
  const char* first = s.data();
  const char* last = s.data() + s.size();
  // std::from_chars rejects a leading '+', so it is skipped here. Trailing text fails the end
  // check, so "5x" is rejected while "+5" gives 5.
  if (*first == '+') ++first;
  const auto [end, ec] = std::from_chars(first, last, value);
  return ec == std::errc() && end == last;
}

// "bbb:ppp": bank and preset, each 0..255.
bool ParseBankPreset(const std::string& s, uint8_t& bank, uint8_t& preset) {
  const size_t colon = s.find(':');
  if (colon == std::string::npos) return false;
  int b = 0, p = 0;
  if (!ParseInt(s.substr(0, colon), b) || !ParseInt(s.substr(colon + 1), p)) return false;
  if (b < 0 || b > 255 || p < 0 || p > 255) return false;
  bank = static_cast<uint8_t>(b);
  preset = static_cast<uint8_t>(p);
  return true;
}

// Empty fields are kept: "a||b" gives "a", "" and "b", and a string without a bar gives one field.
std::vector<std::string> SplitBars(const std::string& s) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t bar = s.find('|', start);
    fields.push_back(s.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) return fields;
    start = bar + 1;
  }
}

// Takes a stored value into an entry: in force when its file is a bank that
// exists, else kept for writing back.
void TakeValue(TSF2Override& entry, uint8_t program, const std::optional<std::string>& raw) {
  // A missing or empty stored value leaves the cleared entry as it is.
  if (!raw || raw->empty()) return;
  const auto value = ParseOverrideValue(*raw);
  if (!value || IsVstPluginFile(value->FileName) || !FileExists(value->FileName)) {
    entry.KeptValue = *raw;
    return;
  }
  entry.FileName = value->FileName;
  entry.PrstName = value->PrstName;
  entry.AltBank = value->AltBank;
  entry.AltPreset = value->AltPreset;
  entry.Volume = value->Volume;
  // For drum rows the program is the row's kit, so row 2 answers to kit 7.
  entry.DefPreset = program;
  entry.Defined = true;
}

void WriteTable(TIniFile& ini, const char* section, const TSF2Override* entries, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const TSF2Override& e = entries[i];
    // Entries that are neither defined nor kept are not written, so their keys are gone after the
    // erase in SaveOverrides.
    if (e.Defined)
      ini.WriteString(section, std::to_string(i), FormatOverrideValue(e));
    else if (!e.KeptValue.empty())
      ini.WriteString(section, std::to_string(i), e.KeptValue);
  }
}

} // namespace

TOverrideTables::TOverrideTables() { Clear(); }

void TOverrideTables::Clear() {
  Bank0Overrides.fill(TSF2Override{});
  Bank128Overrides.fill(TSF2Override{});
  for (auto& e : Bank128Overrides) e.AltBank = 128;
  OverridesDisabled = false;
}

const TOverrideTables& CurrentOverrides() {
  return *Published().current.load(std::memory_order_acquire);
}

void PublishOverrides(const TOverrideTables& tables) {
  TPublished& p = Published();
  std::lock_guard lock(p.mutex);
  p.tables.push_back(std::make_unique<const TOverrideTables>(tables));
  p.current.store(p.tables.back().get(), std::memory_order_release);
}

void PublishDefSf2FileName(const std::string& name) {
  TPublished& p = Published();
  std::lock_guard lock(p.mutex);
  // Copies the snapshot in force. When the name is unchanged, nothing is published and the copy is
  // dropped.
  auto tables = std::make_unique<TOverrideTables>(*p.current.load(std::memory_order_acquire));
  if (tables->DefSf2FileName == name) return;
  tables->DefSf2FileName = name;
  p.tables.push_back(std::move(tables));
  p.current.store(p.tables.back().get(), std::memory_order_release);
}

float GetVolume(double dB) {
  // 1.122018454 is 10^(1/20), so this computes 10^(dB/20). For example, 6 dB gives about 2.0, and
  // -60 dB gives 0.001, which is raised to the 0.01 floor.
  const double v = std::pow(1.122018454, dB);
  if (!std::isfinite(v)) return 1.0f;
  return static_cast<float>(std::clamp(v, 0.01, 10.0));
}

void GetSfOverride(const TOverrideTables& tables, int& bank, int& preset, float& volume, std::string& fileName) {
  fileName = tables.DefSf2FileName;
  // When overrides are disabled or the bank is neither 0 nor 128, bank, preset and volume are left
  // untouched and only the default file name is set.
  if (tables.OverridesDisabled || (bank != 0 && bank != 128)) return;
  const TSF2Override* used = nullptr;
  if (bank == 128) {
    // The 16 drum rows hold scattered kit numbers, so they are searched by DefPreset: preset 8
    // finds row 3 when that row is defined.
    for (const auto& e : tables.Bank128Overrides)
      if (e.Defined && e.DefPreset == preset) {
        used = &e;
        break;
      }
  } else if (preset >= 0 && preset < 128) {
    // Melodic entries are indexed directly by program, and presets outside 0..127 find nothing.
    const TSF2Override& e = tables.Bank0Overrides[static_cast<size_t>(preset)];
    if (e.Defined && e.DefPreset == preset) used = &e;
  }
  if (!used) return;
  bank = used->AltBank;
  preset = used->AltPreset;
  fileName = used->FileName;
  // The volume changes only when an override applies.
  volume = GetVolume(used->Volume);
}

void GetSfOverride(int& bank, int& preset, float& volume, std::string& fileName) {
  GetSfOverride(CurrentOverrides(), bank, preset, volume, fileName);
}

std::optional<TOverrideValue> ParseOverrideValue(const std::string& value) {
  const std::vector<std::string> f = SplitBars(value);
  const size_t n = f.size();
  if (n < 3) return std::nullopt;
  TOverrideValue v;
  size_t numbers;  // index of the bank:preset field
  int dB = 0;
  // Fields are read from the right. With four or more fields and an integer last field, the last
  // is dB and the one before is bank:preset, so "a.sf2|Piano|000:005|-3" gives volume -3.
  // Otherwise the last field must be bank:preset with volume 0, so "a.sf2|X|Y|001:002" gives the
  // preset name "X|Y".
  if (n >= 4 && ParseInt(f[n - 1], dB) && ParseBankPreset(f[n - 2], v.AltBank, v.AltPreset)) {
    numbers = n - 2;
    // dB is clamped into the range of int8_t.
    v.Volume = static_cast<int8_t>(std::clamp(dB, -128, 127));
  } else if (ParseBankPreset(f[n - 1], v.AltBank, v.AltPreset)) {
    numbers = n - 1;
  } else {
    return std::nullopt;
  }
  if (numbers < 2) return std::nullopt;
  v.FileName = f[0];
  // Whatever lies between the file and the numbers is the preset name, bars
  // and all.
  for (size_t i = 1; i < numbers; ++i) {
    if (i > 1) v.PrstName += '|';
    v.PrstName += f[i];
  }
  return v;
}

std::string FormatOverrideValue(const TSF2Override& e) {
  // Bank and preset are zero-padded to three digits: bank 0, preset 5 and -3 dB give
  // "file|name|000:005|-3".
  return Format("%s|%s|%.3d:%.3d|%d", e.FileName.c_str(), e.PrstName.c_str(), e.AltBank, e.AltPreset, e.Volume);
}

void ReadOverrides(const TSettingsStore& store, TOverrideTables& tables) {
  // The tables are cleared first, so keys absent from the file leave their entries empty. A
  // settings file that cannot be read leaves all tables cleared with overrides enabled.
  tables.Clear();
  TIniFile ini;
  if (!store.Load(ini)) {
    ods("ReadOverrides: cannot read " + store.Path());
    return;
  }
  for (size_t i = 0; i < tables.Bank0Overrides.size(); ++i)
    TakeValue(tables.Bank0Overrides[i], static_cast<uint8_t>(i), ini.ReadRaw(kBank0OverrideSection, std::to_string(i)));
  for (size_t i = 0; i < tables.Bank128Overrides.size(); ++i) {
    TSF2Override& e = tables.Bank128Overrides[i];
    TakeValue(e, kDrumKitRows[i], ini.ReadRaw(kBank128OverrideSection, std::to_string(i)));
    // A drum entry that is not in force keeps bank 128.
    if (!e.Defined) e.AltBank = 128;
  }
  tables.OverridesDisabled = ini.ReadBool(kBank0OverrideSection, "Disabled", false);
}

bool SaveOverrides(TSettingsStore& store, const TOverrideTables& tables) {
  const bool saved = store.Modify([&](TIniFile& ini) {
    // Erasing first removes the keys of entries that are now empty.
    ini.EraseSection(kBank0OverrideSection);
    ini.EraseSection(kBank128OverrideSection);
    WriteTable(ini, kBank0OverrideSection, tables.Bank0Overrides.data(), tables.Bank0Overrides.size());
    WriteTable(ini, kBank128OverrideSection, tables.Bank128Overrides.data(), tables.Bank128Overrides.size());
    ini.WriteString(kBank0OverrideSection, "Disabled", tables.OverridesDisabled ? "1" : "0");
  });
  if (!saved) ShowMessage(DlgType::Error, "Could not save data to configuration file!");
  return saved;
}

bool WriteOverridesDisabled(TSettingsStore& store, bool disabled) {
  return store.Modify([&](TIniFile& ini) {
    ini.WriteString(kBank0OverrideSection, "Disabled", disabled ? "1" : "0");
    ini.WriteString(kBank128OverrideSection, "Disabled", disabled ? "1" : "0");
  });
}

bool IsVstPluginFile(const std::string& name) {
  const std::string ext = LowCaseFileExt(name);
  return ext == ".dll" || ext == ".so";
}

} // namespace tonalith
