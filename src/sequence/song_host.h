#pragma once
// What the song object needs from the rest of the program: the sound lookups
// of the track analysis, one setting, and notifications for the tracks list
// and the status bar. The default answers "none" to every lookup and ignores
// the notifications, which is what a headless run wants until the bank pool
// and the sound assignment plug in.
#include <string>

namespace tonalith {

class TSf2Riff;
struct RPresetData;

class TSongHost {
 public:
  virtual ~TSongHost() = default;

  // Which controller selects banks: 0 for controller 0, 1 for controller 32.
  virtual int BankSelector() { return 0; }

  // Sound assignment. GetSfOverride gives the bank file for a bank and
  // program of the default bank; an override in force also changes bank,
  // program and volume.
  virtual std::string GetSfOverride(int& /*bank*/, int& /*program*/, float& /*volume*/) { return {}; }
  virtual RPresetData* FindDefBankPreset(int /*track*/, int /*bank*/, bool& /*userBank*/, float& /*volume*/,
                                         int /*program*/) {
    return nullptr;
  }
  virtual TSf2Riff* GetSF(const std::string& /*fileName*/) { return nullptr; }
  virtual RPresetData* Find_Preset(int /*track*/, TSf2Riff* /*sf2*/, int /*bank*/, int /*program*/) {
    return nullptr;
  }
  // The bank file, bank and program of a resolved preset.
  virtual std::string PresetFileName(const RPresetData* /*preset*/) { return {}; }
  virtual TSf2Riff* PresetBankFile(const RPresetData* /*preset*/) { return nullptr; }
  virtual void PresetNumbers(const RPresetData* /*preset*/, int& /*bank*/, int& /*program*/) {}
  // The application's default bank file.
  virtual TSf2Riff* DefaultBank() { return nullptr; }

  // Tracks list and main window.
  virtual void BusyCursor(bool /*on*/) {}
  virtual void BeginTracksUpdate() {}
  virtual void EndTracksUpdate() {}
  virtual void CreateTrackBar(int /*track*/) {}
  // The program drop-down of a track: shown with its hint while the track has
  // two or more program entries, removed otherwise.
  virtual void ProgramsButton(int /*track*/, bool /*show*/, const std::string& /*hint*/) {}
  virtual void Show_Preset2(int /*track*/) {}
  virtual void SongLengthChanged() {}
  virtual void StatusText(const std::string& /*text*/) {}

  // The empty-bar check: the application's quiet flag, and the answer Ignore
  // that switches the check off in the settings.
  virtual bool EmptyBarsQuiet() { return false; }
  virtual void DisableEmptyBarsCheck() {}

  // Saving accepted a new track order; an open arrangement follows it.
  virtual void TrackOrderSaved() {}
};

TSongHost& SongHost();
// Installs a host (nullptr restores the default); returns the previous one.
TSongHost* SetSongHost(TSongHost* host);

} // namespace tonalith
