/*
 * Reads and writes group files: INI files whose melodic and percussion sections list, under keys
 * 0, 1, 2 and on, lines of the form row|path|preset name|bank:program|volume. LoadGroupFile passes
 * each value to ParseGroupLine, which splits it with SplitFields and checks ranges. Rejected lines
 * are collected as problems rather than failing the load. FormatGroupLine writes a line in the
 * form ParseGroupLine reads back, and SaveGroupFile rewrites both sections with it while keeping
 * the rest of an existing file.
 */
#include "banks/group_file.h"

#include <algorithm>
#include <charconv>

#include "platform/diagnostics.h"
#include "platform/file_system.h"
#include "platform/ini_file.h"

namespace tonalith {

namespace {

// Only spaces and tabs count as blanks.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The whole trimmed text must be one decimal integer: " 12 " gives 12, while "", "12a" and "+5"
// fail; a minus sign is left for the callers' range checks.
bool Number(std::string_view s, int& out) {
  s = Trim(s);
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return !s.empty() && ec == std::errc() && end == s.data() + s.size();
}

// Fields at "|"; a field in double quotes may hold "|" and loses its quotes
// (a doubled quote inside stands for one).
std::vector<std::string> SplitFields(std::string_view value) {
  // Starts with one field, so an empty value yields one empty field and n bars give n+1 fields.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    std::string& field = fields.back();
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < value.size() && value[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == '|') {
      fields.emplace_back();
    } else if (c == '"' && Trim(field).empty()) {
      field.clear();
      quoted = true;
    } else {
      field += c;
    }
  }
  return fields;
}

std::string Quoted(const std::string& s) {
  std::string out = "\"";
  // Doubles each quote, the reverse of what SplitFields does inside quotes.
  for (const char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + '"';
}

std::vector<std::pair<std::string, std::string>> SectionValues(const std::vector<TGroupLine>& lines) {
  std::vector<std::pair<std::string, std::string>> values;
  // Keys run from 0 without gaps, which LoadGroupFile needs since it stops at the first missing
  // key.
  for (size_t i = 0; i < lines.size(); ++i) values.emplace_back(std::to_string(i), FormatGroupLine(lines[i]));
  return values;
}

} // namespace

bool IsGroupPlugin(const std::string& path) {
  const std::string ext = LowCaseFileExt(path);
  return ext == ".dll" || ext == ".so";
}

bool ParseGroupLine(std::string_view value, bool percussion, TGroupLine& line, std::string& why) {
  const std::vector<std::string> f = SplitFields(value);
  // The volume field is optional; fields past the fifth are ignored.
  if (f.size() < 4) {
    why = "not a group file line: \"" + std::string(value) + "\"";
    return false;
  }
  line = TGroupLine{};
  const int rows = percussion ? static_cast<int>(kDrumKitPrograms.size()) : 128;
  if (!Number(f[0], line.Row) || line.Row < 0 || line.Row >= rows) {
    why = Format("the %s \"%s\" is not one of 0..%d", percussion ? "drum-kit row" : "program", f[0].c_str(), rows - 1);
    return false;
  }
  const std::string_view preset = Trim(f[3]);
  const size_t colon = preset.find(':');
  int bank = -1, program = -1;
  if (colon == std::string_view::npos || !Number(preset.substr(0, colon), bank) ||
      !Number(preset.substr(colon + 1), program) || bank < 0 || bank > 128 || program < 0 || program > 127) {
    why = "the preset \"" + f[3] + "\" is not bank:program";
    return false;
  }
  // Path and preset name are kept untrimmed, as SplitFields left them.
  line.Path = f[1];
  line.PresetName = f[2];
  line.Bank = static_cast<uint16_t>(bank);
  line.Program = static_cast<uint16_t>(program);
  // An unreadable volume becomes 100, and a missing one keeps the TGroupLine default. Both then
  // pass the clamp, so 0 becomes 1 and 5000 becomes 1000.
  if (f.size() > 4 && !Number(f[4], line.Volume)) line.Volume = 100;
  line.Volume = std::clamp(line.Volume, 1, 1000);
  return true;
}

std::string FormatGroupLine(const TGroupLine& line) {
  // A path is quoted only when it could not be read back bare.
  const bool quotePath = line.Path.find('|') != std::string::npos || Trim(line.Path).substr(0, 1) == "\"";
  // The preset name is always quoted; e.g. row 5, piano.sf2, Piano, bank 0, program 12, volume 100
  // gives 005|piano.sf2|"Piano"|000:012|100.
  return Format("%.3d|%s|%s|%.3d:%.3d|%d", line.Row, quotePath ? Quoted(line.Path).c_str() : line.Path.c_str(),
                Quoted(line.PresetName).c_str(), line.Bank, line.Program, line.Volume);
}

bool LoadGroupFile(const std::string& path, TGroupFile& group, std::vector<std::string>& problems,
                   std::string& error) {
  group = TGroupFile{};
  if (!FileExists(path)) {
    error = "File not found: " + path;
    return false;
  }
  TIniFile ini;
  if (!ini.LoadFromFile(path, &error)) return false;
  const bool melodic = ini.SectionExists(kGroupMelodicSection);
  if (!melodic && !ini.SectionExists(kGroupPercussionSection)) {
    // ReadGroupFile looks for "not a group file" in this text to return brBadFormat.
    error = path + ": not a group file (it has no [Bank 0] or [Bank 128] section)";
    return false;
  }
  for (const bool percussion : {false, true}) {
    const char* section = percussion ? kGroupPercussionSection : kGroupMelodicSection;
    auto& lines = percussion ? group.Percussion : group.Melodic;
    // A missing key ends the section, so lines after a gap are not read.
    for (int key = 0; key < kMaxGroupLines; ++key) {
      const auto value = ini.ReadRaw(section, std::to_string(key));
      if (!value) break;
      TGroupLine line;
      std::string why;
      if (ParseGroupLine(*value, percussion, line, why))
        lines.push_back(std::move(line));
      else
        problems.push_back(Format("[%s] line %d: %s", section, key, why.c_str()));
    }
  }
  // True even when lines were rejected; they are listed in problems.
  return true;
}

bool SaveGroupFile(const std::string& path, const TGroupFile& group, std::string& error) {
  TIniFile ini;
  // Loading an existing file first keeps its other sections; a file that exists but cannot be
  // loaded is left unwritten.
  if (FileExists(path) && !ini.LoadFromFile(path, &error)) return false;
  ini.SetFileName(path);
  // Each section is replaced whole, so keys beyond the new line count disappear.
  ini.ReplaceSection(kGroupMelodicSection, SectionValues(group.Melodic));
  ini.ReplaceSection(kGroupPercussionSection, SectionValues(group.Percussion));
  if (ini.UpdateFile(&error)) return true;
  // The loader's reason, when there is one, is appended in parentheses.
  error = "Could not write to Group file - access forbidden" + (error.empty() ? std::string() : " (" + error + ")");
  return false;
}

} // namespace tonalith
