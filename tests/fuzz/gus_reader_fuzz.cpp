// Feeds arbitrary bytes to the GUS patch reader, then uses the bank the way
// the program does.
#include <cstddef>
#include <cstdint>

#include "exercise_bank.h"
#include "silent_outlet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tonalith::fuzz::Silence();
  tonalith::fuzz::ReadAndExercise(data, size, ".pat");
  return 0;
}
