// Feeds arbitrary bytes to the MIDI reader and the passes after it, then
// walks the result the way the rest of the program does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/diagnostics.h"
#include "silent_outlet.h"
#include "sequence/midi_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tonalith;
  fuzz::Silence();
  MidiIO.Positions.Clear();
  MidiIO.DoSplitTracks = splitNotAsked;
  MidiIO.Rearrange = (size & 1) != 0;
  if (!MidiIO.ReadMemory(data, size, "fuzz.mid", true)) return 0;

  // Invariants the rest of the program relies on.
  if (NumMidiTracks < 0 || NumMidiTracks > kMaxTracks) __builtin_trap();
  for (int t = 1; t <= NumMidiTracks; ++t) {
    const auto& d = Tracks[static_cast<size_t>(t)].Data;
    for (size_t i = 1; i < d.size(); ++i)
      if (d[i].When < d[i - 1].When) __builtin_trap();
    for (const auto& e : d) {
      if (e.Ctrl != evMeta && (e.Chnl < 0 || e.Chnl > 15)) __builtin_trap();
      if (e.Ctrl != evMeta && e.Ctrl != evProgram && (e.Note > 127 || e.Vel > 128)) __builtin_trap();
    }
  }
  if (MidiIO.PPQN < 1 || MidiIO.PPQN > 1024) __builtin_trap();
  if (InitialTempo == 0) InitialTempo = 500000;
  MidiIO.AnalyzeTracks(0);
  for (int t = 1; t <= NumMidiTracks; ++t) {
    const auto& d = Tracks[static_cast<size_t>(t)].Data;
    for (size_t i = 0; i < d.size(); ++i) {
      if (d[i].Ctrl != evNoteOn || d[i].NoteOffEvent == kNoEvent) continue;
      if (d[i].NoteOffEvent >= d.size() || d[d[i].NoteOffEvent].Ctrl != evNoteOff) __builtin_trap();
    }
  }
  // The merged list holds a beat per quarter note; long songs only test the
  // memory bound, which a unit test covers, and slow the search: a song of
  // 1,024 beats takes every path a longer one would.
  if (MidiIO.lastEventWhen / MidiIO.PPQN < 1024) {
    TEventArray events;
    GetEventArray(events);
    for (size_t i = 1; i < events.size(); ++i)
      if (events[i].Start < events[i - 1].Start) __builtin_trap();
    MidiIO.CheckEmptyBars(1);
  }

  // What the writer makes of it must read again.
  std::vector<int> order;
  for (int t = 1; t <= NumMidiTracks; ++t) order.push_back(t);
  int skipped = 0;
  const int format = (size & 2) ? 0 : 1;
  const std::string bytes = MidiIO.EncodeFile(format, order, skipped);
  const int tracks = NumMidiTracks;
  if (!MidiIO.ReadMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), "again.mid", true))
    __builtin_trap();
  if (format == 1 && NumMidiTracks < tracks) __builtin_trap();
  return 0;
}
