/*
 * Builds and checks the integer PCM record. The filler takes only 8, 16 or 24 bits, one or two
 * channels and a positive rate, and derives the block size and byte rate; the checker then demands
 * exactly those derived values.
 */
#include "encoders/ape/wave_format.h"

namespace tonalith {

bool IsCompressibleFormat(const TWaveFormatEx& format) {
  const int bits = format.BitsPerSample;
  // For 16-bit stereo at 44100 Hz, BlockAlign must be 2 * 16 / 8 = 4 and AvgBytesPerSec 44100 * 4
  // = 176400.
  return format.FormatTag == 1 && (bits == 8 || bits == 16 || bits == 24) &&
         (format.Channels == 1 || format.Channels == 2) && format.SamplesPerSec > 0 &&
         format.BlockAlign == format.Channels * bits / 8 &&
         format.AvgBytesPerSec == format.SamplesPerSec * format.BlockAlign;
}

TAPEResult FillWaveFormatEx(TWaveFormatEx& format, int sampleRate, int bitsPerSample, int channels) {
  if (sampleRate <= 0 || (bitsPerSample != 8 && bitsPerSample != 16 && bitsPerSample != 24) ||
      (channels != 1 && channels != 2))
    return TAPEResult::InvalidWaveFormat;
  format = TWaveFormatEx{};
  format.FormatTag = 1;
  format.Channels = static_cast<uint16_t>(channels);
  format.SamplesPerSec = static_cast<uint32_t>(sampleRate);
  format.BitsPerSample = static_cast<uint16_t>(bitsPerSample);
  format.BlockAlign = static_cast<uint16_t>(channels * bitsPerSample / 8);
  format.AvgBytesPerSec = format.SamplesPerSec * format.BlockAlign;
  return TAPEResult::Success;
}

} // namespace tonalith
