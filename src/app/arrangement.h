#pragma once
// The arrangement of the open song: everything the user set up for one MIDI
// file that is not MIDI data (sound of every track and program change, mute
// and activation, order, layers, audio tracks, mixer values, the play range,
// loops, markers, tempo factor, volumes and automation), kept in a ".sfarr"
// ini file. OpenFile opens a song with its arrangement and hands the stored
// sounds to the sound assignment; SaveArr writes it back.
//
// The track table (Tracks) and the song (MidiIO) hold what belongs to
// tracks; this object holds the rest, and what the file names that this
// program cannot use yet (VST instruments and effects, unknown output ports)
// so that a save writes it back unchanged.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/arrangement_folder.h"
#include "app/player_panel_values.h"

namespace tonalith {

class TIniFile;
class TSoundAssignment;

// Who asked for a save (the `Sender` of SaveArr).
enum class TArrSaver {
  Auto,               // closing, opening another file, after reading an old arrangement
  SaveButton,         // the save button or its menu item
  SaveAs,             // "Save As..." of the save button's menu
  SaveArrangementAs,  // "Save Arrangement as..."
  SaveForMidiInput,   // "Save Arrangement for MIDI Input mode..."
  VolumeAutomation,   // the player panel's "Save new automation in arrangement file" for volume
  TempoAutomation,    // the same for the tempo factor
};

// What a write stores: everything, or only one kind of automation.
enum class TArrPart { Whole, VolumeAutomation, TempoAutomation };

// OpenFile's results.
enum : int {
  ofOpened = 0,
  ofNoFile = 1,              // no song or arrangement, or its song is nowhere
  ofSongUnreadable = 2,      // the MIDI file cannot be read or has no tracks
  ofNoDefaultSoundFont = 4,  // no default SoundFont and no arrangement naming sounds
};

// The piano roll's values kept in the arrangement.
struct TPianoRollValues {
  std::string MelodicScale;
  int KeySignature = 0;
  // Scroll positions; -1 while the piano roll has not stored any.
  int HorizontalPosition = -1, VerticalPosition = -1;
};

// A section kept as the file had it: name and key/value pairs in order.
struct TKeptSection {
  std::string Name;
  std::vector<std::pair<std::string, std::string>> Values;
};

// What opening and saving need from the user interface. The defaults are
// those of a program without windows.
class TArrangementHost {
 public:
  virtual ~TArrangementHost() = default;
  // `LookForMidiFile`: an open dialog in `folder` proposing `name`; the
  // chosen existing file, or empty when cancelled.
  virtual std::string LookForMidiFile(const std::string& /*folder*/, const std::string& /*name*/) { return {}; }
  // The open dialog for a missing sound file (title, folder, name).
  virtual std::string LookForSoundFile(const std::string& /*title*/, const std::string& /*folder*/,
                                       const std::string& /*name*/) {
    return {};
  }
  // The names of the setup's MIDI output ports, in order.
  virtual std::vector<std::string> MidiOutPorts() { return {}; }
  // Where a MIDI file is looked for by name when its path is gone: the
  // user's folders and the removable media.
  virtual std::vector<std::string> SearchRoots();
};

class TArrangement {
 public:
  explicit TArrangement(TSoundAssignment& assignment);
  TArrangement(const TArrangement&) = delete;
  TArrangement& operator=(const TArrangement&) = delete;

  void SetHost(TArrangementHost* host) { host_ = host; }
  TSoundAssignment& Assignment() { return assignment_; }

  // --- the application's names ---
  // What OpenFile opens: a MIDI file, an arrangement, "<<" (the last file of
  // the previous run) or "?" and a number (a new song with that many
  // tracks); afterwards the open song's MIDI file.
  std::string MidiFileName;
  // The open arrangement file; empty when the song has none.
  std::string ArrFileName;
  // `ArrHasChanged`: something the arrangement keeps was changed.
  bool ArrChanged = false;
  // A "For live input only" arrangement is open.
  bool MidiInputArrangement = false;
  // The version that wrote the open arrangement.
  int ArrVersion = 0;
  // Set while OpenFile runs (no dialogs, no views).
  bool OpeningFile = false;
  // Opening changes no file: no "Last" in the settings, no repairs or
  // re-saves of the arrangement (they are only reported). For the command
  // line and for playing lists.
  bool KeepFiles = false;

