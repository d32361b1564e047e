// The run's own event list: every active track merged in time order, with
// beat markers, the voices of every note made in advance, and the closing
// events of the final decay.
#include <algorithm>
#include <cmath>

#include "platform/ask.h"
#include "platform/diagnostics.h"
#include "sequence/midi_io.h"
#include "engine/render.h"

namespace tonalith {
namespace {

bool TakenKind(uint8_t ctrl) {
  switch (ctrl) {
    case evNoteOff:
    case evNoteOn:
    case evKeyPressure:
    case evControl:
    case evProgram:
    case evChannelPressure:
    case evPitchBend:
    case evMeta:
      return true;
    default:
      return false;
  }
}

// A beat or end marker, or the closing hold-pedal release.
EventRec Marker(uint8_t ctrl, uint32_t when, uint32_t number) {
  EventRec e;
  e.Ctrl = ctrl;
  e.Start = when;
  e.Track = 1;
  e.Pointr = number;
  return e;
}

} // namespace

const std::vector<TrackDataRec>& TRender::TrackEvents(const TrackInfoRec& tr) {
  if (tr.Data.empty() && tr.ParentTrack >= 1 && tr.ParentTrack <= kMaxTracks) return Tracks[tr.ParentTrack].Data;
  return tr.Data;
}

bool TRender::HasNoteOn(const TrackInfoRec& tr) {
  const auto& data = TrackEvents(tr);
  return std::any_of(data.begin(), data.end(), [](const TrackDataRec& e) { return e.Ctrl == evNoteOn; });
}

bool TRender::HasNoteOn(const TrackInfoRec& tr, uint32_t from, uint32_t to) {
  const auto& data = TrackEvents(tr);
  return std::any_of(data.begin(), data.end(), [&](const TrackDataRec& e) {
    const auto when = static_cast<uint32_t>(std::max(0, e.When));
    return e.Ctrl == evNoteOn && when >= from && (to == 0 || when < to);
  });
}

bool TRender::BuildEventList() {
  TEventArray& list = OwnEventList;
  FreeEventArray(list);
  EventList = &list;
  const int ppqn = std::max(1, static_cast<int>(MidiIO.PPQN));

  std::vector<int> merged;
  size_t capacity = 1;
  int32_t latestEnd = 0;
  for (int t = 1; t <= NumTracks; ++t) {
    TrackInfoRec& tr = Tracks[static_cast<size_t>(t)];
    tr.numProgs = static_cast<uint16_t>(tr.Progs.size());
    const auto& data = TrackEvents(tr);
    if (data.empty() || !tr.Active || (tr.MidiChnl < 0 && tr.VSTInstrument)) continue;
    if (tr.VSTInstrument) {
      // The plug-in host comes later; the rest still plays.
      Info(Format("Track %d (%s) plays through a VST instrument, which this version cannot use: skipped", t,
                  tr.TrName.c_str()));
      continue;
    }
    merged.push_back(t);
    capacity += data.size();
    latestEnd = std::max(latestEnd, data.back().When);
    if (tr.MidiChnl >= 0 && !Mix[static_cast<size_t>(t)].Port && !Presets[static_cast<size_t>(tr.MidiChnl & 31)])
      Presets[static_cast<size_t>(tr.MidiChnl & 31)] = StartFindPreset(t, 0);
  }
  // Room for the events and a marker a beat of a song of ordinary length
  // (an hour at 270 bpm); a longer one makes room as its markers come, a
  // song whose times are damaged does not claim memory for beats it never
  // reaches.
  list.reserve(capacity + std::min<size_t>(static_cast<size_t>(latestEnd / ppqn), size_t{1} << 14) + 8);
  list.push_back(Marker(evBeat, 0, 0));
  TotNumNotes = 0;
  LastNoteOffTime = 0;
  LastNoteONTime = 0;
  int sounding = 0;  // a running count of sounding notes
  double buildSamplesPerTick = samplesPerTick;
  uint32_t beat = 0;
  // A beat marker for every beat, but at tempos no one hears as beats (more
  // than a hundred a second, a damaged tempo of a few microseconds) only for
  // every second, fourth, ... beat: otherwise such a song asks for a marker
  // every few samples, millions of them, and a progress report for each.
  const auto addBeatsUpTo = [&](uint32_t when) {
    const double beatSamples = buildSamplesPerTick * ppqn;
    uint64_t step = 1;
    while (beatSamples * static_cast<double>(step) < OutputSampleRate / 100.0 && step < (uint64_t{1} << 32)) step *= 2;
    for (uint64_t next = (beat / step + 1) * step; next * static_cast<uint64_t>(ppqn) <= when; next += step) {
      beat = static_cast<uint32_t>(next);
      list.push_back(Marker(evBeat, beat * static_cast<uint32_t>(ppqn), beat));
    }
  };

  std::vector<size_t> next(merged.size(), 0);
  std::vector<size_t> progIndex(merged.size(), 0);
  for (;;) {
    // Making the voices of a long song takes a while: a stop (Ctrl-C) ends it.
    if (StopRequested.load(std::memory_order_relaxed)) return false;
    int pick = -1;
    int32_t when = 0;
    for (size_t k = 0; k < merged.size(); ++k) {
      const auto& data = TrackEvents(Tracks[static_cast<size_t>(merged[k])]);
      if (next[k] >= data.size()) continue;
      if (pick < 0 || data[next[k]].When < when) {
        pick = static_cast<int>(k);
        when = data[next[k]].When;
      }
    }
    if (pick < 0) break;
    const size_t k = static_cast<size_t>(pick);
    const int t = merged[k];
    TrackInfoRec& tr = Tracks[static_cast<size_t>(t)];
    const auto& data = TrackEvents(tr);
    const size_t index = next[k]++;
    const TrackDataRec& d = data[index];
    if (!TakenKind(d.Ctrl)) continue;
    const uint32_t time = static_cast<uint32_t>(std::max(0, d.When));
    const int ch = tr.MidiChnl;
    const size_t chIx = static_cast<size_t>(ch & 31);
    // The beats up to here, at the tempo they had: before a tempo change
    // below takes effect.
    addBeatsUpTo(time);

    switch (d.Ctrl) {
      case evProgram:
        if (ch >= 0 && !Mix[static_cast<size_t>(t)].Port) Presets[chIx] = StartFindPreset(t, static_cast<int>(d.Pointr));
        break;
      case evControl:
        if (d.Note == 10 && tr.PanSpreadNoPan) continue;
        break;
      case evMeta:
        if (d.Note == metaText || d.Note == metaLyric) {
          if (t != MidiIO.LyricsTrack || (d.Note == metaText && MidiIO.UseLyricsOnly)) continue;
          std::string text = MidiIO.GetMessage(static_cast<int32_t>(d.Pointr));
          if (!text.empty() && text[0] != '@' && text[0] != '%' && Notify) {
            const auto marks = [](char c) { return c == '/' || c == '\\' || c == '<' || c == '>'; };
            if (text.size() >= 2 && text[0] == ' ' && marks(text[1])) text.erase(0, 1);
            const bool newLine = !text.empty() && marks(text[0]);
            if (newLine) text.erase(0, 1);
            Notify->LyricText(text, newLine);
          }
        } else if (d.Note == metaTempo) {
          if (d.Tempo > 0) buildSamplesPerTick = d.Tempo * samplesPerTickFactor;
        } else if (d.Note == metaTimeSignature) {
          continue;
        }
        break;
      default:
        break;
    }

    EventRec e;
    e.Start = time;
    e.aChnl = static_cast<int8_t>(ch);
    e.Track = static_cast<uint8_t>(t);
    e.Note = e.Note0 = d.Note;
    e.UseVSTI = false;
    e.ENr = static_cast<uint32_t>(index);
    e.Vel = d.Vel;
    e.Pointr = d.Pointr;
    e.Ctrl = d.Ctrl;
    if (e.Ctrl == evNoteOn && e.Vel == 0) e.Ctrl = evNoteOff;
    if (e.Ctrl == evNoteOff) {
      --sounding;
      LastNoteOffTime = time;
    } else if (e.Ctrl == evNoteOn) {
      if (ch < 0) continue;
      const bool external = Mix[static_cast<size_t>(t)].Port >= 1;
      while (!external && progIndex[k] + 1 < tr.Progs.size() && tr.Progs[progIndex[k] + 1].When <= d.When) {
        ++progIndex[k];
        Presets[chIx] = StartFindPreset(t, static_cast<int>(progIndex[k]));
      }
      // A note for an external synthesizer needs no voices of ours.
      RPresetData* preset = external ? nullptr : Presets[chIx];
      if (!external && (!preset || CreateWave(e, *preset, true, tr.Transpose) == 0 || !e.WTR)) {
        if (AbortRender) return false;
        continue;
      }
      if (!external) ChannelHasNoteData[chIx] = true;
      ++sounding;
      polyphony = std::max(polyphony, sounding);
      ++TotNumNotes;
      LastNoteONTime = time;
    }
    list.push_back(e);
  }

  LastNote = -1;
  // Notes made while playing (after a transposition) take the presets of
  // the track's program entries, resolved here once; the track table keeps
  // the program entry it had.
  for (const int t : merged) {
    TrackInfoRec& tr = Tracks[static_cast<size_t>(t)];
    if (tr.MidiChnl < 0 || Mix[static_cast<size_t>(t)].Port) continue;
    std::vector<RPresetData*>& presets = Mix[static_cast<size_t>(t)].ProgPresets;
    presets.assign(std::max<size_t>(tr.Progs.size(), 1), nullptr);
    for (size_t i = 0; i < presets.size(); ++i) presets[i] = StartFindPreset(t, static_cast<int>(i));
  }
  for (int t = 1; t <= NumTracks; ++t) Tracks[static_cast<size_t>(t)].currProg = track_prog[static_cast<size_t>(t)];
  LastBarWhen = static_cast<int32_t>(list.back().Start);
  // The closing events: the final decay after the last event, then one more
  // second before the end marker.
  const double d = Config.FinalDecay > 1 ? Config.FinalDecay - 1 : Config.FinalDecay;
  const double spt = buildSamplesPerTick > 0 ? buildSamplesPerTick : 1;
  const uint32_t endTick = list.back().Start + static_cast<uint32_t>(std::lrint(OutputSampleRate * d / spt));
  addBeatsUpTo(endTick);
  EventRec pedal = Marker(evControl, endTick, 0);
  pedal.Note = pedal.Note0 = 64;
  pedal.Vel = 0;
  pedal.aChnl = 0;
  list.push_back(pedal);
  list.push_back(Marker(evEndOfSong, endTick + static_cast<uint32_t>(std::lrint(OutputSampleRate / spt)), beat + 1));
  LastEvent = static_cast<int>(list.size()) - 1;
  NextEvent = 0;

  if (TotNumNotes == 0) {
    if (Config.PlayingFromList)
      Info("Nothing to play!");
    else
      ShowMessage(DlgType::Information, "Nothing to play!");
    Playing = false;
    PlayMode = NotPlaying;
    return false;
  }
  LegatoAnalysis(list, ppqn);
  return true;
}

} // namespace tonalith
