#pragma once
// The order of the MIDI tracks in the track table, which the user may change
// and the arrangement keeps as the tracks' file numbers (`OrigTrack`) in
// table order.
#include <string>
#include <vector>

namespace tonalith {

// The file numbers of tracks 1..NumTracks in table order.
std::vector<int> TracksOrder();

// `SortTracks`: puts the MIDI tracks (1..NumMidiTracks) in the order of the
// file numbers in `order`; MIDI tracks it does not name follow in their
// present order, and numbers of other tracks are passed over. Layers keep
// their parents. Numbers that name no track are reported in `bad`. Returns
// whether the order differs from the present one; with `checkOnly` nothing
// moves.
bool SortTracks(const std::vector<int>& order, bool checkOnly, std::vector<int>* bad = nullptr);

} // namespace tonalith
