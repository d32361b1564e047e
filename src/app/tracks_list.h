#pragma once
// What the tracks list shows, apart from any widget: its columns, the order
// of its rows (layer tracks below their parents) and the text of every cell
// of a track's row, program and sound columns included.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tonalith {

struct TTrackColumn {
  const char* Text;  // the header's text
  int Width;
  int MinWidth;      // 0: the width is fixed
};
inline constexpr int kTrackColumnCount = 14;
// Column indexes the rest of the program names.
enum TTrackColumnIndex : int {
  tcTrack = 0, tcColour = 1, tcName = 2, tcSize = 3, tcChannel = 4, tcBank = 5, tcProgram = 6, tcEntries = 7,
  tcVol = 8, tcPan = 9, tcSound = 10, tcPreset = 11, tcBus = 12, tcPitch = 13,
};
std::span<const TTrackColumn> TrackColumns();
// The "Size" column's title: "Notes" while a run plays.
const char* SizeColumnTitle(bool running);

struct TTrackListOptions {
  bool NumbersFrom1 = false;            // "Midi Channel Base": channels and programs counted from 1
  std::vector<std::string> OutPorts;    // the setup's MIDI output ports, port n at n - 1
};

struct TTrackRow {
  int Track = 0;
  std::array<std::string, kTrackColumnCount> Cells;
  bool Checked = false;    // Play and Active
  bool IsLayer = false;
  bool HasLayers = false;  // the parent's marker
};

// `CreateTracksInfoGrid`'s order: the MIDI tracks, each followed by its
// layers, then the other tracks without a parent.
std::vector<int> TrackRowOrder();
// One track's row as the list shows it (`Show_Preset2` for its current
// entry included).
TTrackRow TrackRow(int track, const TTrackListOptions& options);
// `GetRowForTrack`: the row of a track in `order`, or -1.
int GetRowForTrack(const std::vector<int>& order, int track);
// The track's piano-roll colour, 0xRRGGBB: the settings' "Track Colors" or
// our palette.
uint32_t TrackColourRgb(int track);

} // namespace tonalith
