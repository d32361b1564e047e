#pragma once
// Builds small SoundFont 2 files in code for tests.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "data/midi_builder.h"

namespace tonalith::testdata {

struct Sf2Gen {
  uint16_t oper;
  uint16_t amount;
};
struct Sf2Mod {
  uint16_t src = 0, dest = 0;
  int16_t amount = 0;
  uint16_t amtSrc = 0, trans = 0;
};
struct Sf2Zone {
  std::vector<Sf2Gen> gens;
  std::vector<Sf2Mod> mods;
};
struct Sf2Inst {
  std::string name;
  std::vector<Sf2Zone> zones;
};
struct Sf2Preset {
  std::string name;
  uint16_t program = 0, bank = 0;
  std::vector<Sf2Zone> zones;
};
struct Sf2SampleHeader {
  std::string name;
  uint32_t start = 0, end = 0, startLoop = 0, endLoop = 0, rate = 44100;
  uint8_t key = 60;
  int8_t correction = 0;
  uint16_t link = 0, type = 1;
};

// The pdta tables as they will be written, for tests that damage them.
struct Sf2Tables {
  struct Bag {
    uint16_t gen, mod;
  };
  struct Header {
    std::string name;
    uint16_t program, bank, bag;
  };
  struct InstHeader {
    std::string name;
    uint16_t bag;
  };
  std::vector<Header> phdr;
  std::vector<Bag> pbag, ibag;
  std::vector<Sf2Mod> pmod, imod;
  std::vector<Sf2Gen> pgen, igen;
  std::vector<InstHeader> inst;
  std::vector<Sf2SampleHeader> shdr;
};

class Sf2Builder {
 public:
  std::string name = "Test Bank";
  uint16_t ifilMajor = 2, ifilMinor = 1;
  std::vector<int16_t> samples;  // the smpl chunk
  bool sm24 = false;
  std::vector<Sf2Inst> instruments;
  std::vector<Sf2Preset> presets;
  std::vector<Sf2SampleHeader> headers;
  std::function<void(Sf2Tables&)> tamper;

  // Adds a mono sample of `values`; returns its index.
  int AddSample(const std::string& sampleName, const std::vector<int16_t>& values, uint32_t loopStart = 0,
                uint32_t loopEnd = 0);
  Bytes Build() const;
};

// A bank whose `headers` sample headers all point into one sample of
// `values` values, each `shift` values further on, under one preset whose
// instrument plays them all: a small file whose samples, each read on its
// own, would take many times its size.
Bytes SharedSampleBank(int headers, int values, int shift = 0);

// Programs 0 and 1 of bank 0 over looped constant levels `level0` and
// `level1` (an instant attack and release), so the sound tells which
// program a note played and where it began and ended, to the sample.
Bytes TwoLevelBank(int16_t level0, int16_t level1);

} // namespace tonalith::testdata
