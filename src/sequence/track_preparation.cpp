#include "sequence/track_preparation.h"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "platform/ask.h"
#include "platform/diagnostics.h"

namespace tonalith {
namespace {

TrackInfoRec& Tr(int t) { return Tracks[static_cast<size_t>(t)]; }

bool IsChannelEvent(const TrackDataRec& e) { return e.Ctrl >= evNoteOff && e.Ctrl <= evPitchBend; }
bool IsEndOfSequence(const TrackDataRec& e) { return e.IsMeta(metaMarker) && e.NLength > 0; }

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

void midiType0_SplitTrack(TReadState& st) {
  std::array<int32_t, 16> count{};
  for (const auto& e : st.Work) ++count[static_cast<size_t>(e.Chnl & 0x0F)];
  std::array<int, 16> trackOf{};
  int n = 0;
  for (int c = 0; c < 16; ++c) {
    if (count[static_cast<size_t>(c)] == 0) continue;
    trackOf[static_cast<size_t>(c)] = ++n;
    TrackInfoRec& tr = Tr(n);
    tr.MidiChnl = static_cast<int8_t>(c);
    tr.Data.clear();
    tr.Data.reserve(static_cast<size_t>(count[static_cast<size_t>(c)]));
    tr.Play = true;
    tr.Active = true;
    tr.TrName = st.ChannelNames[static_cast<size_t>(c)];
  }
  for (const auto& e : st.Work) Tr(trackOf[static_cast<size_t>(e.Chnl & 0x0F)]).Data.push_back(e);
  NumMidiTracks = n;
}

void Add_missing_NOTEOFF(std::vector<TrackDataRec>& list) {
  for (auto& e : list)
    if (e.Ctrl == evNoteOff) e.Pointr = kNoEvent;

  // R is the number of the last end-of-sequence marker passed (0 before the
  // first), so a search stops at the end marker of the sequence it starts in.
  int32_t R = 0;
  const auto isBoundary = [&](const TrackDataRec& e) { return IsEndOfSequence(e) && e.NLength > R; };

  for (size_t i = 0; i + 1 < list.size(); ++i) {
    if (IsEndOfSequence(list[i])) {
      R = list[i].NLength;
      continue;
    }
    if (list[i].Ctrl != evNoteOn) continue;
    const uint8_t key = list[i].Note;
    const int8_t chnl = list[i].Chnl;

    bool paired = false;
    for (size_t j = i + 1; j < list.size() && !isBoundary(list[j]); ++j) {
      TrackDataRec& e = list[j];
      if (e.Ctrl == evNoteOff && e.Note == key && e.Chnl == chnl && e.Pointr == kNoEvent) {
        e.Pointr = static_cast<uint32_t>(i);
        paired = true;
        break;
      }
    }
    if (paired) continue;

    size_t insertAt = list.size();
    for (size_t j = i + 1; j < list.size() && !isBoundary(list[j]); ++j) {
      const TrackDataRec& e = list[j];
      if ((e.Ctrl == evNoteOff || e.Ctrl == evNoteOn) && e.Note == key && e.Chnl == chnl) {
        insertAt = j;
        break;
      }
    }
    if (insertAt < list.size()) {
      list.insert(list.begin() + static_cast<std::ptrdiff_t>(insertAt),
                  MakeNoteOff(list[insertAt].When, key, chnl, 1));
      continue;
    }
    size_t boundary = list.size();
    for (size_t j = i + 1; j < list.size(); ++j)
      if (isBoundary(list[j])) {
        boundary = j;
        break;
      }
    // The marker follows a note on at the latest, so boundary - 1 exists.
    const int32_t when = boundary < list.size() ? list[boundary - 1].When : list.back().When;
    ods(Format("Missing NOTE OFF !!!! Chnl=%d Note=%d -> NOTEOFF When=%d", chnl, key, when));
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(boundary), MakeNoteOff(when, key, chnl, 2));
  }
}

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
    tr.Play = tr.Active = k > 0;
  }
  for (const auto& e : st.Work) Tr((e.Chnl & 0x0F) + 1).Data.push_back(e);

  int i = 1;
  while (i <= NumMidiTracks) {
    if (!Tr(i).Data.empty()) {
      ++i;
      continue;
    }
    for (int k = i; k < NumMidiTracks; ++k) Tr(k) = std::move(Tr(k + 1));
    Tr(NumMidiTracks) = TrackInfoRec{};
    --NumMidiTracks;
  }
}

