/*
 * Finds the tuning-scales file and reads one scale from it: twelve cent values stored from the
 * scale's root, returned rotated so that C comes first. Every failure leaves all twelve values at
 * 0 and may give a reason.
 */
#include "app/tuning_scales.h"

#include <cerrno>
#include <cstdlib>

#include "app/settings_store.h"
#include "platform/file_system.h"
#include "platform/ini_file.h"

namespace tonalith {

std::string TuningScalesPath() {
  // Without a settings path, only the program's own copy is considered.
  const std::string beside = IniPath().empty() ? std::string() : JoinPath(ExtractFileDir(IniPath()), kTuningScalesFileName);
  if (!beside.empty() && FileExists(beside)) return beside;
  const std::string shipped = JoinPath(ProgramFolder(), kTuningScalesFileName);
  // When neither file exists, the path beside the settings file is returned if there is a settings
  // path.
  return FileExists(shipped) || beside.empty() ? shipped : beside;
}

bool ReadScaleTuning(const std::string& file, const std::string& name, int rootKey, std::array<int, 12>& cents,
                     std::string* why) {
  // Zeroing first means that the early success for an empty name or "Equal Temperament" leaves all
  // twelve values at 0.
  cents.fill(0);
  if (name.empty() || name == kEqualTemperament) return true;
  const auto fail = [&](const std::string& text) {
    if (why) *why = text;
    cents.fill(0);
    return false;
  };
  TIniFile ini;
  if (!FileExists(file) || !ini.LoadFromFile(file)) return fail("the tuning scales file " + file + " cannot be read");
  if (!ini.ValueExists(kTuningScalesSection, name))
    return fail("the tuning scale \"" + name + "\" is not in " + file);
  const std::string value = ini.ReadString(kTuningScalesSection, name, "");
  std::array<int, 12> values{};
  size_t count = 0;
  const char* p = value.c_str();
  // Commas, blanks and tabs separate the numbers; each number must end at one of them or at the
  // end of the text. A thirteenth number fails on the `count` check.
  for (;;) {
    while (*p == ',' || *p == ' ' || *p == '\t') ++p;
    if (*p == '\0') break;
    char* end = nullptr;
    // errno is cleared so that an out-of-range `strtol` result can be told apart from a real
    // value.
    errno = 0;
    const long v = std::strtol(p, &end, 10);
    if (end == p || errno != 0 || v < -128 || v > 127 || (*end != '\0' && *end != ',' && *end != ' ' && *end != '\t') ||
        count == values.size())
      return fail("the tuning scale \"" + name + "\" in " + file + " is not twelve numbers of -128..127 cents: " + value);
    values[count++] = static_cast<int>(v);
    p = end;
  }
  if (count != values.size())
    return fail("the tuning scale \"" + name + "\" in " + file + " is not twelve numbers of -128..127 cents: " + value);
  const int root = rootKey >= 0 && rootKey < 12 ? rootKey : 0;
  // With root 2 (D), cents[2] = values[0] and cents[0] (C) = values[10].
  for (int key = 0; key < 12; ++key) cents[static_cast<size_t>(key)] = values[static_cast<size_t>((key + 12 - root) % 12)];
  return true;
}

} // namespace tonalith
