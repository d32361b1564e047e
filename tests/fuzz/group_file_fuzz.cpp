// Feeds arbitrary text to the group-file reader, as a group file beside the
// files it may name (a SoundFont, a GUS patch, a group file naming the
// input), then uses the bank the way the program does.
#include <cstddef>
#include <cstdint>
#include <string>

#include "data/gus_builder.h"
#include "exercise_bank.h"
#include "seed_bank.h"
#include "silent_outlet.h"

namespace {

bool WriteSources() {
  using namespace tonalith;
  fuzz::WriteScratchBytes("a.sf2", fuzz::SeedBank());
  testdata::GusPatch patch;
  patch.instruments.resize(1);
  testdata::GusSample s;
  s.data = testdata::GusWave16({0, 4000, 8000, 4000, 0, -4000, -8000, -4000});
  s.loopEnd = 16;
  s.modes = 1 | 4;
  patch.instruments[0].layers[0] = {s};
  fuzz::WriteScratchBytes("b.pat", patch.Build());
  const std::string group = "[Bank 0]\n0=000|a.sf2|\"A\"|000:000|50\n1=001|input.sfgrp|\"Back\"|000:000|100\n";
  fuzz::WriteScratchBytes("c.sfgrp", testdata::Bytes(group.begin(), group.end()));
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tonalith::fuzz::Silence();
  static const bool written = WriteSources();
  (void)written;
  tonalith::fuzz::ReadAndExercise(data, size, ".sfgrp");
  return 0;
}
