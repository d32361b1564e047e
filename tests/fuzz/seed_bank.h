#pragma once
// A small SoundFont with what the engine and the readers should meet: looped
// and unlooped samples at two rates, layered presets with modulators, a drum
// kit, and optionally 24-bit data.
#include "data/sf2_builder.h"

namespace tonalith::fuzz {

testdata::Bytes SeedBank(bool sm24 = false);

} // namespace tonalith::fuzz
