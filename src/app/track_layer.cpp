/*
 * Builds a layer track by copying the parent's record into another slot. It then resets what must
 * be the layer's own: events, undo data, audio, name, numbers, channel, port and play state.
 */
#include "app/track_layer.h"

#include "sequence/midi_io.h"

namespace tonalith {

bool MakeLayerTrack(int slot, int parent, int channel) {
  if (slot < 1 || slot > kMaxTracks || parent < 1 || parent > NumMidiTracks || parent == slot || channel < 0 ||
      channel > 31)
    return false;
  TrackInfoRec layer = Tracks[static_cast<size_t>(parent)];
  layer.Data.clear();
  layer.UndoData.clear();
  layer.AudioData = nullptr;
  layer.TrName = "Layer for track " + std::to_string(parent);
  layer.OrigTrack = static_cast<uint16_t>(slot);
  layer.MixEdit = {};
  layer.ParentTrack = static_cast<uint16_t>(parent);
  layer.MidiChnl = layer.DefMidiChnl = static_cast<int8_t>(channel);
  layer.MidiOutPort = 0;
  layer.DefPlay = layer.Play = layer.Active = layer.DefActive = true;
  // A current program index beyond the copied program entries falls back to the first entry.
  if (layer.currProg >= layer.Progs.size()) layer.currProg = 0;
  Tracks[static_cast<size_t>(slot)] = std::move(layer);
  return true;
}

} // namespace tonalith
