// tonalith-cli info SONG [--json]
#include <algorithm>
#include <cstdio>
#include <iostream>

#include "cli/commands.h"
#include "cli/json_writer.h"
#include "sequence/common.h"
#include "sequence/midi_io.h"

namespace tonalith::cli {
namespace {

struct TTrackCounts {
  int notes = 0;
  int meta = 0;
  int texts = 0;  // meta events that carry a text
};

TTrackCounts CountTrack(const TrackInfoRec& tr) {
  TTrackCounts c;
  for (const auto& e : tr.Data) {
    if (e.Ctrl == evNoteOn) ++c.notes;
    if (e.Ctrl == evMeta) {
      ++c.meta;
      if ((e.Note >= metaText && e.Note <= metaCuePoint) || e.Note == metaSequencerSpecific) ++c.texts;
    }
  }
  return c;
}

int32_t LastEventWhen() {
  int32_t last = 0;
  for (int t = 1; t <= NumMidiTracks; ++t)
    if (!Tracks[static_cast<size_t>(t)].Data.empty()) last = std::max(last, Tracks[static_cast<size_t>(t)].Data.back().When);
  return last;
}

} // namespace

int InfoCommand(const std::vector<std::string>& args) {
  std::string song;
  bool json = false;
  for (const auto& a : args) {
    if (a == "--json")
      json = true;
    else if (!a.empty() && a[0] == '-') {
      std::cerr << "tonalith-cli info: unknown option '" << a << "'\n";
      return 2;
    } else if (song.empty())
      song = a;
    else {
      std::cerr << "tonalith-cli info: only one song at a time\n";
      return 2;
    }
  }
  if (song.empty()) {
    std::cerr << "Usage: tonalith-cli info SONG [--json]\n";
    return 2;
  }

  // Headless reading: no dialogs, warnings go to the information log, mixed
  // tracks are split and split-off tracks placed after their parents.
  MidiIO.Positions.Clear();
  MidiIO.DoSplitTracks = splitNotAsked;
  MidiIO.Rearrange = true;
  if (!MidiIO.ReadFile(song, true)) {
    std::cerr << "tonalith-cli info: " << song << ": "
              << (MidiIO.LastError.empty() ? "cannot read this file" : MidiIO.LastError) << '\n';
    return 1;
  }
  const int32_t fileTempo = InitialTempo;
  if (InitialTempo == 0) InitialTempo = 500000;
  const int32_t lastEvent = LastEventWhen();

  if (json) {
    TJsonWriter w(std::cout);
    w.BeginObject();
    w.Value("file", song);
    w.Value("format", int64_t{MidiIO.origMidiType});
    w.Value("ppqn", int64_t{MidiIO.PPQN});
    w.Value("initialTempo", int64_t{InitialTempo});
    w.Value("tempoInFile", fileTempo != 0);
    w.Value("beatsPerBar", int64_t{MidiIO.BeatsPerBar});
    w.Value("lastEventWhen", int64_t{lastEvent});
    w.Value("lyricsTrack", int64_t{MidiIO.LyricsTrack});
    w.Value("textCount", int64_t{MidiIO.NumMessages});
    w.BeginArray("tracks");
    for (int t = 1; t <= NumMidiTracks; ++t) {
      const TrackInfoRec& tr = Tracks[static_cast<size_t>(t)];
      const TTrackCounts c = CountTrack(tr);
      w.BeginObject();
      w.Value("number", int64_t{t});
      w.Value("name", tr.TrName);
      w.Value("channel", int64_t{tr.MidiChnl});
      w.Value("notes", int64_t{c.notes});
      w.Value("events", static_cast<int64_t>(tr.Data.size()));
      w.Value("metaEvents", int64_t{c.meta});
      w.Value("textEvents", int64_t{c.texts});
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    std::cout << '\n';
    return 0;
  }

  std::printf("File:          %s\n", song.c_str());
  std::printf("Format:        %d%s\n", MidiIO.origMidiType, MidiIO.wasType2 ? " (sequences)" : "");
  std::printf("PPQN:          %d\n", MidiIO.PPQN);
  std::printf("Initial tempo: %d us per quarter (%.2f BPM)%s\n", InitialTempo, 60000000.0 / InitialTempo,
              fileTempo == 0 ? ", no tempo in the file" : "");
  std::printf("Beats per bar: %d\n", MidiIO.BeatsPerBar);
  std::printf("Last event:    tick %d\n", lastEvent);
  std::printf("Tracks:        %d\n\n", NumMidiTracks);
  std::printf("%5s  %-32s %5s %6s %6s %5s\n", "Track", "Name", "Chnl", "Notes", "Meta", "Texts");
  for (int t = 1; t <= NumMidiTracks; ++t) {
    const TrackInfoRec& tr = Tracks[static_cast<size_t>(t)];
    const TTrackCounts c = CountTrack(tr);
    const std::string chnl = tr.MidiChnl < 0 ? "-" : std::to_string(tr.MidiChnl + 1);
    std::printf("%5d  %-32s %5s %6d %6d %5d\n", t, tr.TrName.c_str(), chnl.c_str(), c.notes, c.meta, c.texts);
  }
  return 0;
}

} // namespace tonalith::cli
