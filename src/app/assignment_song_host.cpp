/*
 * Serves the track analysis's sound queries from the sound assignment. Settings are read or
 * written through a store opened on the assignment's settings path, but only when there is one.
 * Presets and banks come from the assignment and its pool. The preset helpers read fields of a
 * found preset and accept null.
 */
#include "app/assignment_song_host.h"

#include <algorithm>

#include "app/settings_store.h"
#include "app/sound_assignment.h"
#include "app/sound_overrides.h"
#include "banks/sound_pool.h"
#include "sequence/midi_io.h"

namespace tonalith {

int TAssignmentSongHost::BankSelector() {
  const std::string& ini = assignment_.SettingsPath();
  // A fresh store is opened on each call; with no settings path the selector is 0.
  return ini.empty() ? 0 : TSettingsStore(ini).SettingInteger(kDefaultBanksSection, "Bank selector");
}

std::string TAssignmentSongHost::GetSfOverride(int& bank, int& program, float& volume) {
  std::string fileName;
  tonalith::GetSfOverride(bank, program, volume, fileName);
  return fileName;
}

RPresetData* TAssignmentSongHost::FindDefBankPreset(int track, int bank, bool& userBank, float& volume, int program) {
  // The fifth argument is always false from this host.
  return assignment_.FindDefBankPreset(track, bank, userBank, volume, false, program);
}

TSf2Riff* TAssignmentSongHost::GetSF(const std::string& fileName) {
  // Songs open without ROM-sample warnings.
  return assignment_.Pool().GetSF(fileName, false);
}

RPresetData* TAssignmentSongHost::Find_Preset(int track, TSf2Riff* sf2, int bank, int program) {
  // Only tracks 1 to kMaxTracks have an entry to consult; any other number, such as 0, is looked
  // up without ignoring banks.
  const bool ignoreBanks = track >= 1 && track <= kMaxTracks && Tracks[static_cast<size_t>(track)].IgnoreBanks;
  // The third argument is false here, where the preset finder passes true.
  return assignment_.Find_Preset(track, sf2, false, ignoreBanks, bank, program);
}

std::string TAssignmentSongHost::PresetFileName(const RPresetData* preset) {
  if (!preset || !preset->Sf2) return {};
  // An empty SfArkFileName falls back to the bank's FileName.
  return preset->Sf2->SfArkFileName.empty() ? preset->Sf2->FileName : preset->Sf2->SfArkFileName;
}

TSf2Riff* TAssignmentSongHost::PresetBankFile(const RPresetData* preset) { return preset ? preset->Sf2 : nullptr; }

void TAssignmentSongHost::PresetNumbers(const RPresetData* preset, int& bank, int& program) {
  // With no preset, bank and program keep the caller's values.
  if (!preset) return;
  bank = preset->Bank;
  program = preset->Program;
}

TSf2Riff* TAssignmentSongHost::DefaultBank() { return assignment_.DefSf2(); }

void TAssignmentSongHost::DisableEmptyBarsCheck() {
  const std::string& ini = assignment_.SettingsPath();
  // Without a settings path nothing is written.
  if (!ini.empty()) TSettingsStore(ini).WriteBool("Options", "Check Empty Bars", false);
}

} // namespace tonalith
