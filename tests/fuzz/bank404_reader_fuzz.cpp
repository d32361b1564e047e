// Feeds arbitrary bytes to the 404 bank reader, then uses the bank the way
// the program does; its sample data are read from the file when notes play.
#include <cstddef>
#include <cstdint>

#include "exercise_bank.h"
#include "silent_outlet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tonalith::fuzz::Silence();
  tonalith::fuzz::ReadAndExercise(data, size, ".404");
  return 0;
}
