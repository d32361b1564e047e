#pragma once
// The units of the generators, from the plain units other bank formats use.
#include "banks/generators.h"

namespace tonalith {

// Seconds as timecents; below a millisecond the instant -12000.
int SecondsToTimecents(double seconds);
// A frequency in Hz as absolute cents (8.176 Hz is 0).
int HzToAbsoluteCents(double hz);
// An amplitude factor (1 = full level) as centibels of attenuation, at most
// 1440 (silence); 0 or less is silence.
int GainToCentibels(double gain);

// Sets a generator from a value in its unit, rounded and kept within the
// limits table. Unlike SetGen the slot stays defined when the value equals
// the default, so it overrides a global split's value. Values that are not
// numbers leave the slot as it was.
void PutGen(TGenSet& gens, int gen, double value);

} // namespace tonalith
