/*
 * Keeps the recent-file list in memory and mirrors it to and from the settings section. Load and
 * Save both count the two fixed menu items. Load feeds each stored entry through Add, so what is
 * read meets the same checks as a new file.
 */
#include "app/recent_files.h"

#include <algorithm>

#include "app/settings_store.h"
#include "encoders/encoder.h"
#include "platform/file_system.h"

namespace tonalith {
namespace {

constexpr const char* kSection = "Most recent files";
constexpr size_t kFixedItems = 2;  // "Clear the history" and a separator
constexpr size_t kMostItems = 20;

} // namespace

bool TRecentFiles::Add(const std::string& path) {
  if (path.empty() || !FileExists(path)) return false;
  // Files that differ only in extension count as one; for example, song.mid blocks song.kar.
  const std::string stem = ChangeFileExt(path, "");
  if (std::any_of(Files.begin(), Files.end(), [&](const std::string& f) { return ChangeFileExt(f, "") == stem; }))
    return false;
  // With 19 files listed, 19 + 2 exceeds 20, so the oldest goes before the new one is added,
  // keeping at most 19.
  if (Files.size() + kFixedItems > kMostItems) Files.erase(Files.begin());
  Files.push_back(path);
  return true;
}

void TRecentFiles::Load(const TSettingsStore& settings) {
  Files.clear();
  const int count = settings.ReadInteger(kSection, "Count", 0);
  // Keys "0" and "1" hold the fixed items' empty strings, which Add rejects; missing files and
  // repeated names are dropped as well.
  for (int i = 0; i < count; ++i) Add(settings.ReadString(kSection, std::to_string(i), ""));
}

bool TRecentFiles::Save(TSettingsStore& settings) const {
  return settings.Modify([&](TIniFile& ini) {
    ini.EraseSection(kSection);
    // The count and the keys include the two fixed items, matching how Load reads them back.
    ini.WriteInteger(kSection, "Count", static_cast<int32_t>(Files.size() + kFixedItems));
    for (size_t i = 0; i < Files.size() + kFixedItems; ++i)
      ini.WriteString(kSection, std::to_string(i), i < kFixedItems ? "" : Files[i - kFixedItems]);
  });
}

} // namespace tonalith
