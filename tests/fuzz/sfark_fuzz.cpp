// Feeds arbitrary bytes to libsfark as an sfArk file, through the extractor
// the program uses (temporary name, checks, clean-up), and reads what comes
// out as a bank. libsfark itself is not instrumented: this target finds its
// crashes and what our side makes of its results, not new paths inside it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "banks/sf2_riff.h"
#include "banks/sfark_extractor.h"
#include "scratch_file.h"
#include "silent_outlet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tonalith;
  fuzz::Silence();
  static const bool ready = [] {
    SfArkExtractor().SetDataFolder(fuzz::ScratchFolder());
    return true;
  }();
  (void)ready;
  const std::string path = fuzz::WriteScratch("input.sfArk", data, size);
  if (path.empty()) return 0;
  {
    TSf2Riff bank(path, false);
    if (!bank.Loaded() && (!bank.Presets.empty() || !bank.AllSamples.empty())) __builtin_trap();
    for (size_t i = 0; i < bank.AllSamples.size() && i < 16; ++i) bank.GetRSampleDataPtr(i, true);
  }
  SfArkExtractor().RemoveExtractedFiles(false);
  // Nothing of a failed extraction stays behind.
  if (::access((fuzz::ScratchFolder() + "/input.sf2").c_str(), F_OK) == 0) __builtin_trap();
  return 0;
}
