// Feeds arbitrary bytes to the 404 bank reader and uses the bank; its sample
// data are read from the file when notes play.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "bank_use.h"
#include "silent_outlet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tonalith;
  fuzz::Silence();
  const std::string path = fuzz::InputPath(".404");
  if (!fuzz::WriteInput(path, data, size)) return 0;
  auto bank = std::make_unique<TSf2Riff>(path, false);
  fuzz::UseBank(*bank, size);
  return 0;
}
