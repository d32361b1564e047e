// Derives what the application and the engine need from a track's raw
// events: paired notes with lengths, program entries with their sounds, play
// flags, note counts, surplus marks and the song's extent.
#include <algorithm>
#include <array>
#include <cmath>

#include "platform/ask.h"
#include "platform/diagnostics.h"
#include "sequence/common.h"
#include "sequence/midi_io.h"
#include "sequence/note_queues.h"
#include "sequence/song_host.h"
#include "sequence/track_preparation.h"

namespace tonalith {
namespace {

// "Yes to all" in the bad-note dialog holds until the program ends.
bool badNotesIgnoredToday = false;

// Channels 9 and 25 count as percussion: their tracks start in bank 128, and their bank selects
// below 128 are lifted by 128.
bool IsPercussion(int chnl) { return chnl == 9 || chnl == 25; }

// One program change as the scan meets it: its tick, its 7-bit program number and the bank in
// force at that point.
struct TTempProg {
  int32_t When;
  uint8_t Preset;
  uint8_t Bank;
};

// Returns the button pressed: mrYes, mrNo, mrNoToAll or mrYesToAll, with mrYes as the default.
int AskBadNotes(const std::string& message) {
  return Ask().Question(DlgType::Warning,
                        message + "\n\n Remove bad notes (Yes, Yes to All)? Press No (..to All) to keep them.\n\n" +
                            "NOTE: This is not critical for the file's performance so you can\r\nselect to ignore this "
                            "information for the rest of the day." +
                            "\n\nYou can check in Info which notes were found.",
                        mbYes | mbNo | mbNoToAll | mbYesToAll, mrYes);
}

} // namespace

// Rebuilds track t's pairing: each paired note on gets NoteOffEvent and NLength, and each paired
// note off gets Pointr naming its note on. The outer loop repeats until no unpaired event is left
// or the user keeps them. Each removal round erases at least one event, so the loop ends.
void TMidiIO::PairNotes(int t) {
  std::vector<TrackDataRec>& d = Tracks[static_cast<size_t>(t)].Data;

  // Completion: every note on gets a note off of its key and channel.
  // Appended note offs go after the track's last event even when the song's
  // extent is older than an edit of this track.
  const int32_t endTime = std::max(lastEventWhen, d.empty() ? 0 : d.back().When);
  // Completion runs first so that the pairing below can normally find a note off for every note
  // on.
  CompleteNoteOffs(d, false, endTime, false);
  // Note offs still holding kNoEvent are dropped before the pairing rebuilds every Pointr from
  // scratch.
  std::erase_if(d, [](const TrackDataRec& e) { return e.Ctrl == evNoteOff && e.Pointr == kNoEvent; });

  for (;;) {
    // Pairing: a note on takes the first later unpaired note off of its key
    // and channel, so one note off never ends two notes.
    TNoteQueues waiting(d.size());
    for (size_t j = 0; j < d.size(); ++j) {
      TrackDataRec& e = d[j];
      const size_t key = TNoteQueues::Key(e);
      if (e.Ctrl == evNoteOn) {
        e.NoteOffEvent = kNoEvent;
        // A note on that is the track's last event is never queued, so it stays unpaired and is
        // reported as bad.
        if (j + 1 < d.size()) waiting.Push(key, j);
      } else if (e.Ctrl == evNoteOff) {
        e.Pointr = kNoEvent;
        // Queues are first in, first out. For example, ons of key 60 at ticks 0 and 10, then offs
        // at 20 and 30: the off at 20 ends the note at 0, and the off at 30 ends the note at 10.
        const int32_t found = waiting.Pop(key);
        if (found == TNoteQueues::kEmpty) continue;
        const auto i = static_cast<size_t>(found);
        // Clamped so that an off with an earlier tick than its on gives length 0, not a negative
        // one.
        d[i].NLength = std::max(0, e.When - d[i].When);
        e.Pointr = static_cast<uint32_t>(i);
        // A paired note on's Pointr holds its own index.
        d[i].Pointr = static_cast<uint32_t>(i);
        d[i].NoteOffEvent = static_cast<uint32_t>(j);
      }
    }

    int badOn = 0, badOff = 0;
    // Every unpaired event is logged with its bar and key, even when bad notes are to be kept.
    for (size_t i = 0; i < d.size(); ++i) {
      const TrackDataRec& e = d[i];
      const bool on = e.Ctrl == evNoteOn && e.NoteOffEvent == kNoEvent;
      const bool off = e.Ctrl == evNoteOff && e.Pointr == kNoEvent;
      if (!on && !off) continue;
      if (on) ods("No noteoff");
      (on ? badOn : badOff)++;
      int32_t bar, beat, tick;
      GetBarBeatTick(e.When, bar, beat, tick);
      Info(std::string(on ? "NOTEON without NOTEOFF:" : "NOTEOFF without NOTEON:") +
           Format(" Track=%d EvNr=%d When=%d (Bar=%d) Note=%d (%s)", t, static_cast<int>(i), e.When, bar, e.Note,
                  LongNoteName(e.Note).c_str()));
    }
    // Set by an earlier No to All: this and later calls only log, and the events stay.
    if (IgnoreBadNotes) return;

    if (badOn == 0 && badOff == 0) return;
    // Bad note ons first; bad note offs only once no bad note on is left.
    const bool ons = badOn > 0;
    const int count = ons ? badOn : badOff;
    const std::string message = Format("%d bad %s event%s found in Track %d.", count, ons ? "NOTEON" : "NOTEOFF",
                                       count > 1 ? "s" : "", t);
    const std::string saveHint = ons ? "" : "You may want to save the file later.";
    int answer = mrYes;
    // With warnings skipped or Yes to All chosen before, the removal goes ahead without a dialog
    // and the message goes to the info log.
    if (zSkipWarnings || badNotesIgnoredToday)
      Info(message + saveHint);
    else
      answer = AskBadNotes(message + (ons ? "" : "\n") + saveHint);
    // No keeps the bad events for this call only. No to All keeps them for every later call as
    // well.
    if (answer == mrNo) return;
    if (answer == mrNoToAll) {
      IgnoreBadNotes = true;
      return;
    }
    // Yes to All lasts for the rest of the program run, through the file-scope flag.
    if (answer == mrYesToAll) badNotesIgnoredToday = true;
    // Erases only the kind reported this round. The loop then pairs the shortened track again.
    std::erase_if(d, [ons](const TrackDataRec& e) {
      return ons ? e.Ctrl == evNoteOn && e.NoteOffEvent == kNoEvent : e.Ctrl == evNoteOff && e.Pointr == kNoEvent;
    });
  }
}

// The button appears only for tracks with two or more program entries; with 0 or 1 it is removed.
void TMidiIO::Create_btnMidiProgs(int t) {
  const TrackInfoRec& tr = Tracks[static_cast<size_t>(t)];
  if (tr.numProgs < 2)
    SongHost().ProgramsButton(t, false, {});
  else
    SongHost().ProgramsButton(t, true, Format("Select MIDI Program change (%d)", tr.numProgs));
}

// Layer tracks lie between max(1, NumMidiTracks) and NumTracks, and their ParentTrack names t.
// Each takes the parent's program list. Where an entry's tick matches one of its own entries, it
// keeps its own arranged bank, preset and resolved preset.
void TMidiIO::UpdateTrackLayer(int t) {
  const TrackInfoRec& parent = Tracks[static_cast<size_t>(t)];
  for (int k = std::max(1, NumMidiTracks); k <= NumTracks; ++k) {
    TrackInfoRec& layer = Tracks[static_cast<size_t>(k)];
    if (k == t || layer.ParentTrack != t) continue;
    // Copied first, since the assignment below replaces the layer's list.
    const std::vector<TProgsRec> own = layer.Progs;
    layer.Progs = parent.Progs;
    for (auto& entry : layer.Progs)
      for (const auto& p : own)
        if (p.When == entry.When) {
          entry.ArrBank = p.ArrBank;
          entry.ArrPreset = p.ArrPreset;
          entry.PPreset = p.PPreset;
          break;
        }
    // numProgs follows the new list before the button is rebuilt.
    layer.numProgs = static_cast<uint16_t>(layer.Progs.size());
    Create_btnMidiProgs(k);
  }
}

void TMidiIO::AnalyzeTracks(int Track) {
  TSongHost& host = SongHost();
  host.BusyCursor(true);
  const bool all = Track == 0;
  if (!all && (Track < 1 || Track > NumTracks)) {
    host.BusyCursor(false);
    return;
  }
  // The controller number whose value counts as a bank select during the scan.
  const int bankController = host.BankSelector() == 1 ? 32 : 0;
  const int first = all ? 1 : Track;
  const int last = all ? NumMidiTracks : Track;

  std::vector<TProgsRec> previous;
  // A full pass recomputes the note extents from zero. lastEventWhen takes each track's last
  // event, so PairNotes can append note offs after it.
  if (all) {
    lastNoteWhen = 0;
    lastNoteEnd = 0;
    lastEventWhen = 0;
    for (int t = 1; t <= NumMidiTracks; ++t)
      if (!Tracks[static_cast<size_t>(t)].Data.empty())
        lastEventWhen = std::max(lastEventWhen, Tracks[static_cast<size_t>(t)].Data.back().When);
  } else {
    TrackInfoRec& tr = Tracks[static_cast<size_t>(Track)];
    tr.numProgs = static_cast<uint16_t>(tr.Progs.size());
    // The old entries are kept so that rebuilt entries at the same tick can take back the user's
    // choices.
    previous = tr.Progs;
  }
  // The loop resets and rebuilds program lists. This array keeps every track's selected entry so
  // that the selection can be restored where it is still in range.
  std::array<uint16_t, kMaxTracks + 1> rememberedProg{};
  for (int t = 1; t <= kMaxTracks; ++t) rememberedProg[static_cast<size_t>(t)] = Tracks[static_cast<size_t>(t)].currProg;

  try {
    // The first note of each channel, and of the song.
    std::array<int64_t, 32> firstNote;
    firstNote.fill(-1);
    int64_t songFirstNote = -1;
    // Uses the first note on in each track's event order. With ons at ticks 960 and 480 on channel
    // 2 in two tracks, firstNote[2] is 480.
    for (int t = 1; t <= NumMidiTracks; ++t) {
      const TrackInfoRec& tr = Tracks[static_cast<size_t>(t)];
      const auto on = std::find_if(tr.Data.begin(), tr.Data.end(), [](const TrackDataRec& e) { return e.Ctrl == evNoteOn; });
      if (on == tr.Data.end()) continue;
      if (tr.MidiChnl >= 0 && tr.MidiChnl < 32) {
        int64_t& f = firstNote[static_cast<size_t>(tr.MidiChnl)];
        f = f < 0 ? on->When : std::min<int64_t>(f, on->When);
      }
      songFirstNote = songFirstNote < 0 ? on->When : std::min<int64_t>(songFirstNote, on->When);
    }

    int timeSignatures = 0;
    for (int t = first; t <= last; ++t) {
      TrackInfoRec& tr = Tracks[static_cast<size_t>(t)];
      // Pairing comes first: the scan below needs NLength for lastNoteEnd.
      PairNotes(t);
      tr.Play = tr.DefPlay = true;
      tr.NumNotes = 0;
      tr.HasProgChange = false;
      tr.numProgs = 0;
      int bank = IsPercussion(tr.MidiChnl) ? 128 : 0;
      if (all) {
        tr.currProg = 0;
        tr.DefMidiChnl = tr.MidiChnl;
        tr.VSTInstrument = nullptr;
        tr.DefActive = tr.Active = true;
        tr.DefPreset = 0;
        tr.DefBank = static_cast<uint8_t>(bank);
      }
      // A track without events gets channel -1 and no program list. This keeps it out of the track
      // bars and out of the later channel passes.
      if (tr.Data.empty()) {
        tr.MidiChnl = -1;
        tr.Progs.clear();
        continue;
      }

      bool hasTempo = false, hasChannelMessage = false;
      std::vector<TTempProg> progs;
      for (auto& e : tr.Data) {
        switch (e.Ctrl) {
          case evNoteOn:
            ++tr.NumNotes;
            lastNoteWhen = std::max(lastNoteWhen, static_cast<uint32_t>(e.When));
            lastNoteEnd = std::max(lastNoteEnd, static_cast<uint32_t>(e.When) + static_cast<uint32_t>(e.NLength));
            break;
          case evControl:
            hasChannelMessage = true;
            if (e.Note == bankController) {
              // A value of 255 reads as 0. On percussion channels a value below 128 moves up by
              // 128, so value 5 on channel 9 becomes bank 133.
              if (e.Vel == 255) e.Vel = 0;
              if (IsPercussion(e.Chnl) && e.Vel < 128) e.Vel = static_cast<uint8_t>(e.Vel + 128);
              bank = e.Vel;
            }
            break;
          case evProgram:
            hasChannelMessage = true;
            tr.HasProgChange = true;
            // The event's Pointr indexes its program entry and its Vel holds the bank in force,
            // which the surplus pass and the arrangement read back.
            e.Pointr = static_cast<uint32_t>(progs.size());
            e.Vel = static_cast<uint8_t>(bank);
            progs.push_back({e.When, static_cast<uint8_t>(e.Note & 0x7F), static_cast<uint8_t>(bank)});
            break;
          case evKeyPressure:
          case evChannelPressure:
          case evPitchBend:
            hasChannelMessage = true;
            break;
          case evMeta:
            if (e.Note == metaTempo) hasTempo = true;
            break;
        }
      }

      if (all) {
        // Only a track with no notes, no tempo and no channel message is muted by default.
        if (tr.NumNotes == 0 && !hasTempo && !hasChannelMessage) tr.Play = false;
        tr.DefPlay = tr.Play;
        tr.altPreset = tr.DefPreset;
        tr.altBank = tr.DefBank;
        tr.currProg = rememberedProg[static_cast<size_t>(t)];
      }

      // Always at least one entry. Without program changes, one entry at tick 0 carries the last
      // bank the scan left in force.
      tr.Progs.assign(std::max<size_t>(1, progs.size()), TProgsRec{});
      tr.numProgs = static_cast<uint16_t>(tr.Progs.size());
      for (size_t z = 0; z < tr.Progs.size(); ++z) {
        TProgsRec& entry = tr.Progs[z];
        if (progs.empty()) {
          entry.DefBank = static_cast<uint8_t>(bank);
        } else {
          entry.When = progs[z].When;
          entry.DefPreset = progs[z].Preset;
          entry.DefBank = progs[z].Bank;
        }
        entry.ArrPreset = entry.DefPreset;
        entry.ArrBank = entry.DefBank;
        entry.Sf2OverVol = 1.0f;
        if (!all) {
          // A re-analysed track keeps the user's choices for the program change at the same tick.
          for (const auto& p : previous)
            if (p.When == entry.When) {
              // Only arranged values that differ from their defaults are carried over.
              if (p.ArrBank != p.DefBank) entry.ArrBank = p.ArrBank;
              if (p.ArrPreset != p.DefPreset) entry.ArrPreset = p.ArrPreset;
              entry.Sf2 = p.Sf2;
              entry.Sf2Orig = p.Sf2Orig;
              entry.PPreset = p.PPreset;
              break;
            }
        }

        // Only entries without a bank file are resolved here. The choice between lookups uses the
        // track's last bank in force, not the entry's.
        if (!entry.Sf2) {
          entry.PPreset = nullptr;
          // An override in force names another file, and the bank and
          // program to use in it.
          const auto overrideFile = [&] {
            int b = entry.ArrBank, p = entry.ArrPreset;
            std::string file = host.GetSfOverride(b, p, entry.Sf2OverVol);
            entry.ArrBank = static_cast<uint8_t>(b);
            entry.ArrPreset = static_cast<uint8_t>(p);
            return file;
          };
          // Bank 0, or plain percussion bank 128, asks only for an override file.
          if (bank < 1 || bank == 128) {
            entry.Sf2Orig = overrideFile();
          } else {
            // Other banks try the default-bank lookup first and fall back to an override file when
            // it finds nothing.
            entry.PPreset =
                host.FindDefBankPreset(t, entry.ArrBank, entry.UserBank, entry.Sf2OverVol, entry.ArrPreset);
            entry.Sf2Orig = entry.PPreset ? host.PresetFileName(entry.PPreset) : overrideFile();
          }
          entry.Sf2 = host.GetSF(entry.Sf2Orig);
        }
        // A file without a preset is searched next. A hit takes the preset's own bank and program
        // numbers. A miss falls back to the default-bank lookup.
        if (entry.Sf2 && !entry.PPreset) {
          entry.PPreset = host.Find_Preset(t, entry.Sf2, entry.ArrBank, entry.ArrPreset);
          if (entry.PPreset) {
            int b = entry.ArrBank, p = entry.ArrPreset;
            host.PresetNumbers(entry.PPreset, b, p);
            entry.ArrBank = static_cast<uint8_t>(b);
            entry.ArrPreset = static_cast<uint8_t>(p);
            // The lookup may have fallen back to another file (the default bank).
            if (TSf2Riff* file = host.PresetBankFile(entry.PPreset)) entry.Sf2 = file;
          } else {
            entry.PPreset =
                host.FindDefBankPreset(t, entry.ArrBank, entry.UserBank, entry.Sf2OverVol, entry.ArrPreset);
            if (entry.PPreset) entry.Sf2 = host.PresetBankFile(entry.PPreset);
          }
        }
      }

      // The entry shown: the remembered one, or the one in effect at the
      // channel's first note.
      tr.currProg = rememberedProg[static_cast<size_t>(t)];
      // With entries at ticks 0, 480 and 960 and the channel's first note at 500, entry 1 is
      // shown. A channel without notes shows entry 0.
      if (tr.currProg >= tr.numProgs) {
        tr.currProg = 0;
        const int64_t firstOn =
            tr.MidiChnl >= 0 && tr.MidiChnl < 32 ? firstNote[static_cast<size_t>(tr.MidiChnl)] : -1;
        if (firstOn >= 0)
          for (size_t z = 0; z < tr.Progs.size(); ++z)
            if (tr.Progs[z].When <= firstOn) tr.currProg = static_cast<uint16_t>(z);
      }
      // The shown entry sets the track's default and alternative bank and preset.
      const TProgsRec& shown = tr.Progs[tr.currProg];
      tr.DefBank = tr.altBank = shown.DefBank;
      tr.DefPreset = tr.altPreset = shown.DefPreset;
      Create_btnMidiProgs(t);
      if (!all) host.Show_Preset2(t);

      // Surplus marks: events that repeat the state their predecessor set.
      bool haveControl = false, haveProgram = false, haveBend = false, haveTempo = false;
      uint8_t ccNumber = 0, ccValue = 0, pcBank = 0, pcProgram = 0;
      int32_t bend = 0;
      int64_t tempoKey = 0;
      // NLength becomes a flag on these kinds: 1 marks an event that repeats the state its
      // predecessor of the same kind set. Note events keep their lengths.
      for (auto& e : tr.Data) {
        bool surplus;
        switch (e.Ctrl) {
          case evControl:
            // Compared with the previous controller event of any number. So CC7=100 followed by
            // CC7=100 is surplus, but CC7, CC10, CC7 with equal values is not.
            surplus = haveControl && e.Note == ccNumber && e.Vel == ccValue;
            if (!surplus) {
              haveControl = true;
              ccNumber = e.Note;
              ccValue = e.Vel;
            }
            break;
          case evProgram: {
            // Compared by the entries' arranged bank and preset, so two changes that resolve to
            // the same sound count as surplus. The index is clamped to the list's last entry.
            const TProgsRec& entry = tr.Progs[std::min<size_t>(e.Pointr, tr.Progs.size() - 1)];
            surplus = haveProgram && entry.ArrBank == pcBank && entry.ArrPreset == pcProgram;
            if (!surplus) {
              haveProgram = true;
              pcBank = entry.ArrBank;
              pcProgram = entry.ArrPreset;
            }
            break;
          }
          case evPitchBend:
            surplus = haveBend && e.Tempo == bend;
            if (!surplus) {
              haveBend = true;
              bend = e.Tempo;
            }
            break;
          case evMeta:
            if (e.Note == metaTimeSignature) ++timeSignatures;
            // Meta events other than tempo keep their NLength untouched. Time signatures are
            // counted on the way.
            if (e.Note != metaTempo) continue;
            {
              // A tempo of 0 counts as the default tempo: it never divides.
              const int64_t key = std::llround(6e9 / (e.Tempo > 0 ? e.Tempo : 500000));
              // The key is beats per minute times 100. Tempo 500000 gives 12000, and so does
              // 500001, so the second one counts as surplus.
              surplus = haveTempo && key == tempoKey;
              if (!surplus) {
                haveTempo = true;
                tempoKey = key;
              }
            }
            break;
          default:
            continue;
        }
        // Every event that reaches this line gets its flag set afresh.
        e.NLength = surplus ? 1 : 0;
      }
      if (!all) UpdateTrackLayer(t);
    }

    for (int t = first; t <= last; ++t)
      for (auto& e : Tracks[static_cast<size_t>(t)].Data) {
        const auto when = static_cast<uint32_t>(e.When);
        // A tempo after the last note's end, or a program change after the last note start, is
        // flagged surplus as well.
        if ((e.IsMeta(metaTempo) && when > lastNoteEnd) || (e.Ctrl == evProgram && when > lastNoteWhen)) e.NLength = 1;
      }

    // The time signature in force at the first note governs the bars.
    if (timeSignatures > 1 && songFirstNote >= 0) {
      // Tracks are searched from the last one down. The first track with a time signature at or
      // before the song's first note decides, using its latest such event.
      for (int t = last; t >= first; --t) {
        const auto& d = Tracks[static_cast<size_t>(t)].Data;
        const auto it = std::find_if(d.rbegin(), d.rend(), [&](const TrackDataRec& e) {
          return e.IsMeta(metaTimeSignature) && e.When <= songFirstNote;
        });
        if (it == d.rend()) continue;
        // The top byte of Pointr is read as the numerator. A zero leaves BeatsPerBar as it is.
        const int numerator = static_cast<int>(it->Pointr >> 24);
        if (numerator > 0) BeatsPerBar = numerator;
        break;
      }
    }

    // Bars are created only for tracks that kept a channel, inside one update bracket.
    host.BeginTracksUpdate();
    for (int t = first; t <= last; ++t)
      if (Tracks[static_cast<size_t>(t)].MidiChnl != -1) host.CreateTrackBar(t);
    host.EndTracksUpdate();
    host.SongLengthChanged();

    if (all) {
      // Tracks without program changes take those of another track on their channel.
      for (int t = 1; t <= NumMidiTracks; ++t) {
        TrackInfoRec& tr = Tracks[static_cast<size_t>(t)];
        if (tr.HasProgChange || tr.MidiChnl < 0) continue;
        // The first other track on the same channel that has program changes supplies its whole
        // list. A track that borrowed a list can itself be a source for tracks after it.
        for (int k = 1; k <= NumMidiTracks; ++k) {
          const TrackInfoRec& other = Tracks[static_cast<size_t>(k)];
          if (k == t || other.MidiChnl != tr.MidiChnl || !other.HasProgChange) continue;
          tr.numProgs = other.numProgs;
          tr.Progs = other.Progs;
          tr.DefPreset = tr.altPreset = other.DefPreset;
          tr.DefBank = tr.altBank = other.DefBank;
          tr.HasProgChange = true;
          break;
        }
      }
      // The first track still without one gets program 0 of the default bank.
      for (int t = 1; t <= NumMidiTracks; ++t) {
        TrackInfoRec& tr = Tracks[static_cast<size_t>(t)];
        if (tr.HasProgChange || tr.MidiChnl < 0) continue;
        // Only the first track still without program changes is handled (see the break). It gets a
        // program change inserted at tick 0 that points to its single entry.
        const uint8_t bank = IsPercussion(tr.MidiChnl) ? 128 : 0;
        tr.HasProgChange = true;
        TProgsRec entry;
        entry.DefBank = entry.ArrBank = bank;
        entry.Sf2 = host.DefaultBank();
        entry.PPreset = host.FindDefBankPreset(t, bank, entry.UserBank, entry.Sf2OverVol, 0);
        tr.Progs.assign(1, entry);
        tr.numProgs = 1;
        tr.currProg = 0;
        tr.DefPreset = tr.altPreset = 0;
        tr.DefBank = tr.altBank = bank;
        TrackDataRec pc;
        pc.Ctrl = evProgram;
        pc.Chnl = tr.MidiChnl;
        pc.Vel = bank;  // a program change carries the bank in effect
        pc.NoteOffEvent = 0;
        tr.Data.insert(tr.Data.begin(), pc);
        // The notes' pairing indexes moved up by one with the insertion.
        for (size_t i = 1; i < tr.Data.size(); ++i) {
          TrackDataRec& e = tr.Data[i];
          if (e.Ctrl == evNoteOn) {
            // Note ons' Pointr holds their own index, so it is reset rather than incremented.
            e.Pointr = static_cast<uint32_t>(i);
            if (e.NoteOffEvent != kNoEvent) ++e.NoteOffEvent;
          } else if (e.Ctrl == evNoteOff && e.Pointr != kNoEvent) {
            ++e.Pointr;
          }
        }
        break;
      }
      // A muted track on the same channel as a playing track is turned on. Tracks turned on
      // earlier in this loop count for later ones.
      for (int t = 1; t <= NumMidiTracks; ++t) {
        TrackInfoRec& tr = Tracks[static_cast<size_t>(t)];
        if (tr.Play || tr.MidiChnl < 0) continue;
        for (int k = 1; k <= NumMidiTracks; ++k)
          if (k != t && Tracks[static_cast<size_t>(k)].Play && Tracks[static_cast<size_t>(k)].MidiChnl == tr.MidiChnl) {
            tr.Play = tr.DefPlay = true;
            break;
          }
      }
    }
  } catch (const std::exception& e) {
    // An exception ends the analysis early but is only logged. The stop position and the cursor
    // below are still updated.
    ods(std::string("AnalyzeTracks: ") + e.what());
  }
  // The stop position only grows, reaching at least the last note's end.
  FullStopWhen = std::max(FullStopWhen, lastNoteEnd);
  host.BusyCursor(false);
}

// Returns true when, after the first note, a gap longer than size bars passes with no key
// sounding. It returns false when the user picks Ignore, which also switches the check off.
bool TMidiIO::CheckEmptyBars(int size) {
  if (size <= 0) return false;
  // Only the events count: without the beats a damaged delta of millions
  // of quarters is an empty space like any other, not a list too long to
  // make.
  TEventListOptions options;
  options.Beats = false;
  TEventArray events;
  if (GetEventArray(events, options) == 0) return false;
  std::array<std::array<bool, 128>, 32> sounding{};
  int soundingCount = 0;
  bool played = false;
  const EventRec* prev = nullptr;
  // In ticks. For example, size 2 with 4 beats per bar at PPQN 480 gives 3840.
  const int64_t gap = int64_t{size} * std::max(BeatsPerBar, 1) * PPQN;
  bool result = false;
  for (const auto& e : events) {
    if (e.Ctrl == evBeat) continue;
    // The state before this event decides: a song's leading silence and the
    // event's own note on do not count.
    if (played && prev && soundingCount == 0 && int64_t{e.Start} - prev->Start > gap) {
      // Each gap found asks again, unless the application is set quiet.
      result = true;
      if (!SongHost().EmptyBarsQuiet()) {
        // With the previous event at tick 3840, PPQN 480 and 4 beats per bar, beats is 9 and the
        // text starts at 9/4+1 = 3 and 9%4+1 = 2, that is "3.2".
        const int64_t beats = prev->Start / std::max(PPQN, 1) + 1;
        const int bpb = std::max(BeatsPerBar, 1);
        int32_t bar, beat, tick;
        GetBarBeatTick(e.Start, bar, beat, tick);
        const int answer = Ask().Question(
            DlgType::Warning,
            Format("Empty space between bars %d.%d to %d.%d! You may want to remove this in your midi "
                   "editor.\r\nSelect Ignore to skip this analysis for all sessions (See Setup/Options).",
                   static_cast<int>(beats / bpb + 1), static_cast<int>(beats % bpb + 1), bar, beat),
            mbOK | mbIgnore, mrOk);
        if (answer == mrIgnore) {
          SongHost().DisableEmptyBarsCheck();
          return false;
        }
      }
    }
    // Keys are tracked per channel. A repeated note on of a sounding key counts once, and a note
    // off of a silent key changes nothing.
    const size_t ch = static_cast<size_t>(e.aChnl & 31);
    if (e.Ctrl == evNoteOn) {
      played = true;
      if (!sounding[ch][e.Note & 127]) {
        sounding[ch][e.Note & 127] = true;
        ++soundingCount;
      }
    } else if (e.Ctrl == evNoteOff && sounding[ch][e.Note & 127]) {
      sounding[ch][e.Note & 127] = false;
      --soundingCount;
    }
    prev = &e;
  }
  return result;
}

} // namespace tonalith
