// Feeds arbitrary text to the SFZ reader, then uses the bank the way the
// program does. The text may name the samples of a fixed folder beside it:
// WAV files of several widths, an Ogg Vorbis file, one that is not Ogg at all.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "exercise_bank.h"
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
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  auto bank = std::make_unique<TSf2Riff>(path, false);
  fuzz::ExerciseBank(*bank, (size & 4) != 0);
  return 0;
}
