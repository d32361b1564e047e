#include "app/settings_store.h"

#include "app/settings_keys.h"
#include "platform/atomic_file.h"
#include "platform/diagnostics.h"
#include "platform/file_system.h"

namespace tonalith {
namespace {
std::string iniPath;
}

const std::string& IniPath() { return iniPath; }
void SetIniPath(std::string path) { iniPath = std::move(path); }
TSettingsStore Settings() { return TSettingsStore(iniPath); }

bool TSettingsStore::Exists() const { return FileExists(path_); }

bool TSettingsStore::Load(TIniFile& ini) const { return ini.LoadFromFile(path_); }

TIniFile TSettingsStore::Snapshot() const {
  TIniFile ini;
  if (!ini.LoadFromFile(path_)) ods("Cannot read the settings file " + path_);
  return ini;
}

std::string TSettingsStore::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
  return Snapshot().ReadString(section, key, def);
}

int32_t TSettingsStore::ReadInteger(std::string_view section, std::string_view key, int32_t def) const {
  return Snapshot().ReadInteger(section, key, def);
}

bool TSettingsStore::ReadBool(std::string_view section, std::string_view key, bool def) const {
  return Snapshot().ReadBool(section, key, def);
}

bool TSettingsStore::ValueExists(std::string_view section, std::string_view key) const {
  return Snapshot().ValueExists(section, key);
}

bool TSettingsStore::SectionExists(std::string_view section) const { return Snapshot().SectionExists(section); }

std::vector<std::string> TSettingsStore::ReadSections() const { return Snapshot().ReadSections(); }

std::vector<std::string> TSettingsStore::ReadSection(std::string_view section) const {
  return Snapshot().ReadSection(section);
}

std::vector<std::pair<std::string, std::string>> TSettingsStore::ReadSectionValues(std::string_view section) const {
  return Snapshot().ReadSectionValues(section);
}

std::string TSettingsStore::Setting(std::string_view section, std::string_view key) const {
  return ReadSetting(Snapshot(), section, key);
}

int32_t TSettingsStore::SettingInteger(std::string_view section, std::string_view key) const {
  return ReadSettingInteger(Snapshot(), section, key);
}

bool TSettingsStore::SettingBool(std::string_view section, std::string_view key) const {
  return ReadSettingBool(Snapshot(), section, key);
}

float TSettingsStore::SettingFloat(std::string_view section, std::string_view key) const {
  return ReadSettingFloat(Snapshot(), section, key);
}

bool TSettingsStore::Modify(const std::function<void(TIniFile&)>& change, std::string* error) {
  // Held from reading to renaming, so a change made meanwhile by another
  // process is not overwritten with the old contents.
  TFolderLock lock(ExtractFileDir(path_));
  TIniFile ini;
  if (!ini.LoadFromFile(path_)) {
    lastError_ = "cannot read " + path_;
    if (error) *error = lastError_;
    return false;
  }
  change(ini);
  if (!ini.Modified()) return true;
  std::string why;
  if (!ini.UpdateFile(&why)) {
    lastError_ = why;
    if (error) *error = why;
    ods("Cannot save the settings file: " + why);
    return false;
  }
  return true;
}

bool TSettingsStore::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  return Modify([&](TIniFile& ini) { ini.WriteString(section, key, value); });
}

bool TSettingsStore::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
  return Modify([&](TIniFile& ini) { ini.WriteInteger(section, key, value); });
}

bool TSettingsStore::WriteBool(std::string_view section, std::string_view key, bool value) {
  return Modify([&](TIniFile& ini) { ini.WriteBool(section, key, value); });
}

bool TSettingsStore::DeleteKey(std::string_view section, std::string_view key) {
  return Modify([&](TIniFile& ini) { ini.DeleteKey(section, key); });
}

bool TSettingsStore::EraseSection(std::string_view section) {
  return Modify([&](TIniFile& ini) { ini.EraseSection(section); });
}

bool TSettingsStore::Migrate() {
  return Modify([](TIniFile& ini) { ApplySettingsMigrations(ini); });
}

} // namespace tonalith
