#pragma once
// Builds "404" bank files in code for tests: a bank of synth patches (or a
// single patch), key maps of zones, and samples with their data.
#include <cstdint>
#include <string>
#include <vector>

#include "data/midi_builder.h"

namespace tonalith::testdata {

struct Bank404Patch {
  std::string name;
  std::vector<float> params = std::vector<float>(35, 0.5f);  // p0 selects the key map: round(15 × p0)
};
struct Bank404Zone {
  uint32_t sample, keyLo, keyHi, velLo = 0, velHi = 127;
};
struct Bank404KeyMap {
  uint32_t selector = 0;
  std::vector<Bank404Zone> zones;
};
struct Bank404Sample {
  std::string name;
  uint32_t id = 0;
  std::vector<int16_t> data;  // all the values stored: the header's length + 2
  int64_t dataLength = -1;    // -1: data.size() - 1, the whole data
  bool stereoHalf = false;
  uint32_t partner = 0, rootKey = 60, pitchTracking = 1, loopMode = 0;
  int32_t fineTune = 0;
  double volume = 1, pan = 0.5;
  uint16_t rate = 44100;
  uint32_t loopStart = 0, loopEnd = 0;
};

struct Bank404 {
  bool multi = true;  // a bank of patches; false: a single patch (patches[0], keyMaps[0])
  uint32_t multiPatches = 1, timbres = 2;
  std::vector<Bank404Patch> patches;
  std::vector<Bank404KeyMap> keyMaps;
  std::vector<Bank404Sample> samples;
  std::string keyMapMarker = "Ms10100R";
  Bytes Build() const;
};

} // namespace tonalith::testdata
