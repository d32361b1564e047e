#pragma once
// The engine's preset lookup answered by the sound assignment: the fallback
// chain with the sample data loaded, since the engine is about to play.
#include <string>

#include "engine/render.h"

namespace tonalith {

class TSoundAssignment;

class TAssignmentPresetFinder : public TPresetFinder {
 public:
  explicit TAssignmentPresetFinder(TSoundAssignment& assignment) : assignment_(assignment) {}
  TSf2Riff* DefaultBank() override;
  RPresetData* Find_Preset(int track, TSf2Riff* bank, bool ignoreDefaultBanks, int bankNumber, int program) override;
  TSf2Riff* OverrideBank(int& bank, int& program) override;
  TSf2Riff* OpenBank(const std::string& fileName) override;
  // The override in force for a program change arriving while playing:
  // lock-free, safe on the engine's thread.
  std::string GetSfOverride(int& bank, int& program, float& volume);

 private:
  TSoundAssignment& assignment_;
};

} // namespace tonalith
