/*
 * Checks the settings key table against an independently typed list of every fixed key and the
 * default read from an empty file. It then covers how ReadSetting treats values left by older
 * versions and hand edits, the one-time migrations that move old keys, and the checking of user
 * input by CanonicalSettingValue. Helpers for float bits, panes and lookups are tested too. Each
 * case table is walked by one test that reads through a TIniFile loaded from text, so a case is
 * just the file, the key and the expected text.
 */
#include "app/settings_keys.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/ini_file.h"

namespace tonalith {
namespace {

// Every key with a fixed name and the default the program must read for it
// from an empty file. Typed out independently of the table: a key missing
// on either side, or a default that differs, fails.
struct ExpectedDefault {
  // section and key name the setting; value is the text ReadSetting must return for it.
  const char* section;
  const char* key;
  const char* value;
};
// Defaults are written as the text ReadSetting returns, so booleans read 1 or 0 and the float key
// Note Cut Short Time reads as its bits.
const ExpectedDefault kExpectedDefaults[] = {
    {"Options", "Open last file", "1"},
    {"Options", "Midi Channel Base", "0"},
    {"Options", "Retain extracted files", "1"},
    {"Options", "Assign To All", "0"},
    {"Options", "Assign VSTi to all", "0"},
    {"Options", "Create Track Markers", "1"},
    {"Options", "External MIDI Editor", ""},
    {"Options", "Ask to save", "1"},
    {"Options", "AudioOutputPort", "-1"},
    {"Options", "AudioOutputPortName", ""},
    {"Options", "AudioInputPort", "-1"},
    {"Options", "AudioInputPortName", ""},
    {"Options", "MidiInputPort0", "0"},  // a missing port takes the old key's default
    {"Options", "MidiInputPort1", "-1"},
    {"Options", "UseASIOOutput", "0"},
    {"Options", "ASIOOutputPort", "0"},
    {"Options", "Small Buffer Size", "3"},
    {"Options", "Small Buffer Number", "4"},
    {"Options", "Use Playback Volumes", "1"},
    {"Options", "ROM Warning", "1"},
    {"Options", "Pianoroll scroll", "1"},
    {"Options", "Use HOME Key", "0"},
    {"Options", "MaxNum Empty Bars", "3"},
    {"Options", "Check Empty Bars", "0"},
    {"Options", "Language", "1031"},  // LANG=de_DE.UTF-8 below
    {"Options", "Metronome volume", "50"},
    {"Options", "Split tracks", "-1"},
    {"Options", "Track double click", "0"},
    {"Options", "Default Tuning Scale", ""},
    {"Options", "Default Tuning root key", "0"},
    {"Options", "Output sample rate", "44100"},
    {"Options", "Render quality", "1"},
    {"Options", "Max polyphony", "512"},
    {"Options", "One note for all", "1"},
    {"Options", "Max render minutes", "240"},
    {"Options", "Note Cut Short Time", "1014350479"},
    {"Options", "Output volume adjustment", "0"},
    {"Options", "Use SBLive Env Limits", "0"},
    {"Options", "Show hints", "1"},
    {"Options", "Minimize To Tray", "0"},
    {"Options", "Show Menu Icons", "1"},
    {"Options", "Low Pass filter type", "2"},
    {"Options", "Running", "0"},
    {"Options", "Show Play Controls", "1"},
    {"Options", "MidiInputPort", "0"},
    {"Options", "Window state", "2"},
    {"Options", "Window coords", ""},
    {"Options", "Editor Mode", "2"},
    {"Options", "Panes", "11111111"},
    {"Options", "Use Alpha submenus", "0"},
    {"Options", "Current page", "3"},
    {"Options", "Alt View", "0"},
    {"Options", "Color scheme", "0"},
    {"Options", "Sort Arrangements", "0"},
    {"Options", "Last visit", ""},
    {"Options", "Tracks auto order", "0"},
    {"Options", "Frozen BMP Down", "0"},
    {"Options", "Frozen BMP Factor", "0"},
    {"Options", "Ign0", "0"},
    {"Options", "Ign1", "0"},
    {"Options", "Ign2", "0"},
    {"Options", "Hide Note Colors Hint", "0"},
    {"Play Controls", "Show", "1"},
    {"Default banks", "Bank confirm", "1"},
    {"Default banks", "Bank selector", "0"},
    {"Bank 0 Override", "Disabled", "0"},
    {"Bank 128 Override", "Disabled", "0"},
    {"Files", "Read Arr File also", "1"},
    {"Files", "Use relative SfArr folder", "0"},
    {"Files", "Use relative Temp folder", "0"},
    {"Files", "Use relative Midi Editor", "0"},
    {"Files", "Use relative Default SoundFont", "0"},
    {"Files", "SfArr folder", ""},
    {"Files", "Temp folder", ""},
    {"Files", "Tonalith Version", "0"},
    {"Files", "Last", ""},
    {"Files", "Track", "0"},
    {"Files", "No Default SoundFont warning", "0"},
    {"Files", "Skip converted", "0"},
    {"Files", "MidiPath", ""},
    {"Files", "Last playlist", "Tonalith.playlist"},
    {"Files", "Keep playlists visible", "0"},
    {"Files", "Playlist autoplay", "0"},
    {"Most recent files", "Count", "0"},
    {"Playlist", "Remember FileSource", "0"},
    {"Playlist", "File Source", "1"},
    {"Playlist", "Play order", "0"},
    {"Playlist", "Repeat play", "0"},
    {"Playlist", "Favorites Height", "0"},
    {"Pan spread", "Defaults", "0,100,100,0"},
    {"Pan spread", "Use on all", "0"},
    {"Pan spread", "LR Sync", "1"},
    {"Pianoroll", "Play track solo", "0"},
    {"Pianoroll", "Snap to grid", "1"},
    {"Pianoroll", "Grid size", "1"},
    {"Pianoroll", "Show all tracks", "1"},
    {"Pianoroll", "Insert When Move", "1"},
    {"Pianoroll", "Snap end to grid", "0"},
    {"Pianoroll", "Show key info", "1"},
    {"Pianoroll", "Height", "0"},
    {"Pianoroll", "Vertical Zoom", "0"},
    {"Pianoroll", "Show hints", "1"},
    {"Pianoroll", "Horizontal zoom", "32"},
    {"Karaoke", "FG color", "255"},
    {"Karaoke", "BG color", "0"},
    {"Karaoke", "Window Position", ""},
    {"Karaoke", "Show lyrics", "0"},
    {"Player Piano", "Select all", "0"},
    {"Player Piano", "Show More", "0"},
    {"Sound File Folders", "Sort type", "-1"},
    {"FolderHistory SF2", "1", ""},
};

// LANG is set to German and LC_ALL and LC_MESSAGES are removed, so the language default comes from
// LANG alone and reads 1031 as listed.
TEST(SettingsKeys, EveryKeyReadsItsDefaultFromAnEmptyFile) {
  ::setenv("LANG", "de_DE.UTF-8", 1);
  ::unsetenv("LC_ALL");
  ::unsetenv("LC_MESSAGES");
  // A TIniFile with nothing loaded, so every read falls to the table's default.
  const TIniFile empty;
  std::set<std::pair<std::string, std::string>> expected;
  for (const auto& e : kExpectedDefaults) {
    expected.emplace(e.section, e.key);
    // Both directions are checked: each listed key must be in the table with that default, and
    // below, each table key must be listed, and only once.
    EXPECT_NE(FindSettingsKey(e.section, e.key), nullptr) << e.section << " / " << e.key << " missing from the table";
    EXPECT_EQ(ReadSetting(empty, e.section, e.key), e.value) << e.section << " / " << e.key;
  }
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& k : SettingsKeys()) {
    // Skipped here because its default depends on whether the system bank is installed.
    if (std::string(k.Key) == "Default SoundFont") continue;  // below
    EXPECT_TRUE(expected.count({k.Section, k.Key})) << k.Section << " / " << k.Key << " has no expected default";
    // emplace reports false for a pair already seen, which marks a duplicate.
    EXPECT_TRUE(seen.emplace(k.Section, k.Key).second) << k.Section << " / " << k.Key << " listed twice";
  }
  // "Default SoundFont" depends on the machine: the system's GM bank when
  // installed, else nothing.
  ASSERT_NE(FindSettingsKey("Files", "Default SoundFont"), nullptr);
  EXPECT_EQ(ReadSetting(empty, "Files", "Default SoundFont"),
            FileExists(FallbackSoundFont()) ? FallbackSoundFont() : "");
  // The default is stored as the bits of a float; read as a float, it is 0.015.
  EXPECT_FLOAT_EQ(ReadSettingFloat(empty, "Options", "Note Cut Short Time"), 0.015f);
}

// Stored values as older versions, other programs and hand edits leave them,
// and what the program reads: migrations from older names, ranges of values
// that index into tables, sets of allowed values, and text that is no number.
struct StoredCase {
  // The ini text to load, the key to read and the text ReadSetting must return.
  const char* file;
  const char* section;
  const char* key;
  const char* value;
};
// Output sample rate keeps 48000 or 96000 but turns 32000 into 44100; only when it is missing or 0
// does Render quality decide, with 0 giving 22050 and 1 giving 44100. A MidiInputPort0 below -1,
// such as -2, takes the old MidiInputPort, while -1 stays. The old Show Play Controls is used only
// when the Play Controls section is absent; an empty section reads the default 1.
const StoredCase kStoredCases[] = {
    // "Output sample rate" falls back to the older "Render quality".
    {"[Options]\nOutput sample rate=32000\n", "Options", "Output sample rate", "44100"},
    {"[Options]\nOutput sample rate=48000\n", "Options", "Output sample rate", "48000"},
    {"[Options]\nRender quality=0\n", "Options", "Output sample rate", "22050"},
    {"[Options]\nRender quality=1\n", "Options", "Output sample rate", "44100"},
    {"[Options]\nOutput sample rate=0\nRender quality=0\n", "Options", "Output sample rate", "22050"},
    {"[Options]\nOutput sample rate=96000\nRender quality=0\n", "Options", "Output sample rate", "96000"},
    // "MidiInputPort" became "MidiInputPort0".
    {"[Options]\nMidiInputPort=2\n", "Options", "MidiInputPort0", "2"},
    {"[Options]\nMidiInputPort0=-2\nMidiInputPort=5\n", "Options", "MidiInputPort0", "5"},
    {"[Options]\nMidiInputPort0=1\nMidiInputPort=5\n", "Options", "MidiInputPort0", "1"},
    {"[Options]\nMidiInputPort0=-1\n", "Options", "MidiInputPort0", "-1"},
    // "Show Play Controls" moved to its own section.
    {"[Options]\nShow Play Controls=0\n", "Play Controls", "Show", "0"},
    {"[Options]\nShow Play Controls=0\n[Play Controls]\nShow=1\n", "Play Controls", "Show", "1"},
    {"[Options]\nShow Play Controls=0\n[Play Controls]\n", "Play Controls", "Show", "1"},
    // Indexes into tables.
    {"[Options]\nSmall Buffer Size=-1\n", "Options", "Small Buffer Size", "3"},
    {"[Options]\nSmall Buffer Size=7\n", "Options", "Small Buffer Size", "4"},
    {"[Options]\nSmall Buffer Size=0\n", "Options", "Small Buffer Size", "0"},
    {"[Options]\nSmall Buffer Number=1\n", "Options", "Small Buffer Number", "4"},
    {"[Options]\nSmall Buffer Number=12\n", "Options", "Small Buffer Number", "8"},
    {"[Options]\nSmall Buffer Number=2\n", "Options", "Small Buffer Number", "2"},
    {"[Options]\nDefault Tuning root key=12\n", "Options", "Default Tuning root key", "0"},
    {"[Options]\nDefault Tuning root key=11\n", "Options", "Default Tuning root key", "11"},
    {"[Options]\nPianoroll scroll=5\n", "Options", "Pianoroll scroll", "2"},
    {"[Options]\nMetronome volume=-3\n", "Options", "Metronome volume", "0"},
    {"[Options]\nOutput volume adjustment=20\n", "Options", "Output volume adjustment", "12"},
    {"[Options]\nWindow state=9\n", "Options", "Window state", "2"},
    {"[Options]\nCurrent page=8\n", "Options", "Current page", "7"},
    {"[Options]\nColor scheme=-1\n", "Options", "Color scheme", "0"},
    {"[Default banks]\nBank selector=32\n", "Default banks", "Bank selector", "1"},
    {"[PianoRoll]\nGRID SIZE=20\n", "Pianoroll", "Grid size", "8"},
    {"[Pianoroll]\nVertical Zoom=-5\n", "Pianoroll", "Vertical Zoom", "-2"},
    {"[Playlist]\nPlay order=4\n", "Playlist", "Play order", "3"},
    // Sets of allowed values.
    {"[Options]\nSplit tracks=8\n", "Options", "Split tracks", "-1"},
    {"[Options]\nSplit tracks=10\n", "Options", "Split tracks", "10"},
    {"[Options]\nMax polyphony=64\n", "Options", "Max polyphony", "512"},
    {"[Options]\nMax polyphony=200\n", "Options", "Max polyphony", "200"},
    {"[Options]\nAlt View=2\n", "Options", "Alt View", "0"},
    {"[Options]\nAlt View=3\n", "Options", "Alt View", "3"},
    // Text that is not of the key's type reads as the default.
    {"[Options]\nMetronome volume=loud\n", "Options", "Metronome volume", "50"},
    {"[Options]\nOpen last file=perhaps\n", "Options", "Open last file", "1"},
    {"[Options]\nOpen last file=false\n", "Options", "Open last file", "0"},
    {"[Options]\nROM Warning=$0\n", "Options", "ROM Warning", "0"},
    {"[Options]\nMetronome volume=$20\n", "Options", "Metronome volume", "32"},
    // Values other than the defaults come back as stored.
    {"[Options]\nMaxNum Empty Bars=0\n", "Options", "MaxNum Empty Bars", "0"},
    {"[Options]\nNote Cut Short Time=-1106289623\n", "Options", "Note Cut Short Time", "-1106289623"},
    {"[Files]\nLast=/home/me/My Songs/a;b,c.mid\n", "Files", "Last", "/home/me/My Songs/a;b,c.mid"},
    // Keys outside the table read as stored, or empty.
    {"[VST Folders]\n/usr/lib/vst=1\n", "VST Folders", "/usr/lib/vst", "1"},
    {"", "VST Folders", "/usr/lib/vst", ""},
};

// Section and key names match regardless of case, so [PianoRoll] GRID SIZE is read as Pianoroll /
// Grid size. Out-of-range values do not all behave alike: Small Buffer Size -1 gives its default 3
// but 7 gives 4, and Metronome volume -3 gives 0. Non-numeric text reads as the default, boolean
// text such as false reads 0, and a "$" prefix reads hex, so $20 is 32.
TEST(SettingsKeys, StoredValuesMigrationsAndRanges) {
  for (const auto& c : kStoredCases) {
    TIniFile ini;
    ini.LoadFromText(c.file);
    EXPECT_EQ(ReadSetting(ini, c.section, c.key), c.value) << c.file;
  }
}

// The migrations that move keys rewrite older files once; reading before and
// after gives the same values.
struct MigrationCase {
  // before is loaded as text; after is the exact text SaveToText must produce once migrated.
  const char* before;
  const char* after;
};
// Migration writes MidiInputPort0 and the Play Controls Show key and removes MidiInputPort and
// Show Play Controls. A MidiInputPort0 below -1 is replaced by the old port.
const MigrationCase kMigrationCases[] = {
    {"[Options]\nMidiInputPort=2\n", "[Options]\nMidiInputPort0=2\n[Play Controls]\nShow=1\n"},
    {"[Options]\nMidiInputPort0=-2\nMidiInputPort=3\n[Play Controls]\nShow=0\n",
     "[Options]\nMidiInputPort0=3\n[Play Controls]\nShow=0\n"},
    {"[Options]\nShow Play Controls=0\nMidiInputPort0=1\n", "[Options]\nMidiInputPort0=1\n[Play Controls]\nShow=0\n"},
    // Neither key: the new ones are written with the defaults of the old.
    {"", "[Options]\nMidiInputPort0=0\n[Play Controls]\nShow=1\n"},
    // "Render quality" is only read, never moved.
    {"[Options]\nRender quality=0\nMidiInputPort0=1\n[Play Controls]\nShow=1\n",
     "[Options]\nRender quality=0\nMidiInputPort0=1\n[Play Controls]\nShow=1\n"},
};

TEST(SettingsKeys, MigrationsMoveOldKeysOnce) {
  for (const auto& c : kMigrationCases) {
    TIniFile ini;
    ini.LoadFromText(c.before);
    // Read before migrating, so the values afterwards can be compared with them.
    const std::string port = ReadSetting(ini, "Options", "MidiInputPort0");
    const std::string show = ReadSetting(ini, "Play Controls", "Show");
    ApplySettingsMigrations(ini);
    EXPECT_EQ(ini.SaveToText(), c.after) << c.before;
    EXPECT_EQ(ReadSetting(ini, "Options", "MidiInputPort0"), port) << c.before;
    EXPECT_EQ(ReadSetting(ini, "Play Controls", "Show"), show) << c.before;
    // A second call finds nothing to move and returns false.
    EXPECT_FALSE(ApplySettingsMigrations(ini)) << c.before;
  }
}

TEST(SettingsKeys, ValuesTheUserStoresAreCheckedAgainstTheKey) {
  struct Case {
    const char* section;
    const char* key;
    const char* input;
    const char* stored;  // nullptr: refused
  };
  // Allowed values are checked per key: Small Buffer Size stops at 4, Output sample rate refuses
  // 32000, and Max polyphony takes 75 but not 76.
  const Case cases[] = {
      {"Options", "Open last file", "yes", "1"},
      {"Options", "Open last file", "0", "0"},
      {"Options", "Open last file", "maybe", nullptr},
      {"Options", "Small Buffer Size", "4", "4"},
      {"Options", "Small Buffer Size", "5", nullptr},
      {"Options", "Metronome volume", "$10", "16"},
      {"Options", "Metronome volume", "ten", nullptr},
      {"Options", "Output sample rate", "48000", "48000"},
      {"Options", "Output sample rate", "32000", nullptr},
      {"Options", "Max polyphony", "75", "75"},
      {"Options", "Max polyphony", "76", nullptr},
      {"Files", "Last", " /a b/c.mid", " /a b/c.mid"},
      {"Karaoke", "FG color", "65280", "65280"},
  };
  for (const auto& c : cases) {
    const TSettingsKey* k = FindSettingsKey(c.section, c.key);
    ASSERT_NE(k, nullptr) << c.key;
    std::string why;
    // Returns the text to store, or nullopt with a reason in why. "yes" becomes "1", "$10" becomes
    // "16", and plain text keeps its leading space.
    const auto v = CanonicalSettingValue(*k, c.input, &why);
    if (c.stored) {
      EXPECT_EQ(v, std::optional<std::string>(c.stored)) << c.key << " " << c.input;
    } else {
      EXPECT_EQ(v, std::nullopt) << c.key << " " << c.input;
      EXPECT_FALSE(why.empty());
    }
  }
}

TEST(SettingsKeys, FloatBitsAndPanes) {
  // The cut-short time of 115 ms, switched off: stored negated.
  EXPECT_EQ(BitsToFloat(FloatToBits(-0.115f)), -0.115f);
  // 0.015 is the default cut-short time, and these bits are the table's default text for it.
  EXPECT_EQ(FloatToBits(0.015f), 1014350479);
  // Level 0 keeps only panes 1, 4 and 8 of an all-ones mask, level 2 clears panes 5 to 7, and
  // level 1 leaves this mask unchanged.
  EXPECT_EQ(EffectivePanes(0, "11111111"), "10010001");
  EXPECT_EQ(EffectivePanes(2, "11111111"), "11110001");
  EXPECT_EQ(EffectivePanes(1, "10101010"), "10101010");
}

TEST(SettingsKeys, RunTimeSectionsAndLookups) {
  // Lookups ignore case in both section and key and return the same table entry.
  EXPECT_EQ(FindSettingsKey("options", "SMALL BUFFER SIZE"), FindSettingsKey("Options", "Small Buffer Size"));
  EXPECT_EQ(FindSettingsKey("Options", "No such key"), nullptr);
  std::set<std::string> sections;
  for (const auto& s : SettingsSections()) sections.insert(s.Section);
  // These sections are listed although their keys are named at run time, such as the folder paths
  // under VST Folders.
  for (const char* name : {"VST Folders", "VSTI Folders", "Default banks", "Bank 0 Override", "Track Colors",
                           "Sound File Folders", "Bad SF files", "Last Sf2 files", "Most recent files"})
    EXPECT_TRUE(sections.count(name)) << name;
}

} // namespace
} // namespace tonalith
