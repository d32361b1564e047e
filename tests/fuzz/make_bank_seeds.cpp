// Writes a few small banks as the starting corpus of a bank reader's fuzzer:
//   make_bank_seeds FOLDER        SoundFont and WAV seeds (the first byte of
//                                 each seed chooses the reader)
//   make_bank_seeds FOLDER dls|gig  DLS or GigaSampler seeds
#include <cstdio>
#include <string>

#include "data/dls_builder.h"
#include "data/sf2_builder.h"

namespace {

using namespace tonalith::testdata;

// A file that cannot be opened is skipped with no report, and a short write goes unchecked.
void Save(const std::string& path, const Bytes& bytes) {
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

// Writes seed0 and seed1 from one set of instruments. The second build switches to GigaSampler
// version 3 and compresses wave "b". Returns 0 as the exit status.
int DlsSeeds(const std::string& folder, bool giga) {
  DlsBuilder b;
  b.giga = giga;
  b.AddWave("a", std::vector<int16_t>(64, 1000), 60);
  b.waves[0].wsmp.loop = true;
  b.waves[0].wsmp.loopStart = 8;
  b.waves[0].wsmp.loopLength = 40;
  b.AddWave("b", std::vector<int16_t>(32, -1000), 72);
  b.waves[1].bits = 8;
  b.AddWave("c", std::vector<int16_t>(32, 500), 64);
  b.waves[2].channels = 2;
  DlsInstrument melodic{"m", 0x100, 5, {{0, 0, 518, 0, -1200 * 65536}, {3, 0, 519, 0, -128 * 65536}}, {}, 24, 27};
  DlsRegion r;
  r.keyHi = 64;
  r.hasWsmp = true;
  r.wsmp.loop = true;
  r.wsmp.loopStart = 4;
  r.wsmp.loopLength = 20;
  // Two dimensions of two zones each give four combinations, one for each entry of dimensionWaves.
  // The last entry, -1, leaves one combination without a wave.
  r.dimensions = {{130, 1, 2}, {1, 1, 2}};
  r.dimensionWaves = {0, 1, 2, -1};
  r.dimensionRegions.resize(2);
  r.dimensionRegions[0].velocityUpperLimit = 50;
  r.dimensionRegions[1].velocityUpperLimit = 127;
  melodic.regions.push_back(r);
  DlsRegion ks;
  ks.keyLo = 65;
  ks.wave = 2;
  ks.dimensions = {{133, 1, 2}, {128, 1, 2}};
  melodic.regions.push_back(ks);
  // In DLS, the top bit of the bank number marks an instrument as a drum kit.
  DlsInstrument drums{"d", 0x80000000u, 0, {}, {}, 0, 0};
  DlsRegion hit;
  hit.keyLo = hit.keyHi = 36;
  hit.wave = 1;
  hit.articulation = {{0, 0, 1, 0, -60 * 65536}, {0, 0, 4, 0, 200 * 65536}};
  drums.regions.push_back(hit);
  b.instruments = {melodic, drums};
  Save(folder + "/seed0", b.Build());
  b.gigaVersion = 3;
  b.waves[1].compressed = true;
  Save(folder + "/seed1", b.Build());
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  // A wrong argument count exits with status 2 and no message.
  if (argc != 2 && argc != 3) return 2;
  const std::string folder = argv[1];
  // Only the word "gig" chooses GigaSampler seeds; any other third argument gives DLS.
  if (argc == 3) return DlsSeeds(folder, std::string(argv[2]) == "gig");
  Sf2Builder b;
  b.AddSample("a", std::vector<int16_t>(64, 1000), 8, 56);
  b.AddSample("b", std::vector<int16_t>(16, -1000));
  b.instruments.push_back({"one", {{{{43, 0x3C00}, {53, 0}}, {}}, {{{44, 0x7F40}, {53, 1}}, {{0x0502, 48, 960, 0, 0}}}}});
  b.instruments.push_back({"two", {{{{48, 100}}, {}}, {{{53, 1}}, {}}}});
  b.presets.push_back({"A", 0, 0, {{{{41, 0}}, {}}}});
  b.presets.push_back({"B", 1, 0, {{{{17, 100}}, {}}, {{{43, 0x5010}, {41, 1}}, {{0x0502, 48, 960, 0, 0}}}}});
  b.presets.push_back({"K", 0, 128, {{{{41, 1}}, {}}}});
  Bytes sf2 = b.Build();
  // A leading 0 is even, so the bank reader's fuzzer hands the rest to the SoundFont reader.
  sf2.insert(sf2.begin(), 0);
  // Version 2.04 with an sm24 chunk gives the 24-bit form of the same bank. Its leading 2 is also
  // even.
  b.ifilMinor = 4;
  b.sm24 = true;
  Bytes sf24 = b.Build();
  sf24.insert(sf24.begin(), 2);
  // The leading 1 is odd, which makes the bank reader's fuzzer read the bytes after it as a WAV
  // file.
  const Bytes wav = {1,   'R', 'I', 'F', 'F', 0,   0,   0,   0,   'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16,
                     0,   0,   0,   1,   0,   2,   0,   0x44, 0xAC, 0,   0,   0x10, 0xB1, 2,   0,   4,   0,
                     16,  0,   'd', 'a', 't', 'a', 8,   0,   0,   0,   1,   0,   2,   0,   3,   0,   4,   0};
  int n = 0;
  // The seeds are numbered in this order: seed0, seed1, seed2.
  for (const Bytes* seed : {static_cast<const Bytes*>(&sf2), static_cast<const Bytes*>(&sf24), &wav})
    Save(folder + "/seed" + std::to_string(n++), *seed);
  return 0;
}
