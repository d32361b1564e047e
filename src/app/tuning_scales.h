#pragma once
// The tuning-scales file: "Tuning scales.txt", an ini file whose section
// "Scales" holds one key per scale name, each value twelve cent deviations
// (separated by commas, blanks or tabs) starting at the scale's root.
#include <array>
#include <string>

namespace tonalith {

inline constexpr const char* kTuningScalesFileName = "Tuning scales.txt";
inline constexpr const char* kTuningScalesSection = "Scales";
// The standard scale: no deviations, whatever the file says.
inline constexpr const char* kEqualTemperament = "Equal Temperament";

// The file beside the settings file; the program's own copy beside the
// executable when the user has none.
std::string TuningScalesPath();

// The cents per pitch class (C first) of scale `name` with its root on key
// `rootKey` (0..11, C..B; anything else counts as 0), read from `file`: the
// scale's first value belongs to the root, the following ones to the keys
// above it. All 0 for an empty name and for "Equal Temperament". False, with
// all 0 and the reason in `why`, when the file or the scale is missing or
// the value is not twelve whole numbers of -128..127 cents.
bool ReadScaleTuning(const std::string& file, const std::string& name, int rootKey, std::array<int, 12>& cents,
                     std::string* why = nullptr);

} // namespace tonalith
