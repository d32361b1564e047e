// Walking the event list in time: between two events exactly the samples
// that separate them are rendered; at each event voices start, stop or
// change. Jumps, loops, the play range and the end of the song.
#include <algorithm>
#include <cmath>

#include "platform/audio_output.h"
#include "platform/diagnostics.h"
#include "sequence/midi_io.h"
#include "engine/realtime_clock.h"
#include "engine/render.h"

namespace tonalith {
namespace {

// Rounds to the nearest integer under the current floating-point rounding mode, which by default
// sends halves to the even neighbour (45.5 gives 46, 44.5 gives 44), and never raises the inexact
// flag.
double Rounded(double x) { return std::nearbyint(x); }

} // namespace

// Resets every per-run value from Config and the track table before the event loop starts, so it
// must run before StartRenderLoop and RenderMidiFile.
void TRender::RenderStart_Common() {
  ods("RenderStart_Common");
  Playing = true;
  MinWEnv = 0.001f;
  // Tempo is in microseconds per quarter note; 500000 is the MIDI default of 120 beats per minute,
  // used when the file gives no tempo.
  Tempo0 = InitialTempo > 0 ? InitialTempo : 500000;
  PolyphonyLimit = Config.PolyphonyLimit;
  NoteCutShort = Config.NoteCutShort;
  NoVolumeCtrl = !Config.FileVolume;
  OutputGain = Config.OutputGain;
  MetroVol = Config.MetroVol;
  OneForAll = Config.OneForAll;
  TempoFactor = Config.TempoFactor > 0 ? Config.TempoFactor : 1.0;
  // Slots past the last voice are always empty.
  std::fill_n(NoteInfo.begin(), LastNote + 1, nullptr);
  LastNote = -1;
  FilterFcNRPN.fill(0);
  VSTi_FrameStart = 0;

  // Multiplying any tempo by this factor gives samples per tick. At 44100 Hz, a PPQN of 480 and
  // tempo 500000 that is 500000 × 44100e-6 / 480 = 45.9375. The max with 1 keeps a PPQN of zero
  // from dividing by zero.
  samplesPerTickFactor = OutputSampleRate * 1e-6 / std::max(1, static_cast<int>(MidiIO.PPQN));
  samplesPerTick = Tempo0 * samplesPerTickFactor;
  // The whole-sample tick length is held in 16 bits, so it is clamped to 1..65535; the counter
  // starts full.
  samplesPerTickW = samplesPerTickWCtr = static_cast<uint16_t>(std::clamp(Rounded(samplesPerTick), 1.0, 65535.0));

  // Mix must be filled before the loops below, because VolumeTrack and the later dispatch read the
  // per-track snapshot rather than Tracks.
  TakeTrackMix();
  ChannelHasNoteData.fill(false);
  // Blocks clear only the channels that are mixed; a run starts from silence everywhere.
  for (size_t c = 0; c < kChannels; ++c) {
    std::fill(chnlBufL[c].begin(), chnlBufL[c].end(), 0.0f);
    std::fill(chnlBufR[c].begin(), chnlBufR[c].end(), 0.0f);
  }
  for (auto& f : ChannelFile) f = TChnlFile{};
  for (int t = 1; t <= NumTracks; ++t) {
    TrackInfoRec& tr = Tracks[static_cast<size_t>(t)];
    track_prog[static_cast<size_t>(t)] = tr.currProg;
    tr.NotesPlaying = tr.MaxNotesPlaying = 0;
    tr.VSTIEventsIx = -1;
    if (tr.Active && tr.MidiChnl >= 0 && HasNoteOn(tr))
      ChannelHasNoteData[static_cast<size_t>(tr.MidiChnl & 31)] = true;
  }

  ResetControllers(-1);
  for (int t = 1; t <= NumTracks; ++t) {
    const TrackInfoRec& tr = Tracks[static_cast<size_t>(t)];
    if (tr.MidiChnl < 0) continue;
    if (!tr.PanSpreadNoPan) SetPan(tr.MidiChnl, tr.DefPan + 64, true);
    const int v = std::min<int>(tr.DefVol, 127);
    // The gain follows the square of the controller value over 127², so 127 gives 1.0 and 64 gives
    // about 0.254; the raw value is passed alongside.
    SetController(CVolume, tr.MidiChnl, true, 0, v * v / 16129.0f, static_cast<uint8_t>(v));
  }
  for (int t = 1; t <= NumTracks; ++t) {
    const TrackInfoRec& tr = Tracks[static_cast<size_t>(t)];
    if (tr.MidiChnl < 0 || tr.Progs.empty()) continue;
    VolumeTrack(t);
    // Tracks on a VST instrument leave the channel preset untouched.
    if (!tr.VSTInstrument) Presets[static_cast<size_t>(tr.MidiChnl & 31)] = tr.Progs[0].PPreset;
  }

  polyphony = 0;
  // One metronome beat in samples, with the tempo factor applied: 500000 µs at 44100 Hz is 22050
  // samples, or 11025 at factor 2. The countdown starts a full beat away.
  MetronomeBeatSamples = MetronomeCountdown =
      static_cast<int32_t>(Rounded(Tempo0 * static_cast<double>(OutputSampleRate) / TempoFactor / 1e6));
  MetronomeClickPos = -2;
  maxLevelL = maxLevelR = 0;
  ClippedSamples = 0;
  PeakSample = 0;
  // A channel volume of 50 leaves OutputGain as it is, and 100 doubles it.
  MasterGainL = OutputGain * 2.0f * Config.VolumeLeft / 100.0f;
  MasterGainR = OutputGain * 2.0f * Config.VolumeRight / 100.0f;
  EventDelay = 0;
  ChannelHasNoteData[0] = true;  // the mix bus
  // With StartTick at zero, StartRenderLoop begins from this first event.
  NextEvent = 0;
}

// Copies the play-time settings of every track into Mix, which the render path reads instead of
// Tracks; slot 0 is cleared as well.
void TRender::TakeTrackMix() {
  Mix.fill(TTrackMix{});
  for (int t = 1; t <= NumTracks; ++t) {
    const TrackInfoRec& tr = Tracks[static_cast<size_t>(t)];
    TTrackMix& m = Mix[static_cast<size_t>(t)];
    m.Play = tr.Play;
    m.PerfectPitch = tr.PerfectPitch;
    m.Transpose = tr.Transpose;
    m.NewPan = tr.NewPan;
    m.NewVol = tr.NewVol;
    m.VelDyn = tr.VelDyn;
    m.LPFIlterAmount = tr.LPFIlterAmount;
    m.PanSpreadType = tr.PanSpreadType;
    m.PanSpreadAmountLeft = tr.PanSpreadAmountLeft;
    m.CurrProg = tr.currProg;
    // Only tracks with a MIDI channel get an output port, and a negative port is clamped to 0. A
    // port of 1 or more marks the track as played by an external synthesizer throughout the render
    // path.
    m.Port = tr.MidiChnl >= 0 ? std::max<int8_t>(tr.MidiOutPort, 0) : 0;
    // A program is sent only to an external port, and only when the preset was changed.
    m.SendProgram = m.Port >= 1 && tr.PresetChanged;
    m.AltPreset = tr.altPreset;
    m.AltBank = tr.altBank;
    m.ProgPrograms.clear();
    // ProgPrograms stays empty for tracks without an external port; DispatchEvent checks its size
    // before announcing a program.
    if (m.Port >= 1)
      for (const TProgsRec& p : tr.Progs) m.ProgPrograms.push_back(p.DefPreset);
  }
}

// A tempo of zero or less is ignored. samplesPerTick holds no tempo factor; every user divides by
// TempoFactor itself.
void TRender::SetTempo(int32_t tempo) {
  if (tempo <= 0) return;
  CurrentTempo = tempo;
  samplesPerTick = tempo * samplesPerTickFactor;
  MetronomeBeatSamples = static_cast<int32_t>(Rounded(tempo * static_cast<double>(OutputSampleRate) / TempoFactor / 1e6));
  // Cutting a running countdown down to the new beat length keeps a slower-to-faster change from
  // delaying the next click past one beat.
  if (MetronomeCountdown > MetronomeBeatSamples) MetronomeCountdown = MetronomeBeatSamples;
  samplesPerTickW = static_cast<uint16_t>(std::clamp(Rounded(samplesPerTick), 1.0, 65535.0));
  // Same rule for the whole-sample tick counter.
  if (samplesPerTickWCtr > samplesPerTickW) samplesPerTickWCtr = samplesPerTickW;
}

// Prepares one playback run: it sets loop state from Config, finds the event where each loop pass
// restarts, moves to the start tick if it is not zero, computes the stop range and the wait before
// the first event. RenderMidiFile calls it after RenderStart_Common.
void TRender::StartRenderLoop() {
  TEventArray& list = *EventList;
  ExecLoop = LoopChecked = Config.Loop;
  LoopCount = Config.LoopCount;
  // A loop count of zero or less loops without end.
  LoopEndless = Config.LoopCount <= 0;
  ContinueAfterLoop = Config.ContinueAfterLoop;
  UserStopTick = StopTick;
  VSTi_FrameStart = 0;
  VSTIx = 0;
  wo = 0;

  NextEventStart = 0;
  PlayStartTick = StartTick;
  // StartTick can be moved to 0 for looping, but PlayStartTick keeps the requested start, which is
  // where each loop pass resumes.
  if (ExecLoop && Config.StartLoopFromBeginning) StartTick = 0;
  LoopStartEvent = 0;
  while (LoopStartEvent < LastEvent && list[static_cast<size_t>(LoopStartEvent)].Start < PlayStartTick) ++LoopStartEvent;
  // Note-offs exactly on that tick are skipped, so a loop pass does not begin by ending notes that
  // belong to the previous pass.
  while (LoopStartEvent < LastEvent && list[static_cast<size_t>(LoopStartEvent)].Ctrl == evNoteOff &&
         list[static_cast<size_t>(LoopStartEvent)].Start == PlayStartTick)
    ++LoopStartEvent;
  SongSamples = 0;
  // GoForwardToPos chases every event before StartTick and sets NextEvent, EventDelay and the
  // sample positions for it.
  if (StartTick != 0) GoForwardToPos(StartTick, false);
  // The stop range depends on ExecLoop and on UserStopTick, both set above.
  UpdateStopRange();

  // Wait from StartTick to the next event: an event at tick 960 from a start of 0 at 45.9375
  // samples per tick is 44100 samples. Negative results are floored at 0, and the rounding
  // remainder goes into RunningError.
  double n = (static_cast<double>(list[static_cast<size_t>(NextEvent)].Start) - StartTick) * samplesPerTick;
  if (TempoFactor != 1) n /= TempoFactor;
  n = std::max(0.0, n);
  EventDelay = static_cast<int>(Rounded(n));
  RunningError = n - EventDelay;
  NextEventPos = VSTi_FrameStart = static_cast<uint32_t>(EventDelay);
  StartPos = NextEventPos;
  JumpPending = false;
}

// Derives StopTick, StopAtEx and LastEventEx from the user's stop mark, the loop setting and the
// note-offs of notes begun before the mark.
void TRender::UpdateStopRange() {
  const TEventArray& list = *EventList;
  StopTick = UserStopTick;
  // Looping without a user stop mark stops at the start of the second-to-last event in the list.
  if (ExecLoop && StopTick == 0) StopTick = list[static_cast<size_t>(LastEvent - 1)].Start;
  // Notes begun before the stop mark sound to their end: the stop moves to
  // the latest of their note-offs.
  StopAtEx = StopTick;
  LastEventEx = 0;
  if (StopTick != 0) {
    int offTrack = 0;
    uint32_t offOf = 0;
    // Only note-ons before StopTick are scanned. With >= a later note-on whose note-off ends at
    // the same tick wins the tie.
    for (int i = 0; i <= LastEvent; ++i) {
      const EventRec& e = list[static_cast<size_t>(i)];
      if (e.Start >= StopTick) break;
      if (e.Ctrl != evNoteOn) continue;
      const auto& data = TrackEvents(Tracks[e.Track]);
      // A note-on whose event index or note-off index lies outside the track data is skipped. A
      // negative note-off time counts as 0.
      if (e.ENr >= data.size() || data[e.ENr].NoteOffEvent >= data.size()) continue;
      const uint32_t off = static_cast<uint32_t>(std::max(0, data[data[e.ENr].NoteOffEvent].When));
      if (off >= StopAtEx) {
        StopAtEx = off;
        offTrack = e.Track;
        offOf = e.ENr;
      }
    }
    // LastEventEx becomes the list index of the note-off that matches the chosen note by track and
    // event number; it stays 0 if none is found.
    if (offTrack != 0)
      for (int i = 0; i <= LastEvent; ++i) {
        const EventRec& e = list[static_cast<size_t>(i)];
        if (e.Ctrl == evNoteOff && e.Track == offTrack && e.Pointr == offOf) {
          LastEventEx = i;
          break;
        }
      }
  }
  if (ExecLoop) {
    int32_t lastBar = LastBarWhen;
    if (LastEventEx > 0) lastBar = static_cast<int32_t>(list[static_cast<size_t>(LastEventEx)].Start);
    // The first bar line at or after the last event.
    int32_t bar = 1, beat = 1;
    MidiIO.GetBarBeat(std::max<int32_t>(0, lastBar), bar, beat);
    // If the last event falls on beat 1 the bar line is that bar's start; otherwise it is the
    // start of the next bar. For example, bar 8 beat 3 gives bar 9 beat 1.
    const int64_t line = MidiIO.GetWhenFromBarBeat(beat > 1 ? bar + 1 : bar, 1);
    // The bar line only ever shortens the stop; it never moves it later.
    if (line < StopTick) StopTick = StopAtEx = static_cast<uint32_t>(line);
  } else if (StopTick != 0 && StopTick >= LastNoteOffTime) {
    StopTick = StopAtEx = 0;
    LastEventEx = 0;
  }
}

void TRender::SetTempoFactor(double factor) {
  // The negated test also rejects NaN.
  if (!(factor > 0) || factor == TempoFactor) return;
  // What is left of the current wait follows the new speed.
  const double scale = TempoFactor / factor;
  TempoFactor = factor;
  // Example: 1000 samples still to wait at factor 1 become 500 at factor 2. samplesPerTick needs
  // no update because users divide by TempoFactor.
  EventDelay = static_cast<int>(Rounded(EventDelay * scale));
  RunningError *= scale;
  MetronomeBeatSamples =
      static_cast<int32_t>(Rounded(CurrentTempo * static_cast<double>(OutputSampleRate) / TempoFactor / 1e6));
  if (MetronomeCountdown > MetronomeBeatSamples) MetronomeCountdown = MetronomeBeatSamples;
}

// Steps NextEvent forward by one and computes how many samples separate it from the previous
// event. NextEventPos and SongSamples move on, and the fractional rounding error is carried in
// RunningError.
void TRender::AdvanceEvent() {
  const TEventArray& list = *EventList;
  const uint32_t prev = list[static_cast<size_t>(NextEvent)].Start;
  ++NextEvent;
  const EventRec& e = list[static_cast<size_t>(NextEvent)];
  NextEventStart = e.Start;
  // An event listed before an earlier-starting one gets no wait.
  const double n = e.Start >= prev ? (e.Start - prev) * samplesPerTick / TempoFactor : 0.0;
  EventDelay = static_cast<int>(Rounded(n));
  RunningError += n - EventDelay;
  SongSamples += n;
  const auto w = static_cast<int>(std::trunc(RunningError));
  // The accumulated error is folded in only once its whole part reaches 4 samples. A negative
  // correction is applied only if the wait stays above zero. Example: gaps of 45.25 samples round
  // to 45 and leave 0.25 each; after 16 gaps the error is 4, that gap becomes 49 and the error
  // returns to 0.
  if (w >= 4 || (w <= -4 && -w < EventDelay)) {
    EventDelay += w;
    RunningError -= w;
  }
  NextEventPos += static_cast<uint32_t>(EventDelay);
  if (e.Ctrl == evEndOfSong) {
    StopRender = true;
    // When looping, no wait is rendered before end of song; the loop handling in RenderMidiFile
    // pads to the stop tick itself.
    if (LoopChecked) EventDelay = 0;
  }
}

// Renders a given number of samples with no events, handing them to PlayNotes_Complete through
// EventDelay in chunks of at most 2^30 so each fits an int.
void TRender::RenderSamples(int64_t samples) {
  while (samples > 0 && !AbortRender) {
    const int n = static_cast<int>(std::min<int64_t>(samples, 1 << 30));
    EventDelay = n;
    PlayNotes_Complete();
    samples -= n;
  }
}

// Main playback: each pass of the outer loop plays the events once. It then either restarts at
// LoopStartEvent or releases all voices, renders the decay and ends the run by setting
// AbortRender.
void TRender::RenderMidiFile() {
  if (TotNumNotes == 0 || !Playing || AbortRender || StopRender) return;
  StartRenderLoop();
  // What the user interface asked for while the run was being set up.
  ApplyCommands();
  if (CurrentRealtime) CurrentRealtime->Start();
  TEventArray& list = *EventList;
  StoppedAtMark = false;
  for (;;) {
    InEventLoop = true;
    while (NextEvent <= LastEvent) {
      // Each event's wait is rendered before the event is dispatched, so the event takes effect on
      // its own sample position.
      if (EventDelay >= 1) PlayNotes_Complete();
      if (AbortRender || StopRender || AppClosing) break;
      if (JumpPending) {
        JumpPending = false;
        // GoForwardToPos resets NextEvent and EventDelay for the jump target.
        GoForwardToPos(JumpTick, true);
        continue;  // the delay up to the new position comes first
      }
      EventRec& e = list[static_cast<size_t>(NextEvent)];
      // setMinWEnv is true only while events still lie before the last note-on; PlayNotes_Complete
      // picks MinWEnv from it.
      setMinWEnv = e.Start < LastNoteONTime;
      // With notes that outlast the stop mark, the run ends after the last
      // of their note-offs; otherwise at the first event past the mark.
      if (!ExecLoop && LastEventEx >= 1) {
        if (NextEvent > LastEventEx) {
          StopRender = true;
          break;
        }
      } else if (StopTick != 0 && StopTick < e.Start && NextEvent < LastEvent) {
        StopRender = true;
        StoppedAtMark = true;
        break;
      }
      if (e.Ctrl == evBeat) {
        EventData.EventPos = e.Start;
        EventData.BeatEx = e.Pointr;
        // Song time in milliseconds taken from the unrounded sample count: 44100 samples at 44100
        // Hz give 1000.
        EventData.AtTime = static_cast<uint32_t>(Rounded(SongSamples * 1000.0 / OutputSampleRate));
        EventData.Polyp = static_cast<int16_t>(polyphony);
        PostEvent(TEventKind::Progress, 0, polyphony, static_cast<int32_t>(e.Start), static_cast<int32_t>(e.Pointr),
                  EventData.AtTime);
        if (!testMode) PostTrackNotes();
      }
      // Automation is replayed up to the event's tick before the event itself acts.
      ReplayAutomation(e.Start);
      DispatchEvent(e);
      // The note-off that ends the last note begun before the stop mark is
      // still played, so that note sounds to its end.
      if (NextEvent < LastEvent && (StopAtEx == 0 || list[static_cast<size_t>(NextEvent + 1)].Start <= StopAtEx)) {
        AdvanceEvent();
      } else {
        // Dispatching the last event also ends here, so StoppedAtMark is set at the song's end as
        // well.
        StoppedAtMark = true;
        break;
      }
    }
    InEventLoop = false;
    if (AbortRender || AppClosing) break;

    // End or loop.
    if (ExecLoop && !LoopEndless) {
      if (LoopCount < 1) {
        ExecLoop = false;
      } else {
        --LoopCount;
        PostEvent(TEventKind::LoopPass, 0, 0, LoopCount);
        if (LoopCount == 0 && ContinueAfterLoop) {
          UserStopTick = StopTick = StopAtEx = 0;
          LastEventEx = 0;
        }
      }
    }
    if (ExecLoop) {
      // A pass that ended before StopTick, for example at a last event short of the bar line, is
      // padded with rendered samples up to StopTick, so each pass lasts until the bar line. The
      // min keeps the index within the list.
      const uint32_t now = list[static_cast<size_t>(std::min(NextEvent, LastEvent))].Start;
      if (now < StopTick) RenderSamples(std::llrint((StopTick - now) * samplesPerTick / TempoFactor));
      if (AbortRender) break;
      // This wait, from PlayStartTick to the first loop event, must be set before
      // GoForwardToLoopStart, which does not touch EventDelay.
      EventDelay = static_cast<int>(Rounded(
          std::max(0.0, (static_cast<double>(list[static_cast<size_t>(LoopStartEvent)].Start) - PlayStartTick) *
                            samplesPerTick / TempoFactor)));
      GoForwardToLoopStart();
      NextEvent = LoopStartEvent;
      StopRender = false;
      // The restarted pass reuses the sample position computed for the first event in
      // StartRenderLoop.
      NextEventPos = StartPos;
      continue;
    }
    // At the real end, every voice is released and its tail rendered. AbortRender then marks the
    // run as finished.
    for (int i = 0; i <= LastNote; ++i) ReleaseVoice(NoteInfo[static_cast<size_t>(i)], false);
    RunFinalDecay();
    AbortRender = true;
    break;
  }
}

void TRender::PostTrackNotes() {
  for (int t = 1; t <= NumTracks; ++t) {
    TTrackMix& m = Mix[static_cast<size_t>(t)];
    // Only tracks whose counts changed since the last report are posted.
    if (m.NotesPlaying == m.NotesShown && m.MaxNotesPlaying == m.MaxShown) continue;
    m.NotesShown = m.NotesPlaying;
    m.MaxShown = m.MaxNotesPlaying;
    PostEvent(TEventKind::TrackNotes, t, 0, m.NotesPlaying, m.MaxNotesPlaying);
  }
}

// Renders whole blocks after the last event until no voice is left, the peak level of a block
// drops below the floor, or 15 seconds of audio have been rendered. It always returns true.
bool TRender::RunFinalDecay() {
  // The tail is measured in rendered audio, so a file's end never depends on
  // how fast the machine renders.
  const uint64_t limit = uint64_t{OutputSampleRate} * 15;
  const uint64_t start = RenderedSamples;
  // After a stop mark the level floor is 500 rather than 5, so the tail there is cut far earlier.
  const int floor = StoppedAtMark ? 500 : 5;
  while (!AbortRender && LastNote >= 0) {
    EventDelay = VSTBufferSize;
    PlayNotes_Complete();
    if (std::abs(maxLevelL.load()) + std::abs(maxLevelR.load()) < floor) {
      ods(Format("MinmaxLevel at %d", static_cast<int>((RenderedSamples - start) / OutputSampleRate)));
      break;
    }
    if (RenderedSamples - start >= limit) break;
  }
  return true;
}

// Renders EventDelay samples through the voice and channel stages in spans that never cross a
// block of VSTBufferSize. Each full block is closed with BlockEnd. Example: with 512-sample
// blocks, VSTIx at 300 and 1000 samples to render, the spans are 212, 512 and 276, leaving VSTIx
// at 276.
void TRender::PlayNotes_Complete() {
  if (newVSTEffects.exchange(false)) UpdateVSTEffects();
  if (!LiveMode) {
    // Outside live mode, the per-track counts are rebuilt from the occupied slots before
    // rendering, and the maxima are raised as needed.
    for (int t = 1; t <= NumTracks; ++t) Mix[static_cast<size_t>(t)].NotesPlaying = 0;
    for (int i = 0; i <= LastNote; ++i)
      if (const WNoteWaveRec* v = NoteInfo[static_cast<size_t>(i)]) {
        TTrackMix& tr = Mix[v->WTrack];
        ++tr.NotesPlaying;
        tr.MaxNotesPlaying = std::max(tr.MaxNotesPlaying, tr.NotesPlaying);
      }
  }
  while (!AbortRender.load(std::memory_order_relaxed) && EventDelay >= 1) {
    if (VSTIx == 0) {
      // Commands take effect at the start of a block.
      ApplyCommands();
      WaitWhilePaused();
      // A break here leaves the rest of EventDelay unrendered. A pending jump in the event loop
      // therefore takes effect at the next block boundary.
      if (AbortRender.load(std::memory_order_relaxed) || (JumpPending && InEventLoop)) break;
    }
    const int span = std::min<int>(EventDelay, VSTBufferSize - VSTIx);
    EventDelay -= span;
    const int from = VSTIx, to = VSTIx + span;
    // MinWEnv is 0.01 after a stop mark. It is 0.001 past the last note-on or when writing a file
    // without live output. Otherwise it is 0.001 below 20 voices, 0.01 from 20 to 80 and 0.05 from
    // 81 up.
    if (StoppedAtMark)
      MinWEnv = 0.01f;
    else if (!setMinWEnv || (waveOutFile && !waveOutLine))
      MinWEnv = 0.001f;
    else
      MinWEnv = polyphony < 20 ? 0.001f : polyphony < 81 ? 0.01f : 0.05f;
    // The order matters: the mod wheel is filled before the voices read it, polyphony is counted
    // after they run, and channel gain is skipped in keyboard mode.
    FillModWheel(from, to);
    ProcessNoteInfo(from, to);
    CountPolyphony();
    if (PlayMode != PlayKeyboard) ChannelGainStage(from, to);
    VSTIx = static_cast<uint16_t>(to);
    RenderedSamples += static_cast<uint64_t>(span);
    if (VSTIx == VSTBufferSize) {
      BlockEnd(VSTBufferSize);
      VSTIx = 0;
      ++BlocksDone;
      // The frame start of the instrument output advances only outside live mode.
      if (!LiveMode) VSTi_FrameStart += VSTBufferSize;
    }
  }
}

// Replays events [from, to) without sounding notes, so controllers, pitch bend, aftertouch and
// tempo are as they would be at the target. samples collects the sample distance from lastTime to
// the last replayed event, and lastTime ends on its tick.
void TRender::Chase(int from, int to, double& samples, int32_t& lastTime) {
  TEventArray& list = *EventList;
  double b = samplesPerTick / TempoFactor;
  for (int i = from; i < to; ++i) {
    EventRec& e = list[static_cast<size_t>(i)];
    samples += (static_cast<double>(e.Start) - lastTime) * b;
    lastTime = static_cast<int32_t>(e.Start);
    const size_t c = static_cast<size_t>(e.aChnl & 31);
    // An external synthesizer catches up too: everything but the notes.
    if (Mix[e.Track].Port >= 1 && e.Ctrl != evMeta && e.Ctrl != evBeat && e.Ctrl != evEndOfSong) {
      PostMidiOut(e, true);
      continue;
    }
    switch (e.Ctrl) {
      case evMeta:
        if (e.Note == metaTempo && e.Tempo > 0) {
          SetTempo(e.Tempo);
          // The per-tick length is recomputed, so gaps after a tempo change are measured at the
          // new tempo.
          b = samplesPerTick / TempoFactor;
        }
        break;
      case evKeyPressure:
        PolyAftertouch(e.aChnl, e.Note, e.Vel);
        break;
      case evControl:
        ApplyController(&e, 0, 0, false, 0);
        break;
      case evPitchBend:
        // Pitch bend is kept in the signed 14-bit range -8192..8191.
        CPitchWheel[c] = static_cast<int16_t>(std::clamp(e.Tempo, -8192, 8191));
        break;
      case evEndOfSong:
        // Nothing past end of song is chased.
        return;
      default:
        break;
    }
  }
}

// Moves playback to a tick by cutting the voices and replaying every event before it from the
// start of the list at the initial tempo. It then sets the next event, its wait and the song and
// audio-track positions. Both forward and backward jumps therefore work.
void TRender::GoForwardToPos(uint32_t StartNext, bool reset_waveOut) {
  if (!Playing || LiveMode) return;
  // Voices are kept only for the first positioning at event 0 that does not reset the output.
  if (NextEvent >= 1 || reset_waveOut)
    for (int i = 0; i <= LastNote; ++i) CutVoice(NoteInfo[static_cast<size_t>(i)], false, false);
  VSTi_FrameStart = 0;
  if (VSTIx != 0) {
    // What the current block holds so far belongs to the old position.
    for (size_t c = 0; c < kChannels; ++c) {
      std::fill(chnlBufL[c].begin(), chnlBufL[c].end(), 0.0f);
      std::fill(chnlBufR[c].begin(), chnlBufR[c].end(), 0.0f);
    }
  }
  VSTIx = 0;
  NextEvent = 0;
  SetTempo(Tempo0);
  PostMidiMarker(TMidiOutKind::Jump);
  TEventArray& list = *EventList;
  int stop = 0;
  while (stop <= LastEvent && list[static_cast<size_t>(stop)].Start < StartNext) ++stop;
  double s = 0;
  int32_t last = 0;
  Chase(0, stop, s, last);
  NextEvent = std::min(stop, LastEvent);
  const double b = samplesPerTick / TempoFactor;
  // s ends at the tick of the last chased event, not at StartNext; the gap from there is added
  // below.
  VSTi_FrameStart = NextEventPos = static_cast<uint32_t>(Rounded(s));
  NextEventStart = list[static_cast<size_t>(NextEvent)].Start;
  StartTick = StartNext;
  EventDelay = static_cast<int>(Rounded(std::max(0.0, b * (static_cast<double>(NextEventStart) - StartNext))));
  RunningError = 0;
  // The song positions of the new play position and of its next event,
  // where audio tracks and the progress continue.
  const double here = s + b * std::max(0.0, static_cast<double>(StartNext) - last);
  SongSamples = s + b * std::max(0.0, static_cast<double>(NextEventStart) - last);
  SeekAudioTracks(static_cast<uint32_t>(Rounded(here)));
  EventData.EventPos = StartNext;
  SeekAutomation(StartNext);
  // The output device is reset only for live output, and only when the caller asks for it.
  if (waveOutLine && reset_waveOut && Device) Device->Reset();
  PostEvent(TEventKind::Jumped, 0, 0, static_cast<int32_t>(StartNext));
  PostEvent(TEventKind::Tempo, 0, 0, CurrentTempo);
}

// Backward and forward moves are the same operation, since GoForwardToPos always chases from event
// 0.
void TRender::BackwardToPos(uint32_t Position) {
  if (!Playing || LiveMode) return;
  GoForwardToPos(Position, true);
}

// Returns to the loop start for a new pass by cutting the voices, restoring the initial tempo and
// chasing the events before LoopStartEvent, beginning at index 1. NextEvent and EventDelay are
// left to the caller.
void TRender::GoForwardToLoopStart() {
  for (int i = 0; i <= LastNote; ++i) CutVoice(NoteInfo[static_cast<size_t>(i)], false, false);
  SetTempo(Tempo0);
  PostMidiMarker(TMidiOutKind::Jump);
  double s = 0;
  int32_t last = 0;
  Chase(1, LoopStartEvent, s, last);
  RunningError = 0;
  NextEventStart = (*EventList)[static_cast<size_t>(LoopStartEvent)].Start;
  SeekAutomation(NextEventStart);
  const double b = samplesPerTick / TempoFactor;
  SongSamples = s + b * std::max(0.0, static_cast<double>(NextEventStart) - last);
  SeekAudioTracks(static_cast<uint32_t>(Rounded(s + b * std::max(0.0, static_cast<double>(PlayStartTick) - last))));
}

void TRender::DispatchEvent(EventRec& e) {
  TTrackMix& tr = Mix[e.Track];
  const int ch = e.aChnl;
  // Tracks with an external port bypass every case below except meta, beat and end of song.
  if (tr.Port >= 1 && e.Ctrl != evBeat && e.Ctrl != evEndOfSong && e.Ctrl != evMeta) {
    // The track plays on an external synthesizer: the clock sends its events.
    if (e.Ctrl == evProgram && tr.Play && !testMode && e.Pointr < tr.ProgPrograms.size())
      PostEvent(TEventKind::ProgramShown, e.Track, 0, static_cast<int32_t>(e.Pointr));
    if ((e.Ctrl == evNoteOn || e.Ctrl == evNoteOff) && tr.Play && waveOutLine)
      PostEvent(TEventKind::KeyChanged, e.Track, e.Note, e.Ctrl == evNoteOn, e.aChnl);
    PostMidiOut(e, false);
    return;
  }
  switch (e.Ctrl) {
    case evBeat:
    case evEndOfSong:
      break;
    case evMeta:
      if (e.Note == metaTempo && e.Tempo > 0) {
        SetTempo(e.Tempo);
        if (!testMode) PostEvent(TEventKind::Tempo, 0, 0, e.Tempo);
      } else if ((e.Note == metaText || e.Note == metaLyric) && !testMode) {
        PostEvent(TEventKind::Lyric, e.Track, 0, static_cast<int32_t>(e.Pointr));
      }
      break;
    case evNoteOn:
      // Notes start only inside [StartTick, StopTick), but note-offs pass up to and including
      // StopAtEx, so a note begun before the mark still ends.
      if (tr.Play && e.Start >= StartTick && (StopTick == 0 || e.Start < StopTick)) NoteOn(e);
      break;
    case evNoteOff:
      if (tr.Play && e.Start >= StartTick && (StopAtEx == 0 || e.Start <= StopAtEx)) NoteOff(e);
      break;
    case evControl:
      ApplyController(&e, 0, 0, false, 0);
      // 0, 7, 8, 10 and 32 are the MIDI controllers for bank select, volume, balance, pan and bank
      // select LSB.
      if (!testMode && tr.Play && (e.Note == 0 || e.Note == 7 || e.Note == 8 || e.Note == 10 || e.Note == 32))
        PostEvent(TEventKind::ControllerSeen, e.Track, e.Note, e.Vel);
      break;
    case evProgram:
      // A program change acts only on tracks with at least two program presets, and only with an
      // index inside that list.
      if (ch >= 0 && tr.ProgPresets.size() >= 2 && e.Pointr < tr.ProgPresets.size()) {
        tr.CurrProg = static_cast<uint16_t>(e.Pointr);
        if (!testMode) PostEvent(TEventKind::ProgramShown, e.Track, 0, static_cast<int32_t>(e.Pointr));
      }
      break;
    case evKeyPressure:
      if (StopTick == 0 || e.Start < StopTick) PolyAftertouch(ch, e.Note, e.Vel);
      break;
    case evChannelPressure:
      if (StopTick == 0 || e.Start < StopTick) ChannelPressure(ch, e.Vel, e.Start);
      break;
    case evPitchBend:
      if (StopTick == 0 || e.Start < StopTick) PitchBend(ch, e.Tempo);
      break;
    default:
      break;
  }
}

// Releases every voice on the event's channel and key. With OneForAll the note record does not
// matter; otherwise only voices made from that record are released.
void TRender::NoteOff(const EventRec& e) {
  TTrackMix& tr = Mix[e.Track];
  if (!waveOutLine && tr.NotesPlaying > 0) --tr.NotesPlaying;
  for (int i = 0; i <= LastNote; ++i) {
    WNoteWaveRec* v = NoteInfo[static_cast<size_t>(i)];
    if (v && v->WChnl == e.aChnl && v->WNote == e.Note && (OneForAll || v->WPointr == e.Pointr))
      ReleaseVoice(v, true);
  }
  CountPolyphony();
  if (waveOutLine) PostEvent(TEventKind::KeyChanged, e.Track, e.Note, 0, e.aChnl);
}

// A voice leaving its slot goes back to the pool if the pool owns it; otherwise it is reset in
// place if it has a wave.
void TRender::RetireVoice(WNoteWaveRec* v) {
  v->WInSlot = false;
  if (VoicePool.Owns(v))
    VoicePool.Give(v);
  else if (v->Wave)
    ResetVoice(*v);
}

void TRender::RemoveFromSlot(WNoteWaveRec* v) {
  for (int i = 0; i <= LastNote; ++i)
    if (NoteInfo[static_cast<size_t>(i)] == v) {
      NoteInfo[static_cast<size_t>(i)] = nullptr;
      break;
    }
  v->WInSlot = false;
  // CompactSlots runs after each removal so the slots stay dense below LastNote.
  CompactSlots();
}

// Walks the event's record chain through WNextRec, freeing the slot of each record still in one
// and resetting it.
void TRender::DetachChain(EventRec& e) {
  for (WNoteWaveRec* v = e.WTR; v; v = v->WNextRec)
    if (v->WInSlot) {
      RemoveFromSlot(v);
      ResetVoice(*v);
    }
}

void TRender::NoteOn(EventRec& e) {
  TTrackMix& tr = Mix[e.Track];
  const size_t c = static_cast<size_t>(e.aChnl & 31);
  if (!waveOutLine) {
    ++tr.NotesPlaying;
    tr.MaxNotesPlaying = std::max(tr.MaxNotesPlaying, tr.NotesPlaying);
  }
  // A voice of this note still releasing from before a jump or loop gives up
  // its slot first: a record never sounds twice.
  DetachChain(e);
  WNoteWaveRec* chain = e.WTR;
  // A different transpose than the one the chain was made with, or a changed track preset, needs
  // fresh pool voices. The channel preset follows the preset chosen.
  if (e.Transpose != tr.Transpose || tr.PresetChanged) {
    // The voices made before the run no longer fit: this note gets new ones.
    RPresetData* preset = tr.PresetChanged ? tr.Preset
                                           : (tr.CurrProg < tr.ProgPresets.size() ? tr.ProgPresets[tr.CurrProg] : nullptr);
    if (preset) Presets[c] = preset;
    chain = preset ? CreatePoolWave(e, *preset, tr.Transpose) : nullptr;
  }
  // With no preset the note plays nothing, but it stays counted above.
  if (!chain) return;
  if (StartChain(chain, static_cast<int>(c), e.Note, e.Vel, e.Start) && waveOutLine)
    PostEvent(TEventKind::KeyChanged, e.Track, e.Note, 1, e.aChnl);
}

// Starts a chain of voices for a key. Same-key voices on the channel are cut or released,
// exclusive classes are enforced and the polyphony limit is applied by eviction. Each record then
// gets a slot. Returns false if the note is refused, in which case pooled records go back to the
// pool.
bool TRender::StartChain(WNoteWaveRec* chain, int channel, int key, uint8_t velocity, uint32_t time) {
  const size_t c = static_cast<size_t>(channel & 31);
  for (int i = 0; i <= LastNote; ++i) {
    WNoteWaveRec* v = NoteInfo[static_cast<size_t>(i)];
    if (!v || (v->WChnl & 31) != static_cast<int>(c) || v->WNote != key) continue;
    // A voice whose key is no longer held, or any voice when NoteCutShort is set, is cut. A held
    // one is released only with OneForAll and keeps sounding otherwise.
    if (v->WKeyState != KEY_HOLD || NoteCutShort)
      CutVoice(v, true, false);
    else if (OneForAll)
      ReleaseVoice(v, true);
  }
  SetController(CChnlPress, static_cast<int>(c), false, time, 1.0f, 127);
  // Voices of the same non-zero exclusive class, from the same sound font and bank, are cut, as in
  // SoundFont exclusive classes.
  if (const uint8_t cls = chain->WExclusiveClass) {
    for (int i = 0; i <= LastNote; ++i) {
      WNoteWaveRec* v = NoteInfo[static_cast<size_t>(i)];
      if (v && v->WExclusiveClass == cls && v->WSf2 == chain->WSf2 && v->WBank == chain->WBank) CutVoice(v, true, true);
    }
  }

  int records = 0;
  for (const WNoteWaveRec* v = chain; v; v = v->WNextRec) ++records;
  const bool pooled = VoicePool.Owns(chain);
  const auto refuse = [&] {
    CountPolyphony();
    if (pooled)
      for (WNoteWaveRec* v = chain; v;) {
        WNoteWaveRec* next = v->WNextRec;
        VoicePool.Give(v);
        v = next;
      }
    return false;
  };
  // A limit of 1024 or more is not enforced here.
  if (PolyphonyLimit < 1024) {
    // The count is of voices: the sounding ones and the new ones.
    int n = LastNote + 1 + records;
    // The evicted slot is filled from the last slot, so i stays put to test the voice that moved
    // in.
    const auto evict = [&](auto qualifies) {
      for (int i = 0; i <= LastNote && n > PolyphonyLimit;) {
        WNoteWaveRec* v = NoteInfo[static_cast<size_t>(i)];
        if (v && qualifies(*v)) {
          NoteInfo[static_cast<size_t>(i)] = NoteInfo[static_cast<size_t>(LastNote)];
          NoteInfo[static_cast<size_t>(LastNote)] = nullptr;
          --LastNote;
          --n;
          RetireVoice(v);
        } else {
          ++i;
        }
      }
    };
    // First to go are quiet voices past their hold time and voices of the same key. Then any voice
    // past its hold. Example: a limit of 64, 62 voices and a 4-record chain give n = 66, so two
    // must go.
    if (n > PolyphonyLimit) {
      evict([&](const WNoteWaveRec& v) {
        return (v.WCount >= v.WEnvHold && v.WEnvelope < 0.05f) || ((v.WChnl & 31) == static_cast<int>(c) && v.WNote == key);
      });
      if (n > PolyphonyLimit) evict([](const WNoteWaveRec& v) { return v.WCount > v.WEnvHold; });
      if (n > PolyphonyLimit) return refuse();
    }
  }
  // The hard slot cap refuses the note whatever the limit.
  if (LastNote + 1 >= kMaxVoices) return refuse();
  for (WNoteWaveRec* v = chain; v;) {
    WNoteWaveRec* next = v->WNextRec;
    if (!AddVoice(v)) {
      // No slot for the rest of the chain: pool records go back at once.
      for (WNoteWaveRec* rest = v; rest && pooled;) {
        WNoteWaveRec* after = rest->WNextRec;
        VoicePool.Give(rest);
        rest = after;
      }
      break;
    }
    ActivateVoice(*v, velocity);
    v = next;
  }
  CountPolyphony();
  // The note counts as started even if only part of the chain found slots.
  return true;
}

// Starts a note outside the song, tagged kKeyboardNote so that KeyOff finds it. With no preset
// given, the channel's current one is used; track 0 gets no transpose.
void TRender::PlayOneNote(int channel, int key, int velocity, int track, RPresetData* preset) {
  const size_t c = static_cast<size_t>(channel & 31);
  if (!preset) preset = Presets[c];
  if (!preset || track < 0 || track > kMaxTracks || key < 0 || key > 127) return;
  EventRec e;
  e.Track = static_cast<uint8_t>(track);
  e.aChnl = static_cast<int8_t>(c);
  e.Note = e.Note0 = static_cast<uint8_t>(key);
  // Velocity is at least 1 and at most 127.
  e.Vel = static_cast<uint8_t>(std::clamp(velocity, 1, 127));
  e.Ctrl = evNoteOn;
  e.Pointr = kKeyboardNote;
  WNoteWaveRec* chain = CreatePoolWave(e, *preset, track ? Mix[static_cast<size_t>(track)].Transpose : 0);
  if (!chain) return;
  // The channel is mixed from now on, even when the song has no notes on it.
  ChannelHasNoteData[c] = true;
  // The note starts at the tick of the next song event.
  StartChain(chain, static_cast<int>(c), key, e.Vel, NextEventStart);
}

// Releases only keyboard-started voices on that channel and key; song notes are left alone.
void TRender::KeyOff(int channel, int key) {
  for (int i = 0; i <= LastNote; ++i) {
    WNoteWaveRec* v = NoteInfo[static_cast<size_t>(i)];
    if (v && (v->WChnl & 31) == (channel & 31) && v->WNote == key && v->WPointr == kKeyboardNote) ReleaseVoice(v, true);
  }
  CountPolyphony();
}

} // namespace tonalith
