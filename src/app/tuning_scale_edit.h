#pragma once
// Editing the tuning-scales file from the Setup dialog: the scale list, the
// twelve values of a scale as shown from C to B for a root key, saving and
// deleting a scale. Reading a scale for playing is tuning_scales.h.
#include <array>
#include <string>
#include <vector>

namespace tonalith {

// The scale names of `file`, sorted, with "Equal Temperament" always among
// them.
std::vector<std::string> TuningScaleNames(const std::string& file);

// The cents shown at C..B for scale `name` with its root on `rootKey`: the
// value at C is the scale's value number (12 - root) mod 12. All 0 for
// "Equal Temperament" and for a scale that cannot be read (`why` says why).
std::array<int, 12> ShownScale(const std::string& file, const std::string& name, int rootKey, std::string* why = nullptr);

// Only "Equal Temperament" is fixed.
bool ScaleEditable(const std::string& name);

// Saves the values shown at C..B for `rootKey` under `name`, into the
// tuning-scales file beside the settings file (started from the program's
// own copy when the user has none yet). The stored order starts at the
// root, so that reading the scale back with the same root shows the same
// values. False, after showing "Could not save Scale Tuning file: ...",
// when the file could not be written.
bool SaveTuningScale(const std::string& name, int rootKey, const std::array<int, 12>& shown);
bool DeleteTuningScale(const std::string& name);
// Where saving writes: the settings file's folder.
std::string TuningScalesSavePath();

// The frequency factor of a cents deviation, 2^(cents / 1200), as "%.3f".
std::string CentsFactorCaption(int cents);

} // namespace tonalith
