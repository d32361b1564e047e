#pragma once
// Shared pieces of the pool, writer and sfArk tests.
#include <set>
#include <string>
#include <vector>

#include "banks/sf2_riff.h"
#include "data/midi_builder.h"
#include "data/sf2_builder.h"
#include "platform/ask.h"
#include "platform/diagnostics.h"

namespace tonalith::banktest {

using testdata::Bytes;

// Records questions and answers them from a script, then with `answer`, then
// quietly. Plain messages (only an OK button) go to the information log.
class ScriptedAsk : public TAsk {
 public:
  int Question(DlgType, const std::string& text, unsigned buttons, int quiet) override {
    if (buttons == mbOK) {
      Info(text);
      return quiet;
    }
    asked.push_back(text);
    if (!script.empty()) {
      const int a = script.front();
      script.erase(script.begin());
      return a;
    }
    return answer != mrNone ? answer : quiet;
  }
  bool ChooseSaveFile(TSaveChoice& choice) override {
    saveTitles.push_back(choice.Title);
    if (saveAsName.empty()) return false;
    choice.FileName = saveAsName;
    return true;
  }
  std::vector<std::string> asked, saveTitles;
  std::vector<int> script;
  int answer = mrNone;
  std::string saveAsName;  // empty: the save dialog is cancelled
};

// Installs a ScriptedAsk and collects the information log for one test.
class QuietBanks : public TDiagnosticsOutlet {
 public:
  QuietBanks() : previousOutlet_(SetDiagnosticsOutlet(this)), previousAsk_(SetAsk(&ask)) {}
  ~QuietBanks() override {
    SetDiagnosticsOutlet(previousOutlet_);
    SetAsk(previousAsk_);
  }
  void InfoLine(const std::string& t) override { info.push_back(t); }
  void DebugLine(const std::string&) override {}
  bool Logged(const std::string& part) const;

  ScriptedAsk ask;
  std::vector<std::string> info;

 private:
  TDiagnosticsOutlet* previousOutlet_;
  TAsk* previousAsk_;
};

std::vector<int16_t> Ramp(int n, int step = 7, int from = -1000);

// Two samples, two instruments (one with a global zone), three presets (one
// with a global layer and a modulator).
testdata::Sf2Builder SmallBank();

// A 16-bit PCM WAV file.
Bytes WavFile(uint16_t channels, const std::vector<int16_t>& values, uint32_t rate = 22050);

// The names in a folder, hidden ones included.
std::set<std::string> FolderNames(const std::string& folder);
Bytes ReadBytes(const std::string& path);
// Moves a file's modification time `seconds` into the future, so a change
// is seen even within the same second.
void TouchLater(const std::string& path, int seconds = 10);

} // namespace tonalith::banktest
