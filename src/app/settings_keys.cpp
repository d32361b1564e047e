/*
 * Holds the table of every known settings-file key, with its section, type, default and any range
 * or list of allowed values, plus the migrations that carry old keys into new ones. ReadSetting
 * finds a key through an index built on first use. It prefers a migrated value while the new key
 * is missing; otherwise it normalises the stored text or falls back to the default, and the typed
 * readers sit on top of it. ApplySettingsMigrations writes moved keys back to the file.
 * CanonicalSettingValue checks a value the user typed, refusing what Normalised would quietly
 * replace.
 */
#include "app/settings_keys.h"

#include <array>
#include <bit>
#include <cstdlib>
#include <string>
#include <unordered_map>

#include "platform/file_system.h"
#include "platform/ini_file.h"

namespace tonalith {
namespace {

using T = TSettingType;

// Booleans are stored as "1" and "0", the only forms Normalised returns; ReadSettingBool treats
// only "1" as true.
constexpr TSettingsKey B(const char* s, const char* k, bool def) { return {s, k, T::Bool, def ? "1" : "0"}; }
constexpr TSettingsKey I(const char* s, const char* k, const char* def) { return {s, k, T::Integer, def}; }
constexpr TSettingsKey S(const char* s, const char* k, const char* def) { return {s, k, T::String, def}; }
// An integer index; values outside [min, max] read as `below` or `above`.
constexpr TSettingsKey Ranged(const char* s, const char* k, const char* def, int32_t min, int32_t max, int32_t below,
                              int32_t above) {
  // The range fields are Min, Max, BelowMin and AboveMax as Normalised reads them. For example,
  // "Small Buffer Size" stored as 9 reads as 4, and stored as -1 reads as 3.
  return {s, k, T::Integer, def, false, TSettingRange{min, max, below, above}};
}
// Out-of-range values snap to the nearer end; for example, "Metronome volume" stored as 130 reads
// as 100.
constexpr TSettingsKey Clamped(const char* s, const char* k, const char* def, int32_t min, int32_t max) {
  return Ranged(s, k, def, min, max, min, max);
}
// These keys have no table default; SettingDefault works the value out when it is read.
constexpr TSettingsKey System(const char* s, const char* k, T type) { return {s, k, type, "", true}; }

constexpr const char* kOptions = "Options";
constexpr const char* kFiles = "Files";

// 0.015 s, the default cut-short time, as float bits.
constexpr const char* kCutShortDefault = "1014350479";

// Entries with a OneOf list keep only the exact texts listed, so "Output sample rate" stored as
// 32000 reads as 44100. A FloatBits entry stores a float's 32 bits as an integer, which
// ReadSettingFloat reads back.
constexpr TSettingsKey kKeys[] = {
    // Setup dialog, section "Options".
    B(kOptions, "Open last file", true),
    I(kOptions, "Midi Channel Base", "0"),  // shown 1-based when above 0
    B(kOptions, "Retain extracted files", true),
    B(kOptions, "Assign To All", false),
    B(kOptions, "Assign VSTi to all", false),
    B(kOptions, "Create Track Markers", true),
    S(kOptions, "External MIDI Editor", ""),
    B(kOptions, "Ask to save", true),
    I(kOptions, "AudioOutputPort", "-1"),  // -1 default device, -2 none present
    S(kOptions, "AudioOutputPortName", ""),
    I(kOptions, "AudioInputPort", "-1"),
    S(kOptions, "AudioInputPortName", ""),
    I(kOptions, "MidiInputPort0", "-2"),  // -2: not stored yet (see the migrations)
    I(kOptions, "MidiInputPort1", "-1"),
    B(kOptions, "UseASIOOutput", false),
    I(kOptions, "ASIOOutputPort", "0"),  // driver index + 1
    // Index into 1024, 1536, 2048, 3072, 4096 samples per buffer.
    Ranged(kOptions, "Small Buffer Size", "3", 0, 4, 3, 4),
    // Number of playback buffers.
    Ranged(kOptions, "Small Buffer Number", "4", 2, 8, 4, 8),
    B(kOptions, "Use Playback Volumes", true),
    B(kOptions, "ROM Warning", true),
    Clamped(kOptions, "Pianoroll scroll", "1", 0, 2),  // nothing, beat, bar
    B(kOptions, "Use HOME Key", false),
    I(kOptions, "MaxNum Empty Bars", "3"),
    B(kOptions, "Check Empty Bars", false),
    System(kOptions, "Language", T::Integer),
    Clamped(kOptions, "Metronome volume", "50", 0, 100),
    // The answer to the split question: -1 ask, 6 yes, 7 no, 10 yes to all.
    {kOptions, "Split tracks", T::Integer, "-1", false, std::nullopt, "-1,6,7,10"},
    Clamped(kOptions, "Track double click", "0", 0, 1),  // mute, solo
    S(kOptions, "Default Tuning Scale", ""),
    Ranged(kOptions, "Default Tuning root key", "0", 0, 11, 0, 0),  // C..B
    {kOptions, "Output sample rate", T::Integer, "44100", false, std::nullopt, "11025,22050,44100,48000,96000"},
    I(kOptions, "Render quality", "1"),  // older files only
    {kOptions, "Max polyphony", T::String, "512", false, std::nullopt, "32,50,75,100,150,200,512"},
    B(kOptions, "One note for all", true),
    // The longest song a render writes, in minutes (0: no limit): a song of
    // days fills the disk before anyone notices.
    Ranged(kOptions, "Max render minutes", "240", 0, 1000000, 240, 1000000),
    // Negative when cutting notes short is off.
    {kOptions, "Note Cut Short Time", T::FloatBits, kCutShortDefault},
    Clamped(kOptions, "Output volume adjustment", "0", -12, 12),  // dB
    B(kOptions, "Use SBLive Env Limits", false),
    B(kOptions, "Show hints", true),
    B(kOptions, "Minimize To Tray", false),
    B(kOptions, "Show Menu Icons", true),
    I(kOptions, "Low Pass filter type", "2"),
    B(kOptions, "Running", false),  // written by the start-up write test
    B(kOptions, "Show Play Controls", true),  // older files only
    I(kOptions, "MidiInputPort", "0"),  // older files only
    // Main window.
    Clamped(kOptions, "Window state", "2", 0, 2),  // normal, minimised, maximised
    S(kOptions, "Window coords", ""),              // "top,left,width,height"
    I(kOptions, "Editor Mode", "2"),
    S(kOptions, "Panes", "11111111"),
    B(kOptions, "Use Alpha submenus", false),
    Clamped(kOptions, "Current page", "3", 0, 7),
    {kOptions, "Alt View", T::Integer, "0", false, std::nullopt, "0,3"},  // with panes, all-in-one
    Clamped(kOptions, "Color scheme", "0", 0, 4),
    Clamped(kOptions, "Sort Arrangements", "0", 0, 1),  // by name, by date
    S(kOptions, "Last visit", ""),
    // Playback and rendering.
    B(kOptions, "Tracks auto order", false),
    B(kOptions, "Frozen BMP Down", false),
    {kOptions, "Frozen BMP Factor", T::FloatBits, "0"},
    B(kOptions, "Ign0", false),
    B(kOptions, "Ign1", false),
    B(kOptions, "Ign2", false),
    B(kOptions, "Hide Note Colors Hint", false),

    B("Play Controls", "Show", true),

    B("Default banks", "Bank confirm", true),
    Clamped("Default banks", "Bank selector", "0", 0, 1),  // controller 0 or 32
    B("Bank 0 Override", "Disabled", false),
    B("Bank 128 Override", "Disabled", false),

    B(kFiles, "Read Arr File also", true),
    B(kFiles, "Use relative SfArr folder", false),
    B(kFiles, "Use relative Temp folder", false),
    B(kFiles, "Use relative Midi Editor", false),
    B(kFiles, "Use relative Default SoundFont", false),
    S(kFiles, "SfArr folder", ""),
    S(kFiles, "Temp folder", ""),
    I(kFiles, "Tonalith Version", "0"),
    S(kFiles, "Last", ""),
    I(kFiles, "Track", "0"),
    System(kFiles, "Default SoundFont", T::String),
    B(kFiles, "No Default SoundFont warning", false),
    B(kFiles, "Skip converted", false),
    System(kFiles, "MidiPath", T::String),       // the data folder
    System(kFiles, "Last playlist", T::String),  // "Tonalith.playlist"
    B(kFiles, "Keep playlists visible", false),
    B(kFiles, "Playlist autoplay", false),

    I("Most recent files", "Count", "0"),

    B("Playlist", "Remember FileSource", false),
    Clamped("Playlist", "File Source", "1", 1, 2),  // favourites, folder
    Clamped("Playlist", "Play order", "0", 0, 3),
    B("Playlist", "Repeat play", false),
    I("Playlist", "Favorites Height", "0"),

    S("Pan spread", "Defaults", "0,100,100,0"),  // type, left, right, ignore pan
    B("Pan spread", "Use on all", false),
    B("Pan spread", "LR Sync", true),

    B("Pianoroll", "Play track solo", false),
    B("Pianoroll", "Snap to grid", true),
    Clamped("Pianoroll", "Grid size", "1", 1, 8),
    B("Pianoroll", "Show all tracks", true),
    B("Pianoroll", "Insert When Move", true),
    B("Pianoroll", "Snap end to grid", false),
    B("Pianoroll", "Show key info", true),
    System("Pianoroll", "Height", T::Integer),  // 0: the window's client height
    Clamped("Pianoroll", "Vertical Zoom", "0", -2, 5),  // list position - 2
    B("Pianoroll", "Show hints", true),
    I("Pianoroll", "Horizontal zoom", "32"),

    {"Karaoke", "FG color", T::Color, "255"},  // red
    {"Karaoke", "BG color", T::Color, "0"},    // black
    S("Karaoke", "Window Position", ""),       // "left, top"
    B("Karaoke", "Show lyrics", false),

    B("Player Piano", "Select all", false),
    B("Player Piano", "Show More", false),

    I("Sound File Folders", "Sort type", "-1"),
    S("FolderHistory SF2", "1", ""),
};

// Describes sections whose keys are not fixed: the key pattern, then what the value holds. Within
// this file, only SettingsSections hands it out.
constexpr TSettingsSection kSections[] = {
    {"Most recent files", "\"0\", \"1\", ... up to \"Count\" - 1", "file paths"},
    {"Default banks", "\"1\"..\"127\"", "the bank file of user bank n"},
    {"Bank 0 Override", "\"0\"..\"127\" (program)", "\"file|preset|bank:preset|dB\""},
    {"Bank 128 Override", "\"0\"..\"15\" (row)", "\"file|preset|bank:preset|dB\""},
    {"Default VST Effects", "effect name", "\"file?active?program?replace?left?top\""},
    {"VST Effects", "plug-in path", "\";-id;-version;-name;-vendor;-product\""},
    {"VST Instruments", "plug-in path", "\";-id;-version;-name;-vendor;-product\""},
    {"Bad VST Effects", "plug-in path", "files never loaded again"},
    {"Bad VST Instruments", "plug-in path", "files never loaded again"},
    {"VST Folders", "folder path", "1 with subfolders, 0 without"},
    {"VSTI Folders", "folder path", "1 with subfolders, 0 without"},
    {"Last Sf2 files", "\"0\"..\"40\"", "recently used bank files, newest first"},
    {"User scales", "scale name", "\",d,d,...\" checked degrees"},
    {"Track Colors", "\"Track1\"..\"Track255\"", "colour as hexadecimal text"},
    {"Octave Colors", "one key per octave band (ten)", "colour"},
    {"Sound File Folders", "folder path (and \"Sort type\")", "bit 0 subfolders, bit 1 hidden"},
    {"Bad SF files", "bank file path", "1: failed to load, skipped by searches"},
    {"Keyboard", "keyboard window keys", "-"},
    {"Play Control", "play-controls window keys", "-"},
    {"<effect name> Prog<n>", "\"Name\", \"Blocks\", \"Block0\", ...", "saved program of a VST effect"},
};

// Each entry gives the old section, key and default, the new section and key, the kind, a marker
// value that also counts as missing, and whether the test is the new section's absence. For
// example, a stored MidiInputPort0 of -2 is replaced by the old MidiInputPort.
constexpr TSettingsMigration kMigrations[] = {
    {kOptions, "MidiInputPort", "0", kOptions, "MidiInputPort0", TMigrationKind::Move, "-2"},
    {kOptions, "Show Play Controls", "1", "Play Controls", "Show", TMigrationKind::Move, nullptr, true},
    {kOptions, "Render quality", "1", kOptions, "Output sample rate", TMigrationKind::RenderQualityRate, "0"},
};

// Matches the whole of each comma-separated item with no trimming, so "0,3" holds "3" but not "
// 3"; an empty list matches nothing.
bool InList(const char* list, std::string_view value) {
  std::string_view rest(list);
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    if (rest.substr(0, comma) == value) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

// Float bits and colours are stored as integers, so they share integer parsing and range checks.
bool IsIntegerType(T t) { return t == T::Integer || t == T::FloatBits || t == T::Color; }

// The value of a migrated key, when a migration applies to it.
std::optional<std::string> MigratedValue(const TIniFile& ini, std::string_view section, std::string_view key) {
  // Only the first migration whose new key matches is considered; its answer, a value or none,
  // ends the search.
  for (const auto& m : kMigrations) {
    if (!TIniFile::SameName(m.NewSection, section) || !TIniFile::SameName(m.NewKey, key)) continue;
    bool missing;
    // A whole-section migration applies until the new section exists at all, whatever keys it
    // holds.
    if (m.WholeSection) {
      missing = !ini.SectionExists(m.NewSection);
    } else {
      const auto stored = ini.ReadRaw(m.NewSection, m.NewKey);
      missing = !stored;
      // A stored value equal to the marker counts as never written, for example MidiInputPort0 =
      // -2; a stored value that does not parse counts as present.
      if (stored && m.MissingMarker) {
        const auto v = TIniFile::ParseInteger(*stored);
        const auto marker = TIniFile::ParseInteger(m.MissingMarker);
        missing = v && marker && *v == *marker;
      }
    }
    if (!missing) return std::nullopt;
    // The old key's default stands in when the old key is absent too, so a migration always yields
    // a value once the new key is missing.
    const std::string old = ini.ReadString(m.OldSection, m.OldKey, m.OldDefault);
    switch (m.Kind) {
      case TMigrationKind::Move:
        return old;
      // Render quality 0 becomes 22050; any other value, including text that does not parse,
      // becomes 44100.
      case TMigrationKind::RenderQualityRate: {
        const auto q = TIniFile::ParseInteger(old);
        return q && *q == 0 ? "22050" : "44100";
      }
    }
  }
  return std::nullopt;
}

// Repairs a stored value instead of refusing it. Unparsable text gives the default, ranged
// integers are remapped, and a value outside a OneOf list gives the default; for example, "Max
// polyphony" stored as 64 reads as 512.
std::string Normalised(const TSettingsKey& k, std::string value) {
  const std::string def = SettingDefault(k);
  if (IsIntegerType(k.Type) || k.Type == T::Bool) {
    // Text that ParseBool rejects falls back to the key's default truth value.
    if (k.Type == T::Bool) return TIniFile::ParseBool(value).value_or(def == "1") ? "1" : "0";
    auto v = TIniFile::ParseInteger(value);
    if (!v) return def;
    // Min is tested before Max. Afterwards the number is re-printed by std::to_string, so any form
    // ParseInteger accepts is stored back in plain decimal.
    if (k.Range) {
      if (*v < k.Range->Min) *v = k.Range->BelowMin;
      if (*v > k.Range->Max) *v = k.Range->AboveMax;
    }
    value = std::to_string(*v);
  }
  if (k.OneOf && !InList(k.OneOf, value)) return def;
  return value;
}

} // namespace

std::span<const TSettingsKey> SettingsKeys() { return kKeys; }
std::span<const TSettingsSection> SettingsSections() { return kSections; }
std::span<const TSettingsMigration> SettingsMigrations() { return kMigrations; }

// The index is built once, on the first call, from the whole table. Names are folded with
// TIniFile::FoldName, so a lookup matches however the caller's names are folded.
const TSettingsKey* FindSettingsKey(std::string_view section, std::string_view key) {
  // Every setting read looks its key up among the few hundred.
  const auto name = [](std::string_view s, std::string_view k) {
    // The NUL between section and key keeps apart pairs that would join to the same text, such as
    // "ab"+"c" and "a"+"bc".
    return TIniFile::FoldName(s) + '\0' + TIniFile::FoldName(k);
  };
  static const auto index = [&] {
    std::unordered_map<std::string, const TSettingsKey*> keys;
    for (const auto& k : kKeys) keys.emplace(name(k.Section, k.Key), &k);  // the first of a name wins
    return keys;
  }();
  const auto it = index.find(name(section, key));
  return it == index.end() ? nullptr : it->second;
}

// Takes the first non-empty value of LC_ALL, LC_MESSAGES and LANG and matches it by prefix against
// the table; an unset environment or an unlisted language gives 1033.
int32_t SystemLanguageId() {
  const char* vars[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::string locale;
  for (const char* v : vars)
    if (const char* s = std::getenv(v); s && *s) {
      locale = s;
      break;
    }
  struct Lang {
    const char* prefix;
    int32_t id;
  };
  // Most specific first.
  static constexpr Lang kLangs[] = {
      {"de", 1031}, {"it", 1040}, {"fr", 1036}, {"nl_BE", 2067}, {"nl", 1043},
      {"pt_BR", 1046}, {"sv", 1053}, {"ru", 1049}, {"es", 3082},
  };
  // Order matters here: "nl_BE" is tried before "nl", so those locales get their own id, while a
  // locale such as "pt_PT" matches nothing listed and falls through.
  for (const auto& l : kLangs)
    if (locale.rfind(l.prefix, 0) == 0) return l.id;
  return 1033;
}

const char* FallbackSoundFont() { return "/usr/share/sounds/sf2/default-GM.sf2"; }

// Keys with a system default get their value from the environment or the file system when they are
// read; the others return the table's text unchanged.
std::string SettingDefault(const TSettingsKey& key) {
  if (!key.SystemDefault) return key.Default;
  const std::string_view name(key.Key);
  if (name == "Language") return std::to_string(SystemLanguageId());
  // This is empty when the fallback bank file is not present, so callers see no default rather
  // than a path to a missing file.
  if (name == "Default SoundFont") return FileExists(FallbackSoundFont()) ? FallbackSoundFont() : "";
  if (name == "Last playlist") return "Tonalith.playlist";
  if (name == "Height") return "0";
  return "";  // MidiPath: the data folder, which the caller knows
}

// Reads in this order: a migrated value while the new key is still missing, then the stored text
// normalised against its table entry, then the key's default.
std::string ReadSetting(const TIniFile& ini, std::string_view section, std::string_view key) {
  const TSettingsKey* k = FindSettingsKey(section, key);
  if (auto migrated = MigratedValue(ini, section, key)) return k ? Normalised(*k, *migrated) : *migrated;
  const auto stored = ini.ReadRaw(section, key);
  // Keys absent from the table are returned raw, or as "" when not stored; no normalising or
  // default applies to them.
  if (!k) return stored.value_or("");
  return stored ? Normalised(*k, *stored) : SettingDefault(*k);
}

// Anything that does not parse reads as 0.
int32_t ReadSettingInteger(const TIniFile& ini, std::string_view section, std::string_view key) {
  return TIniFile::ParseInteger(ReadSetting(ini, section, key)).value_or(0);
}

// Only the exact text "1" is true, which normalising guarantees for table keys; an unknown key
// stored as "true" reads as false.
bool ReadSettingBool(const TIniFile& ini, std::string_view section, std::string_view key) {
  return ReadSetting(ini, section, key) == "1";
}

// The stored integer is reinterpreted as the float's bit pattern, not converted.
float ReadSettingFloat(const TIniFile& ini, std::string_view section, std::string_view key) {
  return BitsToFloat(ReadSettingInteger(ini, section, key));
}

bool ApplySettingsMigrations(TIniFile& ini) {
  bool changed = false;
  for (const auto& m : kMigrations) {
    // Only moves are written back. The render-quality mapping is worked out again on every read
    // instead, and its old key stays in the file.
    if (m.Kind != TMigrationKind::Move) continue;
    const auto value = MigratedValue(ini, m.NewSection, m.NewKey);
    if (!value) continue;
    ini.WriteString(m.NewSection, m.NewKey, *value);
    // With the old key deleted and the new one written, a later call finds the new key present and
    // does not migrate again; for the whole-section migration, writing the key creates the
    // section.
    ini.DeleteKey(m.OldSection, m.OldKey);
    changed = true;
  }
  return changed;
}

// Validates a value typed for a key and returns its stored form; on refusal, `why`, when given,
// receives the reason.
std::optional<std::string> CanonicalSettingValue(const TSettingsKey& key, std::string_view value, std::string* why) {
  auto fail = [&](std::string reason) -> std::optional<std::string> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  std::string v(value);
  if (key.Type == T::Bool) {
    const auto b = TIniFile::ParseBool(v);
    if (!b) return fail("expects a boolean (1/0, true/false, yes/no)");
    return *b ? "1" : "0";
  }
  if (IsIntegerType(key.Type)) {
    const auto n = TIniFile::ParseInteger(v);
    if (!n) return fail("expects an integer");
    // This check is strict where Normalised remaps: "Small Buffer Size" 9 is refused with "expects
    // a value from 0 to 4" instead of reading as 4.
    if (key.Range && (*n < key.Range->Min || *n > key.Range->Max))
      return fail("expects a value from " + std::to_string(key.Range->Min) + " to " + std::to_string(key.Range->Max));
    // The number is stored in plain decimal, the form std::to_string gives.
    v = std::to_string(*n);
  }
  // String values meet the OneOf check unchanged, so a list entry must match exactly.
  if (key.OneOf && !InList(key.OneOf, v)) return fail(std::string("expects one of ") + key.OneOf);
  return v;
}

// Reinterprets the 32 bits without conversion, which is the form FloatBits keys are stored in;
// BitsToFloat undoes it exactly.
int32_t FloatToBits(float f) { return std::bit_cast<int32_t>(f); }
float BitsToFloat(int32_t bits) { return std::bit_cast<float>(bits); }

// Editor modes 0 and 2 ignore the stored panes and use a fixed pattern; any other mode uses the
// stored text as it stands.
std::string EffectivePanes(int32_t editorMode, std::string_view panes) {
  if (editorMode == 0) return "10010001";
  if (editorMode == 2) return "11110001";
  return std::string(panes);
}

} // namespace tonalith
