// Feeds arbitrary text to the SFZ reader and uses the bank. The text may name
// the samples of a fixed folder beside it: WAV files of several widths, an
// Ogg Vorbis file, one that is not Ogg at all.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "bank_use.h"
#include "fuzz_samples.h"
#include "silent_outlet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tonalith;
  fuzz::Silence();
  static const std::string folder = [] {
    const std::string f = "/tmp/tonalith-fuzz-sfz-" + std::to_string(::getpid());
    std::filesystem::create_directories(f + "/Samples");
    fuzz::WriteSfzSamples(f + "/Samples");
    return f;
  }();
  const std::string path = folder + "/bank.sfz";
  if (!fuzz::WriteInput(path, data, size)) return 0;
  auto bank = std::make_unique<TSf2Riff>(path, false);
  fuzz::UseBank(*bank, size);
  return 0;
}
