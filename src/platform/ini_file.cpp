#include "platform/ini_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/text_codec.h"

namespace tonalith {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string_view Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

// One line per name, value or key: a line break inside would split the entry
// and could even inject new sections.
std::string OneLine(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

// Folds ASCII letters and the Latin-1 capitals U+00C0..U+00DE (without the
// multiplication sign U+00D7) to lower case, working on UTF-8 bytes: the
// folded bytes one at a time, so that comparing two names needs no copy.
class TFolded {
 public:
  explicit TFolded(std::string_view s) : s_(s) {}
  unsigned char Next() {
    auto b = static_cast<unsigned char>(s_[i_]);
    if (afterLead_) {
      afterLead_ = false;
      if (b >= 0x80 && b <= 0x9E && b != 0x97) b = static_cast<unsigned char>(b + 0x20);
    } else if (b >= 'A' && b <= 'Z') {
      b = static_cast<unsigned char>(b + 32);
    } else if (b == 0xC3 && i_ + 1 < s_.size()) {
      afterLead_ = true;
    }
    ++i_;
    return b;
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
  bool afterLead_ = false;
};

std::string Fold(std::string_view s) {
  std::string out(s.size(), '\0');
  TFolded f(s);
  for (char& c : out) c = static_cast<char>(f.Next());
  return out;
}

} // namespace

std::string TIniFile::FoldName(std::string_view name) { return Fold(name); }

void TIniFile::TSection::IndexKeys() {
  keyIndex.clear();
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].isEntry) keyIndex.emplace(Fold(lines[i].key), i);
}

void TIniFile::IndexSections() {
  sectionIndex_.clear();
  for (size_t i = 0; i < sections_.size(); ++i)
    if (sections_[i].hasHeader) sectionIndex_.emplace(Fold(sections_[i].name), i);
}

bool TIniFile::SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  TFolded x(a), y(b);
  for (size_t i = 0; i < a.size(); ++i)
    if (x.Next() != y.Next()) return false;
  return true;
}

std::optional<int32_t> TIniFile::ParseInteger(std::string_view text) {
  std::string_view s = Trim(text);
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (!s.empty() && s[0] == '$') {
    base = 16;
    s.remove_prefix(1);
  } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  if (base == 16) {
    // Hexadecimal texts are bit patterns: $FFFFFFFF is -1.
    if (v > 0xFFFFFFFFull) return std::nullopt;
    auto bits = static_cast<int32_t>(static_cast<uint32_t>(v));
    return negative ? static_cast<int32_t>(0u - static_cast<uint32_t>(bits)) : bits;
  }
  if (negative) {
    if (v > 2147483648ull) return std::nullopt;
    return static_cast<int32_t>(-static_cast<int64_t>(v));
  }
  if (v > 2147483647ull) return std::nullopt;
  return static_cast<int32_t>(v);
}

bool TIniFile::Load() { return LoadFromFile(fileName_); }