  // --- what the arrangement keeps beside the track table ---
  TPlayerPanelValues Panel;
  TPianoRollValues PianoRoll;
  std::string TuningScale;  // empty: the standard scale
  int TuningRootKey = 0;
  int MixerState = 0;       // the checked mixer function
  int SelectedTrack = 1;    // 0: none focused
  std::array<uint8_t, 32> MidiChnlToVSTBus{};
  std::vector<TKeptSection> KeptVstSections;
  // By the track's file number (`OrigTrack`): a track's "VSTi" value, and an
  // output port name the setup does not list.
  std::map<int, std::string> KeptVsti, KeptMidiOutPort;

  // --- the arrangement folder and the index ---
  // `ArrFolder`, resolved from the settings on first use; ends in "/".
  const std::string& ArrFolder();
  void SetArrFolder(std::string folder);
  // `FindArrFiles` on first use; rebuilt after an arrangement is created.
  const TArrIndex& Index();
  void FindArrFiles();
  // `FindArrFile`: the arrangement kept for a MIDI file; empty when none.
  std::string FindArrFile(const std::string& midiFileName);
  // The arrangement a MIDI file opens with: the same name with ".sfarr" in
  // the arrangement folder, else the index; only one whose "Midi file" is
  // this file.
  std::string ArrangementOf(const std::string& midiFileName);

  // --- opening and saving ---
  // `OpenFile`: opens MidiFileName with its arrangement (ofOpened) or says
  // why not. With `noMessages` no dialog is shown: missing files are skipped
  // or replaced by the default SoundFont.
  int OpenFile(bool noMessages);
  // `CreateNewFile`: a song of `numTracks` empty tracks on channels 0, 1, ...
  // (a MIDI-input set-up), or with `tempoTrack` a track "METADATA" with the
  // tempo before them (a new song).
  void CreateNewFile(int numTracks, bool tempoTrack);

  // `SaveArr`: false only when the user chose Cancel.
  bool SaveArr(TArrSaver sender);
  // The writer alone: stores the open song's arrangement (all of it, or one
  // kind of automation) into `fileName`, keeping what the file holds beyond
  // it, and replaces the file safely. False with the reason in `error`; the
  // old file is then untouched.
  bool WriteArrangement(const std::string& fileName, bool midiInput, TArrPart part, std::string& error);
  // The whole arrangement as file text (over `base`, the file's present
  // contents).
  void StoreArrangement(TIniFile& ini, bool midiInput, TArrPart part);

  // Forgets the song's arrangement values (a song opened without one).
  void ResetValues();
  // The tuning of a song without an arrangement: the settings' "Default
  // Tuning Scale" and "Default Tuning root key".
  void UseDefaultTuning();

 private:
  friend class TArrangementReader;
  int Fail(int status, bool noMessages);
  // The song an arrangement names ("Midi file"), found again when it moved
  // (the arrangement is then repaired); empty when there is none.
  std::string ArrangedSong(TIniFile& ini, const std::string& arrFile, bool noMessages);
  TArrangementHost& Host();
  // The parts of a save: one track's keys, and each kind of automation.
  void SaveTrackProgData(TIniFile& ini, int t, const std::vector<std::string>& ports) const;
  void saveVolAuto(TIniFile& ini) const;
  void saveBPMAuto(TIniFile& ini) const;
  bool SaveArrTo(const std::string& fileName, bool midiInput, TArrPart part);

  TSoundAssignment& assignment_;
  TArrangementHost* host_ = nullptr;
  std::string arrFolder_;
  bool arrFolderResolved_ = false;
  TArrIndex index_;
  bool noToAllNewFile_ = false;  // "No to all" to creating arrangement files
};

// The program's one, over SoundAssignment().
TArrangement& Arrangement();

} // namespace tonalith
