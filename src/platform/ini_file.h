#pragma once
// Text files in the Windows "ini" layout: "[Section]" lines, each followed by
// "Key=Value" lines. Used for the settings file, arrangement files and group
// files alike.
//
// Unlike the usual settings libraries this keeps a file the way its writer
// left it: sections and keys stay in file order with their spelling, values
// are kept raw (no escaping, no quoting, no list syntax), lines that are not
// entries (comments, blank lines) survive, and a line that is not changed is
// written back byte for byte. Sections and keys are looked up without regard
// to case. Files in CP1252 (as Windows writes them) are read as well as UTF-8
// and are written back in the encoding they came in whenever it can hold
// every character.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tonalith {

enum class TIniEncoding { Utf8, Utf8Bom, Cp1252 };

class TIniFile {
 public:
  TIniFile() = default;
  // Remembers the name; call Load to read it.
  explicit TIniFile(std::string fileName) : fileName_(std::move(fileName)) {}

  const std::string& FileName() const { return fileName_; }
  void SetFileName(std::string fileName) { fileName_ = std::move(fileName); }

  // Reads the file named at construction or by SetFileName. A missing file
  // gives an empty object and true; a file that exists but cannot be read
  // gives false and leaves the object empty.
  bool Load();
  // `error` (when given) says why a file that exists could not be read.
  bool LoadFromFile(const std::string& fileName, std::string* error = nullptr);
  // Parses `text` (bytes as found in a file) in place of the contents.
  void LoadFromText(std::string_view text);
  // Whether the last Load found the file.
  bool Existed() const { return existed_; }

  // The file's bytes as they would be written.
  std::string SaveToText() const;
  // Writes the file atomically (see atomic_file.h). False when it failed; the
  // old file is then untouched.
  bool UpdateFile(std::string* error = nullptr) const;
  bool SaveToFile(const std::string& fileName, std::string* error = nullptr) const;

  // Whether anything was changed since loading.
  bool Modified() const { return modified_; }

  TIniEncoding Encoding() const { return encoding_; }
  // Line break used for lines written anew: the one the file had, "\n" for a
  // new file.
  const std::string& LineBreak() const { return lineBreak_; }
  void SetLineBreak(std::string lineBreak) { lineBreak_ = std::move(lineBreak); }

  // Reading. The raw value is the text after the first "=", with surrounding
  // blanks removed, as UTF-8.
  std::optional<std::string> ReadRaw(std::string_view section, std::string_view key) const;
  std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
  // Decimal, or hexadecimal with "$" or "0x"; anything else (or a value that
  // does not fit 32 bits) gives `def`.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const;
  // An integer other than 0 is true; "true"/"false" and "yes"/"no" are
  // accepted as well; anything else gives `def`.
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;
  // A number with "." as the decimal separator.
  double ReadFloat(std::string_view section, std::string_view key, double def) const;

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;
  // Section names in file order.
  std::vector<std::string> ReadSections() const;
  // Key names of a section in file order.
  std::vector<std::string> ReadSection(std::string_view section) const;
  // Key/value pairs of a section in file order.
  std::vector<std::pair<std::string, std::string>> ReadSectionValues(std::string_view section) const;

  // Writing. A new key goes after the last key of its section; a new section
  // goes at the end. An existing key keeps its place and its spelling. Line
  // breaks inside a value would start new lines in the file, so they are
  // written as blanks. A name that could not be read back (NameProblem) is
  // refused: nothing is written and the result is false.
  bool WriteString(std::string_view section, std::string_view key, std::string_view value);
  bool WriteInteger(std::string_view section, std::string_view key, int32_t value);
  // Written as "1" or "0", as Windows programs read them.
  bool WriteBool(std::string_view section, std::string_view key, bool value);
  bool WriteFloat(std::string_view section, std::string_view key, double value);

  // Why a section or key name, once written, would not read back as itself
  // (empty when it would): a line break, a section name with "]", a key with
  // "=" or one that starts like a comment or a section (";", "#", "["), or
  // a name of blanks only. Blanks around a name are dropped, as on reading.
  static std::string NameProblem(std::string_view name, bool section);

  // Removes a key (every line of that key). True when something was removed.
  bool DeleteKey(std::string_view section, std::string_view key);
  // Removes a section with its keys. True when it existed.
  bool EraseSection(std::string_view section);
  // Gives a section exactly these entries, in this order, where it stands
  // (a new section goes at the end; no entries remove it). A section that
  // already holds them is left as it was written.
  void ReplaceSection(std::string_view section, const std::vector<std::pair<std::string, std::string>>& values);
  void Clear();

  // Compares names the way lookups do: ASCII and Latin-1 letters without
  // regard to case.
  static bool SameName(std::string_view a, std::string_view b);
  // The name with those letters in lower case: two names are the same name
  // exactly when their folded forms are equal.
  static std::string FoldName(std::string_view name);
  // Integer parsing used by ReadInteger; nullopt when the text is not one.
  static std::optional<int32_t> ParseInteger(std::string_view text);
  // Boolean parsing used by ReadBool.
  static std::optional<bool> ParseBool(std::string_view text);

 private:
  struct TLine {
    bool isEntry = false;
    std::string key;    // entries only
    std::string value;  // entries only
    std::string raw;    // the line as read (UTF-8), without line break
    bool dirty = false; // must be rebuilt from key and value
  };
  struct TSection {
    std::string name;
    std::string headerRaw;
    bool hasHeader = true;  // false for the lines before the first section
    bool dirty = false;
    std::vector<TLine> lines;
    // Folded key -> the line of its first entry. Kept up to date by every
    // change, never by a lookup: readers on several threads share a file.
    std::unordered_map<std::string, size_t> keyIndex;
    void IndexKeys();
  };

  const TSection* FindSection(std::string_view name) const;
  TSection* FindSection(std::string_view name);
  const TLine* FindEntry(std::string_view section, std::string_view key) const;
  void IndexSections();

  std::string fileName_;
  std::vector<TSection> sections_;
  // Folded name -> the section with that header (there is one of each).
  std::unordered_map<std::string, size_t> sectionIndex_;
  TIniEncoding encoding_ = TIniEncoding::Utf8;
  bool bom_ = false;  // the file began with a UTF-8 byte order mark, whatever followed
  std::string lineBreak_ = "\n";
  bool finalLineBreak_ = true;
  bool existed_ = false;
  bool modified_ = false;
};

} // namespace tonalith