bool TIniFile::LoadFromFile(const std::string& fileName, std::string* error) {
  fileName_ = fileName;
  Clear();
  modified_ = false;
  existed_ = false;
  struct stat st {};
  if (::stat(fileName.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return true;
    if (error) *error = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    if (error) *error = "not a file";
    return false;
  }
  std::string data;
  errno = 0;
  if (!ReadWholeFile(fileName, data)) {
    if (error) *error = std::strerror(errno ? errno : EIO);
    return false;
  }
  LoadFromText(data);
  existed_ = true;
  return true;
}

void TIniFile::LoadFromText(std::string_view text) {
  sections_.clear();
  sectionIndex_.clear();
  modified_ = false;
  encoding_ = TIniEncoding::Utf8;
  bom_ = text.substr(0, kBom.size()) == kBom;
  if (bom_) {
    encoding_ = TIniEncoding::Utf8Bom;
    text.remove_prefix(kBom.size());
  }
  // A file has one encoding: Windows programs write the ANSI code page, we
  // write UTF-8.
  std::string decoded;
  if (!IsValidUtf8(text)) {
    encoding_ = TIniEncoding::Cp1252;
    decoded = Cp1252ToUtf8(text);
    text = decoded;
  }
  const auto firstBreak = text.find('\n');
  lineBreak_ = firstBreak != std::string_view::npos && firstBreak > 0 && text[firstBreak - 1] == '\r' ? "\r\n" : "\n";
  finalLineBreak_ = text.empty() || text.back() == '\n';

  // Where the lines read go: the current section (a repeated section adds to
  // the first one, as lookups see only one; its second header is dropped when
  // the file is written again).
  size_t target = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    auto end = text.find('\n', pos);
    const bool ended = end != std::string_view::npos;
    if (!ended) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // Carriage returns before a line feed belong to the line break, however
    // many there are (each save would otherwise take one more away); a last
    // line without a line feed keeps its own.
    if (ended)
      while (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    const std::string_view t = Trim(line);
    if (!t.empty() && t[0] == '[') {
      const auto close = t.find(']');
      std::string name(Trim(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1)));
      const auto [at, added] = sectionIndex_.emplace(Fold(name), sections_.size());
      target = at->second;
      if (added) {
        TSection s;
        s.name = std::move(name);
        s.headerRaw = std::string(line);
        sections_.push_back(std::move(s));
      }
      continue;
    }
    if (sections_.empty()) {
      TSection pre;
      pre.hasHeader = false;
      sections_.push_back(std::move(pre));
      target = 0;
    }
    TLine l;
    l.raw = std::string(line);
    if (!t.empty() && t[0] != ';' && t[0] != '#') {
      const auto eq = t.find('=');
      if (eq != std::string_view::npos && !Trim(t.substr(0, eq)).empty()) {
        l.isEntry = true;
        l.key = std::string(Trim(t.substr(0, eq)));
        l.value = std::string(Trim(t.substr(eq + 1)));
      }
    }
    TSection& sec = sections_[target];
    if (l.isEntry) sec.keyIndex.emplace(Fold(l.key), sec.lines.size());
    sec.lines.push_back(std::move(l));
  }
}

std::string TIniFile::SaveToText() const {
  std::string out;
  bool first = true;
  // Carriage returns before a line break would read as part of it: a line
  // that ended the file without one may come to stand before one.
  const auto lineBreak = [&] {
    while (!out.empty() && out.back() == '\r') out.pop_back();
    out += lineBreak_;
  };
  auto put = [&](const std::string& line) {
    if (!first) lineBreak();
    out += line;
    first = false;
  };
  for (const auto& sec : sections_) {
    if (sec.hasHeader) put(sec.dirty || sec.headerRaw.empty() ? "[" + sec.name + "]" : sec.headerRaw);
    for (const auto& l : sec.lines) put(l.isEntry && l.dirty ? l.key + "=" + l.value : l.raw);
  }
  if (!first && finalLineBreak_) lineBreak();
  switch (encoding_) {
    case TIniEncoding::Utf8:
      return out;
    case TIniEncoding::Utf8Bom:
      return std::string(kBom) + out;
    case TIniEncoding::Cp1252: {
      // Stay in the file's code page unless that would lose characters, or
      // its bytes (once the ones that were not UTF-8 are gone) would read
      // as UTF-8 next time. A mark the file began with stays: without it,
      // the bytes after it would read as a different first line.
      const std::string mark = bom_ ? std::string(kBom) : std::string();
      std::string ansi = Utf8ToCp1252(out);
      if (Cp1252ToUtf8(ansi) == out && (ansi == out || !IsValidUtf8(ansi))) return mark + ansi;
      return mark + out;
    }
  }
  return out;
}

bool TIniFile::UpdateFile(std::string* error) const { return SaveToFile(fileName_, error); }

