#pragma once
// The track analysis's sound lookups answered by the sound assignment and
// the bank pool. A program with windows derives from it to add its tracks
// list; the command line uses it as it is.
#include "sequence/song_host.h"

namespace tonalith {

class TSoundAssignment;

class TAssignmentSongHost : public TSongHost {
 public:
  explicit TAssignmentSongHost(TSoundAssignment& assignment) : assignment_(assignment) {}

  // "Default banks", "Bank selector" of the settings file named to the
  // assignment (0 without one).
  int BankSelector() override;
  std::string GetSfOverride(int& bank, int& program, float& volume) override;
  RPresetData* FindDefBankPreset(int track, int bank, bool& userBank, float& volume, int program) override;
  TSf2Riff* GetSF(const std::string& fileName) override;
  RPresetData* Find_Preset(int track, TSf2Riff* sf2, int bank, int program) override;
  std::string PresetFileName(const RPresetData* preset) override;
  TSf2Riff* PresetBankFile(const RPresetData* preset) override;
  void PresetNumbers(const RPresetData* preset, int& bank, int& program) override;
  TSf2Riff* DefaultBank() override;
  // Ignore on the empty-bar warning unticks "Check Empty Bars" for good.
  void DisableEmptyBarsCheck() override;

 protected:
  TSoundAssignment& assignment_;
};

} // namespace tonalith
