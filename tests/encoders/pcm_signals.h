#pragma once
// Deterministic PCM test signals in WAV data-chunk layout (interleaved,
// little-endian, 8-bit unsigned, 24-bit packed), for the encoder tests and
// the benchmarks.
#include <cstdint>
#include <string>
#include <vector>

namespace tonalith::testdata {

enum class TSignal {
  Silence,
  Sine,           // one 440 Hz tone near full scale, a different phase per channel
  Noise,          // white noise over the whole range: nothing to predict
  Music,          // overlapping harmonic notes with envelopes, panned, a little noise
  SameChannels,   // stereo whose channels are identical (mono in stereo)
  OneSideSilent,  // stereo with music in the first channel and silence in the second
};

std::string SignalName(TSignal signal);

// `blocks` blocks of `signal` at 44.1 kHz.
std::vector<uint8_t> MakePcm(TSignal signal, int bitsPerSample, int channels, uint32_t blocks, uint32_t seed = 1);

} // namespace tonalith::testdata
