#pragma once
// The metronome's click: a short decaying tone made once, on first use.
#include <cstdint>
#include <vector>

namespace tonalith {

// 16-bit mono samples of the click at 44100 Hz.
const std::vector<int16_t>& MetronomeClick();

} // namespace tonalith
