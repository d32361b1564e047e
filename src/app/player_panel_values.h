#pragma once
// What the player panel holds for the open song and its arrangement keeps:
// the play range by markers or by bar and beat, the loop, the tempo factor,
// the playback volumes, the final decay, the user's markers and the volume
// and tempo automation. The panel's widgets bind to one of these; a run
// takes its values through CopyPanelToRunConfig.
#include <cstdint>
#include <string>
#include <vector>

#include "sequence/sequence_types.h"

namespace tonalith {

struct TRunConfig;

// One automation point: the time in MIDI ticks and a 32-bit value (percent
// for the volumes, the bits of a 32-bit float for the tempo factor).
struct TAutoPar {
  uint32_t Time = 0;
  int32_t Value = 0;
  bool operator==(const TAutoPar&) const = default;
};
using TAutoParArr = std::vector<TAutoPar>;

struct TPlayerPanelValues {
  // Range: by markers (rbMarkers) or by bar and beat (rbBarBeat).
  bool UseMarkers = true;
  std::string StartMarker = "Start", StopMarker = "End";
  int StartBar = 1, StartBeat = 1;
  // The stop edits; 0 means they stand at the song's end (no stop mark).
  int StopBar = 0, StopBeat = 0;
  // The markers the user made (the piano roll's list adds the file's own).
  std::vector<TPosition> Markers;

  bool Loop = false;
  int LoopCount = 0;                 // repeats after the first pass; 0 = endless
  bool LoopContinue = true;          // "After loop - continue to end"
  bool LoopStartPos = true;          // "Before loop - start from beginning"

  float TempoFactor = 1.0f;          // edBPM, 0.1 .. 100
  int VolumeLeft = 50, VolumeRight = 50;  // sliders 0..150, percent = position x 2
  bool SyncVolLR = true;
  int FinalDecay = 2;                // tbFinalDecay, 1..10

  TAutoParArr VolAutoL, VolAutoR, BPMAuto;
  // "Use existing automation while playing" of each kind.
  bool UseVolAuto = false, UseBPMAuto = false;
  // Points recorded since the last save.
  bool VolAutoRecorded = false, BPMAutoRecorded = false;
};

// The panel's play range in ticks over the loaded song (MidiIO): markers
// are looked up by name in the user's and the song's marker lists; a stop at
// or beyond the song's last event is no stop mark (0).
void PanelRangeTicks(const TPlayerPanelValues& panel, uint32_t& startTick, uint32_t& stopTick);

// Copies what a run takes from the panel: play range, loop, tempo factor,
// volumes and final decay.
void CopyPanelToRunConfig(const TPlayerPanelValues& panel, TRunConfig& config);

} // namespace tonalith
