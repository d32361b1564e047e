#pragma once
// Layer tracks: a track that plays another track's events on a channel of
// its own with a sound of its own.
namespace tonalith {

// Makes slot `slot` a layer of MIDI track `parent` on `channel` (0..31): the
// parent's record with its program entries but no events, named "Layer for
// track " + parent, numbered `slot`, playing and active. False (nothing
// changed) when the slot, parent or channel is out of range.
bool MakeLayerTrack(int slot, int parent, int channel);

} // namespace tonalith
