#pragma once
// The player panel's logic, apart from any widget: the play range by markers
// or by bar and beat, loops, the tempo factor, the playback volumes,
// automation, jumps, markers made while playing, meters and progress. The
// values the song's arrangement keeps live in a TPlayerPanelValues the panel
// works on; a running engine hears of changes through its commands.
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "app/player_panel_values.h"
#include "sequence/sequence_types.h"

namespace tonalith {

class TRender;

// Where "Forward to next bar" and "Backward to previous bar" go from the
// play position `tick` (`bars` is 1, or 10 with CTRL held): a bar line, or
// nothing when the song has no bars or there is no bar line to go back to.
std::optional<uint32_t> ForwardBarsTarget(uint32_t tick, int bars);
std::optional<uint32_t> BackwardBarsTarget(uint32_t tick, int bars);

// What a level meter shows (the meter spans 300 % of full scale).
struct TLevelMeter {
  int Peak = 0;     // the decaying peak
  int RunMax = 0;   // the run's highest level
  // The level's zone: 0 up to 80 % of full scale, 1 up to 100 %, 2 above.
  static int Zone(int level) { return level <= 26213 ? 0 : level <= 32767 ? 1 : 2; }
  // "%d%%" of full scale for the run's maximum.
  std::string RunMaxText() const;
};

// The state of one kind of automation (volume or tempo) and its menu.
struct TAutomationState {
  bool Use = false;     // "Use existing automation while playing"
  bool Record = false;  // "Record a new automation (while playing)"
  bool UseEnabled = false, EraseEnabled = false, SaveEnabled = false;
  bool Recording = false;  // a run records now ("REC")
};

class TPlayerPanel {
 public:
  explicit TPlayerPanel(TPlayerPanelValues& values);
  // The values of the song just opened (its arrangement's); the bar and beat
  // limits follow the song.
  void Bind(TPlayerPanelValues& values);
  TPlayerPanelValues& Values() { return *v_; }

  // The engine of the run that plays now (null without one): changes reach
  // it as commands.
  void SetEngine(TRender* engine, bool playsToSoundCard);
  TRender* Engine() const { return engine_; }

  // --- play range ---
  uint32_t StartTick = 0, StopTick = 0;  // the range in force; 0 = no stop mark
  // The marker lists: item 0 ("Start" / "End"), then the song's markers and
  // the user's, by tick.
  std::vector<TPosition> StartMarkers() const;
  std::vector<TPosition> StopMarkers() const;
  void SetStartStopFromMarkers();
  void SetStartStopFromBars();
  void GetStartStopFromBars(uint32_t& start, uint32_t& stop);
  // Chooses the range's kind (markers or bar and beat) and recomputes it;
  // while a run plays to the sound card it jumps to the new start.
  void UseMarkers(bool markers);
  // A start or stop marker chosen by name ("Start" / "End" for none).
  void ChooseStartMarker(const std::string& name);
  void ChooseStopMarker(const std::string& name);
  // The bar and beat edits. Stepping a beat past the bar's ends moves the
  // bar; a step the range does not allow is refused (false).
  bool StepStartBeat(int delta);
  bool StepStopBeat(int delta);
  void SetStartBarBeat(int bar, int beat);
  void SetStopBarBeat(int bar, int beat);
  // A bar or beat typed in: anything but a number of at least 1 says so and
  // becomes 1.
  int ParseBarOrBeat(const std::string& text);
  void SetDefaultBarBeatRanges();
  int StartBarMax = 32767, StopBarMin = 2, StopBarMax = 32767, BeatMax = 5, StopBeatTag = 4;
  // The song's length at the tempo factor, in seconds and output samples;
  // from `list` when given (a run's), else from the song's tempo map.
  double GetSongLengthSec(const TEventArray* list = nullptr);
  double SongLengthSamples = 0;
  uint32_t FullStopTick = 0;
  // The output samples from the song's start to `tick`.
  double GetEventAbsTimeSamples(uint32_t tick) const;
  // The song's length as last computed, and the position heard now, in seconds.
  double LengthSeconds() const;
  double HeardSeconds() const;
  // The tick heard `samples` output samples after the song's start.
  uint32_t TickAtSamples(double samples) const;
  // The range handles under the progress bar: where they stand, as shares
  // (0..1) of the song's length.
  double StartShare() const;
  double StopShare() const;
  // A handle dragged to `share` of the song (bar and beat mode only): the
  // beat there, a position past a beat line counting as the next beat,
  // becomes the start (not beyond its bar maximum) or the stop (not below
  // its bar minimum; at the song's end, no stop mark). False when nothing
  // changed.
  bool DragHandle(bool start, double share);
  // The handle let go: the range is applied; a start not before the stop
  // sends the stop back to the song's end; the start handle moves a run
  // that plays to the sound card to the new start.
  void ReleaseHandle(bool start);
  // "Range: %.1f%%, %d:%.2d - %.1f%%, %d:%.2d"
  std::string RangeText();
  std::string SongLengthText() const;  // "%d:%.2d m:s"

