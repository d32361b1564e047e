/*
 * Reshapes a freshly read song's track table, the global Tracks numbered from 1 through Tr,
 * together with NumMidiTracks and NumTracks. A format 0 or format 2 work list is split into one
 * track per channel, and foreign channels are moved out of multi-channel tracks. Note ons are
 * paired with note offs, tempo events are gathered into track 1, program changes go to their
 * channel's track, the lyrics track is chosen and a late tail is clamped. CompleteNoteOffs works
 * in two passes: one forward walk fills index tables, then the list is rebuilt with the inserted
 * note offs and every claimed Pointr is remapped to the new positions.
 */
#include "sequence/track_preparation.h"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "platform/ask.h"
#include "platform/diagnostics.h"
#include "sequence/note_queues.h"

namespace tonalith {
namespace {

// Track numbers here count from 1, so the callers below use slot 0 only when a caller passes 0.
TrackInfoRec& Tr(int t) { return Tracks[static_cast<size_t>(t)]; }

// The inclusive Ctrl range from evNoteOff through evPitchBend; events outside it stay with their
// track when a track is split.
bool IsChannelEvent(const TrackDataRec& e) { return e.Ctrl >= evNoteOff && e.Ctrl <= evPitchBend; }
// Only a marker with a positive NLength ends a sequence; an empty marker is passed over.
bool IsEndOfSequence(const TrackDataRec& e) { return e.IsMeta(metaMarker) && e.NLength > 0; }

// The velocity tells the kinds of inserted note off apart: the callers pass 1 for one placed
// before the next event of its key and 2 for one placed at a sequence end or at the appended time.
TrackDataRec MakeNoteOff(int32_t when, uint8_t key, int8_t chnl, uint8_t vel) {
  TrackDataRec off;
  off.When = when;
  off.Chnl = chnl;
  off.Note = key;
  off.Vel = vel;
  off.Ctrl = evNoteOff;
  off.NLength = 0;
  off.Pointr = 1;
  return off;
}

} // namespace

// Channels that have events get consecutive track numbers in ascending channel order; for example,
// events on channels 9 and 2 make channel 2 track 1 and channel 9 track 2. Events are then dealt
// out in their original order, so each track stays in time order.
void midiType0_SplitTrack(TReadState& st) {
  std::array<int32_t, 16> count{};
  // Masking with 0x0F keeps the index in 0..15 whatever Chnl holds.
  for (const auto& e : st.Work) ++count[static_cast<size_t>(e.Chnl & 0x0F)];
  std::array<int, 16> trackOf{};
  int n = 0;
  for (int c = 0; c < 16; ++c) {
    if (count[static_cast<size_t>(c)] == 0) continue;
    trackOf[static_cast<size_t>(c)] = ++n;
    TrackInfoRec& tr = Tr(n);
    tr.MidiChnl = static_cast<int8_t>(c);
    tr.Data.clear();
    // Reserving the exact count means the pushes below never reallocate.
    tr.Data.reserve(static_cast<size_t>(count[static_cast<size_t>(c)]));
    tr.Play = true;
    tr.Active = true;
    tr.TrName = st.ChannelNames[static_cast<size_t>(c)];
  }
  // Every event's channel has a nonzero count, so trackOf is never 0 here.
  for (const auto& e : st.Work) Tr(trackOf[static_cast<size_t>(e.Chnl & 0x0F)]).Data.push_back(e);
  // Zero when Work is empty.
  NumMidiTracks = n;
}

void CompleteNoteOffs(std::vector<TrackDataRec>& list, bool bySequence, int32_t appendTime, bool log) {
  const size_t n = list.size();
  // With fewer than two events nothing could be walked, and the list is returned untouched,
  // including the Pointr of its note offs.
  if (n < 2) return;
  constexpr size_t npos = static_cast<size_t>(-1);
  // Each note on claims the first later note off of its key and channel that
  // no earlier note on claimed: per key and channel a queue of waiting note
  // ons, served in order as note offs come. Linear in the track's length,
  // which matters for drum tracks that have no note offs at all.
  TNoteQueues waiting(n);
  // nextSame[i] is the index of the next note on or note off with the same key as note on i, or
  // npos.
  std::vector<size_t> nextSame(n, npos);
  // claimed[i] is set once some note off has taken note on i.
  std::vector<bool> claimed(n, false);
  std::vector<size_t> segmentEnd(n, npos);  // the end-of-sequence marker closing a note on's sequence
  std::vector<size_t> open;                 // walked note ons of the current sequence
  // Records the marker for every note on of the closing sequence and empties the queues, so a note
  // off past a marker cannot claim a note on before it; npos means no marker.
  const auto closeSequence = [&](size_t marker) {
    for (size_t i : open) segmentEnd[i] = marker;
    open.clear();
    waiting.Clear();
  };

  for (size_t j = 0; j < n; ++j) {
    TrackDataRec& e = list[j];
    // Every note off starts unpaired, and only a claim below sets its Pointr, so any earlier
    // pairing is discarded.
    if (e.Ctrl == evNoteOff) e.Pointr = kNoEvent;
    // Sequences end at their end markers; a search never passes one.
    if (bySequence && IsEndOfSequence(e)) {
      closeSequence(j);
      continue;
    }
    if (e.Ctrl != evNoteOn && e.Ctrl != evNoteOff) continue;
    const size_t key = TNoteQueues::Key(e);
    // LastOf is the latest event of this key; when that was a note on, this event is its next
    // same-key event. Example: note on at 3, note on at 5 and note off at 8 on one key give
    // nextSame[3]=5 and nextSame[5]=8; the off claims 3, and 5 gets an inserted off before event
    // 8.
    int32_t& last = waiting.LastOf(key);
    if (last != TNoteQueues::kEmpty && list[static_cast<size_t>(last)].Ctrl == evNoteOn)
      nextSame[static_cast<size_t>(last)] = j;
    last = static_cast<int32_t>(j);
    if (e.Ctrl == evNoteOn) {
      // The final note on is neither queued nor opened, and the insertion loop stops before it
      // too, so it stays without a note off.
      if (j + 1 < n) {  // the last event is not walked
        waiting.Push(key, j);
        open.push_back(j);
      }
    } else if (const int32_t on = waiting.Pop(key); on != TNoteQueues::kEmpty) {
      claimed[static_cast<size_t>(on)] = true;
      // Holds the old index of the note on until the rebuilt list remaps it.
      e.Pointr = static_cast<uint32_t>(on);
    }
  }
  // Note ons after the last marker, or all note ons without bySequence, get npos and so receive
  // their note off at appendTime.
  closeSequence(npos);

  // Note offs for the note ons left without one: before the next event of
  // their key in the sequence, else before the sequence's end marker, else at
  // the end.
  std::vector<std::vector<TrackDataRec>> before(n + 1);
  // Counts the inserted note offs; before[j] collects those going in front of event j, and
  // before[n] those going after the last event.
  size_t inserted = 0;
  for (size_t i = 0; i + 1 < n; ++i) {
    const TrackDataRec& on = list[i];
    if (on.Ctrl != evNoteOn || claimed[i]) continue;
    ++inserted;
    if (nextSame[i] != npos) {
      // It takes the time of that next event.
      before[nextSame[i]].push_back(MakeNoteOff(list[nextSame[i]].When, on.Note, on.Chnl, 1));
      continue;
    }
    const size_t marker = segmentEnd[i];
    // The time of the event just before the marker, not of the marker itself; marker lies after
    // note on i, so marker - 1 is a valid index.
    const int32_t when = marker != npos ? list[marker - 1].When : appendTime;
    if (log) ods(Format("Missing NOTE OFF !!!! Chnl=%d Note=%d -> NOTEOFF When=%d", on.Chnl, on.Note, when));
    before[marker != npos ? marker : n].push_back(MakeNoteOff(when, on.Note, on.Chnl, 2));
  }
  // With nothing inserted, old and new indices agree, so the Pointr values already set are final.
  if (inserted == 0) return;

  std::vector<TrackDataRec> out;
  out.reserve(n + inserted);
  // Maps each old position to its position in out.
  std::vector<uint32_t> newIndex(n);
  for (size_t j = 0; j <= n; ++j) {
    // Several note offs for one spot come in the order of their note ons.
    for (auto& off : before[j]) out.push_back(off);
    if (j < n) {
      newIndex[j] = static_cast<uint32_t>(out.size());
      out.push_back(list[j]);
      // A claimed note off points at its note on, which is already placed.
      if (out.back().Ctrl == evNoteOff && out.back().Pointr != kNoEvent) out.back().Pointr = newIndex[out.back().Pointr];
    }
  }
  list = std::move(out);
}

void Add_missing_NOTEOFF(std::vector<TrackDataRec>& list) {
  // Pairs within sequences, appends at the last event's time and logs each note off placed at a
  // sequence end or at the end.
  if (!list.empty()) CompleteNoteOffs(list, true, list.back().When, true);
}

// Fills all 16 tracks, with track n for channel n-1, and then removes the empty ones by shifting
// later tracks down. For example, with only channels 0 and 9 used, the result is track 1 on
// channel 0, track 2 on channel 9 and NumMidiTracks 2.
void midiType2_SplitTrack(TReadState& st) {
  std::array<int32_t, 16> count{};
  for (const auto& e : st.Work) ++count[static_cast<size_t>(e.Chnl & 0x0F)];
  NumMidiTracks = 16;
  for (int n = 1; n <= 16; ++n) {
    TrackInfoRec& tr = Tr(n);
    const int32_t k = count[static_cast<size_t>(n - 1)];
    tr.MidiChnl = static_cast<int8_t>(n - 1);
    tr.Data.clear();
    tr.Data.reserve(static_cast<size_t>(k));
    // Only channels that have events are played and active.
    tr.Play = tr.Active = k > 0;
  }
  for (const auto& e : st.Work) Tr((e.Chnl & 0x0F) + 1).Data.push_back(e);

  int i = 1;
  // i is not advanced after a removal, because the track shifted into slot i must be checked as
  // well.
  while (i <= NumMidiTracks) {
    if (!Tr(i).Data.empty()) {
      ++i;
      continue;
    }
    for (int k = i; k < NumMidiTracks; ++k) Tr(k) = std::move(Tr(k + 1));
    // The freed last slot is reset to a default record.
    Tr(NumMidiTracks) = TrackInfoRec{};
    --NumMidiTracks;
  }
}

// Only the first TracksRead tracks are split, each of them once because MultiChnl is cleared.
// Events of each other used channel are merged into the first track with that MidiChnl, or else
// moved into a new track appended at the end; that includes a track created earlier in this call.
void SplitTracks(TMidiIO& io, const TReadState& st) {
  bool warnedFull = false;
  const int chunks = st.TracksRead;
  for (int t = 1; t <= chunks; ++t) {
    if (!Tr(t).MultiChnl) continue;
    Tr(t).MultiChnl = false;
    const int c0 = Tr(t).MidiChnl;
    for (int c = 0; c < 16; ++c) {
      // Skips the track's own channel and channels that ChannelUsed does not mark for this track.
      if (c == c0 || !st.ChannelUsed[static_cast<size_t>(t)][static_cast<size_t>(c)]) continue;
      // Only channel events move; the track's meta events stay where they are.
      const auto onChannel = [c](const TrackDataRec& e) { return IsChannelEvent(e) && e.Chnl == c; };
      std::vector<TrackDataRec>& src = Tr(t).Data;

      int j = 0;
      for (int k = 1; k <= NumMidiTracks; ++k)
        if (Tr(k).MidiChnl == c) {
          j = k;
          break;
        }
      // With the table full and no track for c, the events stay put and the warning is given once
      // per call. Channels that already have a track are still moved.
      if (j == 0 && NumMidiTracks >= kMaxTracks) {
        if (!warnedFull) {
          const std::string text = "Too many tracks (>255)! Some tracks keep the events of several channels.";
          if (io.zSkipWarnings)
            Info(text);
          else
            Ask().Question(DlgType::Warning, text, mbOK, mrOk);
          warnedFull = true;
        }
        continue;
      }

      std::vector<TrackDataRec> moved, kept;
      for (const auto& e : src) (onChannel(e) ? moved : kept).push_back(e);
      // A channel without events here creates no track.
      if (moved.empty()) continue;

      if (j != 0) {
        try {
          const std::vector<TrackDataRec>& dst = Tr(j).Data;
          std::vector<TrackDataRec> merged;
          merged.reserve(dst.size() + moved.size());
          size_t a = 0, b = 0;
          // A stable merge by When: moved events go first only when strictly earlier. For example,
          // dst at 0 and 96 with moved at 96 gives 0, then dst's 96, then moved's 96.
          while (a < dst.size() || b < moved.size()) {
            if (b < moved.size() && (a >= dst.size() || moved[b].When < dst[a].When))
              merged.push_back(moved[b++]);
            else
              merged.push_back(dst[a++]);
          }
          Tr(j).Data = std::move(merged);
          // An exception while merging is only logged and leaves the source track with all its
          // events.
          src = std::move(kept);
        } catch (const std::exception&) {
          ods("SplitTrack EXCEPTION");
        }
      } else {
        const int n = ++NumMidiTracks;
        TrackInfoRec& nt = Tr(n);
        nt = TrackInfoRec{};
        nt.MidiChnl = static_cast<int8_t>(c);
        nt.Data = std::move(moved);
        nt.Play = true;
        nt.TrName = "[Split from track " + std::to_string(t) + "]";
        // Links the new track to its source for the rearrangement below.
        nt.ParentTrack = static_cast<uint16_t>(t);
        Tr(t).Data = std::move(kept);
      }
    }
  }

  // Each track without a parent is followed by the tracks split from it. Example: tracks 1 and 2
  // plus track 3 split from 1 give the order 1, 3, 2, and the split track is renamed after new
  // number 1.
  if (io.Rearrange) {
    std::vector<int> order;
    for (int t = 1; t <= NumMidiTracks; ++t) {
      if (Tr(t).ParentTrack != 0) continue;
      order.push_back(t);
      for (int k = t + 1; k <= NumMidiTracks; ++k)
        if (Tr(k).ParentTrack == t) order.push_back(k);
    }
    std::array<int, kMaxTracks + 1> newNumber{};
    for (size_t i = 0; i < order.size(); ++i) newNumber[static_cast<size_t>(order[i])] = static_cast<int>(i + 1);
    std::vector<TrackInfoRec> reordered;
    reordered.reserve(order.size());
    // Moving every track out first means no slot is overwritten before it has been read.
    for (int t : order) reordered.push_back(std::move(Tr(t)));
    for (size_t i = 0; i < reordered.size(); ++i) {
      TrackInfoRec& tr = Tr(static_cast<int>(i + 1));
      tr = std::move(reordered[i]);
      if (tr.ParentTrack != 0)
        tr.TrName = "[Split from track " + std::to_string(newNumber[tr.ParentTrack]) + "]";
    }
  }
  // Cleared whether or not the tracks were rearranged.
  for (int t = 1; t <= NumMidiTracks; ++t) Tr(t).ParentTrack = 0;
}

void MoveTempoChanges() {
  if (NumMidiTracks < 2) return;
  // Each tempo event goes after the track-1 events of its time (and after
  // those moved before it), unless the event it would follow is the same.
  std::vector<TrackDataRec> moving;
  for (int t = 2; t <= NumMidiTracks; ++t) {
    std::vector<TrackDataRec>& data = Tr(t).Data;
    for (const auto& e : data)
      if (e.IsMeta(metaTempo)) moving.push_back(e);
    // Removes the tempo events from each track after copying them.
    std::erase_if(data, [](const TrackDataRec& e) { return e.IsMeta(metaTempo); });
  }
  // Track 1's own tempo events stay where they are.
  if (moving.empty()) return;
  // Stable, so equal times keep their track order.
  std::stable_sort(moving.begin(), moving.end(),
                   [](const TrackDataRec& a, const TrackDataRec& b) { return a.When < b.When; });
  std::vector<TrackDataRec>& first = Tr(1).Data;
  std::vector<TrackDataRec> merged;
  merged.reserve(first.size() + moving.size());
  size_t i = 0;
  for (const auto& tempo : moving) {
    while (i < first.size() && first[i].When <= tempo.When) merged.push_back(first[i++]);
    // Example: track 2's tempo at 0, equal to the tempo event track 1 ends its time 0 with, is
    // dropped.
    if (merged.empty() || !(merged.back() == tempo)) merged.push_back(tempo);
  }
  // Appends the track 1 events later than the last tempo event.
  merged.insert(merged.end(), first.begin() + static_cast<std::ptrdiff_t>(i), first.end());
  first = std::move(merged);
}

void MoveProgChanges() {
  // Copies for each track, in the order they are inserted one by one before
  // the first event not earlier than them: so a later copy of the same time
  // lands before an earlier one.
  std::vector<std::vector<TrackDataRec>> copies(static_cast<size_t>(NumMidiTracks) + 1);
  for (int i = 1; i <= NumMidiTracks; ++i)
    for (const auto& e : Tr(i).Data) {
      // Only program changes for a channel other than the track's own are moved, and each goes to
      // every other track on that channel.
      if (e.Ctrl != evProgram || e.Chnl == Tr(i).MidiChnl) continue;
      for (int k = 1; k <= NumMidiTracks; ++k)
        if (k != i && Tr(k).MidiChnl == e.Chnl) copies[static_cast<size_t>(k)].push_back(e);
    }
  for (int i = 1; i <= NumMidiTracks; ++i) {
    const int8_t chnl = Tr(i).MidiChnl;
    // Removal follows the copying, so a program change whose channel has no track is dropped.
    std::erase_if(Tr(i).Data, [chnl](const TrackDataRec& e) { return e.Ctrl == evProgram && e.Chnl != chnl; });
  }
  for (int k = 1; k <= NumMidiTracks; ++k) {
    auto& add = copies[static_cast<size_t>(k)];
    if (add.empty()) continue;
    std::reverse(add.begin(), add.end());
    std::stable_sort(add.begin(), add.end(), [](const TrackDataRec& a, const TrackDataRec& b) { return a.When < b.When; });
    std::vector<TrackDataRec>& dst = Tr(k).Data;
    std::vector<TrackDataRec> merged;
    merged.reserve(dst.size() + add.size());
    size_t j = 0;
    for (const auto& pc : add) {
      while (j < dst.size() && dst[j].When < pc.When) merged.push_back(dst[j++]);
      merged.push_back(pc);
    }
    merged.insert(merged.end(), dst.begin() + static_cast<std::ptrdiff_t>(j), dst.end());
    dst = std::move(merged);
  }
}

// Chooses the track with the most text plus lyric meta events; ties keep the lower number and no
// such events give 0. Example: 5 texts and 2 lyrics in track 3 beat 7 lyrics in track 4, and
// UseLyricsOnly stays false.
void FindLyricsTrack(TMidiIO& io) {
  int best = 0, bestCount = 0, bestLyrics = 0, bestTexts = 0;
  for (int t = 1; t <= NumTracks; ++t) {
    int texts = 0, lyrics = 0;
    for (const auto& e : Tr(t).Data) {
      if (e.IsMeta(metaText)) ++texts;
      if (e.IsMeta(metaLyric)) ++lyrics;
    }
    if (texts + lyrics > bestCount) {
      best = t;
      bestCount = texts + lyrics;
      bestLyrics = lyrics;
      bestTexts = texts;
    }
  }
  io.LyricsTrack = static_cast<uint8_t>(best);
  io.UseLyricsOnly = best != 0 && bestLyrics > bestTexts;
}

void MoveLateEvents(const TMidiIO& io) {
  int64_t E = -1;
  // E is the latest time among the final note offs of the tracks, found scanning each track from
  // its end.
  for (int t = 1; t <= NumTracks; ++t) {
    const auto& d = Tr(t).Data;
    for (auto it = d.rbegin(); it != d.rend(); ++it)
      if (it->Ctrl == evNoteOff) {
        E = std::max<int64_t>(E, it->When);
        break;
      }
  }
  if (E < 0) return;
  // Three bars past it: with PPQN 480 and 4 beats per bar, limit = E + 5760.
  const int64_t limit = E + int64_t{3} * io.BeatsPerBar * io.PPQN;
  // A limit beyond int32 range leaves every event as it is.
  if (limit > std::numeric_limits<int32_t>::max()) return;
  for (int t = 1; t <= NumTracks; ++t) {
    auto& d = Tr(t).Data;
    for (auto it = d.rbegin(); it != d.rend(); ++it) {
      // Only the trailing events after a track's last note off can move, and the scan stops at the
      // first of them within the limit.
      if (it->Ctrl == evNoteOff || it->When <= limit) break;
      it->When = static_cast<int32_t>(limit);
    }
  }
}

} // namespace tonalith
