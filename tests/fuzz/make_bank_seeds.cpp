// Writes a few small banks as the starting corpus of the bank reader's fuzzer
// (the first byte of each seed chooses the reader).
#include <cstdio>
#include <string>

#include "data/sf2_builder.h"

int main(int argc, char** argv) {
  using namespace tonalith::testdata;
  if (argc != 2) return 2;
  const std::string folder = argv[1];
  Sf2Builder b;
  b.AddSample("a", std::vector<int16_t>(64, 1000), 8, 56);
  b.AddSample("b", std::vector<int16_t>(16, -1000));
  b.instruments.push_back({"one", {{{{43, 0x3C00}, {53, 0}}, {}}, {{{44, 0x7F40}, {53, 1}}, {{0x0502, 48, 960, 0, 0}}}}});
  b.instruments.push_back({"two", {{{{48, 100}}, {}}, {{{53, 1}}, {}}}});
  b.presets.push_back({"A", 0, 0, {{{{41, 0}}, {}}}});
  b.presets.push_back({"B", 1, 0, {{{{17, 100}}, {}}, {{{43, 0x5010}, {41, 1}}, {{0x0502, 48, 960, 0, 0}}}}});
  b.presets.push_back({"K", 0, 128, {{{{41, 1}}, {}}}});
  Bytes sf2 = b.Build();
  sf2.insert(sf2.begin(), 0);
  b.ifilMinor = 4;
  b.sm24 = true;
  Bytes sf24 = b.Build();
  sf24.insert(sf24.begin(), 2);
  const Bytes wav = {1,   'R', 'I', 'F', 'F', 0,   0,   0,   0,   'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16,
                     0,   0,   0,   1,   0,   2,   0,   0x44, 0xAC, 0,   0,   0x10, 0xB1, 2,   0,   4,   0,
                     16,  0,   'd', 'a', 't', 'a', 8,   0,   0,   0,   1,   0,   2,   0,   3,   0,   4,   0};
  int n = 0;
  for (const Bytes* seed : {static_cast<const Bytes*>(&sf2), static_cast<const Bytes*>(&sf24), &wav}) {
    const std::string path = folder + "/seed" + std::to_string(n++);
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(seed->data(), 1, seed->size(), f);
      std::fclose(f);
    }
  }
  return 0;
}
