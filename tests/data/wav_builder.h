#pragma once
// Builds WAV files of any format in code for tests.
#include <cstdint>
#include <vector>

#include "data/midi_builder.h"

namespace tonalith::testdata {

// A WAV file of any format tag and width, `data` as its data chunk holds it.
Bytes WavFileOf(uint16_t tag, uint16_t channels, uint16_t bits, uint32_t rate, const Bytes& data);
// 16-bit PCM, left and right interleaved for two channels.
Bytes Wav16(uint16_t channels, const std::vector<int16_t>& values, uint32_t rate = 22050);

} // namespace tonalith::testdata
