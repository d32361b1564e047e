/*
 * Builds a small SoundFont in memory with the Sf2Builder and returns its bytes: two samples, two
 * instruments whose zones refer to them, and three presets, the third in bank 128. With sm24 the
 * ifil minor version becomes 4 and the builder's sm24 flag is set; otherwise the minor version is
 * 1 and the flag stays off.
 */
#include "seed_bank.h"

namespace tonalith::fuzz {

testdata::Bytes SeedBank(bool sm24) {
  testdata::Sf2Builder b;
  std::vector<int16_t> saw(64);
  // For i from 0 to 63 this gives -32000, -31000, ... up to 31000, so every value fits in int16_t
  // without wrapping.
  for (size_t i = 0; i < saw.size(); ++i) saw[i] = static_cast<int16_t>(i * 1000 - 32000);
  b.AddSample("a", saw, 8, 56);
  b.AddSample("b", std::vector<int16_t>(16, -1000));
  // back() is the header of "b", the sample just added, so only that sample gets the 22050 rate
  // and the bank holds samples at two rates.
  b.headers.back().rate = 22050;
  b.instruments.push_back({"one", {{{{43, 0x3C00}, {53, 0}}, {}}, {{{44, 0x7F40}, {54, 1}, {53, 1}}, {{0x0502, 48, 960, 0, 0}}}}});
  b.instruments.push_back({"two", {{{{48, 100}, {8, 4000}, {22, 500}}, {}}, {{{53, 1}}, {}}}});
  b.presets.push_back({"A", 0, 0, {{{{41, 0}}, {}}}});
  b.presets.push_back({"B", 1, 0, {{{{17, 100}}, {}}, {{{43, 0x5010}, {41, 1}}, {{0x0502, 48, 960, 0, 0}}}}});
  b.presets.push_back({"K", 0, 128, {{{{41, 1}}, {}}}});
  b.ifilMinor = sm24 ? 4 : 1;
  b.sm24 = sm24;
  return b.Build();
}

} // namespace tonalith::fuzz