bool TIniFile::SaveToFile(const std::string& fileName, std::string* error) const {
  if (fileName.empty()) {
    if (error) *error = "no file name";
    return false;
  }
  return WriteFileAtomic(fileName, SaveToText(), error);
}

// Names are looked up as they are written: without the blanks around them.
const TIniFile::TSection* TIniFile::FindSection(std::string_view name) const {
  const auto it = sectionIndex_.find(Fold(Trim(name)));
  return it == sectionIndex_.end() ? nullptr : &sections_[it->second];
}

TIniFile::TSection* TIniFile::FindSection(std::string_view name) {
  return const_cast<TSection*>(std::as_const(*this).FindSection(name));
}

const TIniFile::TLine* TIniFile::FindEntry(std::string_view section, std::string_view key) const {
  const TSection* s = FindSection(section);
  if (!s) return nullptr;
  const auto it = s->keyIndex.find(Fold(Trim(key)));
  return it == s->keyIndex.end() ? nullptr : &s->lines[it->second];
}

std::optional<std::string> TIniFile::ReadRaw(std::string_view section, std::string_view key) const {
  if (const TLine* l = FindEntry(section, key)) return l->value;
  return std::nullopt;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
  if (const TLine* l = FindEntry(section, key)) return l->value;
  return std::string(def);
}

int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key, int32_t def) const {
  const TLine* l = FindEntry(section, key);
  if (!l) return def;
  return ParseInteger(l->value).value_or(def);
}

std::optional<bool> TIniFile::ParseBool(std::string_view text) {
  if (const auto v = ParseInteger(text)) return *v != 0;
  const std::string f = Fold(Trim(text));
  if (f == "true" || f == "yes") return true;
  if (f == "false" || f == "no") return false;
  return std::nullopt;
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
  const TLine* l = FindEntry(section, key);
  if (!l) return def;
  return ParseBool(l->value).value_or(def);
}

double TIniFile::ReadFloat(std::string_view section, std::string_view key, double def) const {
  const TLine* l = FindEntry(section, key);
  if (!l) return def;
  std::string v(Trim(l->value));
  // Windows writes numbers with the user's decimal separator, which is a
  // comma in much of Europe.
  if (v.find('.') == std::string::npos && v.find(',') == v.rfind(',')) {
    const auto comma = v.find(',');
    if (comma != std::string::npos) v[comma] = '.';
  }
  if (!v.empty() && v[0] == '+') v.erase(0, 1);
  double d = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
  if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return def;
  return d;
}

bool TIniFile::SectionExists(std::string_view section) const { return FindSection(section) != nullptr; }

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
  return FindEntry(section, key) != nullptr;
}

std::vector<std::string> TIniFile::ReadSections() const {
  std::vector<std::string> out;
  for (const auto& s : sections_)
    if (s.hasHeader) out.push_back(s.name);
  return out;
}

std::vector<std::string> TIniFile::ReadSection(std::string_view section) const {
  std::vector<std::string> out;
  if (const TSection* s = FindSection(section))
    for (const auto& l : s->lines)
      if (l.isEntry) out.push_back(l.key);
  return out;
}

std::vector<std::pair<std::string, std::string>> TIniFile::ReadSectionValues(std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> out;
  if (const TSection* s = FindSection(section))
    for (const auto& l : s->lines)
      if (l.isEntry) out.emplace_back(l.key, l.value);
  return out;
}

std::string TIniFile::NameProblem(std::string_view name, bool section) {
  if (name.find_first_of("\r\n") != std::string_view::npos) return "a name cannot hold a line break";
  const std::string_view t = Trim(name);
  if (t.empty()) return "a name cannot be empty";
  if (section) {
    if (t.find(']') != std::string_view::npos) return "a section name cannot hold \"]\"";
  } else {
    if (t.find('=') != std::string_view::npos) return "a key cannot hold \"=\"";
    if (t[0] == ';' || t[0] == '#' || t[0] == '[') return "a key cannot start with \"" + std::string(1, t[0]) + "\"";
  }
  return {};
}

