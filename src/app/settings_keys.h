#pragma once
// Every key of the settings file that the program reads or writes by a fixed
// name: its section, type, default and the range of values that index into a
// table. Keys whose names are made up at run time (file paths, numbers, effect
// names) are listed by section in SettingsSections().
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tonalith {

class TIniFile;

enum class TSettingType {
  Bool,       // "1"/"0"
  Integer,    // decimal
  String,     // raw text
  FloatBits,  // a 32-bit float stored as the integer with the same bits
  Color,      // an integer colour 0x00BBGGRR (colour.h)
};

// What a stored integer outside [Min, Max] turns into when read.
struct TSettingRange {
  int32_t Min = 0, Max = 0;
  int32_t BelowMin = 0, AboveMax = 0;
};

struct TSettingsKey {
  const char* Section;
  const char* Key;
  TSettingType Type;
  // The default as the file would hold it ("1"/"0" for Bool). For keys whose
  // default depends on the machine (SystemDefault), a placeholder that
  // SettingDefault() replaces.
  const char* Default;
  bool SystemDefault = false;
  std::optional<TSettingRange> Range = std::nullopt;
  // For keys that hold one of a few values: the values, separated by ",";
  // anything else reads as Default.
  const char* OneOf = nullptr;
};

// The table, in the order of the sections and dialogs that own the keys.
std::span<const TSettingsKey> SettingsKeys();
// Looks a key up without regard to case; nullptr when the table lacks it.
const TSettingsKey* FindSettingsKey(std::string_view section, std::string_view key);

// Sections whose keys are named at run time.
struct TSettingsSection {
  const char* Section;
  const char* Keys;    // how the keys are named
  const char* Values;  // what the values hold
};
std::span<const TSettingsSection> SettingsSections();

// Older files kept some values under other names. A migration takes the old
// value while the new key is missing (or holds its "missing" marker).
enum class TMigrationKind {
  Move,              // write the new key, delete the old one
  RenderQualityRate, // read-only: old "Render quality" 0 gives 22050, else 44100
};
struct TSettingsMigration {
  const char* OldSection;
  const char* OldKey;
  const char* OldDefault;  // used when the old key is missing as well
  const char* NewSection;
  const char* NewKey;
  TMigrationKind Kind;
  // The new value counts as missing when it reads as this (nullptr: only when
  // absent).
  const char* MissingMarker = nullptr;
  // The new value counts as missing only when its whole section is missing.
  bool WholeSection = false;
};
std::span<const TSettingsMigration> SettingsMigrations();

// The default of a key on this machine.
std::string SettingDefault(const TSettingsKey& key);
// The Windows language identifier of the user's locale among those the
// program offers; 1033 (English, US) otherwise.
int32_t SystemLanguageId();
// The General MIDI bank used when the settings name none.
const char* FallbackSoundFont();

// Reading a table key from a loaded file the way the program uses it:
// migrations from older names first, then the stored value, then the default;
// integers outside their range or set are replaced as the table says; text
// that is not a number of an integer key reads as the default.
std::string ReadSetting(const TIniFile& ini, std::string_view section, std::string_view key);
int32_t ReadSettingInteger(const TIniFile& ini, std::string_view section, std::string_view key);
bool ReadSettingBool(const TIniFile& ini, std::string_view section, std::string_view key);
float ReadSettingFloat(const TIniFile& ini, std::string_view section, std::string_view key);

// Moves the values of old keys to their new names in `ini`. Returns true when
// the file changed.
bool ApplySettingsMigrations(TIniFile& ini);

// Checks a value the user wants to store for a table key and gives its
// canonical text (booleans as "1"/"0", integers in decimal). Nothing, with a
// reason in `why`, when it does not fit the key's type or range.
std::optional<std::string> CanonicalSettingValue(const TSettingsKey& key, std::string_view value, std::string* why);

// 32-bit floats kept in integer keys ("Note Cut Short Time", "Frozen BMP
// Factor").
int32_t FloatToBits(float f);
float BitsToFloat(int32_t bits);

// Which of the main window's eight pages are visible: "Editor Mode" 0 and 2
// fix them, any other mode uses the stored "Panes".
std::string EffectivePanes(int32_t editorMode, std::string_view panes);

} // namespace tonalith
