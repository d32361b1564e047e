#pragma once
// The passes that bring a freshly read song into its one shape: a track per
// channel, tempo events in track 1, program changes in their channel's track,
// the lyrics track chosen and no long silent tail. ReadFile runs them; they
// are public so that editors and tests can run them on a track table too.
#include <array>
#include <string>
#include <vector>

#include "sequence/midi_io.h"

namespace tonalith {

// The reader's bookkeeping that the passes consume.
struct TReadState {
  std::vector<TrackDataRec> Work;  // the current work list
  std::array<int8_t, kMaxTracks + 1> TrackChannel{};
  std::array<std::array<bool, 16>, kMaxTracks + 1> ChannelUsed{};
  std::array<int32_t, 16> ChannelEventCount{};
  bool SomeTrackMultiChannel = false;
  int TracksRead = 0;
  // Format 0: the track names met per channel, so a name travels with the
  // channel it was given for when the single track is split.
  std::array<std::string, 16> ChannelNames;
};

void midiType0_SplitTrack(TReadState& st);
// Gives every note on a note off of its key and channel: it claims the first
// free one after it, or one is inserted before the next note of its key (or,
// with `bySequence`, before the end of its sequence), else appended at
// `appendTime`. Note offs no note on claimed keep the unpaired mark.
void CompleteNoteOffs(std::vector<TrackDataRec>& list, bool bySequence, int32_t appendTime, bool log);
void Add_missing_NOTEOFF(std::vector<TrackDataRec>& list);
void midiType2_SplitTrack(TReadState& st);
void SplitTracks(TMidiIO& io, const TReadState& st);
void MoveTempoChanges();
void MoveProgChanges();
void FindLyricsTrack(TMidiIO& io);
void MoveLateEvents(const TMidiIO& io);

} // namespace tonalith
