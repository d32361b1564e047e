#pragma once
// Starting and ending runs, apart from any widget: the play command for its
// targets (speakers, file, both, a dry run) with its checks and questions,
// the output choices a dialog fills, pause, stop, the end of a run, and what
// the tracks list shows while a song plays (activity, programs, controllers).
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_notify.h"
#include "engine/run_config.h"

namespace tonalith {

class TRender;
class TAudioOutput;
class TEventPacer;
class TPresetFinder;
class TPlayerPanel;

enum TPlayTarget : uint8_t { ptNone = 0, ptSpeakers = 1, ptFile = 2, ptBoth = 3, ptDryRun = 4 };

// What the output dialog (the save dialog with its separate-files pane)
// chooses for a run that writes files.
struct TOutputChoices {
  std::string FileName;  // with its folder
  TOutputFileFormat Format = ofWAV;
  TOutputBitFormat Bits = obf16;
  uint16_t BitRate = 128;  // kbit/s
  bool SeparateChannels = false;
  bool LongFileNames = true;
  bool Overwrite = false;  // "Overwrite existing files"
};

// What playback needs from the user interface.
class TPlaybackHost {
 public:
  virtual ~TPlaybackHost() = default;
  virtual bool SongLoaded() = 0;
  // The open command, after "No midi file loaded! Do you want to load one
  // now?" was answered Yes; true when a song is loaded then.
  virtual bool OpenSong() { return false; }
  // The save dialog over `choices` (the proposal); false when cancelled. A
  // dialog keeps itself open until its choice is acceptable.
  virtual bool ChooseOutput(TOutputChoices& choices) = 0;
  // The sound card for a run; null with `error` set.
  virtual std::unique_ptr<TAudioOutput> OpenSoundCard(std::string& error) = 0;
  virtual TPresetFinder& PresetFinder() = 0;
  // The play buttons and the commands a run disables follow the state.
  virtual void PlayStateChanged() {}
  // The main window's first status panel.
  virtual void StatusText(const std::string& /*text*/) {}
  // Waits about `ms` milliseconds while the user interface goes on handling
  // its own messages (a stop waits this way for the run's end).
  virtual void ProcessMessages(int ms);
};

// The dialog's own rules, for the widget that shows it. A new file type:
// the name's extension follows it, and a compressed format takes 16 bits
// (saying so when 24 or 32 bits were chosen).
void OutputFormatChosen(TOutputChoices& choices, TOutputFileFormat format);
// The OK button: false keeps the dialog open ("Overwrite existing file?"
// answered No).
bool ConfirmOutputChoice(const TOutputChoices& choices);
// The format a file name's extension names (".wav" .. ".ape", anything else WMA).
TOutputFileFormat FormatOfFileName(const std::string& name);

// The play list's side of list runs.
class TPlayListSource {
 public:
  virtual ~TPlayListSource() = default;
  // Opens the next song and issues the play command again; false at the end.
  virtual bool PlayNext() = 0;
};

class TPlaybackControl final : public TEngineNotify {
 public:
  TPlaybackControl(TPlayerPanel& panel, TPlaybackHost& host);
  ~TPlaybackControl() override;

  // `btnPlayClick`: starts a run to `target`, or, while one plays, only
  // stops it. With CTRL held speakers become a dry run and both become file
  // only.
  // `listSource` is the play list's choice for its runs (1 favourites,
  // 2 folder list), 0 for the open song.
  void PlayCommand(TPlayTarget target, bool ctrlHeld = false, int listSource = 0);
  void PlayStop();
  // The pause button: pauses or continues the run.
  void Pause();
  // The user interface's timer (30 times a second or more): hands on the
  // engine's events as they are heard and ends a finished run.
  void Poll();

  bool IsPlaying = false;
  bool PlayCommandBusy = false;
  bool Paused = false;
  TPlayTarget PlayTarget = ptNone;
  int PlayListSource = 0;  // 0: the open song only
  TPlayListSource* PlayList = nullptr;
  // A file name handed over with a play request (the IPC service's);
  // consumed by the next file run.
  std::string PresetOutputFileName;
  TOutputChoices Output;
  TRender* CurrentRender() const { return render_.get(); }
  TAudioOutput* Device() const { return device_.get(); }
  const std::string& LastError() const { return lastError_; }
  // The files the last run wrote.
  std::vector<std::string> FilesWritten;

  // What the tracks list shows while a song plays.
  struct TTrackShown {
    int Notes = 0, MostNotes = 0;  // notes sounding now, the most so far
    int Program = -1;              // the program entry shown (-1: as at the start)
    int Bank = -1, Vol = -1, Pan = -99;  // the last bank select, volume and pan seen (unset: -1, -1, -99)
    double Activity = 0;           // the activity bar's share of the column
  };
  std::array<TTrackShown, 256> Shown{};
  // `Show_TrackActivity`: 0 for every track, -1 resets the display's maximum.
  void Show_TrackActivity(int track);
  int ActivityMax = 1;
  int LoopsLeft = -1;  // the loop repeats still to come (-1: not looping)

 private:
  // The output preparation before a file run; false abandons the command.
  bool PrepareOutput();
  void PlayStart(bool ctrlHeld);
  void DonePlaying();
  void Abandon();
  std::string ProposedOutputName() const;

  // TEngineNotify: what the engine says, when it is heard.
  void RunEnded(bool couldNotStart) override;
  void Progress(uint32_t milliseconds, uint32_t tick, uint32_t beat, int voices) override;
  void TrackNotes(int track, int sounding, int most) override;
  void TempoChanged(int32_t tempo) override;
  void Jumped(uint32_t tick) override;
  void ProgramShown(int track, int programEntry) override;
  void ControllerSeen(int track, int controller, int value) override;
  void Levels(int left, int right) override;
  void LoopCountShown(int count) override;
  void PauseChanged(bool paused) override;
  void AutomationVolume(int left, int right) override;
  void AutomationTempo(double factor) override;

  TPlayerPanel& panel_;
  TPlaybackHost& host_;
  std::unique_ptr<TAudioOutput> device_;
  std::unique_ptr<TRender> render_;
  std::unique_ptr<TEventPacer> pacer_;
  bool dryRun_ = false;
  bool ended_ = false;
  std::string lastError_;
  std::chrono::steady_clock::time_point nextSongAt_{};
  bool nextSongDue_ = false;
};

} // namespace tonalith
