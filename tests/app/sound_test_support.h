#pragma once
// Shared pieces of the sound assignment tests: tiny banks with named presets
// at chosen numbers, a settings file of their own, and a log of what the
// user would have been told.
#include <string>
#include <vector>

#include "data/temp_dir.h"
#include "platform/ask.h"
#include "platform/diagnostics.h"

namespace tonalith::soundtest {

struct PresetSpec {
  int bank;
  int program;
  std::string name;
};

// Writes a SoundFont holding one preset per entry of `presets` (all sounding one short
// looped sample); returns its path.
std::string WriteBank(const testdata::TempDir& dir, const std::string& fileName, const std::vector<PresetSpec>& presets);

// Collects messages and information lines; every question gets its quiet answer.
class MessageLog : public TAsk, public TDiagnosticsOutlet {
 public:
  MessageLog();
  ~MessageLog() override;
  int Question(DlgType, const std::string& text, unsigned, int quiet) override {
    messages.push_back(text);
    return quiet;
  }
  void InfoLine(const std::string& text) override { messages.push_back(text); }
  void DebugLine(const std::string&) override {}
  bool Said(const std::string& part) const;

  std::vector<std::string> messages;

 private:
  TAsk* previousAsk_;
  TDiagnosticsOutlet* previousOutlet_;
};

} // namespace tonalith::soundtest
