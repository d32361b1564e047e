// tonalith-cli config get SECTION KEY | set SECTION KEY VALUE | list [SECTION] | path | reset | restore
#include <iostream>

#include "app/settings_keys.h"
#include "app/settings_location.h"
#include "app/settings_store.h"
#include "cli/commands.h"
#include "cli/messages.h"

namespace tonalith::cli {
namespace {

// Written to stdout for --help, and to stderr with exit status 2 when the arguments fit no
// subcommand.
void ConfigUsage(std::ostream& out) {
  out << "Usage: tonalith-cli config get SECTION KEY\n"
         "       tonalith-cli config set SECTION KEY VALUE [--force]\n"
         "       tonalith-cli config list [SECTION]\n"
         "       tonalith-cli config keys\n"
         "       tonalith-cli config path\n"
         "       tonalith-cli config reset\n"
         "       tonalith-cli config restore\n"
         "\n"
         "get prints a value (a known key's default when it is not stored); set stores one after\n"
         "checking that the program knows the key and that the value fits it (--force stores it\n"
         "anyway); list prints what the file holds; keys lists every key the program knows with its\n"
         "section, type, range and default; path prints where the file is; reset moves the file\n"
         "aside (the next start uses defaults) and restore brings it back.\n";
}

// Names the type column of config keys; String, and any value the switch does not list, both come
// out as "text".
const char* TypeName(TSettingType t) {
  switch (t) {
    case TSettingType::Bool: return "boolean";
    case TSettingType::Integer: return "integer";
    case TSettingType::FloatBits: return "float-bits";
    case TSettingType::Color: return "colour";
    case TSettingType::String: break;
  }
  return "text";
}

// One line per key: section, key, type, the values it takes, its default.
void ListKeys() {
  // The values column takes the first case that applies: a numeric range as "min..max" (Min 0 and
  // Max 127 give "0..127"), else the OneOf text, else "0,1" for booleans, else nothing.
  for (const TSettingsKey& k : SettingsKeys()) {
    std::string values;
    if (k.Range)
      values = std::to_string(k.Range->Min) + ".." + std::to_string(k.Range->Max);
    else if (k.OneOf)
      values = k.OneOf;
    else if (k.Type == TSettingType::Bool)
      values = "0,1";
    std::cout << '[' << k.Section << "]\t" << k.Key << '\t' << TypeName(k.Type) << '\t' << values << '\t'
              << Printable(SettingDefault(k)) << '\n';
  }
  // Sections whose keys are named at run time follow, with their key description in parentheses in
  // the key column and their value description in the type column.
  for (const TSettingsSection& s : SettingsSections())
    std::cout << '[' << s.Section << "]\t(" << s.Keys << ")\t" << s.Values << '\n';
}

// A key the program reads: in the table, or in a section whose keys are
// named at run time.
bool KnownKey(const std::string& section, const std::string& key) {
  // In a run-time section any key passes, and set then stores its value unchecked, since only
  // table keys get a canonical value.
  if (FindSettingsKey(section, key)) return true;
  for (const TSettingsSection& s : SettingsSections())
    if (TIniFile::SameName(s.Section, section)) return true;
  return false;
}

// Writes the section header, then one key=value line per entry in the order ReadSectionValues
// gives them.
void PrintSection(const TIniFile& ini, const std::string& section) {
  std::cout << '[' << section << "]\n";
  for (const auto& [key, value] : ini.ReadSectionValues(section)) std::cout << key << '=' << value << '\n';
}

} // namespace

// False without a settings file, so numbering then starts from 0; otherwise any stored base above
// 0 counts from 1.
bool NumbersFromOne() { return !IniPath().empty() && Settings().SettingInteger("Options", "Midi Channel Base") > 0; }

// Built on first call and shared: main fills it while locating the file, and reset and restore
// below read it back.
TSettingsLocation& SettingsLocation() {
  static TSettingsLocation location;
  return location;
}

// --help and --force are taken from any position, and --help answers at once even when other
// arguments are wrong. Status 2 means wrong usage, 1 a file that cannot be found, read or written.
int ConfigCommand(const std::vector<std::string>& given) {
  std::vector<std::string> args;
  bool force = false;
  for (const std::string& a : given) {
    if (a == "--help" || a == "-h") {
      ConfigUsage(std::cout);
      return 0;
    }
    if (a == "--force")
      force = true;
    else
      args.push_back(a);
  }
  if (args.empty()) {
    ConfigUsage(std::cerr);
    return 2;
  }
  const std::string& sub = args[0];
  // Arguments after the subcommand: for "set Options Key 1" args holds four entries and n is 3.
  const size_t n = args.size() - 1;
  if (force && sub != "set") {
    Error("--force goes with config set only");
    return 2;
  }
  // Checked before every subcommand, so even path fails when no place for the file was found.
  if (IniPath().empty()) {
    Error("no place for the settings file (no home folder); use --config FILE");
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
      Error("[" + section + "] " + key + " is not set");
      return 1;
    }
    std::cout << store.Setting(section, key) << '\n';
    return 0;
  }
  if (sub == "keys" && n == 0) {
    ListKeys();
    return 0;
  }
  // Checks run in this order: names the file cannot hold fail even with --force, then the key must
  // be known unless forced, then a table key's value is made canonical or, when it does not fit,
  // refused unless forced.
  if (sub == "set" && n == 3) {
    std::string section = args[1];
    std::string key = args[2];
    std::string value = args[3];
    for (const auto& [name, isSection] : {std::pair{section, true}, std::pair{key, false}})
      if (const std::string why = TIniFile::NameProblem(name, isSection); !why.empty()) {
        Error("cannot store \"" + name + "\": " + why);
        return 2;
      }
    if (!force && !KnownKey(section, key)) {
      Error("[" + section + "] " + key + " is not a setting of this program (see config keys; --force stores it anyway)");
      return 2;
    }
    if (const TSettingsKey* k = FindSettingsKey(section, key)) {
      // New entries get the program's spelling; existing ones keep the file's.
      section = k->Section;
      key = k->Key;
      std::string why;
      // When this fails, why says how the value misses the key; with --force the raw value is
      // still stored under the table's spelling of section and key.
      const auto canonical = CanonicalSettingValue(*k, value, &why);
      if (canonical) {
        value = *canonical;
      } else if (!force) {
        Error("[" + section + "] " + key + " " + why + " (--force stores it anyway)");
        return 2;
      }
    }
    std::string error;
    // The write goes through Modify, and its failure text ends up in the message with status 1.
    if (!store.Modify([&](TIniFile& ini) { ini.WriteString(section, key, value); }, &error)) {
      Error("cannot save " + store.Path() + ": " + error);
      return 1;
    }
    return 0;
  }
  // Shows the file as it is, without defaults; with no section every section prints, a blank line
  // between them.
  if (sub == "list" && n <= 1) {
    TIniFile ini;
    if (!store.Load(ini)) {
      Error("cannot read " + store.Path());
      return 1;
    }
    if (n == 1) {
      // Both the test and the match below go by SameName, so a name that SameName accepts in
      // another spelling still finds the section.
      if (!ini.SectionExists(args[1])) {
        Error("no section [" + args[1] + "] in " + store.Path());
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
  // reset and restore work on the location found at start rather than through the store.
  const TSettingsLocation& location = SettingsLocation();
  if (sub == "reset" && n == 0) {
    std::string error;
    if (!ResetSettingsFile(location, &error)) {
      Error(std::string(kMsgResetFailed) + " (" + error + ")");
      return 1;
    }
    std::cout << "Settings moved to " << SettingsBackupPath(location.IniPath)
              << "; the next start uses default settings.\n";
    return 0;
  }
  if (sub == "restore" && n == 0) {
    std::string error, target;
    // On Restored, target is the path written to, and the backup it came from is named after it.
    switch (RestoreSettingsFile(location, &target, &error)) {
      case TRestoreResult::Restored:
        std::cout << "Settings restored to " << target << " from " << SettingsBackupPath(target) << ".\n";
        return 0;
      case TRestoreResult::NoBackup:
        Error("no backup file " + SettingsBackupPath(location.IniPath));
        return 1;
      case TRestoreResult::Failed:
        Error(std::string(kMsgRestoreFailed) + " (" + error + ")");
        return 1;
    }
  }
  // Reached by an unknown subcommand or a wrong argument count, such as get with only one name.
  ConfigUsage(std::cerr);
  return 2;
}

} // namespace tonalith::cli
