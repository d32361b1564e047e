/*
 * Sets up and tears down the engine object of a run, and holds helpers used around playback. The
 * constructor works out the run's constants from the configuration, fills the tuning tables, sets
 * the channels' controllers to their resting values and sizes every per-channel block buffer, so
 * the block loop never allocates. The destructor joins the render thread, ends live input if it
 * was set up, then frees the run's own event list. The other functions fill the block's
 * modulation-wheel values, count polyphony, cut a track's voices, resolve a track's preset with
 * fallbacks, join legato repeats before playback and free the voice chains of an event list.
 */
#include "engine/render.h"

#include <algorithm>
#include <cmath>

#include "platform/memory_mapped_file.h"
#include "platform/midi_ports.h"
#include "sequence/midi_io.h"
#include "engine/file_block_queue.h"
#include "engine/realtime_clock.h"

namespace tonalith {

// NoteShutOff is CutShortPosition × 25 ms + 15 ms in samples: position 1 at 44100 Hz gives 0.04 s,
// 1764 samples. With BlockSize 0 the block is 2048 scaled by rate/44100: 48000 Hz gives 2229.
TRender::TRender(const TRunConfig& config)
    : Config(config),
      Tables(EngineTables(config.OutputSampleRate)),
      OutputSampleRate(static_cast<uint32_t>(config.OutputSampleRate)),
      pi_fs(static_cast<float>(2.0 * M_PI / config.OutputSampleRate)),
      NoteShutOff(static_cast<uint32_t>(std::llrint(config.OutputSampleRate * (config.CutShortPosition * 0.025 + 0.015)))),
      VSTBufferSize(static_cast<uint16_t>(config.BlockSize > 0 ? config.BlockSize
                                                               : std::lrint(config.OutputSampleRate / 44100.0 * 2048))),
      UseAudigyHolds(config.UseAudigyHolds),
      NoteCutShort(config.NoteCutShort),
      LiveMode(config.Mode == PlayKeyboard || config.Mode == LiveMidiInput) {
  for (int k = 0; k < 128; ++k) TuningScale[static_cast<size_t>(k)] = static_cast<int8_t>(config.ScaleTuning[static_cast<size_t>(k % 12)]);
  // Index i is the semitone offset plus 64, so i = 76 (12 up) gives 2.0 and i = 52 gives 0.5.
  for (int i = 0; i <= 128; ++i) SemitoneFactor[static_cast<size_t>(i)] = static_cast<float>(std::exp2((i - 64) / 12.0));
  for (auto& row : CAftertouch) row.fill(1.0f);
  CReleaseTime.fill(1.0f);
  PitchWheelFactor.fill(200.0f / 8192.0f);  // two semitones up and down
  RPNFine_100.fill(127);
  RPNCoarse_101.fill(127);
  PlayMode = config.Mode;
  for (auto* c : {&CVolume, &CExpression, &CChnlPress})
    for (auto& e : *c) e.Val = 1.0f;
  TakeTrackMix();
  // Every buffer the block loop touches is made here, never in it.
  for (size_t c = 0; c < kChannels; ++c) {
    CModWheel0[c].assign(VSTBufferSize, 0.0f);
    chnlBufL[c].assign(VSTBufferSize, 0.0f);
    chnlBufR[c].assign(VSTBufferSize, 0.0f);
  }
}

TRender::~TRender() {
  Join();
  // A live run's callbacks end before what they use goes.
  if (Pulled || std::any_of(MidiIns.begin(), MidiIns.end(), [](const TLivePort& p) { return p.In != nullptr; })) StopLive();
  // Freed after Join, so no render thread still walks these chains.
  FreeEventArray(OwnEventList);
}

} // namespace tonalith