  // --- loops ---
  void SetLoop(bool on);
  void SetLoopCount(int count);  // 0..99, wraps; 0 = endless
  void SetContinueAfterLoop(bool on);
  void SetStartLoopFromBeginning(bool on);
  std::string LoopCountText() const;  // the number, or "(oo)"
  std::string LoopCountHint() const;  // "3 loops, then stop", "Infinite"
  bool ContinueAfterLoopEnabled() const;

  // --- tempo factor ---
  // False (and nothing changes) outside 0.1 .. 100.
  bool SetTempoFactor(double factor);
  bool StepTempoFactor(double delta) { return SetTempoFactor(v_->TempoFactor + delta); }
  void SetFreeze(bool on);
  bool Freeze = false;
  // The factor a song opens with: the frozen one, else the arrangement's.
  static double OpeningTempoFactor(double arranged);
  int32_t SongTempo = 500000;  // microseconds per quarter, as the song plays now
  std::string TempoText() const;         // "%.1f" of the song's tempo in bpm
  std::string TempoFactorText() const;   // "%.1f" of that × the factor

  // --- playback volume ---
  void SetVolume(bool left, int position);  // 0..150
  void PressSync(bool down);
  void VolumeStep(int pages);               // "Vol Up" / "Vol down": the page is 5
  std::string VolumeText(bool left) const;  // "%d %%"
  int PrevVolL = 100, PrevVolR = 100;       // the last slider values in percent
  bool OpeningFile = false;                 // a song is being opened: no arrangement change

  // --- automation ---
  TAutomationState VolAuto, BPMAuto;
  void ResetAutomationMenus();  // a song was opened
  void UseAutomation(bool volume, bool use);
  void RecordAutomation(bool volume, bool record);
  void EraseAutomation(bool volume);
  // A run starts or ends: a run of the song (not live play) gives recording
  // its first points; points follow only while the song is heard.
  void RunStarted(bool songRun);
  void RunEnded();
  // The play position heard now, for recording points and markers.
  uint32_t HeardTick = 0;

  // --- jumps and markers (with a run) ---
  std::optional<uint32_t> NextMarkerTarget(uint32_t nextEventTick) const;
  std::optional<uint32_t> BackToStartTarget() const;
  // Jumps the engine to a target (when there is a run and one).
  void JumpTo(std::optional<uint32_t> target);
  // "Create marker at song position": the name made, or empty.
  std::string AddMarkerNow();
  std::string StatusText;  // the main window's first status panel

  // --- meters and progress ---
  void ResetVolumes();
  void AddVolLevels(int right, int left);
  void ShowVolLevels();
  std::deque<std::pair<int, int>> LevelHistory;  // the last 10 (left, right)
  TLevelMeter LevelL, LevelR;
  int PolyphonySlide = 0, VoiceMeter = 0, VoiceMeterMax = 50, MostVoices = 0;
  void Progress(uint32_t milliseconds, uint32_t tick, uint32_t beat, int voices, bool dryRun, bool liveMode);
  std::string ProgressText;  // " Bar %d.%d, Time = %d:%.2d (%.1f%%)"
  double ProgressPercent = 0;
  bool Metronome = false;
  void SetMetronome(bool on);

  // The arrangement changed (the user changed something it keeps).
  bool ArrangementChanged = false;

 private:
  void Changed() {
    if (!OpeningFile) ArrangementChanged = true;
  }
  void RangeChanged();
  void SendStopMark();
  TPlayerPanelValues* v_;
  TRender* engine_ = nullptr;
  bool toSoundCard_ = false;
};

} // namespace tonalith
