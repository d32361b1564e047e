// Feeds arbitrary bytes to the bank readers (a SoundFont, or a WAV file used
// as a bank, chosen by the first byte) and then uses the bank the way the
// program does: presets resolved, samples loaded, lists built.
#include <cstddef>
#include <cstdint>

#include "exercise_bank.h"
#include "silent_outlet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tonalith;
  fuzz::Silence();
  if (size < 1) return 0;
  fuzz::ReadAndExercise(data + 1, size - 1, (data[0] & 1) ? ".wav" : ".sf2");
  return 0;
}
