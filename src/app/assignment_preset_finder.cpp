#include "app/assignment_preset_finder.h"

#include "app/sound_assignment.h"
#include "app/sound_overrides.h"

namespace tonalith {

TSf2Riff* TAssignmentPresetFinder::DefaultBank() { return assignment_.DefSf2(); }

RPresetData* TAssignmentPresetFinder::Find_Preset(int track, TSf2Riff* bank, bool ignoreDefaultBanks, int bankNumber,
                                                  int program) {
  return assignment_.Find_Preset(track, bank, true, ignoreDefaultBanks, bankNumber, program);
}

std::string TAssignmentPresetFinder::GetSfOverride(int& bank, int& program, float& volume) {
  std::string fileName;
  tonalith::GetSfOverride(bank, program, volume, fileName);
  return fileName;
}

} // namespace tonalith
