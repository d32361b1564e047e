// Feeds arbitrary bytes to the GUS patch reader and uses the bank.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "bank_use.h"
#include "silent_outlet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tonalith;
  fuzz::Silence();
  const std::string path = fuzz::InputPath(".pat");
  if (!fuzz::WriteInput(path, data, size)) return 0;
  auto bank = std::make_unique<TSf2Riff>(path, false);
  fuzz::UseBank(*bank, size);
  return 0;
}
