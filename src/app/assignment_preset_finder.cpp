/*
 * Answers the engine's preset and bank questions from the sound assignment. Preset lookups go
 * straight to the assignment, while override banks are opened through the assignment's pool unless
 * they name the default bank or a VST plugin file.
 */
#include "app/assignment_preset_finder.h"

#include "app/sound_assignment.h"
#include "app/sound_file_search.h"
#include "app/sound_overrides.h"
#include "banks/sound_pool.h"

namespace tonalith {

TSf2Riff* TAssignmentPresetFinder::DefaultBank() { return assignment_.DefSf2(); }

RPresetData* TAssignmentPresetFinder::Find_Preset(int track, TSf2Riff* bank, bool ignoreDefaultBanks, int bankNumber,
                                                  int program) {
  // The fixed true fills the argument that the song host's lookup sets to false.
  return assignment_.Find_Preset(track, bank, true, ignoreDefaultBanks, bankNumber, program);
}

TSf2Riff* TAssignmentPresetFinder::OverrideBank(int& bank, int& program) {
  // Works on copies so that the caller's bank and program change only when the override's file
  // actually opens.
  int b = bank, p = program;
  float volume = 1.0f;
  std::string fileName;
  tonalith::GetSfOverride(b, p, volume, fileName);
  // When there is no override file, or the override names the default bank's file, the caller
  // stays on the default bank.
  if (fileName.empty() || SameFileName(fileName, assignment_.DefSf2FileName())) return nullptr;
  TSf2Riff* file = OpenBank(fileName);
  if (file) bank = b, program = p;
  return file;
}

TSf2Riff* TAssignmentPresetFinder::OpenBank(const std::string& fileName) {
  if (fileName.empty() || IsVstPluginFile(fileName)) return nullptr;
  return assignment_.Pool().GetSF(fileName, false);
}

std::string TAssignmentPresetFinder::GetSfOverride(int& bank, int& program, float& volume) {
  std::string fileName;
  tonalith::GetSfOverride(bank, program, volume, fileName);
  return fileName;
}

} // namespace tonalith
