#pragma once
// Which sound source plays each track and each program change: a bank file
// with a bank and preset in it, a VST instrument, or an external MIDI port.
// It resolves a request through the default SoundFont, its overrides, the
// user banks, a bank file named like the song and the built-in fallback
// file, and leaves the outcome in the track table for the engine.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/user_banks.h"

namespace tonalith {

class TSf2Pool;
class TSf2Riff;
struct RPresetData;
struct TProgsRec;
struct TVstInstrument;

// Where bank and program come from, and what may be done when the preset is
// missing (the elements of a resolution mode).
enum TUseWhat : uint8_t {
  uwFileProgram = 0,   // the entry's DefBank/DefPreset (the MIDI file's program)
  uwGivenProgram = 1,  // the bank and program passed in
  uwArrProgram = 2,    // the entry's ArrBank/ArrPreset; overrides never apply
  uwAskUser = 4,       // the file's program; ask the user when it is missing
  uwOverrides = 5,     // for the default SoundFont: overrides and user banks
};

class TUSEWHAT {
 public:
  constexpr TUSEWHAT() = default;
  constexpr TUSEWHAT(std::initializer_list<TUseWhat> elements) {
    for (TUseWhat e : elements) bits_ = static_cast<uint8_t>(bits_ | (1u << e));
  }
  constexpr bool Contains(TUseWhat e) const { return (bits_ >> e) & 1u; }
  constexpr void Exclude(TUseWhat e) { bits_ = static_cast<uint8_t>(bits_ & ~(1u << e)); }

 private:
  uint8_t bits_ = 0;
};

// What the resolution needs from the user interface. The defaults are those
// of a run without windows: no dialogs, nothing shown.
class TAssignmentHost {
 public:
  virtual ~TAssignmentHost() = default;
  // A song (with its arrangement) is being opened: no dialogs, no views.
  virtual bool OpeningFile() { return false; }
  // Shows the presets dialog for the track, modally, on `file`; the choice
  // is left in the track's altBank/altPreset. False when it cannot be shown.
  virtual bool AskPreset(int /*track*/, TSf2Riff* /*file*/) { return false; }
  // The track's row shows a file (name without folder) and a preset name.
  virtual void ShowTrackSound(int /*track*/, const std::string& /*file*/, const std::string& /*preset*/) {}
  // A new instance of a set-up VST instrument for the track (none while the
  // plug-in host cannot make one), and setting its program.
  virtual TVstInstrument* AssignVstInstrument(int /*track*/, const std::string& /*plugin*/) { return nullptr; }
  virtual void SetVstProgram(TVstInstrument* /*instrument*/, int /*program*/) {}
  // The default SoundFont is missing: start its selection.
  virtual void DefaultSoundFontMissing() {}
};

class TSoundAssignment {
 public:
  explicit TSoundAssignment(TSf2Pool& pool);
  TSoundAssignment(const TSoundAssignment&) = delete;
  TSoundAssignment& operator=(const TSoundAssignment&) = delete;

  TSf2Pool& Pool() { return pool_; }
  void SetHost(TAssignmentHost* host) { host_ = host; }

  // Reads the default SoundFont ("Files", "Default SoundFont"; the system's
  // General MIDI bank when none is named), the overrides and the user bank
  // slots from a settings file (empty: no settings file, defaults only), and
  // finds the fallback file beside the program.
  void LoadSettings(const std::string& iniPath);
  // A default SoundFont for this run in place of the settings' one (empty:
  // the settings' again); LoadSettings applies it.
  void SetRunDefSf2FileName(std::string name) { runDefSf2_ = std::move(name); }

  // --- application-wide sound sources ---
  std::string DefSf2FileName() const;
  // Names another default SoundFont for this run (the settings are not
  // changed). The user banks are rebuilt at the next lookup.
  void SetDefSf2FileName(const std::string& name);
  // The default bank, opened through the pool; none when it cannot be read.
  TSf2Riff* DefSf2();
  const std::string& FallbackSf2FileName() const { return fallbackSf2_; }
  void SetFallbackSf2FileName(std::string name) { fallbackSf2_ = std::move(name); }
  // A song was opened: the bank file named like it, if any.
  void SongOpened(const std::string& midiFileName);
  const std::string& SongSf2FileName() const { return songSf2_; }
  // Names that failed to open in this run.
  const std::vector<std::string>& NoGoodSf2() const { return noGoodSf2_; }
  TDefBanks& DefBanks() { return defBanks_; }
  // Where the settings file is (for the VST instrument list); empty: none.
  const std::string& SettingsPath() const { return iniPath_; }

  // --- resolution ---
  // Resolves and stores the sound of program entry ProgNum (-1 or out of
  // range: the current one) of a track. Sf2Filename empty or "*" keeps the
  // entry's file; a plug-in name assigns a VST instrument. True when a
  // preset was resolved or an instrument assigned.
  bool Assign_Preset(int Track, int ProgNum, int eBank, int ePreset, TUSEWHAT TryThese, bool romWarning,
                     std::string Sf2Filename);
  // The preset for (eBank, ePreset) in Sf2File with the fallback chain;
  // Sf2File becomes the file the preset came from.
  RPresetData* Find_Preset(int Track, TSf2Riff*& Sf2File, bool GetWaveData, bool IgnoreDefBanks, int eBank,
                           int ePreset);
  RPresetData* FindDefBankPreset(int Track, int Bnk, bool& FoundIt, float& vol, bool GetWaveData, int Prst) {
    return defBanks_.FindDefBankPreset(Track, Bnk, FoundIt, vol, GetWaveData, Prst);
  }

  // A song without arrangement data plays from the bank file named like it
  // when there is one: every program entry of every instrument track is
  // resolved in it with the file's programs. False when there is none.
  bool AssignSongSf2();

  // Sends a track to system MIDI output port `port` - 1 (0: the internal
  // synthesizer). The track's sound files stay assigned for when it returns.
  bool AssignMidiOutPort(int Track, int port);

 private:
  TAssignmentHost& Host();
  bool OpeningFile() { return Host().OpeningFile(); }
  bool InNoGoodSf2(const std::string& name) const;
  bool VstInstrumentSetUp(const std::string& plugin) const;
  bool AssignVst(int Track, const std::string& plugin, int ePreset);
  bool CompareUserBanks(int Track, const TProgsRec& entry, bool drum, const std::string& fileName);

  TSf2Pool& pool_;
  TAssignmentHost* host_ = nullptr;
  TDefBanks defBanks_;
  std::string iniPath_;
  std::string fallbackSf2_;
  std::string runDefSf2_;
  std::string songSf2_;
  std::vector<std::string> noGoodSf2_;
};

// The program's one, on the pool Sf2Pool.
TSoundAssignment& SoundAssignment();

} // namespace tonalith