namespace tonalith {

void TRender::FillModWheel(int from, int to) {
  for (size_t ch = 0; ch < kChannels; ++ch) {
    if (!ChannelHasNoteData[ch]) continue;
    TController& c = CModWheel[ch];
    float* out = CModWheel0[ch].data();
    // With no glide pending, the whole span holds the current value.
    if (!c.NewVal) {
      std::fill(out + from, out + to, c.Val);
      continue;
    }
    for (int n = from; n < to; ++n) {
      if (c.NewVal) {
        // The same steps as the other controllers, ending on the target.
        c.Val -= c.Delta;
        if (c.Ix != c.MaxIx) {
          ++c.Ix;
        } else {
          c.Val = c.TargetVal;
          c.NewVal = false;
        }
      }
      out[n] = c.Val;
    }
  }
}

void TRender::CountPolyphony() {
  int count = 0;
  for (int i = 0; i <= LastNote; ++i) {
    const WNoteWaveRec* v = NoteInfo[static_cast<size_t>(i)];
    if (!v) continue;
    // A voice with a linked left partner is a stereo pair and counts as two.
    count += v->WleftLink ? 2 : 1;
  }
  for (const auto& notes : VSTiNotesOn)
    if (notes.any()) count += static_cast<int>(notes.count());
  polyphony = count;
  MaxVoices = std::max(MaxVoices, polyphony);
  // MaxNotes keeps the highest slot index used, not a voice count.
  MaxNotes = std::max(MaxNotes, LastNote);
}

void TRender::AllTrackNotesOff(int track) {
  if (track < 1 || track > NumTracks) return;
  for (int i = 0; i <= LastNote; ++i) {
    WNoteWaveRec* v = NoteInfo[static_cast<size_t>(i)];
    if (v && v->WTrack == track) CutVoice(v, false, false);
  }
}

RPresetData* TRender::StartFindPreset(int track, int index) {
  if (!PresetFinder) return nullptr;
  TSf2Riff* def = PresetFinder->DefaultBank();
  // Tracks past the table get program 0, bank 0 of the default bank, with banks ignored.
  if (track > NumTracks) return PresetFinder->Find_Preset(track, def, true, 0, 0);
  TrackInfoRec& tr = Tracks[static_cast<size_t>(track)];
  tr.currProg = static_cast<uint16_t>(index);
  tr.numProgs = static_cast<uint16_t>(tr.Progs.size());
  RPresetData* found = nullptr;
  if (index >= 0 && static_cast<size_t>(index) < tr.Progs.size() && tr.Progs[static_cast<size_t>(index)].Sf2 &&
      tr.Progs[static_cast<size_t>(index)].PPreset)
    found = tr.Progs[static_cast<size_t>(index)].PPreset;
  else
    found = PresetFinder->Find_Preset(track, def, tr.IgnoreBanks, tr.altBank, tr.altPreset);
  // When neither the program entry nor the track's alternative bank and preset yields a preset,
  // the default bank's program 0 is the last fallback.
  if (!found) found = PresetFinder->Find_Preset(track, def, true, 0, 0);
  return found;
}

void TRender::LegatoAnalysis(TEventArray& events, int ppqn) {
  std::array<bool, kChannels> legato{};
  const auto isNoteOffOf = [](const EventRec& off, const EventRec& on) {
    return off.Ctrl == evNoteOff && off.aChnl == on.aChnl && off.Note == on.Note && off.Pointr == on.ENr;
  };
  const size_t n = events.size();
  for (size_t i = 0; i < n; ++i) {
    EventRec& e = events[i];
    // Channels are masked to 0..31 so the legato index stays in range.
    const size_t ch = static_cast<size_t>(e.aChnl & 31);
    if (e.Ctrl == evControl && e.Note == 68) {
      legato[ch] = e.Vel >= 64;
      continue;
    }
    if (e.Ctrl != evNoteOn) continue;
    // With the pedal up at this note, a controller 68 met before this note's own off or its next
    // repeat still decides legato for it.
    if (!legato[ch]) {
      for (size_t j = i + 1; j < n; ++j) {
        const EventRec& f = events[j];
        if ((f.aChnl & 31) != static_cast<int>(ch)) continue;
        if (f.Ctrl == evControl && f.Note == 68) {
          legato[ch] = f.Vel >= 64;
          break;
        }
        if (isNoteOffOf(f, e) || (f.Ctrl == evNoteOn && f.Note == e.Note)) break;
      }
    }
    if (!legato[ch]) continue;
    size_t off = n;
    for (size_t j = i + 1; j < n; ++j)
      if (isNoteOffOf(events[j], e)) {
        off = j;
        break;
      }
    if (off == n) continue;
    // A repeat must start within a third of a beat after the note-off: ppqn 480 allows 160 ticks.
    const uint32_t limit = events[off].Start + static_cast<uint16_t>(ppqn / 3);
    for (size_t j = i + 1; j < n; ++j) {
      EventRec& next = events[j];
      if (next.Start >= limit) break;
      if (next.Ctrl != evNoteOn || next.aChnl != e.aChnl || next.Note != e.Note) continue;
      // The first note's note off and the second note on go; the second
      // note's note off ends the first note.
      for (size_t k = j + 1; k < n; ++k)
        if (isNoteOffOf(events[k], next)) {
          events[k].Pointr = e.ENr;
          break;
        }
      // Control 0 leaves both events in the list but makes them do nothing.
      events[off].Ctrl = 0;
      next.Ctrl = 0;
      break;
    }
  }
}

void TRender::FreeEventArray(TEventArray& events) {
  for (auto& e : events) {
    FreeVoiceChain(e.WTR);
    e.WTR = nullptr;
  }
  events.clear();
}

} // namespace tonalith
