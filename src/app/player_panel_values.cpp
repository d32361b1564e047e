/*
 * Turns the panel's values into what a run needs. PanelRangeTicks resolves the play range against
 * the song loaded in MidiIO. CopyPanelToRunConfig uses it, then copies the loop, tempo factor,
 * volume, final decay and automation fields into a TRunConfig.
 */
#include "app/player_panel_values.h"

#include <algorithm>
#include <limits>

#include "engine/run_config.h"
#include "sequence/midi_io.h"

namespace tonalith {
namespace {

// The tick of a marker chosen by name: the user's markers first, then the
// song's own; item 0 ("Start", "End") and unknown names give 0.
uint32_t MarkerTick(const TPlayerPanelValues& panel, const std::string& name, const TPositionList& songList) {
  // A user marker that shares a name with a song marker wins, and a negative time becomes tick 0.
  for (const TPosition& m : panel.Markers)
    if (m.Text == name) return static_cast<uint32_t>(std::max(0, m.When));
  // Starting at 1 means item 0 of the song's list is never matched by name.
  for (size_t i = 1; i < songList.Items.size(); ++i)
    if (songList.Items[i].Text == name) return static_cast<uint32_t>(std::max(0, songList.Items[i].When));
  return 0;
}

uint32_t BarBeatTick(int bar, int beat) {
  const int64_t t = MidiIO.GetWhenFromBarBeat(bar, beat);
  // Ticks outside 0 .. INT32_MAX are clamped, so a negative result plays from the song's start.
  return static_cast<uint32_t>(std::clamp<int64_t>(t, 0, std::numeric_limits<int32_t>::max()));
}

} // namespace

void PanelRangeTicks(const TPlayerPanelValues& panel, uint32_t& startTick, uint32_t& stopTick) {
  if (panel.UseMarkers) {
    startTick = MarkerTick(panel, panel.StartMarker, MidiIO.Positions.Start);
    stopTick = MarkerTick(panel, panel.StopMarker, MidiIO.Positions.End);
  } else {
    startTick = BarBeatTick(panel.StartBar, panel.StartBeat);
    stopTick = panel.StopBar > 0 ? BarBeatTick(panel.StopBar, panel.StopBeat) : 0;
  }
  // A stop not after the start, or at or beyond the song's last event, is
  // no stop mark.
  const uint32_t last = static_cast<uint32_t>(std::max(0, MidiIO.lastEventWhen));
  // For example, a start of 960 and a stop of 480 gives no stop mark; when the song's last event
  // is at tick 0, no stop can ever stand.
  if (stopTick <= startTick || stopTick >= last) stopTick = 0;
}

void CopyPanelToRunConfig(const TPlayerPanelValues& panel, TRunConfig& config) {
  PanelRangeTicks(panel, config.StartTick, config.StopTick);
  config.Loop = panel.Loop;
  config.LoopCount = panel.LoopCount;
  config.ContinueAfterLoop = panel.LoopContinue;
  config.StartLoopFromBeginning = panel.LoopStartPos;
  config.TempoFactor = panel.TempoFactor;
  config.VolumeLeft = panel.VolumeLeft;
  config.VolumeRight = panel.VolumeRight;
  config.FinalDecay = panel.FinalDecay;
  const auto copy = [](const TAutoParArr& from, std::vector<TAutomationPoint>& to) {
    to.clear();
    for (const TAutoPar& p : from) to.push_back({p.Time, p.Value});
  };
  // The three lists are emptied first, so a run whose automation is not in use gets no points at
  // all, not the points of an earlier config.
  config.VolAutoL.clear();
  config.VolAutoR.clear();
  config.BPMAuto.clear();
  if (panel.UseVolAuto) {
    copy(panel.VolAutoL, config.VolAutoL);
    copy(panel.VolAutoR, config.VolAutoR);
  }
  if (panel.UseBPMAuto) copy(panel.BPMAuto, config.BPMAuto);
}

} // namespace tonalith
