#pragma once
// The text forms inside an arrangement file's values: lists, decimal
// numbers, the version, a track's program entries, its extras and pan
// spread, a VST effect slot and the automation points. Reading never trusts
// the text: every parser says when a value is not of its form.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/player_panel_values.h"

namespace tonalith {

inline constexpr const char* kArrExtension = ".sfarr";

// The meaning of some values changed with the program's versions; the
// reader applies the rules of the version that wrote the file.
inline constexpr int kArrExtrasScaled = 960;       // before: volume and pan on other scales
inline constexpr int kArrActiveTracks = 963;       // before: "ShowTracks", no "Active Tracks"
inline constexpr int kArrChannelOverrideOff = 974; // this version wrote a broken channel override
inline constexpr int kArrEnvModeShifted = 999;     // before: EnvMode one lower
inline constexpr int kArrMixerMenuShifted = 1040;  // before: one mixer function fewer above index 3
inline constexpr int kArrTracksByFileNumber = 1327;// before: tracks named by table position
inline constexpr int kArrNewestFormat = 1350;

// The version this program writes and reads a file without "Version" as:
// its version digits ("0.100" gives 100), but never below the newest
// format, so that its own files are read with the newest rules.
int ArrVersionOfProgram();
std::string ArrVersionText();
// The stored text as a number; nothing when it is not one.
std::optional<int> ParseArrVersion(std::string_view text);

// A list value: items separated by ",", blanks and line breaks outside
// quotes dropped, double or single quotes grouping text, empty items
// dropped (",1,0" has two items).
std::vector<std::string> SplitList(std::string_view text);
// A whole decimal integer (blanks around it allowed).
std::optional<int64_t> ParseInt(std::string_view text);
// A decimal number written with "." or "," (other locales) as separator.
std::optional<double> ParseDecimal(std::string_view text);
// With "." and `decimals` places whatever the locale.
std::string FormatDecimal(double value, int decimals);

// One item of a track's "Sf2 Prog" value.
struct TProgItem {
  bool HasFile = false;
  std::string File;        // ";" restored
  bool HasNumbers = false;  // "bank:preset" was present
  std::string Bank, Preset;  // the texts before and after ":" (may be empty)
};
// Takes the next item off `rest`: an optional file part ending in ">",
// then bank ":" preset, up to the next ";". False when nothing remains.
bool TakeProgItem(std::string& rest, TProgItem& item);
// One entry as the writer knows it.
struct TProgEntryOut {
  std::string File;
  int Bank = 0, Preset = 0;
};
// Items joined by "; "; an item names its file only when it differs from
// the previous item's.
std::string FormatSf2Prog(const std::vector<TProgEntryOut>& entries);

// "Track N extras": NewVol, NewPan, Transpose, VelDyn, Groove, EnvMode, the
// channel override, LPFIlterAmount, LPFIlterType, each followed by ",".
inline constexpr int kExtrasFields = 9;
std::string FormatExtras(const std::vector<int>& fields);

// "Pan spread": type, left and right amount, ignore pan.
struct TPanSpreadValue {
  int Type = 0, Left = 100, Right = 100;
  bool NoPan = false;
};
std::string FormatPanSpread(const TPanSpreadValue& v);
std::optional<TPanSpreadValue> ParsePanSpread(std::string_view text);

// One effect of a VST bus: plug-in file, switched on, program, replaces the
// bus signal, editor position (-1 unknown).
struct TEffectValue {
  std::string File;
  bool Checked = false;
  int Program = 0;
  bool Replace = true;
  int Left = -1, Top = -1;
};
// The six fields joined by "?", or the older form (file "?" checked, then
// optionally '"' program, "^" replace, ";" x "," y).
std::optional<TEffectValue> ParseEffectValue(std::string_view text);

// Automation points: "value;time" for the volumes, "factor;time" for the
// tempo factor; the time is at most 9 digits.
std::optional<TAutoPar> ParseVolumePoint(std::string_view text);
std::optional<TAutoPar> ParseTempoPoint(std::string_view text);
std::string FormatVolumePoint(const TAutoPar& p);
std::string FormatTempoPoint(const TAutoPar& p);

} // namespace tonalith
