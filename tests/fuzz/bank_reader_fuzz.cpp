// Feeds arbitrary bytes to the bank readers (a SoundFont, or a WAV file used
// as a bank, chosen by the first byte) and then uses the bank the way the
// program does.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "bank_use.h"
#include "silent_outlet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tonalith;
  fuzz::Silence();
  if (size < 1) return 0;
  const std::string path = fuzz::InputPath((data[0] & 1) ? ".wav" : ".sf2");
  if (!fuzz::WriteInput(path, data + 1, size - 1)) return 0;
  auto bank = std::make_unique<TSf2Riff>(path, false);
  fuzz::UseBank(*bank, size);
  return 0;
}
