// tonalith-cli info SONG|ARRANGEMENT [--json]
#include <algorithm>
#include <cstdio>
#include <iostream>

#include "app/arrangement.h"
#include "cli/commands.h"
#include "cli/json_writer.h"
#include "cli/messages.h"
#include "app/song_loading.h"
#include "banks/sf2_riff.h"
#include "sequence/common.h"
#include "sequence/midi_io.h"

namespace tonalith::cli {
namespace {

// Per-track tallies of meta events and of those among them that carry text.
struct TTrackCounts {
  int meta = 0;
  int texts = 0;  // meta events that carry a text
};

// For a meta event the meta type sits in Note; the types from metaText to metaCuePoint count as
// text, and so does sequencer-specific.
TTrackCounts CountTrack(const TrackInfoRec& tr) {
  TTrackCounts c;
  for (const auto& e : tr.Data) {
    if (e.Ctrl == evMeta) {
      ++c.meta;
      if ((e.Note >= metaText && e.Note <= metaCuePoint) || e.Note == metaSequencerSpecific) ++c.texts;
    }
  }
  return c;
}

// "bank:program" of each program entry, for the text output; programs
// counted from `base`.
std::string ProgramList(const TrackInfoRec& tr, int base) {
  std::string s;
  // At most four entries are shown: with six, the last two become " +2". Only the program gets
  // base added; the bank is printed as stored.
  for (size_t i = 0; i < tr.Progs.size() && i < 4; ++i) {
    if (i) s += ' ';
    s += std::to_string(tr.Progs[i].ArrBank) + ":" + std::to_string(tr.Progs[i].ArrPreset + base);
  }
  if (tr.Progs.size() > 4) s += " +" + std::to_string(tr.Progs.size() - 4);
  return s;
}

// "bank:program".
std::string BankProgram(int bank, int program) { return std::to_string(bank) + ":" + std::to_string(program); }

// The bank file of a program entry as a user knows it.
std::string EntryFile(const TProgsRec& p) {
  // Without a loaded bank this is the name the entry first gave (Sf2Orig); with one, SfArkFileName
  // when it is set, else FileName.
  if (!p.Sf2) return p.Sf2Orig;
  return p.Sf2->SfArkFileName.empty() ? p.Sf2->FileName : p.Sf2->SfArkFileName;
}

const char* const kUsage =
    "Usage: tonalith-cli info SONG|ARRANGEMENT.sfarr [--json] [--bank FILE]\n"
    "Shows a song's format, timing and tracks: channel, notes, meta and text events, and the\n"
    "programs of each track (bank:program). Channels and programs are counted as the setting\n"
    "[Options] \"Midi Channel Base\" says (from 0, or from 1 when it is 1). --json prints every\n"
    "value with stored numbers (from 0) and, for each program entry, its bank file and the preset\n"
    "it resolves to. --bank FILE sets the default SoundFont for this run.\n";

} // namespace

// Takes options in any order and exactly one song, and opens the --bank file before loading so
// that a bad bank stops the command first. It then prints either JSON or a fixed-width table.
// Status 2 means wrong usage, 1 a song that fails to load.
int InfoCommand(const std::vector<std::string>& args) {
  std::string song, bank;
  bool json = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (a == "--json")
      json = true;
    else if (a == "--bank") {
      if (i + 1 >= args.size()) {
        Error("--bank needs a file name");
        return 2;
      }
      bank = args[++i];
    } else if (!a.empty() && a[0] == '-') {
      Error("unknown option " + a);
      return 2;
    } else if (song.empty())
      song = a;
    else {
      Error("only one song at a time");
      return 2;
    }
  }
  if (song.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  if (const int status = OpenBankOption(bank)) return status;

  std::string error;
  bool tempoInFile = false;
  if (!LoadSong(song, error, &tempoInFile)) {
    Error(AboutFile(song, error));
    return 1;
  }
  // LoadSong fills Arrangement(); a non-empty arrangement file name means the song came through a
  // .sfarr.
  const bool arranged = !Arrangement().ArrFileName.empty();

  // arrangement, resolved and preset are written as null when absent, while layerOf and audioFile
  // are simply left out.
  if (json) {
    TJsonWriter w(std::cout);
    w.BeginObject();
    w.Value("file", song);
    // Each integer is braced into int64_t so that overload is picked; a plain int would match the
    // int64_t, double and bool overloads equally.
    w.Value("format", int64_t{MidiIO.origMidiType});
    w.Value("ppqn", int64_t{MidiIO.PPQN});
    w.Value("initialTempo", int64_t{InitialTempo});
    w.Value("tempoInFile", tempoInFile);
    w.Value("beatsPerBar", int64_t{MidiIO.BeatsPerBar});
    w.Value("lastEventWhen", int64_t{MidiIO.lastEventWhen});
    w.Value("lastNoteWhen", int64_t{MidiIO.lastNoteWhen});
    w.Value("lastNoteEnd", int64_t{MidiIO.lastNoteEnd});
    w.Value("lyricsTrack", int64_t{MidiIO.LyricsTrack});
    w.Value("textCount", int64_t{MidiIO.NumMessages});
    if (arranged) {
      w.Value("arrangement", Arrangement().ArrFileName);
      w.Value("midiFile", Arrangement().MidiFileName);
    } else {
      w.Null("arrangement");
    }
    w.BeginArray("tracks");
    // Tracks are numbered from 1, so entry 0 of Tracks is never shown.
    for (int t = 1; t <= NumTracks; ++t) {
      const TrackInfoRec& tr = Tracks[static_cast<size_t>(t)];
      const TTrackCounts c = CountTrack(tr);
      w.BeginObject();
      w.Value("number", int64_t{t});
      w.Value("name", tr.TrName);
      w.Value("channel", int64_t{tr.MidiChnl});
      w.Value("notes", int64_t{tr.NumNotes});
      w.Value("play", tr.Play);
      if (arranged) {
        // What the arrangement adds: the track's number in the song, its
        // activation, and what a layer or audio track plays.
        w.Value("fileNumber", int64_t{tr.OrigTrack});
        w.Value("active", tr.Active);
        // Written only when ParentTrack is non-zero or AudioData is present, so a plain track has
        // neither key.
        if (tr.ParentTrack) w.Value("layerOf", int64_t{tr.ParentTrack});
        if (tr.AudioData) w.Value("audioFile", tr.AudioData->FileName);
      }
      w.Value("events", static_cast<int64_t>(tr.Data.size()));
      w.Value("metaEvents", int64_t{c.meta});
      w.Value("textEvents", int64_t{c.texts});
      w.BeginArray("programs");
      for (const auto& p : tr.Progs) {
        w.BeginObject();
        w.Value("when", int64_t{p.When});
        w.Value("bank", int64_t{p.ArrBank});
        w.Value("program", int64_t{p.ArrPreset});
        w.Value("file", EntryFile(p));
        // requested comes from DefBank and DefPreset, resolved from the preset found (PPreset),
        // and resolved is null when none was found.
        w.Value("requested", BankProgram(p.DefBank, p.DefPreset));
        if (p.PPreset) {
          w.Value("resolved", BankProgram(p.PPreset->Bank, p.PPreset->Program));
          w.Value("preset", p.PPreset->Name);
        } else {
          w.Null("resolved");
          w.Null("preset");
        }
        w.EndObject();
      }
      w.EndArray();
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    std::cout << '\n';
    return 0;
  }

  // In the table below, channels and programs get this base added.
  const int base = NumbersFromOne() ? 1 : 0;
  // For an arrangement, File names the MIDI file it plays, and the arrangement gets a line of its
  // own.
  std::printf("File:          %s\n", Printable(arranged ? Arrangement().MidiFileName : song).c_str());
  if (arranged) std::printf("Arrangement:   %s\n", Printable(Arrangement().ArrFileName).c_str());
  std::printf("Format:        %d%s\n", MidiIO.origMidiType, MidiIO.wasType2 ? " (sequences)" : "");
  std::printf("PPQN:          %d\n", MidiIO.PPQN);
  // BPM is 60,000,000 divided by microseconds per quarter: 500000 gives 120.00.
  std::printf("Initial tempo: %d us per quarter (%.2f BPM)%s\n", InitialTempo, 60000000.0 / InitialTempo,
              tempoInFile ? "" : ", no tempo in the file");
  std::printf("Beats per bar: %d\n", MidiIO.BeatsPerBar);
  std::printf("Last note end: tick %u\n", MidiIO.lastNoteEnd);
  std::printf("Last event:    tick %d\n", MidiIO.lastEventWhen);
  std::printf("Tracks:        %d\n\n", NumTracks);
  std::printf("%5s  %-32s %5s %6s %6s %5s  %s\n", "Track", "Name", "Chnl", "Notes", "Meta", "Texts",
              "Programs (bank:program)");
  for (int t = 1; t <= NumTracks; ++t) {
    const TrackInfoRec& tr = Tracks[static_cast<size_t>(t)];
    const TTrackCounts c = CountTrack(tr);
    // A negative channel prints as "-"; with base 1, stored channel 9 shows as 10.
    const std::string chnl = tr.MidiChnl < 0 ? "-" : std::to_string(tr.MidiChnl + base);
    std::printf("%5d  %-32s %5s %6d %6d %5d  %s\n", t, Printable(tr.TrName).c_str(), chnl.c_str(), tr.NumNotes, c.meta,
                c.texts, ProgramList(tr, base).c_str());
  }
  return 0;
}

} // namespace tonalith::cli