void SplitTracks(TMidiIO& io, const TReadState& st) {
  bool warnedFull = false;
  const int chunks = st.TracksRead;
  for (int t = 1; t <= chunks; ++t) {
    if (!Tr(t).MultiChnl) continue;
    Tr(t).MultiChnl = false;
    const int c0 = Tr(t).MidiChnl;
    for (int c = 0; c < 16; ++c) {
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
      if (moved.empty()) continue;

      if (j != 0) {
        try {
          const std::vector<TrackDataRec>& dst = Tr(j).Data;
          std::vector<TrackDataRec> merged;
          merged.reserve(dst.size() + moved.size());
          size_t a = 0, b = 0;
          while (a < dst.size() || b < moved.size()) {
            if (b < moved.size() && (a >= dst.size() || moved[b].When < dst[a].When))
              merged.push_back(moved[b++]);
            else
              merged.push_back(dst[a++]);
          }
          Tr(j).Data = std::move(merged);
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
        nt.ParentTrack = static_cast<uint16_t>(t);
        Tr(t).Data = std::move(kept);
      }
    }
  }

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
    for (int t : order) reordered.push_back(std::move(Tr(t)));
    for (size_t i = 0; i < reordered.size(); ++i) {
      TrackInfoRec& tr = Tr(static_cast<int>(i + 1));
      tr = std::move(reordered[i]);
      if (tr.ParentTrack != 0)
        tr.TrName = "[Split from track " + std::to_string(newNumber[tr.ParentTrack]) + "]";
    }
  }
  for (int t = 1; t <= NumMidiTracks; ++t) Tr(t).ParentTrack = 0;
}

void MoveTempoChanges() {
  if (NumMidiTracks < 2) return;
  std::vector<TrackDataRec>& first = Tr(1).Data;
  for (int t = 2; t <= NumMidiTracks; ++t) {
    std::vector<TrackDataRec>& data = Tr(t).Data;
    if (std::none_of(data.begin(), data.end(), [](const TrackDataRec& e) { return e.IsMeta(metaTempo); })) continue;
    std::vector<TrackDataRec> rest;
    rest.reserve(data.size());
    for (const auto& e : data) {
      if (!e.IsMeta(metaTempo)) {
        rest.push_back(e);
        continue;
      }
      const auto later = std::upper_bound(first.begin(), first.end(), e.When,
                                          [](int32_t when, const TrackDataRec& x) { return when < x.When; });
      if (later != first.begin() && *(later - 1) == e) continue;  // the same tempo is already there
      first.insert(later, e);
    }
    data = std::move(rest);
  }
}

void MoveProgChanges() {
  for (int i = 1; i <= NumMidiTracks; ++i) {
    for (const auto& e : Tr(i).Data) {
      if (e.Ctrl != evProgram || e.Chnl == Tr(i).MidiChnl) continue;
      for (int k = 1; k <= NumMidiTracks; ++k) {
        if (k == i || Tr(k).MidiChnl != e.Chnl) continue;
        std::vector<TrackDataRec>& dst = Tr(k).Data;
        const auto at = std::lower_bound(dst.begin(), dst.end(), e.When,
                                         [](const TrackDataRec& x, int32_t when) { return x.When < when; });
        dst.insert(at, e);
      }
    }
  }
  for (int i = 1; i <= NumMidiTracks; ++i) {
    const int8_t chnl = Tr(i).MidiChnl;
    std::erase_if(Tr(i).Data, [chnl](const TrackDataRec& e) { return e.Ctrl == evProgram && e.Chnl != chnl; });
  }
}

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
  for (int t = 1; t <= NumTracks; ++t) {
    const auto& d = Tr(t).Data;
    for (auto it = d.rbegin(); it != d.rend(); ++it)
      if (it->Ctrl == evNoteOff) {
        E = std::max<int64_t>(E, it->When);
        break;
      }
  }
  if (E < 0) return;
  const int64_t limit = E + int64_t{3} * io.BeatsPerBar * io.PPQN;
  if (limit > std::numeric_limits<int32_t>::max()) return;
  for (int t = 1; t <= NumTracks; ++t) {
    auto& d = Tr(t).Data;
    for (auto it = d.rbegin(); it != d.rend(); ++it) {
      if (it->Ctrl == evNoteOff || it->When <= limit) break;
      it->When = static_cast<int32_t>(limit);
    }
  }
}

} // namespace tonalith
