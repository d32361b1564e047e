#pragma once
// The wave format record the compressor is started with: the fields of a
// WAVEFORMATEX for integer PCM.
#include <cstdint>

#include "encoders/ape/ape_result.h"

namespace tonalith {

struct TWaveFormatEx {
  uint16_t FormatTag = 0;       // 1 = integer PCM
  uint16_t Channels = 0;
  uint32_t SamplesPerSec = 0;
  uint32_t AvgBytesPerSec = 0;
  uint16_t BlockAlign = 0;      // bytes of one block (one sample of every channel)
  uint16_t BitsPerSample = 0;
  uint16_t ExtraSize = 0;
};

// Fills `format` for interleaved integer PCM. Refuses what the compressor
// cannot store: anything but 8, 16 or 24 bits, 1 or 2 channels, a rate of 0.
TAPEResult FillWaveFormatEx(TWaveFormatEx& format, int sampleRate, int bitsPerSample, int channels);

// Whether a filled record describes audio the compressor accepts.
bool IsCompressibleFormat(const TWaveFormatEx& format);

} // namespace tonalith
