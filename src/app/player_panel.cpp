/*
 * Keeps the player panel's state and turns its edits into engine requests: the play range as bars
 * and beats or as named markers, converted to ticks; the song's length in samples; loops; the
 * tempo factor; the volume sliders; automation recording; the level and voice meters. The edited
 * values live in the TPlayerPanelValues that `v_` points at, which Bind can replace. Changes reach
 * the engine through its Post calls only while SetEngine has handed one over. Tick-to-time
 * conversions walk the active tracks' tempo map, scaled by the output rate and the tempo factor.
 * RunStarted and RunEnded bracket a run: the first starts automation recording and the second
 * makes the recording usable and drops the engine.
 */
#include "app/player_panel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/settings_store.h"
#include "engine/render.h"
#include "platform/ask.h"
#include "platform/diagnostics.h"
#include "sequence/midi_io.h"

namespace tonalith {
namespace {

// Zero when PPQN or the beats per bar is zero, which the bar jumps check for; 480 PPQN in 4/4
// gives 1920.
int64_t TicksPerBar() { return int64_t{MidiIO.PPQN} * MidiIO.BeatsPerBar; }

// Bytes are cast to unsigned char before tolower, because a negative char value is undefined for
// it.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Negative seconds show as 0:00 and fractions are cut off, so 125.7 gives "2:05".
std::string MinutesSeconds(double seconds) {
  const int s = static_cast<int>(std::max(0.0, seconds));
  return Format("%d:%.2d", s / 60, s % 60);
}

// The song's tempo changes in tick order (tempo events of active tracks).
std::vector<std::pair<uint32_t, int32_t>> TempoMap() {
  // Track 0 is skipped and negative times count as tick 0. The stable sort keeps track order among
  // changes at the same tick, so the later track's tempo is the one applied last.
  std::vector<std::pair<uint32_t, int32_t>> map;
  for (int t = 1; t <= NumTracks; ++t) {
    const TrackInfoRec& tr = Tracks[static_cast<size_t>(t)];
    if (!tr.Active) continue;
    for (const TrackDataRec& e : tr.Data)
      if (e.IsMeta(metaTempo) && e.Tempo > 0) map.emplace_back(static_cast<uint32_t>(std::max(0, e.When)), e.Tempo);
  }
  std::stable_sort(map.begin(), map.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return map;
}

// Falls back to 44100 when there is no settings file or the stored rate is not positive.
int OutputRate() {
  const int rate = IniPath().empty() ? 44100 : Settings().SettingInteger("Options", "Output sample rate");
  return rate > 0 ? rate : 44100;
}

} // namespace

// Rounds to the nearest bar line first and then adds the bars. With 1920 ticks per bar, tick 2000
// rounds to bar 1, and 2 bars on gives 3 × 1920 = 5760. The result is capped at UINT32_MAX.
std::optional<uint32_t> ForwardBarsTarget(uint32_t tick, int bars) {
  const int64_t b = TicksPerBar();
  if (b <= 0) return std::nullopt;
  const int64_t c = std::llrint(static_cast<double>(tick) / b) + bars;
  return static_cast<uint32_t>(std::min<int64_t>(c * b, UINT32_MAX));
}

// No target when the nearest bar line is below bar 2. A step larger than the bars available lands
// on tick 0. With 1920 ticks per bar, tick 9600 is bar 5: 3 bars back gives 3840, and 8 bars back
// gives 0.
std::optional<uint32_t> BackwardBarsTarget(uint32_t tick, int bars) {
  const int64_t b = TicksPerBar();
  if (b <= 0) return std::nullopt;
  int64_t c = std::llrint(static_cast<double>(tick) / b);
  if (c < 2) return std::nullopt;
  c = bars <= 1 ? c - 1 : (c < bars ? 0 : c - bars);
  return static_cast<uint32_t>(c * b);
}

// RunMax as a percentage of full scale 32767, so 16384 shows "50%".
std::string TLevelMeter::RunMaxText() const { return Format("%d%%", static_cast<int>(std::lrint(RunMax * 100.0 / 32767))); }

TPlayerPanel::TPlayerPanel(TPlayerPanelValues& values) : v_(&values) {}

// OpeningFile stays raised while the new values are applied; SetVolume uses it to skip marking a
// change. Without it, simply opening a song would count as an edit.
void TPlayerPanel::Bind(TPlayerPanelValues& values) {
  v_ = &values;
  OpeningFile = true;
  // Must come first: it sets the bar limits and StopBeatTag (narrowed through GetSongLengthSec
  // when there is no engine), and the bar-to-tick conversion below reads them.
  SetDefaultBarBeatRanges();
  if (v_->UseMarkers)
    SetStartStopFromMarkers();
  else
    GetStartStopFromBars(StartTick, StopTick);
  ResetAutomationMenus();
  OpeningFile = false;
}

// Jumps to the start follow edits only when an engine plays to the sound card.
void TPlayerPanel::SetEngine(TRender* engine, bool playsToSoundCard) {
  engine_ = engine;
  toSoundCard_ = engine && playsToSoundCard;
}

// --- play range ---

std::vector<TPosition> TPlayerPanel::StartMarkers() const {
  // Item 0 of the song's start positions is replaced by this "Start" entry at tick 0. The sort
  // leaves that entry at the head, and the stable order puts song positions before user markers at
  // the same tick.
  std::vector<TPosition> list{{"Start", 0}};
  for (size_t i = 1; i < MidiIO.Positions.Start.Items.size(); ++i) list.push_back(MidiIO.Positions.Start.Items[i]);
  for (const TPosition& m : v_->Markers) list.push_back(m);
  std::stable_sort(list.begin() + 1, list.end(), [](const TPosition& a, const TPosition& b) { return a.When < b.When; });
  return list;
}

std::vector<TPosition> TPlayerPanel::StopMarkers() const {
  // The "End" entry at tick 0 stands for the song's end, because a StopTick of 0 means no stop
  // mark.
  std::vector<TPosition> list{{"End", 0}};
  for (size_t i = 1; i < MidiIO.Positions.End.Items.size(); ++i) list.push_back(MidiIO.Positions.End.Items[i]);
  for (const TPosition& m : v_->Markers) list.push_back(m);
  std::stable_sort(list.begin() + 1, list.end(), [](const TPosition& a, const TPosition& b) { return a.When < b.When; });
  return list;
}

void TPlayerPanel::SetStartStopFromMarkers() {
  // When no name matches, the start is the song's beginning and there is no stop mark. With
  // duplicate names, the first one in tick order wins.
  StartTick = StopTick = 0;
  for (const TPosition& m : StartMarkers())
    if (m.Text == v_->StartMarker) {
      StartTick = static_cast<uint32_t>(std::max(0, m.When));
      break;
    }
  for (const TPosition& m : StopMarkers())
    if (m.Text == v_->StopMarker) {
      StopTick = static_cast<uint32_t>(std::max(0, m.When));
      break;
    }
}

// A StopBar of 0 means the song's end and takes StopBarMax and StopBeatTag instead. The limits
// keep the start at least one bar before the stop, and the stop at least one bar after the start.
void TPlayerPanel::SetStartStopFromBars() {
  StartTick = static_cast<uint32_t>(std::max<int64_t>(0, MidiIO.GetWhenFromBarBeat(v_->StartBar, v_->StartBeat)));
  const int stopBar = v_->StopBar > 0 ? v_->StopBar : StopBarMax;
  const int stopBeat = v_->StopBar > 0 ? v_->StopBeat : StopBeatTag;
  StopTick = static_cast<uint32_t>(std::max<int64_t>(0, MidiIO.GetWhenFromBarBeat(stopBar, stopBeat)));
  StartBarMax = std::max(1, stopBar - 1);
  StopBarMin = v_->StartBar + 1;
}

// Like SetStartStopFromBars, except that a stop at the song's end comes out as 0, the "no stop
// mark" value.
void TPlayerPanel::GetStartStopFromBars(uint32_t& start, uint32_t& stop) {
  const int stopBar = v_->StopBar > 0 ? v_->StopBar : StopBarMax;
  const int stopBeat = v_->StopBar > 0 ? v_->StopBeat : StopBeatTag;
  StartBarMax = std::max(1, stopBar - 1);
  StopBarMin = v_->StartBar + 1;
  start = static_cast<uint32_t>(std::max<int64_t>(0, MidiIO.GetWhenFromBarBeat(v_->StartBar, v_->StartBeat)));
  if (stopBar >= StopBarMax && stopBeat >= StopBeatTag)
    stop = 0;  // the stop edits stand at the song's end: no stop mark
  else
    stop = static_cast<uint32_t>(std::max<int64_t>(0, MidiIO.GetWhenFromBarBeat(stopBar, stopBeat)));
  // A stop at or beyond the last event is no stop mark.
  if (stop != 0 && FullStopTick != 0 && stop >= static_cast<uint32_t>(std::max(0, MidiIO.lastEventWhen))) stop = 0;
}

// In marker mode the ticks were already set when the marker was chosen; the stop mark is posted in
// either mode.
void TPlayerPanel::RangeChanged() {
  if (!v_->UseMarkers) GetStartStopFromBars(StartTick, StopTick);
  SendStopMark();
}

// Without an engine nothing is posted; the next run is expected to pick up StopTick itself.
void TPlayerPanel::SendStopMark() {
  if (engine_) engine_->PostStopMark(StopTick);
}

// Only a real switch of mode counts as a change.
void TPlayerPanel::UseMarkers(bool markers) {
  if (v_->UseMarkers != markers) Changed();
  v_->UseMarkers = markers;
  if (markers)
    SetStartStopFromMarkers();
  else
    GetStartStopFromBars(StartTick, StopTick);
  SendStopMark();
  if (toSoundCard_) JumpTo(StartTick);
}

// Choosing a start marker moves a run playing to the sound card straight to the new start.
void TPlayerPanel::ChooseStartMarker(const std::string& name) {
  v_->StartMarker = name;
  SetStartStopFromMarkers();
  Changed();
  if (toSoundCard_) JumpTo(StartTick);
}

void TPlayerPanel::ChooseStopMarker(const std::string& name) {
  v_->StopMarker = name;
  SetStartStopFromMarkers();
  // A stop not after the start is the song's end.
  if (StopTick != 0 && StartTick >= StopTick) {
    v_->StopMarker = "End";
    StopTick = 0;
  }
  Changed();
  SendStopMark();
}

// Handles one wrap across a bar line. In 4/4, bar 3 beat 4 plus one gives bar 4 beat 1. At a limit
// it returns false and leaves the values unchanged.
bool TPlayerPanel::StepStartBeat(int delta) {
  int bar = v_->StartBar, beat = v_->StartBeat + delta;
  const int perBar = std::max(1, static_cast<int>(MidiIO.BeatsPerBar));
  if (beat > perBar) {
    if (bar + 1 > StartBarMax) return false;
    beat = 1;
    ++bar;
  } else if (beat < 1) {
    if (bar <= 1) return false;
    beat = perBar;
    --bar;
  }
  SetStartBarBeat(bar, beat);
  return true;
}

// A stop at the song's end (StopBar 0) steps from StopBarMax and StopBeatTag, so stepping down
// from the end gives the beat before the tag.
bool TPlayerPanel::StepStopBeat(int delta) {
  int bar = v_->StopBar > 0 ? v_->StopBar : StopBarMax, beat = (v_->StopBar > 0 ? v_->StopBeat : StopBeatTag) + delta;
  const int perBar = std::max(1, static_cast<int>(MidiIO.BeatsPerBar));
  if (beat > perBar) {
    if (bar + 1 > StopBarMax) return false;
    beat = 1;
    ++bar;
  } else if (beat < 1) {
    if (bar - 1 < StopBarMin) return false;
    beat = perBar;
    --bar;
  }
  SetStopBarBeat(bar, beat);
  return true;
}

// BeatMax is one above the beats per bar, so the beat is clamped to 1 through the beats per bar.
void TPlayerPanel::SetStartBarBeat(int bar, int beat) {
  v_->StartBar = std::clamp(bar, 1, StartBarMax);
  v_->StartBeat = std::clamp(beat, 1, std::max(1, BeatMax - 1));
  Changed();
  RangeChanged();
}

// A stop clamped onto or past the tag in the last bar is stored as bar 0 and beat 0, the song's
// end.
void TPlayerPanel::SetStopBarBeat(int bar, int beat) {
  v_->StopBar = std::clamp(bar, StopBarMin, StopBarMax);
  v_->StopBeat = std::clamp(beat, 1, std::max(1, BeatMax - 1));
  if (v_->StopBar >= StopBarMax && v_->StopBeat >= StopBeatTag) v_->StopBar = v_->StopBeat = 0;  // the song's end
  Changed();
  RangeChanged();
}

// Empty text, trailing characters (for example "12x") or values below 1 show the error and give 1.
// Large values are capped at 32767.
int TPlayerPanel::ParseBarOrBeat(const std::string& text) {
  char* end = nullptr;
  const long n = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || n < 1) {
    ShowMessage(DlgType::Error, "Invalid bar or beat for start.");
    return 1;
  }
  return static_cast<int>(std::min<long>(n, 32767));
}

// The wide defaults of 32767 hold while an engine is set; otherwise GetSongLengthSec narrows them
// to the song's length.
void TPlayerPanel::SetDefaultBarBeatRanges() {
  const int perBar = std::max(1, static_cast<int>(MidiIO.BeatsPerBar));
  BeatMax = perBar + 1;
  StartBarMax = StopBarMax = 32767;
  StopBeatTag = perBar;
  StopBarMin = 2;
  GetSongLengthSec();
}

// Samples per tick are tempo × 1e-6 / PPQN × rate; 500000 µs at 480 PPQN and 44100 Hz gives
// 45.9375. The time is divided by the tempo factor. The result sets FullStopTick and
// SongLengthSamples as well as returning seconds.
double TPlayerPanel::GetSongLengthSec(const TEventArray* list) {
  const int rate = OutputRate();
  const double factor = v_->TempoFactor > 0 ? v_->TempoFactor : 1.0;
  const int ppqn = std::max(1, static_cast<int>(MidiIO.PPQN));
  double samples = 0;
  uint32_t lastTick = 0;
  // The engine's own list is used only when the engine reports an event list.
  if (!list && engine_ && engine_->EventList) list = &engine_->OwnEventList;
  if (list && !list->empty()) {
    double spt = (InitialTempo > 0 ? InitialTempo : 500000) * 1e-6 / ppqn * rate;
    for (const EventRec& e : *list) {
      // Each interval uses the tempo in force before the event, and a tempo event changes it only
      // for what follows.
      samples += (static_cast<double>(e.Start) - lastTick) * spt / factor;
      lastTick = e.Start;
      if (e.Ctrl == evMeta && e.Note == metaTempo && e.Tempo > 0) spt = e.Tempo * 1e-6 / ppqn * rate;
      if (e.Ctrl == evEndOfSong) break;
    }
  } else {
    // The run's list ends with the final decay and one more second after
    // the last event; the same end from the song's tempo map.
    const auto tempos = TempoMap();
    // Tempo changes before `to` split the interval. Each change is applied once its tick is
    // reached, and the trailing loop applies changes at exactly `to`.
    int32_t tempo = InitialTempo > 0 ? InitialTempo : 500000;
    const uint32_t last = static_cast<uint32_t>(std::max(0, MidiIO.lastEventWhen));
    size_t k = 0;
    const auto advance = [&](uint32_t to) {
      while (lastTick < to) {
        const uint32_t next = k < tempos.size() && tempos[k].first < to ? std::max(tempos[k].first, lastTick) : to;
        samples += (static_cast<double>(next) - lastTick) * tempo * 1e-6 / ppqn * rate / factor;
        lastTick = next;
        if (k < tempos.size() && tempos[k].first <= lastTick) tempo = tempos[k++].second;
      }
      while (k < tempos.size() && tempos[k].first <= to) tempo = tempos[k++].second;
    };
    advance(last);
    const double spt = tempo * 1e-6 / ppqn * rate;
    // A final decay above 1 counts one second less. At 45.9375 samples per tick, a decay of 3
    // gives 2 s = 88200 / 45.9375 = 1920 ticks, and the extra second adds 960 more.
    const double decay = v_->FinalDecay > 1 ? v_->FinalDecay - 1 : v_->FinalDecay;
    const uint32_t endTick = last + static_cast<uint32_t>(std::lrint(rate * decay / spt));
    advance(endTick + static_cast<uint32_t>(std::lrint(rate / spt)));
  }
  // FullStopTick is where that walk ended; GetStartStopFromBars only tests for a stop mark past
  // the last event when this is nonzero.
  FullStopTick = lastTick;
  SongLengthSamples = samples;
  // Without an engine, the bar limits follow the computed end: the stop may reach the end's bar
  // (at least 2), and StopBeatTag is the end's beat.
  if (!engine_) {
    int32_t bar = 1, beat = 1;
    MidiIO.GetBarBeat(FullStopTick, bar, beat);
    StartBarMax = std::max(1, bar);
    StopBarMax = std::max(2, bar);
    StopBeatTag = beat;
  }
  return samples / rate;
}

// Only tempo changes before `tick` count. With 500000 up to tick 960 and 250000 after it (480
// PPQN, 44100 Hz, factor 1), tick 1440 gives 44100 + 11025 = 55125 samples. Invalid input gives 0.
double TPlayerPanel::GetEventAbsTimeSamples(uint32_t tick) const {
  const int ppqn = MidiIO.PPQN;
  const double factor = v_->TempoFactor;
  if (ppqn <= 0 || factor <= 0 || NumTracks == 0) return 0;
  const int rate = OutputRate();
  const auto tempos = TempoMap();
  int32_t tempo = InitialTempo > 0 ? InitialTempo : 500000;
  double samples = 0;
  uint32_t at = 0;
  for (const auto& [when, t] : tempos) {
    if (when >= tick) break;
    samples += (static_cast<double>(when) - at) * tempo * 1e-6 / ppqn * rate / factor;
    at = when;
    tempo = t;
  }
  return samples + (static_cast<double>(tick) - at) * tempo * 1e-6 / ppqn * rate / factor;
}

// Inverse of GetEventAbsTimeSamples, rounding down to whole ticks: 55125 samples in the same
// example gives tick 1440. The 4e9 − tick cap keeps the result within uint32_t.
uint32_t TPlayerPanel::TickAtSamples(double samples) const {
  const int ppqn = MidiIO.PPQN;
  const double factor = v_->TempoFactor;
  if (ppqn <= 0 || factor <= 0 || samples <= 0) return 0;
  const int rate = OutputRate();
  int32_t tempo = InitialTempo > 0 ? InitialTempo : 500000;
  double at = 0;  // samples at tick `tick`
  uint32_t tick = 0;
  for (const auto& [when, t] : TempoMap()) {
    const double next = at + (static_cast<double>(when) - tick) * tempo * 1e-6 / ppqn * rate / factor;
    if (next >= samples) break;
    at = next;
    tick = when;
    tempo = t;
  }
  const double perTick = tempo * 1e-6 / ppqn * rate / factor;
  return tick + static_cast<uint32_t>(std::min((samples - at) / perTick, 4e9 - tick));
}

// The share of the song's length where the start handle sits, clamped to 0..1.
double TPlayerPanel::StartShare() const {
  return SongLengthSamples > 0 ? std::clamp(GetEventAbsTimeSamples(StartTick) / SongLengthSamples, 0.0, 1.0) : 0;
}

double TPlayerPanel::StopShare() const {
  // No stop mark places the stop handle at the far end.
  if (StopTick == 0 || SongLengthSamples <= 0) return 1;
  return std::clamp(GetEventAbsTimeSamples(StopTick) / SongLengthSamples, 0.0, 1.0);
}

// Maps a handle's share to a bar and beat; a position part way into a beat moves to the next beat,
// wrapping into the next bar. Only the bar and beat edits change here. ReleaseHandle recomputes
// the ticks, so dragging posts nothing to the engine. Returns false in marker mode or when nothing
// changed.
bool TPlayerPanel::DragHandle(bool start, double share) {
  if (v_->UseMarkers || SongLengthSamples <= 0) return false;
  const uint32_t tick = TickAtSamples(std::clamp(share, 0.0, 1.0) * SongLengthSamples);
  int32_t bar = 1, beat = 1, rest = 0;
  MidiIO.GetBarBeatTick(tick, bar, beat, rest);
  const int perBar = std::max(1, static_cast<int>(MidiIO.BeatsPerBar));
  if (rest > 0 && ++beat > perBar) {
    beat = 1;
    ++bar;
  }
  bar = std::max(bar, 1);
  if (start) {
    if (bar > StartBarMax) bar = StartBarMax, beat = perBar;
    if (bar == v_->StartBar && beat == v_->StartBeat) return false;
    v_->StartBar = bar;
    v_->StartBeat = beat;
  } else {
    // A stop dragged below its limit sits at the first beat of StopBarMin.
    if (bar < StopBarMin) bar = StopBarMin, beat = 1;
    if (bar > StopBarMax || (bar == StopBarMax && beat >= StopBeatTag)) bar = beat = 0;  // the song's end
    if (bar == v_->StopBar && beat == v_->StopBeat) return false;
    v_->StopBar = bar;
    v_->StopBeat = beat;
  }
  Changed();
  return true;
}

// A stop that ends up at or before the start is moved to the song's end, and the ticks are
// computed again. Only releasing the start handle jumps a sound-card run.
void TPlayerPanel::ReleaseHandle(bool start) {
  if (v_->UseMarkers) return;
  GetStartStopFromBars(StartTick, StopTick);
  if (StopTick != 0 && StartTick >= StopTick) {
    v_->StopBar = v_->StopBeat = 0;
    GetStartStopFromBars(StartTick, StopTick);
  }
  Changed();
  SendStopMark();
  if (start && toSoundCard_) JumpTo(StartTick);
}

// A missing length counts as 1 to avoid dividing by zero, and no stop mark uses the full length.
// The lambda gives whole seconds, shown as m:ss.
std::string TPlayerPanel::RangeText() {
  const int rate = OutputRate();
  const double length = SongLengthSamples > 0 ? SongLengthSamples : 1;
  const double start = GetEventAbsTimeSamples(StartTick);
  const double stop = StopTick ? GetEventAbsTimeSamples(StopTick) : SongLengthSamples;
  const auto ms = [&](double samples) { return static_cast<int>(samples / rate); };
  return Format("Range: %.1f%%, %d:%.2d - %.1f%%, %d:%.2d", start * 100 / length, ms(start) / 60, ms(start) % 60,
                stop * 100 / length, ms(stop) / 60, ms(stop) % 60);
}

double TPlayerPanel::LengthSeconds() const { return SongLengthSamples / OutputRate(); }

// The time at the last tick the engine reported as heard.
double TPlayerPanel::HeardSeconds() const { return GetEventAbsTimeSamples(HeardTick) / OutputRate(); }

std::string TPlayerPanel::SongLengthText() const {
  return MinutesSeconds(SongLengthSamples / OutputRate()) + " m:s";
}

// --- loops ---

void TPlayerPanel::SetLoop(bool on) {
  // Marker names containing "loopstart" and "loopend" are matched in any case; with several
  // matches, the last in tick order is used. Both must exist, or the range stays as it is.
  v_->Loop = on;
  if (on) {
    // Markers named for the loop choose its range.
    std::string start, stop;
    for (const TPosition& m : StartMarkers())
      if (Lower(m.Text).find("loopstart") != std::string::npos) start = m.Text;
    for (const TPosition& m : StopMarkers())
      if (Lower(m.Text).find("loopend") != std::string::npos) stop = m.Text;
    if (!start.empty() && !stop.empty()) {
      v_->StartMarker = start;
      v_->StopMarker = stop;
      // Outside marker mode only the names change; the bar range stays in force.
      if (v_->UseMarkers) SetStartStopFromMarkers();
      SendStopMark();
    }
  }
  Changed();
  if (engine_) engine_->PostLoop(on);
}

// Wraps any count into 0..99 (−1 gives 99, 100 gives 0); 0 means loop forever.
void TPlayerPanel::SetLoopCount(int count) {
  v_->LoopCount = ((count % 100) + 100) % 100;
  Changed();
  if (engine_) engine_->PostLoopCount(v_->LoopCount);
}

void TPlayerPanel::SetContinueAfterLoop(bool on) {
  v_->LoopContinue = on;
  Changed();
  if (engine_) engine_->PostContinueAfterLoop(on);
}

void TPlayerPanel::SetStartLoopFromBeginning(bool on) {
  v_->LoopStartPos = on;
  Changed();
}

std::string TPlayerPanel::LoopCountText() const {
  return v_->LoopCount == 0 ? "(oo)" : std::to_string(v_->LoopCount);
}

// For example "3 loops, then continue".
std::string TPlayerPanel::LoopCountHint() const {
  if (v_->LoopCount == 0) return "Infinite";
  return std::to_string(v_->LoopCount) + " loop" + (v_->LoopCount > 1 ? "s" : "") + ", then " +
         (v_->LoopContinue ? "continue" : "stop");
}

// Continuing afterwards only matters for a loop with a finite count.
bool TPlayerPanel::ContinueAfterLoopEnabled() const { return v_->Loop && v_->LoopCount > 0; }

// --- tempo factor ---

bool TPlayerPanel::SetTempoFactor(double factor) {
  // Rounded to thousandths. NaN fails both comparisons and is rejected like values outside
  // 0.1..100. An active freeze stores the new factor.
  factor = std::round(factor * 1000) / 1000;
  if (!(factor >= 0.1 && factor <= 100)) return false;
  v_->TempoFactor = static_cast<float>(factor);
  if (Freeze) SetFreeze(true);
  GetSongLengthSec();
  // Edits made while tempo automation records are not marked as changes to the arrangement.
  if (!BPMAuto.Recording) Changed();
  if (engine_) {
    engine_->PostTempoFactor(factor);
    // Points store the float's bits in an int32. A point is added only when the heard tick has
    // moved past the last point and the value differs.
    if (BPMAuto.Recording && toSoundCard_) {
      int32_t bits;
      const float f = static_cast<float>(factor);
      std::memcpy(&bits, &f, 4);
      auto& list = v_->BPMAuto;
      if (list.empty() || (HeardTick > list.back().Time && bits != list.back().Value)) {
        list.push_back({HeardTick, bits});
        v_->BPMAutoRecorded = true;
      }
    }
  }
  return true;
}

// Nothing is stored without a settings file; the factor is written, as float bits, only when the
// freeze is switched on.
void TPlayerPanel::SetFreeze(bool on) {
  Freeze = on;
  if (IniPath().empty()) return;
  Settings().WriteBool("Options", "Frozen BMP Down", on);
  if (on) {
    int32_t bits;
    const float f = v_->TempoFactor;
    std::memcpy(&bits, &f, 4);
    Settings().WriteInteger("Options", "Frozen BMP Factor", bits);
  }
}

// A stored frozen factor within 0.1..100 wins over the arranged one, and an arranged factor
// outside that range becomes 1.0.
double TPlayerPanel::OpeningTempoFactor(double arranged) {
  if (!IniPath().empty() && Settings().SettingBool("Options", "Frozen BMP Down")) {
    const int32_t bits = Settings().SettingInteger("Options", "Frozen BMP Factor");
    float f;
    std::memcpy(&f, &bits, 4);
    if (f >= 0.1f && f <= 100.0f) return f;
  }
  return arranged >= 0.1 && arranged <= 100 ? arranged : 1.0;
}

// Microseconds per quarter to BPM: 500000 gives 120.0, and with factor 1.5 the factored text is
// 180.0. The max guards against a tempo of 0.
std::string TPlayerPanel::TempoText() const { return Format("%.1f", 60000000.0 / std::max(1, SongTempo)); }
std::string TPlayerPanel::TempoFactorText() const {
  return Format("%.1f", 60000000.0 / std::max(1, SongTempo) * v_->TempoFactor);
}

// --- playback volume ---

void TPlayerPanel::SetVolume(bool left, int position) {
  position = std::clamp(position, 0, 150);
  (left ? v_->VolumeLeft : v_->VolumeRight) = position;
  if (v_->SyncVolLR) (left ? v_->VolumeRight : v_->VolumeLeft) = position;
  if (engine_) engine_->PostMasterVolume(v_->VolumeLeft, v_->VolumeRight);
  // The automation owns the sliders while it replays.
  if (VolAuto.Use && engine_) return;
  (left ? LevelL : LevelR).RunMax = 0;
  if (v_->SyncVolLR) (left ? LevelR : LevelL).RunMax = 0;
  if (OpeningFile) return;
  if (!VolAuto.Recording) Changed();
  // Kept as percent, twice the slider position.
  PrevVolL = v_->VolumeLeft * 2;
  PrevVolR = v_->VolumeRight * 2;
  if (VolAuto.Recording && engine_ && toSoundCard_) {
    // Points store the percent, twice the slider position; one is kept
    // only when time has passed and the value moved.
    const auto record = [&](TAutoParArr& list, int percent) {
      if (list.empty() || (HeardTick > list.back().Time && percent != list.back().Value)) {
        list.push_back({HeardTick, percent});
        v_->VolAutoRecorded = true;
      }
    };
    record(v_->VolAutoL, v_->VolumeLeft * 2);
    record(v_->VolAutoR, v_->VolumeRight * 2);
  }
}

// Both sliders go to the mean, e.g. 40 and 61 give 50. Sync is off for the first call so that only
// the right slider moves; the second call, with sync on, sets the left and copies it right.
void TPlayerPanel::PressSync(bool down) {
  v_->SyncVolLR = down;
  if (down) {
    const int mean = (v_->VolumeLeft + v_->VolumeRight) / 2;
    v_->SyncVolLR = false;
    SetVolume(false, mean);
    v_->SyncVolLR = true;
    SetVolume(true, mean);
  }
}

// Each page is 5 positions (10%). With sync on, the first call already moves both sliders.
void TPlayerPanel::VolumeStep(int pages) {
  const bool sync = v_->SyncVolLR;
  SetVolume(true, v_->VolumeLeft + 5 * pages);
  if (!sync) SetVolume(false, v_->VolumeRight + 5 * pages);
}

std::string TPlayerPanel::VolumeText(bool left) const {
  return Format("%d %%", (left ? v_->VolumeLeft : v_->VolumeRight) * 2);
}

// --- automation ---

void TPlayerPanel::ResetAutomationMenus() {
  // Automation is offered when the arrangement holds points; it is used only when the stored use
  // flag is also set.
  VolAuto = BPMAuto = TAutomationState{};
  // What the arrangement holds is used.
  if (!v_->VolAutoL.empty() || !v_->VolAutoR.empty()) VolAuto.Use = VolAuto.UseEnabled = VolAuto.EraseEnabled = true;
  if (!v_->BPMAuto.empty()) BPMAuto.Use = BPMAuto.UseEnabled = BPMAuto.EraseEnabled = true;
  VolAuto.Use = VolAuto.Use && v_->UseVolAuto;
  BPMAuto.Use = BPMAuto.Use && v_->UseBPMAuto;
}

// Using and recording exclude each other, so the slider edits and the replay never both drive the
// values.
void TPlayerPanel::UseAutomation(bool volume, bool use) {
  TAutomationState& a = volume ? VolAuto : BPMAuto;
  a.Use = use;
  if (use) a.Record = false;
  (volume ? v_->UseVolAuto : v_->UseBPMAuto) = use;
}

void TPlayerPanel::RecordAutomation(bool volume, bool record) {
  TAutomationState& a = volume ? VolAuto : BPMAuto;
  a.Record = record;
  if (record) UseAutomation(volume, false);
}

// Clears the points and disables the menu entries until something new is recorded.
void TPlayerPanel::EraseAutomation(bool volume) {
  TAutomationState& a = volume ? VolAuto : BPMAuto;
  a.EraseEnabled = a.UseEnabled = a.SaveEnabled = false;
  UseAutomation(volume, false);
  if (volume) {
    v_->VolAutoL.clear();
    v_->VolAutoR.clear();
  } else {
    v_->BPMAuto.clear();
  }
  Changed();
}

// The meters reset for every run. Recording starts only for a song run, and each list restarts
// with a point at tick 0 holding the current value.
void TPlayerPanel::RunStarted(bool songRun) {
  ResetVolumes();
  if (!songRun) return;
  if (VolAuto.Record) {
    VolAuto.Recording = VolAuto.SaveEnabled = true;
    v_->VolAutoL.assign(1, {0, v_->VolumeLeft * 2});
    v_->VolAutoR.assign(1, {0, v_->VolumeRight * 2});
    v_->VolAutoL.reserve(100);
    v_->VolAutoR.reserve(100);
  }
  if (BPMAuto.Record) {
    BPMAuto.Recording = BPMAuto.SaveEnabled = true;
    int32_t bits;
    const float f = v_->TempoFactor;
    std::memcpy(&bits, &f, 4);
    v_->BPMAuto.assign(1, {0, bits});
    v_->BPMAuto.reserve(100);
  }
}

// Drops the engine, so later edits post nothing until SetEngine is called again.
void TPlayerPanel::RunEnded() {
  // What was recorded is there to use from now on.
  for (TAutomationState* a : {&VolAuto, &BPMAuto}) {
    if (!a->Recording) continue;
    a->Recording = false;
    a->UseEnabled = a->EraseEnabled = true;
  }
  SetEngine(nullptr, false);
}

// --- jumps and markers ---

std::optional<uint32_t> TPlayerPanel::NextMarkerTarget(uint32_t nextEventTick) const {
  // The earliest start-list marker strictly after `nextEventTick`, leaving out the "Start" entry;
  // none when no marker lies later.
  std::optional<uint32_t> best;
  const auto markers = StartMarkers();
  for (size_t i = 1; i < markers.size(); ++i) {
    const uint32_t at = static_cast<uint32_t>(std::max(0, markers[i].When));
    if (at > nextEventTick && (!best || at < *best)) best = at;
  }
  return best;
}

std::optional<uint32_t> TPlayerPanel::BackToStartTarget() const { return StartTick; }

// Nothing happens without an engine or without a target.
void TPlayerPanel::JumpTo(std::optional<uint32_t> target) {
  if (engine_ && target) engine_->PostGoTo(*target);
}

// Empty without an engine or with a zero meter or PPQN. The bar is the rounded quarter count plus
// one, divided by the beats per bar, plus one: tick 4000 at 480 PPQN in 4/4 gives (8 + 1) / 4 + 1
// = bar 3. The number in the name counts the piano-roll positions plus the user markers.
std::string TPlayerPanel::AddMarkerNow() {
  if (!engine_ || MidiIO.BeatsPerBar < 1 || MidiIO.PPQN < 1) return {};
  const uint32_t t = HeardTick;
  const int bar = static_cast<int>((std::lrint(static_cast<double>(t) / MidiIO.PPQN) + 1) / MidiIO.BeatsPerBar) + 1;
  const std::string name = "Mark " + std::to_string(MidiIO.Positions.PianoRoll.Items.size() + v_->Markers.size()) +
                           " [Bar " + std::to_string(bar) + "]";
  v_->Markers.push_back({name, static_cast<int32_t>(t)});
  StatusText = Format("Added marker \"%s\" at %d", name.c_str(), static_cast<int>(t));
  Changed();
  return name;
}

// --- meters and progress ---

void TPlayerPanel::ResetVolumes() {
  LevelHistory.clear();
  LevelL = LevelR = TLevelMeter{};
  PolyphonySlide = VoiceMeter = MostVoices = 0;
  VoiceMeterMax = 50;
}

// Takes right before left but stores (left, right), and keeps only the latest 10 readings.
void TPlayerPanel::AddVolLevels(int right, int left) {
  LevelHistory.emplace_back(left, right);
  while (LevelHistory.size() > 10) LevelHistory.pop_front();
}

// The shown peak falls by a tenth on each call unless the newest level is higher; RunMax keeps the
// highest level of the run.
void TPlayerPanel::ShowVolLevels() {
  if (LevelHistory.empty()) return;
  const auto [left, right] = LevelHistory.back();
  for (auto [meter, level] : {std::pair{&LevelL, left}, std::pair{&LevelR, right}}) {
    meter->Peak = static_cast<int>(std::lrint(meter->Peak * 0.9));
    if (meter->Peak < level) meter->Peak = level;
    meter->RunMax = std::max(meter->RunMax, level);
  }
}

// The bar text uses the beat count: beat 9 in 4/4 shows "Bar 3.2". Live mode, an unknown length or
// a dry run clears the text.
void TPlayerPanel::Progress(uint32_t milliseconds, uint32_t tick, uint32_t beat, int voices, bool dryRun,
                            bool liveMode) {
  HeardTick = tick;
  const double seconds = milliseconds / 1000.0;
  const double length = SongLengthSamples / OutputRate();
  if (!liveMode && length > 0 && !dryRun && MidiIO.BeatsPerBar >= 1) {
    ProgressPercent = std::min(100.0, seconds * 100 / length);
    const int s = static_cast<int>(seconds);
    ProgressText = Format(" Bar %d.%d, Time = %d:%.2d (%.1f%%)", static_cast<int>(beat / MidiIO.BeatsPerBar) + 1,
                          static_cast<int>(beat % MidiIO.BeatsPerBar) + 1, s / 60, s % 60, ProgressPercent);
  } else {
    ProgressText.clear();
    ProgressPercent = liveMode || length <= 0 ? 0 : std::min(100.0, seconds * 100 / length);
  }
  // A dry run leaves the voice meters untouched.
  if (dryRun) return;
  MostVoices = std::max(MostVoices, voices);
  VoiceMeterMax = std::max(VoiceMeterMax, MostVoices);
  // The voice meter decays by a tenth per report (40 to 36): with 30 voices it shows 36, and with
  // 50 voices both meter and slide become 50.
  PolyphonySlide = static_cast<int>(std::lrint(PolyphonySlide * 0.9));
  if (voices < PolyphonySlide)
    VoiceMeter = PolyphonySlide;
  else
    VoiceMeter = PolyphonySlide = voices;
}

void TPlayerPanel::SetMetronome(bool on) {
  Metronome = on;
  if (engine_) engine_->PostMetronome(on);
}

} // namespace tonalith
