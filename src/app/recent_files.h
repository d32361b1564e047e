#pragma once
// The most-recent list of the open button's menu: up to 19 files, oldest
// first, kept in the settings section "Most recent files" the way the menu
// holds them (two fixed items before the files).
#include <string>
#include <vector>

namespace tonalith {

class TSettingsStore;

class TRecentFiles {
 public:
  // Adds a file that exists and whose name without extension is not listed
  // yet; the oldest goes when the list is full. True when it was added.
  bool Add(const std::string& path);
  void Clear() { Files.clear(); }
  // At start: every stored file that still exists.
  void Load(const TSettingsStore& settings);
  // At close.
  bool Save(TSettingsStore& settings) const;

  std::vector<std::string> Files;  // oldest first
};

} // namespace tonalith
