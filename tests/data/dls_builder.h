#pragma once
// Builds small DLS and GigaSampler files in code for tests.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "data/midi_builder.h"

namespace tonalith::testdata {

// "wsmp": root key, tuning, gain (1/655360 dB) and one optional loop.
struct DlsWsmp {
  uint16_t unityNote = 60;
  int16_t fineTune = 0;
  int32_t gain = 0;
  bool loop = false;
  uint32_t loopStart = 0, loopLength = 0;
};

struct DlsWave {
  std::string name;
  uint16_t channels = 1, bits = 16;
  uint32_t rate = 22050;
  std::vector<int16_t> values;  // interleaved for stereo, stored at the wave's width
  bool hasFormat = true;
  bool hasWsmp = true;
  DlsWsmp wsmp;
  bool hasSmpl = false;  // a RIFF "smpl" chunk with the wsmp's key and loop
  bool compressed = false;  // an "ewav" chunk
};

struct DlsConnection {
  uint16_t source = 0, control = 0, destination = 0, transform = 0;
  int32_t scale = 0;
};

// GigaSampler: one dimension of a region ("3lnk").
struct GigDimension {
  uint8_t type = 0, bits = 0, zones = 0;
};

// GigaSampler: the parameters of a dimension region ("3ewa").
struct GigDimRegion {
  int32_t eg1Attack = -12000, eg1Decay = -12000, eg1Release = -12000;  // timecents
  uint16_t eg1Sustain = 1000;  // 0.1 %
  int8_t pan = 0;  // -64 left .. 63 right
  bool pitchTrack = true;
  uint8_t velocityUpperLimit = 0;  // format version 2
  std::array<uint8_t, 8> upperLimits{};  // format version 3, per dimension
  uint8_t cutoff = 0;  // 0: no filter, else 1..127
  bool hasWsmp = false;
  DlsWsmp wsmp;
};

struct DlsRegion {
  uint8_t keyLo = 0, keyHi = 127, velLo = 0, velHi = 127;
  bool hasWlnk = true;
  uint32_t wave = 0;  // wave pool index
  bool hasWsmp = false;
  DlsWsmp wsmp;
  std::vector<DlsConnection> articulation;  // the region's own connection blocks
  // GigaSampler only: the dimensions, the wave of each dimension region
  // (-1: none; empty: `wave` for all) and their parameters.
  std::vector<GigDimension> dimensions;
  std::vector<int32_t> dimensionWaves;
  std::vector<GigDimRegion> dimensionRegions;
  uint32_t dimensionRegionCount = 0;  // 0: as the dimensions give
};

struct DlsInstrument {
  std::string name;
  uint32_t bank = 0;  // ulBank: bank select MSB in bits 8..14, bit 31 for drums
  uint32_t program = 0;
  std::vector<DlsConnection> articulation;
  std::vector<DlsRegion> regions;
  // GigaSampler: the keyswitch range ("3ewg").
  uint8_t keyswitchLo = 0, keyswitchHi = 0;
};

class DlsBuilder {
 public:
  std::string name = "Test DLS";
  bool giga = false;
  uint16_t gigaVersion = 2;  // 2 or 3
  std::vector<DlsWave> waves;
  std::vector<DlsInstrument> instruments;

  // Adds a mono 16-bit wave; returns its index.
  int AddWave(const std::string& waveName, const std::vector<int16_t>& values, uint16_t unityNote = 60,
              uint32_t rate = 22050);
  Bytes Build() const;
};

// A GigaSampler bank over known waves: a 441 Hz sine and an 882 Hz saw (root
// key 69, 22050 Hz), and a stereo wave (the sine, and its inverse on the
// right). Its instruments (programs): a velocity split at 63 over sine and saw
// (3), a keyswitch of four zones from key 24 (4), a stereo dimension (5), one
// whose dimension regions name no wave (6), a modulation-wheel split over saw
// and sine (7).
DlsBuilder GigaSamplerFixture(uint16_t version);

} // namespace tonalith::testdata
