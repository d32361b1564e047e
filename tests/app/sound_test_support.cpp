/*
 * Builds small SoundFont files for the sound tests and implements MessageLog. On construction
 * MessageLog installs itself as both the ask handler and the diagnostics outlet, and its
 * destructor puts the previous ones back, so each test collects only its own messages.
 */
#include "app/sound_test_support.h"

#include "data/sf2_builder.h"

namespace tonalith::soundtest {

std::string WriteBank(const testdata::TempDir& dir, const std::string& fileName, const std::vector<PresetSpec>& presets) {
  testdata::Sf2Builder b;
  b.name = fileName;
  std::vector<int16_t> wave(64);
  // A repeating 16-step staircase from -8000 up to 7000 (i%16 = 0 gives -8000, 15 gives 7000).
  for (size_t i = 0; i < wave.size(); ++i) wave[i] = static_cast<int16_t>((i % 16) * 1000 - 8000);
  b.AddSample("Saw", wave, 8, 56);
  b.instruments.push_back({"Saw", {{{{53, 0}}, {}}}});
  for (const auto& p : presets)
    b.presets.push_back({p.name, static_cast<uint16_t>(p.program), static_cast<uint16_t>(p.bank), {{{{41, 0}}, {}}}});
  return testdata::WriteFile(dir.File(fileName), b.Build());
}

// The handlers replaced here are remembered so the destructor can restore them when the log goes
// out of scope.
MessageLog::MessageLog() : previousAsk_(SetAsk(this)), previousOutlet_(SetDiagnosticsOutlet(this)) {}

MessageLog::~MessageLog() {
  SetAsk(previousAsk_);
  SetDiagnosticsOutlet(previousOutlet_);
}

// Matches any substring of any collected message, so tests can check a phrase without the full
// text.
bool MessageLog::Said(const std::string& part) const {
  for (const auto& m : messages)
    if (m.find(part) != std::string::npos) return true;
  return false;
}

} // namespace tonalith::soundtest