bool TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  // Such a name would be read as something else, and could even split the
  // file's structure: a key "[Files]" would later start a section.
  if (!NameProblem(section, true).empty() || !NameProblem(key, false).empty()) return false;
  const std::string sec = std::string(Trim(section));
  const std::string k = std::string(Trim(key));
  // Blanks around a value are not kept by any reader, so they are not written.
  const std::string v = std::string(Trim(OneLine(value)));
  if (const TLine* found = FindEntry(sec, k)) {
    if (found->value == v) return true;  // unchanged: keep the line as it was written
    auto* l = const_cast<TLine*>(found);
    l->value = v;
    l->dirty = true;
    modified_ = true;
    return true;
  }
  TSection* s = FindSection(sec);
  if (!s) {
    TSection n;
    n.name = sec;
    n.dirty = true;
    sectionIndex_.emplace(Fold(sec), sections_.size());
    sections_.push_back(std::move(n));
    s = &sections_.back();
  }
  // After the section's last entry, before any comment or blank that ends it.
  size_t at = s->lines.size();
  while (at > 0 && !s->lines[at - 1].isEntry) --at;
  TLine l;
  l.isEntry = true;
  l.key = k;
  l.value = v;
  l.dirty = true;
  // Only lines that are not entries follow: the index stays as it is.
  s->keyIndex.emplace(Fold(k), at);
  s->lines.insert(s->lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(l));
  modified_ = true;
  return true;
}

bool TIniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
  return WriteString(section, key, std::to_string(value));
}

bool TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  return WriteString(section, key, value ? "1" : "0");
}

bool TIniFile::WriteFloat(std::string_view section, std::string_view key, double value) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return WriteString(section, key, ec == std::errc() ? std::string_view(buf, static_cast<size_t>(end - buf)) : "0");
}

bool TIniFile::DeleteKey(std::string_view section, std::string_view key) {
  TSection* s = FindSection(section);
  if (!s || !s->keyIndex.contains(Fold(key))) return false;
  std::erase_if(s->lines, [&](const TLine& l) { return l.isEntry && SameName(l.key, key); });
  s->IndexKeys();
  modified_ = true;
  return true;
}

bool TIniFile::EraseSection(std::string_view section) {
  const auto it = sectionIndex_.find(Fold(section));
  if (it == sectionIndex_.end()) return false;
  sections_.erase(sections_.begin() + static_cast<std::ptrdiff_t>(it->second));
  IndexSections();
  modified_ = true;
  return true;
}

void TIniFile::ReplaceSection(std::string_view section,
                              const std::vector<std::pair<std::string, std::string>>& values) {
  std::vector<TLine> lines;
  for (const auto& [key, value] : values) {
    // As WriteString: a name that would not read back is not written.
    if (!NameProblem(key, false).empty()) continue;
    TLine l;
    l.isEntry = true;
    l.key = std::string(Trim(key));
    l.value = std::string(Trim(OneLine(value)));
    l.dirty = true;
    lines.push_back(std::move(l));
  }
  if (lines.empty()) {
    EraseSection(section);
    return;
  }
  TSection* s = FindSection(Trim(OneLine(section)));
  if (!s) {
    for (const TLine& l : lines) WriteString(section, l.key, l.value);
    return;
  }
  // Equal entries: comments and spacing of the section stay as they are.
  std::vector<const TLine*> entries;
  for (const TLine& l : s->lines)
    if (l.isEntry) entries.push_back(&l);
  const bool same = std::equal(lines.begin(), lines.end(), entries.begin(), entries.end(),
                               [](const TLine& a, const TLine* b) { return a.key == b->key && a.value == b->value; });
  if (same) return;
  s->lines = std::move(lines);
  s->IndexKeys();
  modified_ = true;
}

void TIniFile::Clear() {
  if (!sections_.empty()) modified_ = true;
  sections_.clear();
  sectionIndex_.clear();
}

} // namespace tonalith
