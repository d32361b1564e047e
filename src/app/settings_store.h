#pragma once
// The settings file. Every read sees the file as it is on disk (a reading is
// reused only while the file stays the same) and every write reads, changes
// and replaces it, so two instances of the program (or the program and
// tonalith-cli) see each other's changes and a crash loses nothing that was
// already written. Writes are atomic and serialised between processes.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ini_file.h"

namespace tonalith {

class TSettingsStore {
 public:
  explicit TSettingsStore(std::string iniPath) : path_(std::move(iniPath)) {}
  const std::string& Path() const { return path_; }
  bool Exists() const;

  // The whole file at once (the Setup dialog loads it this way). False when
  // the file exists but cannot be read; a missing file gives an empty `ini`.
  bool Load(TIniFile& ini) const;

  // Plain reads with the caller's default.
  std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const;
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;
  bool ValueExists(std::string_view section, std::string_view key) const;
  bool SectionExists(std::string_view section) const;
  std::vector<std::string> ReadSections() const;
  std::vector<std::string> ReadSection(std::string_view section) const;
  std::vector<std::pair<std::string, std::string>> ReadSectionValues(std::string_view section) const;

  // Reads of the keys in the settings table: default, migration from older
  // names and range come from the table (settings_keys.h).
  std::string Setting(std::string_view section, std::string_view key) const;
  int32_t SettingInteger(std::string_view section, std::string_view key) const;
  bool SettingBool(std::string_view section, std::string_view key) const;
  float SettingFloat(std::string_view section, std::string_view key) const;

  // Writes. False when the file could not be saved; it is then unchanged.
  bool WriteString(std::string_view section, std::string_view key, std::string_view value);
  bool WriteInteger(std::string_view section, std::string_view key, int32_t value);
  bool WriteBool(std::string_view section, std::string_view key, bool value);
  bool DeleteKey(std::string_view section, std::string_view key);
  bool EraseSection(std::string_view section);
  // Several changes in one read-modify-write. The file is written only when
  // `change` changed something.
  bool Modify(const std::function<void(TIniFile&)>& change, std::string* error = nullptr);

  // Moves values of older key names to their current ones (done when the
  // Setup dialog loads).
  bool Migrate();

  // The error of the last failed write.
  const std::string& LastError() const { return lastError_; }

 private:
  std::shared_ptr<const TIniFile> Snapshot() const;

  std::string path_;
  std::string lastError_;
};

// The settings file in use, fixed at start-up.
const std::string& IniPath();
void SetIniPath(std::string path);
// The store at IniPath.
TSettingsStore Settings();

} // namespace tonalith
