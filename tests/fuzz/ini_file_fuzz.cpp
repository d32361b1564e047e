// Feeds arbitrary bytes to the ini reader (settings, arrangement and group
// files all use it): what it writes must read back the same, and writing an
// entry must either be refused or read back as written, leaving every other
// entry alone. After the last NUL byte, the input holds the section, key and
// value to write, one per line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ini_file.h"
#include "platform/text_codec.h"
#include "silent_outlet.h"

namespace {

using tonalith::TIniFile;

using TContents = std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>;

TContents Contents(const TIniFile& ini) {
  TContents out;
  for (const auto& s : ini.ReadSections()) out.emplace_back(s, ini.ReadSectionValues(s));
  return out;
}

std::string Trimmed(std::string s) {
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tonalith::fuzz::Silence();
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const size_t nul = all.rfind('\0');
  const std::string_view text = all.substr(0, nul);

  TIniFile ini;
  ini.LoadFromText(text);
  const std::string saved = ini.SaveToText();
  TIniFile again;
  again.LoadFromText(saved);
  if (Contents(again) != Contents(ini)) __builtin_trap();
  if (again.SaveToText() != saved) __builtin_trap();
  if (nul == std::string_view::npos) return 0;

  std::vector<std::string> parts;
  std::string_view rest = all.substr(nul + 1);
  for (int i = 0; i < 3; ++i) {
    const size_t end = i < 2 ? rest.find('\n') : std::string_view::npos;
    parts.emplace_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  const std::string &section = parts[0], &key = parts[1], &value = parts[2];
  // Text the program writes is UTF-8: other bytes would make the whole file
  // read as the Windows code page next time.
  if (!tonalith::IsValidUtf8(section) || !tonalith::IsValidUtf8(key) || !tonalith::IsValidUtf8(value)) return 0;
  const bool named = TIniFile::NameProblem(section, true).empty() && TIniFile::NameProblem(key, false).empty();
  const TContents before = Contents(again);
  if (again.WriteString(section, key, value) != named) __builtin_trap();
  TIniFile back;
  back.LoadFromText(again.SaveToText());
  if (!named) {
    if (Contents(back) != before) __builtin_trap();
    return 0;
  }
  if (back.ReadString(section, key, "\x01") != Trimmed(value)) __builtin_trap();
  // Every other entry is as it was.
  TContents after = Contents(back);
  for (auto& [s, values] : after)
    if (TIniFile::SameName(s, Trimmed(section)))
      std::erase_if(values, [&](const auto& kv) { return TIniFile::SameName(kv.first, Trimmed(key)); });
  TContents expected = before;
  for (auto& [s, values] : expected)
    if (TIniFile::SameName(s, Trimmed(section)))
      std::erase_if(values, [&](const auto& kv) { return TIniFile::SameName(kv.first, Trimmed(key)); });
  std::erase_if(after, [&](const auto& s) { return s.second.empty() && TIniFile::SameName(s.first, Trimmed(section)); });
  std::erase_if(expected, [&](const auto& s) { return s.second.empty() && TIniFile::SameName(s.first, Trimmed(section)); });
  if (after != expected) __builtin_trap();
  return 0;
}
