#include "app/settings_store.h"

#include <sys/stat.h>
#include <time.h>

#include <map>
#include <mutex>

#include "app/settings_keys.h"
#include "platform/atomic_file.h"
#include "platform/diagnostics.h"
#include "platform/file_system.h"

namespace tonalith {
namespace {
std::string iniPath;

// The last reading of each settings file, kept while the file is the same:
// the program reads dozens of keys in a row (every play starts with them),
// and reading and parsing the file for each was most of that time. Every
// write of ours replaces the file (a new inode); an edit in place changes
// its times, but only by the clock's coarse step, so a reading is kept only
// of a file last changed a second or more before: any later change then
// has a later time.
struct TCachedFile {
  dev_t Device = 0;
  ino_t Inode = 0;
  off_t Size = -1;
  timespec Modified{}, Changed{};
  std::shared_ptr<const TIniFile> Ini;
};
std::mutex cacheLock;
std::map<std::string, TCachedFile> cache;

// A second or more from `t` to `now`.
bool Settled(const timespec& t, const timespec& now) {
  return (int64_t{now.tv_sec} - t.tv_sec) * 1000000000 + (now.tv_nsec - t.tv_nsec) >= 1000000000;
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The file's identity: a write, a replacement or a change of its mode
// (an unreadable file must say so) all change one of these.
TCachedFile Identity(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, nullptr};
}

bool Same(const TCachedFile& a, const TCachedFile& b) {
  return a.Device == b.Device && a.Inode == b.Inode && a.Size == b.Size && SameTime(a.Modified, b.Modified) &&
         SameTime(a.Changed, b.Changed);
}
} // namespace

const std::string& IniPath() { return iniPath; }
void SetIniPath(std::string path) { iniPath = std::move(path); }
TSettingsStore Settings() { return TSettingsStore(iniPath); }

bool TSettingsStore::Exists() const { return FileExists(path_); }

bool TSettingsStore::Load(TIniFile& ini) const { return ini.LoadFromFile(path_); }

std::shared_ptr<const TIniFile> TSettingsStore::Snapshot() const {
  struct stat st {};
  const bool exists = ::stat(path_.c_str(), &st) == 0;
  if (exists) {
    const std::lock_guard<std::mutex> hold(cacheLock);
    const auto it = cache.find(path_);
    if (it != cache.end() && it->second.Ini && Same(it->second, Identity(st))) return it->second.Ini;
  }
  auto ini = std::make_shared<TIniFile>();
  if (!ini->LoadFromFile(path_)) {
    ods("Cannot read the settings file " + path_);
    return ini;
  }
  // Kept only when the file did not change while it was read, and not
  // within the last second.
  struct stat after {};
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (exists && ::stat(path_.c_str(), &after) == 0 && Same(Identity(st), Identity(after)) &&
      Settled(st.st_mtim, now) && Settled(st.st_ctim, now)) {
    TCachedFile kept = Identity(st);
    kept.Ini = ini;
    const std::lock_guard<std::mutex> hold(cacheLock);
    cache[path_] = std::move(kept);
  }
  return ini;
}

std::string TSettingsStore::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
  return Snapshot()->ReadString(section, key, def);
}

int32_t TSettingsStore::ReadInteger(std::string_view section, std::string_view key, int32_t def) const {
  return Snapshot()->ReadInteger(section, key, def);
}

bool TSettingsStore::ReadBool(std::string_view section, std::string_view key, bool def) const {
  return Snapshot()->ReadBool(section, key, def);
}

bool TSettingsStore::ValueExists(std::string_view section, std::string_view key) const {
  return Snapshot()->ValueExists(section, key);
}

bool TSettingsStore::SectionExists(std::string_view section) const { return Snapshot()->SectionExists(section); }

std::vector<std::string> TSettingsStore::ReadSections() const { return Snapshot()->ReadSections(); }

std::vector<std::string> TSettingsStore::ReadSection(std::string_view section) const {
  return Snapshot()->ReadSection(section);
}

std::vector<std::pair<std::string, std::string>> TSettingsStore::ReadSectionValues(std::string_view section) const {
  return Snapshot()->ReadSectionValues(section);
}

std::string TSettingsStore::Setting(std::string_view section, std::string_view key) const {
  return ReadSetting(*Snapshot(), section, key);
}

int32_t TSettingsStore::SettingInteger(std::string_view section, std::string_view key) const {
  return ReadSettingInteger(*Snapshot(), section, key);
}

bool TSettingsStore::SettingBool(std::string_view section, std::string_view key) const {
  return ReadSettingBool(*Snapshot(), section, key);
}

float TSettingsStore::SettingFloat(std::string_view section, std::string_view key) const {
  return ReadSettingFloat(*Snapshot(), section, key);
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
