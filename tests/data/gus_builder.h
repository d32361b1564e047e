#pragma once
// Builds Gravis Ultrasound patch files (the GF1 layout) in code for tests.
#include <cstdint>
#include <string>
#include <vector>

#include "data/midi_builder.h"

namespace tonalith::testdata {

struct GusSample {
  std::string name = "smp";
  Bytes data;                    // the wave as stored
  int64_t declaredSize = -1;     // the wave size written; -1: data.size()
  uint32_t loopStart = 0, loopEnd = 0;  // in bytes
  uint16_t rate = 44100;
  // Thousandths of Hz.
  uint32_t lowFreq = 8176, highFreq = 12543854, rootFreq = 261626;
  uint8_t rates[6] = {63, 63, 63, 63, 63, 63};
  uint8_t modes = 1;  // bit 0 16-bit, bit 1 unsigned, bit 2 looping
  uint16_t scaleFrequency = 60, scaleFactor = 1024;
};
struct GusInstrument {
  std::string name = "Test";
  std::vector<std::vector<GusSample>> layers{{}};
};

struct GusPatch {
  std::string magic = "GF1PATCH110";
  int declaredInstruments = -1;  // -1: the number of instruments
  std::vector<GusInstrument> instruments;
  Bytes Build() const;
};

// 16-bit signed sample values as GUS wave bytes.
Bytes GusWave16(const std::vector<int16_t>& values);

} // namespace tonalith::testdata
