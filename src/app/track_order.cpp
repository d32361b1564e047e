/*
 * Reorders the MIDI tracks of the global `Tracks` table by their file numbers (`OrigTrack`) and
 * reads the present order back. `TracksOrder` lists `OrigTrack` for table slots 1..NumTracks.
 * `SortTracks` turns the requested numbers into old table positions, appends the MIDI positions
 * not named, and only then moves the records and renumbers every track's `ParentTrack` so that
 * layers still point at their parents.
 */
#include "app/track_order.h"

#include <algorithm>

#include "sequence/midi_io.h"

namespace tonalith {

std::vector<int> TracksOrder() {
  std::vector<int> order;
  for (int t = 1; t <= NumTracks && t <= kMaxTracks; ++t) order.push_back(Tracks[static_cast<size_t>(t)].OrigTrack);
  return order;
}

// Example with three MIDI tracks whose OrigTrack values are 5, 6 and 7, and order {7, 9, 5}: 7 is
// found at position 3, 9 goes into `bad`, and 5 is at 1. Position 2 is appended, giving {3, 1, 2},
// which differs from {1, 2, 3}.
bool SortTracks(const std::vector<int>& order, bool checkOnly, std::vector<int>* bad) {
  const int midi = std::min(NumMidiTracks, kMaxTracks);
  const int all = std::min(NumTracks, kMaxTracks);
  // Table positions in their new order.
  std::vector<int> positions;
  std::vector<bool> taken(static_cast<size_t>(midi) + 1, false);
  for (int number : order) {
    int at = 0;
    for (int t = 1; t <= all && !at; ++t)
      if (Tracks[static_cast<size_t>(t)].OrigTrack == number) at = t;
    if (!at) {
      if (bad) bad->push_back(number);
      continue;
    }
    // A number found past the MIDI tracks, or one named a second time, is skipped, so each MIDI
    // position appears exactly once in `positions`.
    if (at > midi || taken[static_cast<size_t>(at)]) continue;
    taken[static_cast<size_t>(at)] = true;
    positions.push_back(at);
  }
  for (int t = 1; t <= midi; ++t)
    if (!taken[static_cast<size_t>(t)]) positions.push_back(t);
  bool differs = false;
  for (size_t i = 0; i < positions.size(); ++i) differs |= positions[i] != static_cast<int>(i) + 1;
  if (!differs || checkOnly) return differs;

  std::vector<TrackInfoRec> moved;
  moved.reserve(positions.size());
  // All records are moved out before any slot is written, so filling slot i + 1 cannot overwrite a
  // record that has not moved yet.
  for (int p : positions) moved.push_back(std::move(Tracks[static_cast<size_t>(p)]));
  std::vector<uint16_t> newPlace(static_cast<size_t>(midi) + 1, 0);
  for (size_t i = 0; i < positions.size(); ++i) {
    newPlace[static_cast<size_t>(positions[i])] = static_cast<uint16_t>(i + 1);
    Tracks[i + 1] = std::move(moved[i]);
  }
  // `newPlace` maps an old position to its new one; a parent outside 1..midi is left as it is.
  for (int t = 1; t <= all; ++t) {
    uint16_t& parent = Tracks[static_cast<size_t>(t)].ParentTrack;
    if (parent >= 1 && parent <= midi) parent = newPlace[parent];
  }
  return true;
}

} // namespace tonalith
