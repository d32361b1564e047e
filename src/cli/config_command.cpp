// tonalith-cli config get SECTION KEY | set SECTION KEY VALUE | list [SECTION] | path | reset | restore
#include <iostream>

#include "app/settings_keys.h"
#include "app/settings_location.h"
#include "app/settings_store.h"
#include "cli/commands.h"

namespace tonalith::cli {
namespace {

void ConfigUsage(std::ostream& out) {
  out << "Usage: tonalith-cli config get SECTION KEY\n"
         "       tonalith-cli config set SECTION KEY VALUE\n"
         "       tonalith-cli config list [SECTION]\n"
         "       tonalith-cli config path\n"
         "       tonalith-cli config reset\n"
         "       tonalith-cli config restore\n";
}

void PrintSection(const TIniFile& ini, const std::string& section) {
  std::cout << '[' << section << "]\n";
  for (const auto& [key, value] : ini.ReadSectionValues(section)) std::cout << key << '=' << value << '\n';
}

} // namespace

TSettingsLocation& SettingsLocation() {
  static TSettingsLocation location;
  return location;
}

int ConfigCommand(const std::vector<std::string>& args) {
  if (args.empty()) {
    ConfigUsage(std::cerr);
    return 2;
  }
  const std::string& sub = args[0];
  const size_t n = args.size() - 1;
  if (IniPath().empty()) {
    std::cerr << "tonalith-cli config: no place for the settings file (no home folder); use --config FILE\n";
    return 1;
  }
  TSettingsStore store(IniPath());

  if (sub == "path" && n == 0) {
    std::cout << store.Path() << '\n';
    return 0;
  }
  if (sub == "get" && n == 2) {
    const std::string& section = args[1];
    const std::string& key = args[2];
    // Keys of the table always have a value (their default); others only
    // when stored.
    if (!FindSettingsKey(section, key) && !store.ValueExists(section, key)) {
      std::cerr << "tonalith-cli config: [" << section << "] " << key << " is not set\n";
      return 1;
    }
    std::cout << store.Setting(section, key) << '\n';
    return 0;
  }
  if (sub == "set" && n == 3) {
    std::string section = args[1];
    std::string key = args[2];
    std::string value = args[3];
    for (const auto& [name, isSection] : {std::pair{section, true}, std::pair{key, false}})
      if (const std::string why = TIniFile::NameProblem(name, isSection); !why.empty()) {
        std::cerr << "tonalith-cli config: cannot store \"" << name << "\": " << why << '\n';
        return 2;
      }
    if (const TSettingsKey* k = FindSettingsKey(section, key)) {
      // New entries get the program's spelling; existing ones keep the file's.
      section = k->Section;
      key = k->Key;
      std::string why;
      const auto canonical = CanonicalSettingValue(*k, value, &why);
      if (!canonical) {
        std::cerr << "tonalith-cli config: [" << k->Section << "] " << k->Key << ' ' << why << '\n';
        return 2;
      }
      value = *canonical;
    }
    std::string error;
    if (!store.Modify([&](TIniFile& ini) { ini.WriteString(section, key, value); }, &error)) {
      std::cerr << "tonalith-cli config: cannot save " << store.Path() << ": " << error << '\n';
      return 1;
    }
    return 0;
  }
  if (sub == "list" && n <= 1) {
    TIniFile ini;
    if (!store.Load(ini)) {
      std::cerr << "tonalith-cli config: cannot read " << store.Path() << '\n';
      return 1;
    }
    if (n == 1) {
      if (!ini.SectionExists(args[1])) {
        std::cerr << "tonalith-cli config: no section [" << args[1] << "] in " << store.Path() << '\n';
        return 1;
      }
      // Printed with the file's spelling of the name.
      for (const auto& s : ini.ReadSections())
        if (TIniFile::SameName(s, args[1])) PrintSection(ini, s);
      return 0;
    }
    bool first = true;
    for (const auto& s : ini.ReadSections()) {
      if (!first) std::cout << '\n';
      PrintSection(ini, s);
      first = false;
    }
    return 0;
  }
  const TSettingsLocation& location = SettingsLocation();
  if (sub == "reset" && n == 0) {
    std::string error;
    if (!ResetSettingsFile(location, &error)) {
      std::cerr << "tonalith-cli config: " << kMsgResetFailed << " (" << error << ")\n";
      return 1;
    }
    std::cout << "Settings moved to " << SettingsBackupPath(location.IniPath)
              << "; the next start uses default settings.\n";
    return 0;
  }
  if (sub == "restore" && n == 0) {
    std::string error, target;
    switch (RestoreSettingsFile(location, &target, &error)) {
      case TRestoreResult::Restored:
        std::cout << "Settings restored to " << target << " from " << SettingsBackupPath(target) << ".\n";
        return 0;
      case TRestoreResult::NoBackup:
        std::cerr << "tonalith-cli config: no backup file " << SettingsBackupPath(location.IniPath) << '\n';
        return 1;
      case TRestoreResult::Failed:
        std::cerr << "tonalith-cli config: " << kMsgRestoreFailed << " (" << error << ")\n";
        return 1;
    }
  }
  ConfigUsage(std::cerr);
  return 2;
}

} // namespace tonalith::cli
