// The engine's two doors: commands from the user interface, taken at the
// start of a block (and while the engine waits for the sound card), and
// events for it, stamped with the output frame at which they happen.
#include <algorithm>
#include <cstring>

#include "platform/audio_output.h"
#include "platform/diagnostics.h"
#include "sequence/midi_io.h"
#include "engine/render.h"

namespace tonalith {

// A full queue drops the command and returns false. The bell wakes a paused engine. Interrupting
// the device makes a blocked write return so that WriteToDevice applies the command.
bool TRender::Post(const TEngineCommand& command) {
  if (!Commands.Push(command)) return false;
  Bell.Ring();
  // A writer waiting for room in the sound card's ring takes it at once.
  if (Device && waveOutLine) Device->Interrupt();
  return true;
}

namespace {

// Only the track number is clamped here; the values are range-checked when the command is applied.
TEngineCommand Command(TCommandKind kind, int track = 0, int32_t value = 0, int32_t value2 = 0) {
  TEngineCommand c;
  c.Kind = kind;
  c.Track = static_cast<uint8_t>(std::clamp(track, 0, kMaxTracks));
  c.Value = value;
  c.Value2 = value2;
  return c;
}

// Tracks count from 1; track 0 carries engine-wide commands.
bool ValidTrack(int track) { return track >= 1 && track <= NumTracks; }

} // namespace

bool TRender::PostPause(bool pause) { return Post(Command(pause ? TCommandKind::Pause : TCommandKind::Continue)); }
bool TRender::PostGoTo(uint32_t tick) { return Post(Command(TCommandKind::GoTo, 0, static_cast<int32_t>(tick))); }
bool TRender::PostTempoFactor(double factor) {
  TEngineCommand c = Command(TCommandKind::TempoFactor);
  c.Factor = factor;
  return Post(c);
}
bool TRender::PostMasterVolume(int left, int right) { return Post(Command(TCommandKind::MasterVolume, 0, left, right)); }
bool TRender::PostLoop(bool on) { return Post(Command(TCommandKind::Loop, 0, on)); }
bool TRender::PostLoopCount(int count) { return Post(Command(TCommandKind::LoopCount, 0, count)); }
bool TRender::PostContinueAfterLoop(bool on) { return Post(Command(TCommandKind::ContinueAfterLoop, 0, on)); }
bool TRender::PostStopMark(uint32_t tick) { return Post(Command(TCommandKind::StopMark, 0, static_cast<int32_t>(tick))); }
bool TRender::PostTrackPlay(int track, bool play) { return Post(Command(TCommandKind::TrackPlay, track, play)); }
// Volume is clamped to 0..1270 and pan to −64..63 when the command is applied.
bool TRender::PostVolumeTrack(int track, int volume, int pan) {
  return Post(Command(TCommandKind::TrackVolume, track, volume, pan));
}
bool TRender::PostTranspose(int track, int semitones) { return Post(Command(TCommandKind::Transpose, track, semitones)); }
bool TRender::PostAllTrackNotesOff(int track) { return Post(Command(TCommandKind::AllNotesOff, track)); }
bool TRender::PostTrackPreset(int track, RPresetData* preset) {
  TEngineCommand c = Command(TCommandKind::TrackPreset, track);
  c.Preset = preset;
  return Post(c);
}
// Velocity is clamped to at least 1, so this command always starts a note.
bool TRender::PostPlayOneNote(int channel, int key, int velocity, int track, RPresetData* preset) {
  TEngineCommand c = Command(TCommandKind::NoteOn, track);
  c.Channel = static_cast<int8_t>(channel & 31);
  c.Key = static_cast<uint8_t>(std::clamp(key, 0, 127));
  c.Velocity = static_cast<uint8_t>(std::clamp(velocity, 1, 127));
  c.Preset = preset;
  return Post(c);
}
bool TRender::PostKeyOff(int channel, int key) {
  TEngineCommand c = Command(TCommandKind::NoteOff);
  c.Channel = static_cast<int8_t>(channel & 31);
  c.Key = static_cast<uint8_t>(std::clamp(key, 0, 127));
  return Post(c);
}
bool TRender::PostMetronome(bool on) { return Post(Command(TCommandKind::Metronome, 0, on)); }
bool TRender::PostResetLiveBanks() { return Post(Command(TCommandKind::ResetLiveBanks)); }
bool TRender::PostChannelPreset(int channel, RPresetData* preset) {
  TEngineCommand c = Command(TCommandKind::ChannelPreset);
  c.Channel = static_cast<int8_t>(channel & 31);
  c.Preset = preset;
  return Post(c);
}
bool TRender::AllLiveKeysOff() { return Post(Command(TCommandKind::AllKeysOff)); }

// Never blocks: an event that finds the queue full is dropped and counted in EventsDropped.
void TRender::PostEventAt(uint64_t frame, TEventKind kind, int track, int small, int32_t a, int32_t b, uint32_t c) {
  TEngineEvent e;
  e.Kind = kind;
  e.Track = static_cast<uint8_t>(track);
  e.Small = static_cast<int16_t>(small);
  e.A = a;
  e.B = b;
  e.C = c;
  e.Frame = frame;
  if (!Events.Push(e)) EventsDropped.fetch_add(1, std::memory_order_relaxed);
}

// Stamped with the current output frame.
void TRender::PostEvent(TEventKind kind, int track, int small, int32_t a, int32_t b, uint32_t c) {
  PostEventAt(OutputFrame(), kind, track, small, a, b, c);
}

void TRender::PostMidiMarker(TMidiOutKind kind) {
  if (!HasMidiOut) return;
  TMidiOutEvent m;
  m.Kind = kind;
  m.Frame = OutputFrame();
  if (!MidiOut.Push(m)) MidiOutDropped.fetch_add(1, std::memory_order_relaxed);
  MidiOutBell.Ring();
}

// Nothing is sent without MIDI out, to a track with no port (below 1), or while aborting. Only 16
// channels exist on the wire, and data bytes are clamped. Example: note 120 transposed by 12
// becomes 127.
void TRender::PostMidiOut(const EventRec& e, bool catchingUp) {
  const TTrackMix& tr = Mix[e.Track];
  if (!HasMidiOut || tr.Port < 1 || AbortRender.load(std::memory_order_relaxed)) return;
  const uint8_t channel = static_cast<uint8_t>(e.aChnl & 15);
  const auto post = [&](uint8_t status, int d1, int d2, uint8_t size) {
    TMidiOutEvent m;
    m.Port = static_cast<uint8_t>(tr.Port - 1);
    m.Size = size;
    m.Bytes[0] = status;
    m.Bytes[1] = static_cast<uint8_t>(std::clamp(d1, 0, 127));
    m.Bytes[2] = static_cast<uint8_t>(std::clamp(d2, 0, 127));
    m.Frame = OutputFrame();
    if (!MidiOut.Push(m)) MidiOutDropped.fetch_add(1, std::memory_order_relaxed);
  };
  // While the track's program was changed, the synthesizer hears it before
  // every event of the track.
  if (tr.SendProgram) post(static_cast<uint8_t>(evProgram | channel), tr.AltPreset, 0, 2);
  switch (e.Ctrl) {
    case evNoteOn:
    case evNoteOff:
      // Notes are skipped while catching up and on muted tracks; programs, controllers and
      // pressure still go out when the track plays.
      if (catchingUp || !tr.Play) break;
      post(static_cast<uint8_t>(e.Ctrl | channel), e.Note + tr.Transpose, e.Ctrl == evNoteOff ? 0 : e.Vel, 3);
      break;
    case evProgram:
      // The program entry's assigned program, which may not be the song's.
      if (tr.Play && e.Pointr < tr.ProgPrograms.size())
        post(static_cast<uint8_t>(evProgram | channel), tr.ProgPrograms[e.Pointr], 0, 2);
      break;
    case evControl:
      // Controller numbers above 127 cannot be sent as MIDI and are kept back.
      if (tr.Play && e.Note <= 127) post(static_cast<uint8_t>(evControl | channel), e.Note, e.Vel, 3);
      break;
    case evKeyPressure:
    case evPitchBend:
      if (tr.Play) post(static_cast<uint8_t>(e.Ctrl | channel), e.Note, e.Vel, 3);
      break;
    case evChannelPressure:
      // Its value is the event's velocity byte; the key byte is unused.
      if (tr.Play) post(static_cast<uint8_t>(evChannelPressure | channel), e.Vel, 0, 2);
      break;
    default:
      break;
  }
  // Rings once per call, after up to two messages.
  MidiOutBell.Ring();
}

namespace {

// Reads the int32's bits as a float; BPM automation stores its factor this way.
float FactorOf(int32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

} // namespace

// Applies every point up to and including the tick, the last point of each list winning. Volume is
// a percentage clamped to 0..300 of OutputGain. The report is halved to the 0..150 scale that
// MasterVolume uses, and it needs both lists non-empty. Tempo factors outside 0.1..100 are not
// applied but are still reported as raw bits.
void TRender::ReplayAutomation(uint32_t tick) {
  const auto& l = Config.VolAutoL;
  const auto& r = Config.VolAutoR;
  const auto& t = Config.BPMAuto;
  bool volume = false;
  while (AutoIxL < l.size() && l[AutoIxL].Time <= tick) {
    MasterGainL = OutputGain * static_cast<float>(std::clamp(l[AutoIxL++].Value, 0, 300)) / 100.0f;
    volume = true;
  }
  while (AutoIxR < r.size() && r[AutoIxR].Time <= tick) {
    MasterGainR = OutputGain * static_cast<float>(std::clamp(r[AutoIxR++].Value, 0, 300)) / 100.0f;
    volume = true;
  }
  if (volume && !l.empty() && !r.empty())
    PostEvent(TEventKind::AutoVolume, 0, 0, l[std::max<size_t>(AutoIxL, 1) - 1].Value / 2,
              r[std::max<size_t>(AutoIxR, 1) - 1].Value / 2);
  bool tempo = false;
  while (AutoIxBPM < t.size() && t[AutoIxBPM].Time <= tick) {
    const float f = FactorOf(t[AutoIxBPM++].Value);
    if (f >= 0.1f && f <= 100.0f) SetTempoFactor(f);
    tempo = true;
  }
  if (tempo) PostEvent(TEventKind::AutoTempo, 0, 0, t[AutoIxBPM - 1].Value);
}

// Example: points at 0, 100 and 200 with a seek to 150. The seek returns 2 and the pointer starts
// at 1, so the replay applies the point at 100 and the pointer then waits at 200. With no point
// before the tick in any list, the replay runs at tick 0.
void TRender::SeekAutomation(uint32_t tick) {
  const auto seek = [tick](const std::vector<TAutomationPoint>& list) {
    size_t i = 0;
    while (i < list.size() && list[i].Time < tick) ++i;
    return i;
  };
  // What was in force at the new position applies; the pointers wait at
  // the first point from there on.
  const size_t l = seek(Config.VolAutoL), r = seek(Config.VolAutoR), t = seek(Config.BPMAuto);
  AutoIxL = l ? l - 1 : 0;
  AutoIxR = r ? r - 1 : 0;
  AutoIxBPM = t ? t - 1 : 0;
  ReplayAutomation(l || r || t ? tick : 0);
  AutoIxL = std::max(AutoIxL, l);
  AutoIxR = std::max(AutoIxR, r);
  AutoIxBPM = std::max(AutoIxBPM, t);
}

// Drains the queue in posting order.
void TRender::ApplyCommands() {
  TEngineCommand c;
  while (Commands.Pop(c)) ApplyCommand(c);
}

// Every command, even one that is ignored, ends with an Applied event carrying its Id and kind.
void TRender::ApplyCommand(const TEngineCommand& c) {
  const bool sound = Device && waveOutLine;
  switch (c.Kind) {
    case TCommandKind::Pause:
      // A live run is never paused: its device asks for sound all the time.
      if (!Paused && !LiveMode) {
        Paused = true;
        if (sound) Device->Pause();
        PostEvent(TEventKind::Paused);
      }
      break;
    case TCommandKind::Continue:
      if (Paused) {
        Paused = false;
        if (sound) Device->Resume();
        PostEvent(TEventKind::Continued);
      }
      break;
    case TCommandKind::GoTo:
      // Files are written from start to end; a jump would cut them.
      if (!waveOutFile && PlayMode == PlayMidiFile && EventList) {
        JumpPending = true;
        JumpTick = static_cast<uint32_t>(std::max(0, c.Value));
      }
      break;
    case TCommandKind::TempoFactor:
      SetTempoFactor(std::clamp(c.Factor, 0.1, 100.0));
      break;
    case TCommandKind::MasterVolume:
      // 100 gives 2 × OutputGain; 150 gives 3 ×.
      MasterGainL = OutputGain * 2.0f * static_cast<float>(std::clamp(c.Value, 0, 150)) / 100.0f;
      MasterGainR = OutputGain * 2.0f * static_cast<float>(std::clamp(c.Value2, 0, 150)) / 100.0f;
      break;
    case TCommandKind::Loop:
      if (EventList) {
        LoopChecked = ExecLoop = c.Value != 0;
        UpdateStopRange();
      }
      break;
    case TCommandKind::LoopCount:
      // Zero or a negative count means endless looping.
      LoopCount = std::max(0, c.Value);
      LoopEndless = LoopCount == 0;
      break;
    case TCommandKind::ContinueAfterLoop:
      ContinueAfterLoop = c.Value != 0;
      break;
    case TCommandKind::StopMark:
      if (EventList) {
        UserStopTick = static_cast<uint32_t>(std::max(0, c.Value));
        UpdateStopRange();
      }
      break;
    case TCommandKind::TrackPlay:
      if (ValidTrack(c.Track)) {
        Mix[c.Track].Play = c.Value != 0;
        if (c.Value == 0) AllTrackNotesOff(c.Track);
      }
      break;
    case TCommandKind::TrackVolume:
      if (ValidTrack(c.Track)) {
        Mix[c.Track].NewVol = static_cast<uint16_t>(std::clamp(c.Value, 0, 1270));
        Mix[c.Track].NewPan = static_cast<int8_t>(std::clamp(c.Value2, -64, 63));
        VolumeTrack(c.Track);
      }
      break;
    case TCommandKind::Transpose:
      if (ValidTrack(c.Track)) Mix[c.Track].Transpose = static_cast<int8_t>(std::clamp(c.Value, -127, 127));
      break;
    case TCommandKind::AllNotesOff:
      AllTrackNotesOff(c.Track);
      break;
    case TCommandKind::TrackPreset:
      if (ValidTrack(c.Track)) {
        TTrackMix& m = Mix[c.Track];
        // For a track with a MIDI port, Value and Value2 are taken as program and bank, and the
        // preset pointer is not used.
        if (m.Port >= 1) {
          // An external synthesizer gets the program before the track's events from now on.
          m.SendProgram = true;
          m.AltPreset = static_cast<uint8_t>(std::clamp(c.Value, 0, 127));
          m.AltBank = static_cast<uint8_t>(std::clamp(c.Value2, 0, 255));
          break;
        }
        m.Preset = c.Preset;
        m.PresetChanged = c.Preset != nullptr;
        const int ch = Tracks[c.Track].MidiChnl;
        // The track's channel, if it has one, also takes the preset.
        if (c.Preset && ch >= 0) Presets[static_cast<size_t>(ch & 31)] = c.Preset;
      }
      break;
    case TCommandKind::NoteOn:
      PlayOneNote(c.Channel, c.Key, c.Velocity, c.Track, c.Preset);
      break;
    case TCommandKind::NoteOff:
      KeyOff(c.Channel, c.Key);
      break;
    case TCommandKind::ChannelPreset:
      if (c.Preset) Presets[static_cast<size_t>(c.Channel & 31)] = c.Preset;
      break;
    case TCommandKind::AllKeysOff:
      AllKeysOff();
      break;
    case TCommandKind::ResetLiveBanks:
      ResetLiveBanks();
      break;
    case TCommandKind::Metronome:
      // −2 means off. Turning on from off sets −1, and turning on while already on keeps the
      // position.
      if (c.Value == 0)
        MetronomeClickPos = -2;
      else if (MetronomeClickPos == -2)
        MetronomeClickPos = -1;
      break;
  }
  PostEvent(TEventKind::Applied, 0, 0, static_cast<int32_t>(c.Id), static_cast<int32_t>(c.Kind));
}

// The bell's count is taken before draining the queue, so a command posted after the drain still
// ends the wait.
void TRender::WaitWhilePaused() {
  while (Paused && !AbortRender.load(std::memory_order_acquire)) {
    const uint32_t seen = Bell.Seen();
    ApplyCommands();
    if (!Paused || AbortRender.load(std::memory_order_acquire)) break;
    Bell.Wait(seen);
  }
}

// Retries the same block until it is written. A failure ends the run with the device's error. An
// interruption applies queued commands first and gives up only when aborting.
void TRender::WriteToDevice(const int16_t* block) {
  for (;;) {
    switch (Device->Write(block)) {
      case TWriteResult::Written:
        return;
      case TWriteResult::Failed:
        FailRun(Format("The sound card stopped: %s", Device->LastError().c_str()));
        return;
      case TWriteResult::Interrupted:
        // Commands that came while the engine waited; the block goes out after.
        ApplyCommands();
        if (AbortRender.load(std::memory_order_acquire)) return;
        break;
    }
  }
}

// Maps each event kind to one notification on n, unpacking its fields. Tempo automation bits are
// turned back into a float, and a live message passes its frame with three bytes.
void DispatchEngineEvent(const TEngineEvent& e, TEngineNotify& n) {
  switch (e.Kind) {
    case TEventKind::Progress:
      n.Progress(e.C, static_cast<uint32_t>(e.A), static_cast<uint32_t>(e.B), e.Small);
      break;
    case TEventKind::TrackNotes:
      n.TrackNotes(e.Track, e.A, e.B);
      break;
    case TEventKind::Tempo:
      n.TempoChanged(e.A);
      break;
    case TEventKind::ProgramShown:
      n.ProgramShown(e.Track, e.A);
      break;
    case TEventKind::ControllerSeen:
      n.ControllerSeen(e.Track, e.Small, e.A);
      break;
    case TEventKind::KeyChanged:
      n.KeyChanged(e.Track, e.B, e.Small, e.A != 0);
      break;
    case TEventKind::Levels:
      n.Levels(e.A, e.B);
      break;
    case TEventKind::LoopPass:
      n.LoopCountShown(e.A);
      break;
    case TEventKind::Jumped:
      n.Jumped(static_cast<uint32_t>(e.A));
      break;
    case TEventKind::Paused:
      n.PauseChanged(true);
      break;
    case TEventKind::Continued:
      n.PauseChanged(false);
      break;
    case TEventKind::Applied:
      n.CommandApplied(static_cast<uint32_t>(e.A), static_cast<TCommandKind>(e.B));
      break;
    case TEventKind::Ended:
      n.RunEnded(e.A != 0);
      break;
    case TEventKind::Lyric:
      n.LyricReached(e.A);
      break;
    case TEventKind::AutoVolume:
      n.AutomationVolume(e.A, e.B);
      break;
    case TEventKind::AutoTempo: {
      float f;
      std::memcpy(&f, &e.A, 4);
      n.AutomationTempo(f);
      break;
    }
    case TEventKind::LiveProgram:
      n.LiveProgramChange(e.Small, e.A, e.B);
      break;
    case TEventKind::LiveMessage:
      n.LiveMessage(e.Frame, e.Small, static_cast<uint8_t>(e.A), static_cast<uint8_t>(e.B), static_cast<uint8_t>(e.C));
      break;
  }
}

} // namespace tonalith
