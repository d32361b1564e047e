/*
 * Edits the tuning-scales ini file for the Setup dialog. Reading goes through `ReadScaleTuning`,
 * which puts C first. Saving turns the shown C..B values back into root-first order. Every write
 * goes through `Update`, which holds a lock on the save folder. It loads the user's copy, or else
 * the program's own copy, applies one change, and saves beside the settings file. A failure is
 * logged with `ods` and shown to the user.
 */
#include "app/tuning_scale_edit.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "app/settings_store.h"
#include "app/tuning_scales.h"
#include "platform/ask.h"
#include "platform/atomic_file.h"
#include "platform/diagnostics.h"
#include "platform/file_system.h"
#include "platform/ini_file.h"

namespace tonalith {
namespace {

// An out-of-range root counts as C (0), the same rule `ReadScaleTuning` applies.
int Root(int rootKey) { return rootKey >= 0 && rootKey < 12 ? rootKey : 0; }

// The user's file with its current contents: the one beside the settings
// file, else what the program's own copy holds.
bool LoadForSaving(TIniFile& ini, std::string* error) {
  const std::string target = TuningScalesSavePath();
  const std::string source = FileExists(target) ? target : TuningScalesPath();
  // When neither file exists, the ini stays empty, so the first save starts a new file holding
  // only the change.
  if (FileExists(source) && !ini.LoadFromFile(source, error)) return false;
  ini.SetFileName(target);
  return true;
}

bool Update(const std::string& what, const std::function<void(TIniFile&)>& change) {
  const std::string target = TuningScalesSavePath();
  // The lock covers the whole load, change and save sequence.
  TFolderLock lock(ExtractFileDir(target));
  TIniFile ini;
  std::string error;
  if (LoadForSaving(ini, &error)) {
    change(ini);
    if (ini.SaveToFile(target, &error)) return true;
  }
  ods(what + ": " + error);
  ShowMessage(DlgType::Error, Format("Could not save Scale Tuning file: \"%s\".\r\nPlease try again later.", target.c_str()));
  return false;
}

} // namespace

std::vector<std::string> TuningScaleNames(const std::string& file) {
  std::vector<std::string> names;
  TIniFile ini;
  if (FileExists(file) && ini.LoadFromFile(file)) names = ini.ReadSection(kTuningScalesSection);
  // Names are compared with `SameName`, and "Equal Temperament" is added only when no name
  // matches; sorting comes after the addition.
  if (std::none_of(names.begin(), names.end(), [](const std::string& n) { return TIniFile::SameName(n, kEqualTemperament); }))
    names.emplace_back(kEqualTemperament);
  std::sort(names.begin(), names.end());
  return names;
}

std::array<int, 12> ShownScale(const std::string& file, const std::string& name, int rootKey, std::string* why) {
  std::array<int, 12> cents{};
  ReadScaleTuning(file, name, Root(rootKey), cents, why);
  return cents;
}

bool ScaleEditable(const std::string& name) { return !name.empty() && name != kEqualTemperament; }

std::string TuningScalesSavePath() {
  // Without a settings path, the program's own folder is the save target.
  const std::string folder = IniPath().empty() ? ProgramFolder() : ExtractFileDir(IniPath());
  return JoinPath(folder, kTuningScalesFileName);
}

bool SaveTuningScale(const std::string& name, int rootKey, const std::array<int, 12>& shown) {
  if (!ScaleEditable(name)) return false;
  const int root = Root(rootKey);
  std::array<int, 12> stored{};
  // This is the inverse of reading. With root 2 (D), stored[0] = shown[2], the value shown at D,
  // and stored[10] = shown[0], the value at C.
  for (int i = 0; i < 12; ++i) stored[static_cast<size_t>(i)] = shown[static_cast<size_t>((i + root) % 12)];
  const std::string value = Format("%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d", stored[0], stored[1], stored[2], stored[3],
                                   stored[4], stored[5], stored[6], stored[7], stored[8], stored[9], stored[10], stored[11]);
  return Update("Saving tuning scale " + name, [&](TIniFile& ini) { ini.WriteString(kTuningScalesSection, name, value); });
}

bool DeleteTuningScale(const std::string& name) {
  if (!ScaleEditable(name)) return false;
  return Update("Deleting tuning scale " + name, [&](TIniFile& ini) { ini.DeleteKey(kTuningScalesSection, name); });
}

// Example: 100 cents gives 2^(1/12), shown "1.059", and -1200 cents gives "0.500".
std::string CentsFactorCaption(int cents) { return Format("%.3f", std::pow(2.0, cents / 1200.0)); }

} // namespace tonalith
