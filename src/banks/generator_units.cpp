/*
 * Converts seconds, hertz and linear gain into the generators' timecents, absolute cents and
 * centibels, and PutGen stores a value in a generator set after rounding it and clamping it to the
 * row of the limits table.
 */
#include "banks/generator_units.h"

#include <algorithm>
#include <cmath>

namespace tonalith {

int SecondsToTimecents(double seconds) {
  // The negated test also sends NaN to -12000; 1 second gives 0 and 2 seconds give 1200.
  if (!(seconds >= 0.001)) return -12000;
  return static_cast<int>(std::nearbyint(std::min(1200.0 * std::log2(seconds), 32767.0)));
}

int HzToAbsoluteCents(double hz) {
  if (!(hz > 0)) return -32768;
  return static_cast<int>(std::nearbyint(std::clamp(1200.0 * std::log2(hz / 8.176), -32768.0, 32767.0)));
}

int GainToCentibels(double gain) {
  if (!(gain > 0)) return 1440;
  return static_cast<int>(std::nearbyint(std::clamp(-200.0 * std::log10(gain), -32768.0, 1440.0)));
}

void PutGen(TGenSet& gens, int gen, double value) {
  if (gen < 0 || gen > kMaxGenOper || !std::isfinite(value)) return;
  const TGenLimits& lim = kGenLimits[static_cast<size_t>(gen)];
  const double v = std::clamp(std::nearbyint(value), static_cast<double>(lim.Min), static_cast<double>(lim.Max));
  gens[static_cast<size_t>(gen)] = {true, GenAmount(static_cast<int16_t>(v))};
}

} // namespace tonalith
