#include <cmath>
#include <new>

#include "platform/ask.h"
#include "sequence/midi_io.h"

namespace tonalith {
namespace {

// Beat events fill every quarter note up to the last event, so one event at an
// absurd time (a damaged delta) would ask for billions of entries. Beyond
// this many entries the list counts as out of memory.
constexpr size_t kMaxMergedEvents = size_t{1} << 22;

bool Passes(const TrackInfoRec& tr, int track, const TrackDataRec& e) {
  switch (e.Ctrl) {
    case evNoteOff:
    case evNoteOn:
    case evKeyPressure:
    case evProgram:
    case evChannelPressure:
    case evPitchBend:
      return true;
    case evControl:
      return !(e.Note == 10 && tr.PanSpreadNoPan);
    case evMeta:
      if (e.Note == metaText) return track == MidiIO.LyricsTrack && !MidiIO.UseLyricsOnly;
      if (e.Note == metaLyric) return track == MidiIO.LyricsTrack;
      return e.Note != 167 && e.Note != 174;
    default:
      return false;
  }
}

} // namespace

int GetEventArray(TEventArray& events, const TEventListOptions& options) {
  if (MidiIO.PPQN <= 0) return 0;
  const double samplesPerTick = InitialTempo * (options.SampleRate / 1000000.0 / MidiIO.PPQN);
  if (samplesPerTick == 0) return 0;

  std::vector<int> tracks;
  size_t capacity = 0;
  for (int t = 1; t <= NumMidiTracks; ++t) {
    const TrackInfoRec& tr = Tracks[static_cast<size_t>(t)];
    if (tr.Data.empty() || !tr.Active) continue;
    tracks.push_back(t);
    capacity += tr.Data.size();
  }

  TEventArray list;
  try {
    list.reserve(capacity + capacity / 8 + 2);
    std::vector<size_t> next(tracks.size(), 0);
    uint32_t beat = 0;
    for (;;) {
      // k-way merge: the earliest next event, the lowest track on equal times.
      int pick = -1;
      int32_t when = 0;
      for (size_t k = 0; k < tracks.size(); ++k) {
        const auto& d = Tracks[static_cast<size_t>(tracks[k])].Data;
        if (next[k] >= d.size()) continue;
        if (pick < 0 || d[next[k]].When < when) {
          pick = static_cast<int>(k);
          when = d[next[k]].When;
        }
      }
      if (pick < 0) break;
      const int t = tracks[static_cast<size_t>(pick)];
      const TrackInfoRec& tr = Tracks[static_cast<size_t>(t)];
      const TrackDataRec& e = tr.Data[next[static_cast<size_t>(pick)]++];
      if (!Passes(tr, t, e)) continue;

      while (options.Beats && int64_t{beat + 1} * MidiIO.PPQN <= e.When) {
        if (list.size() >= kMaxMergedEvents) throw std::bad_alloc();
        ++beat;
        EventRec b;
        b.Start = static_cast<uint32_t>(int64_t{beat} * MidiIO.PPQN);
        b.Ctrl = evBeat;
        b.Track = 1;
        b.Pointr = beat;
        list.push_back(b);
      }
      EventRec r;
      r.Start = static_cast<uint32_t>(e.When);
      r.aChnl = tr.MidiChnl;
      r.Track = static_cast<uint8_t>(t);
      r.Note = e.Note;
      r.Ctrl = e.Ctrl;
      r.Pointr = e.Pointr;
      if (list.size() >= kMaxMergedEvents) throw std::bad_alloc();
      list.push_back(r);
    }
  } catch (const std::bad_alloc&) {
    Ask().Question(DlgType::Error, "You are running out of memory! Save your work now.", mbOK, mrOk);
  }

  if (list.size() < 2) {
    events.clear();
    return 0;
  }
  // The song's end: the hold pedal released after the final decay, then the
  // end-of-song mark one second later.
  const int decay = options.FinalDecay > 1 ? options.FinalDecay - 1 : options.FinalDecay;
  const uint32_t last = list.back().Start;
  EventRec pedal;
  pedal.Start = last + static_cast<uint32_t>(std::nearbyint(decay * options.SampleRate / samplesPerTick));
  pedal.Ctrl = evControl;
  pedal.Note = 64;
  pedal.Vel = 0;
  pedal.Track = 1;
  list.push_back(pedal);
  EventRec end;
  end.Start = pedal.Start + static_cast<uint32_t>(std::nearbyint(options.SampleRate / samplesPerTick));
  end.Ctrl = evEndOfSong;
  end.Track = 1;
  list.push_back(end);
  list.shrink_to_fit();
  events = std::move(list);
  return static_cast<int>(events.size()) - 1;
}

} // namespace tonalith
