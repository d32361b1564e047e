// Live play: notes from the input ports, the on-screen keyboard and the
// previews. The ports' callbacks only stamp and queue; the sound card's
// callback renders each period and places every message at the sample its
// stamp gives it, one period after it came, so a fast run keeps its rhythm.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "banks/bank_model.h"
#include "platform/diagnostics.h"
#include "platform/midi_input.h"
#include "sequence/midi_io.h"
#include "engine/render.h"

namespace tonalith {
namespace {

bool IsDrumChannel(int ch) { return (ch & 15) == 9; }

int64_t Nanoseconds(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

} // namespace

bool TRender::StartLive() {
  ods("StartLive");
  LiveEventCount = 0;
  waveOutLine = true;
  waveOutFile = false;
  testMode = false;
  toChannelFiles = false;
  toSingleWave = true;
  LiveMode = true;
  Device = Config.Device;
  Effects = Config.Effects;
  RenderStart_Common();
  AbortRender = false;
  VSTInputBufferLMain.assign(VSTBufferSize, 0.0f);
  VSTInputBufferRMain.assign(VSTBufferSize, 0.0f);
  StereoBuffer.assign(size_t{VSTBufferSize} * 2, 0);
  UpdateVSTEffects();
  SingleLayer = SingleSplit = 0;
  UsePresetData = true;
  polyphony = 0;
  LastEvent = 0;
  EventDelay = 0;
  VSTIx = 0;
  ResetLiveBanks();
  for (size_t i = 0; i < MidiIns.size(); ++i) {
    MidiIns[i].Render = this;
    MidiIns[i].Index = static_cast<uint8_t>(i);
    // Before the card starts pulling; runs of other kinds never have ports.
    if (Config.Mode == LiveMidiInput && MidiIns[i].Queue.Capacity() == 0) MidiIns[i].Queue.Allocate(kLivePortQueueSize);
  }

  // Every channel has its preset, with its samples loaded, before the first
  // note: the engine never looks one up while it plays.
  LiveTrack.fill(0);
  for (int t = NumTracks; t >= 1; --t) {
    const TrackInfoRec& tr = Tracks[static_cast<size_t>(t)];
    if (tr.Active && tr.MidiChnl >= 0 && tr.MidiChnl < kChannels) LiveTrack[static_cast<size_t>(tr.MidiChnl)] = static_cast<uint8_t>(t);
  }
  if (PresetFinder) {
    for (int c = 0; c < kChannels; ++c) {
      const int t = LiveTrack[static_cast<size_t>(c)];
      RPresetData*& p = Presets[static_cast<size_t>(c)];
      if (t) {
        p = TrackPreset(t);
      } else {
        p = PresetFinder->Find_Preset(0, PresetFinder->DefaultBank(), true, LiveBank[static_cast<size_t>(c)],
                                      std::clamp(Config.LiveProgram, 0, 127));
      }
      if (!p) p = PresetFinder->Find_Preset(t, PresetFinder->DefaultBank(), true, IsDrumChannel(c) ? 128 : 0, 0);
    }
  }
  VoicePool.Reserve(2 * static_cast<size_t>(std::min(std::max(PolyphonyLimit, 32), 1024) + 64));
  ods(Format("Live buf size= %d ms", VSTBufferSize * 10 / 441));

  if (!Device) {
    RunError = "No sound card to play to";
    StopLive();
    return false;
  }
  Pulled = true;
  if (!Device->OpenPull(OutputSampleRate, VSTBufferSize, this)) {
    RunError = Device->LastError().empty() ? "Could not open wave out device" : Device->LastError();
    Pulled = false;
    StopLive();
    return false;
  }
  // A device with a shorter period (a JACK server's) sets the block: a
  // longer block would only add its length to every key's delay.
  const uint32_t period = Device->CallbackFrames();
  if (period > 0 && period < VSTBufferSize) VSTBufferSize = static_cast<uint16_t>(period);
  LiveLatency = std::max<uint32_t>(period, VSTBufferSize);
  liveOut_ = VSTBufferSize;
  liveStarted_ = false;
  liveClock_ = TFrameClock{};
  BlocksDone = 0;
  RealTime = true;
  Playing = true;
  LiveReady.store(true, std::memory_order_release);
  // The ports come after the sound card: one the card's callback reads
  // itself needs the card open.
  if (PlayMode == LiveMidiInput) {
    const auto& names = Config.MidiInputPorts;
    for (size_t i = 0; i < names.size() && i < MidiIns.size(); ++i)
      if (!names[i].empty() && std::find(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i), names[i]) ==
                                   names.begin() + static_cast<std::ptrdiff_t>(i))
        OpenPort(static_cast<int>(i));
  }
  if (Notify) Notify->StatusText(Format("Playing live - Output rate = %d Hz", static_cast<int>(OutputSampleRate)));
  return true;
}

RPresetData* TRender::TrackPreset(int track) {
  if (!PresetFinder || track < 1 || track > NumTracks) return nullptr;
  const TrackInfoRec& tr = Tracks[static_cast<size_t>(track)];
  const TProgsRec* prog = tr.Progs.empty() ? nullptr : &tr.Progs[std::min<size_t>(tr.currProg, tr.Progs.size() - 1)];
  const RPresetData* assigned = prog ? prog->PPreset : nullptr;
  TSf2Riff* file = assigned && assigned->Sf2 ? assigned->Sf2 : prog && prog->Sf2 ? prog->Sf2 : PresetFinder->DefaultBank();
  const int bank = assigned ? assigned->Bank : prog ? prog->DefBank : tr.DefBank;
  const int program = assigned ? assigned->Program : prog ? prog->DefPreset : tr.DefPreset;
  return PresetFinder->Find_Preset(track, file, tr.IgnoreBanks, bank, program);
}

void TRender::StopLive() {
  ods("StopLive");
  LiveReady.store(false, std::memory_order_release);
  // The card first: its callback may read ports of its own.
  if (Device && Pulled) Device->Close();
  for (int i = 0; i < kMaxLivePorts; ++i) CloseMidiInPort(i);
  Pulled = false;
  RealTime = false;
  // Said here rather than on the audio thread, which never formats text.
  if (const uint32_t silent = LiveSilentNotes.load(std::memory_order_relaxed))
    ods(Format("CreateWave resulted in zero data - %u notes", silent));
  ReleaseRun();
  LiveEventCount = 0;
  PlayMode = NotPlaying;
  Playing = false;
}

bool TRender::OpenPort(int index) {
  if (index < 0 || index >= kMaxLivePorts || static_cast<size_t>(index) >= Config.MidiInputPorts.size()) return false;
  TLivePort& port = MidiIns[static_cast<size_t>(index)];
  std::string error;
  const std::string& name = Config.MidiInputPorts[port.Index];
  // A port the sound card's own callback can read gives each message its
  // frame exactly; any other is read on its own thread.
  if (Device && Pulled) port.In = Device->OpenMidiInputHere(name, &TRender::MidiInProc, &port, &error);
  if (!port.In && error.empty()) port.In = OpenMidiInput(name, &TRender::MidiInProc, &port, &error);
  if (!port.In) {
    Info("midiInOpen error: " + error);
    return false;
  }
  return true;
}

void TRender::CloseMidiInPort(int index) {
  // Its thread has stopped calling once the port is gone.
  if (index >= 0 && index < kMaxLivePorts) MidiIns[static_cast<size_t>(index)].In.reset();
}

void TRender::MidiInProc(void* p, int64_t stampNs, const uint8_t* bytes, size_t size) {
  auto* port = static_cast<TLivePort*>(p);
  TLiveMessage m;
  m.Stamp = stampNs;
  m.Status = bytes[0];
  m.Data1 = size > 1 ? bytes[1] & 127 : 0;
  m.Data2 = size > 2 ? bytes[2] & 127 : 0;
  if (!port->Queue.Push(m)) port->Lost.fetch_add(1, std::memory_order_relaxed);
}

void TRender::Fill(int16_t* out, uint32_t frames, uint64_t streamFrame, std::chrono::steady_clock::time_point when) {
  if (!LiveReady.load(std::memory_order_acquire) || AbortRender.load(std::memory_order_relaxed)) {
    std::memset(out, 0, size_t{frames} * 4);
    return;
  }
  if (!liveStarted_) {
    liveStarted_ = true;
    liveStreamBase_ = streamFrame;
  }
  // The device's own frames: a device that stamps messages maps them with
  // the same clock, to the frame.
  liveClock_.Update(Nanoseconds(when), streamFrame, frames, OutputSampleRate);
  LiveLatency = std::max<uint32_t>(frames, VSTBufferSize);
  while (frames > 0) {
    if (liveOut_ >= VSTBufferSize) {
      RenderLiveBlock();
      liveOut_ = 0;
      if (AbortRender.load(std::memory_order_relaxed)) break;
    }
    const uint32_t n = std::min<uint32_t>(frames, VSTBufferSize - liveOut_);
    std::memcpy(out, StereoBuffer.data() + size_t{liveOut_} * 2, size_t{n} * 4);
    out += size_t{n} * 2;
    frames -= n;
    liveOut_ += n;
  }
  if (frames > 0) std::memset(out, 0, size_t{frames} * 4);
}

void TRender::TakeLiveInput() {
  const uint64_t start = BlocksDone * VSTBufferSize;
  for (TLivePort& port : MidiIns) {
    TLiveMessage m;
    // What does not fit stays in the port's queue for the next block.
    while (LiveEventCount < kLiveQueueSize && port.Queue.Pop(m)) {
      TLiveEntry e;
      e.Kind = m.Status & 0xF0;
      e.Chnl = static_cast<uint8_t>((m.Status & 15) + (port.Index == 1 ? 16 : 0));
      e.Data1 = m.Data1;
      e.Data2 = m.Data2;
      if (e.Kind == 144 && e.Data2 == 0) e.Kind = 128;
      if (e.Kind == 128) e.Data2 = kNoteOffRetries;
      if (e.Kind != 128 && e.Kind != 144 && e.Kind != 160 && e.Kind != 176 && e.Kind != 192 && e.Kind != 224)
        continue;  // channel pressure
      // Its sample: one period after it came, as the stamp tells.
      const double frame = static_cast<double>(m.Stamp - liveClock_.Origin()) * OutputSampleRate / 1e9;
      const int64_t due =
          static_cast<int64_t>(std::llround(frame)) - static_cast<int64_t>(liveStreamBase_) + LiveLatency;
      const int64_t latest = static_cast<int64_t>(start) + 2 * LiveLatency;
      // A stamp from before the run is late; one from a clock that jumped
      // ahead is played as soon as a fresh one would be.
      e.Due = due < static_cast<int64_t>(start) ? start : static_cast<uint64_t>(std::min(due, latest));
      if (due < static_cast<int64_t>(start)) LiveLate.fetch_add(1, std::memory_order_relaxed);
      int i = LiveEventCount++;
      while (i > 0 && LiveEventQueue[static_cast<size_t>(i - 1)].Due > e.Due) {
        LiveEventQueue[static_cast<size_t>(i)] = LiveEventQueue[static_cast<size_t>(i - 1)];
        --i;
      }
      LiveEventQueue[static_cast<size_t>(i)] = e;
    }
  }
}

void TRender::RenderLiveBlock() {
  ApplyCommands();
  AddEvents();
}

void TRender::AddEvents() {
  TakeLiveInput();
  const uint64_t start = BlocksDone * VSTBufferSize, end = start + VSTBufferSize;
  for (int i = 0; i < LiveEventCount; ++i) {
    TLiveEntry& e = LiveEventQueue[static_cast<size_t>(i)];
    if (e.Due >= end) break;
    const int at = e.Due > start ? static_cast<int>(e.Due - start) : 0;
    if (at > VSTIx) {
      EventDelay = at - VSTIx;
      PlayNotes_Complete();
    }
    if (ApplyLiveEntry(e)) {
      e.Kind = 0;
    } else if (--e.Data2 == 0) {
      e.Kind = 0;  // its note never came
    } else {
      e.Due = end;
    }
  }
  EventDelay = VSTBufferSize - VSTIx;
  PlayNotes_Complete();
  // The entries still waiting move to the front, in order.
  int kept = 0;
  for (int i = 0; i < LiveEventCount; ++i)
    if (LiveEventQueue[static_cast<size_t>(i)].Kind != 0) LiveEventQueue[static_cast<size_t>(kept++)] = LiveEventQueue[static_cast<size_t>(i)];
  LiveEventCount = kept;
}

bool TRender::ApplyLiveEntry(TLiveEntry& e) {
  const int ch = e.Chnl;
  const uint8_t status = static_cast<uint8_t>(e.Kind | (ch & 15));
  const int track = LiveTrack[static_cast<size_t>(ch)];
  switch (e.Kind) {
    case 128: {
      bool found = false;
      for (int i = 0; i <= LastNote; ++i) {
        WNoteWaveRec* v = NoteInfo[static_cast<size_t>(i)];
        if (!v || (v->WChnl & 31) != ch || v->WNote != e.Data1 || v->WKeyState != KEY_DOWN) continue;
        found = true;
        // A voice cut while in its attack is gone already.
        if (v->WMute)
          CutVoice(v, false, false);
        else
          ReleaseVoice(v, true);
      }
      if (!found) return false;
      CountPolyphony();
      PostEvent(TEventKind::LiveMessage, track, ch, status, e.Data1, 0);
      if (track) PostEvent(TEventKind::KeyChanged, track, e.Data1, 0, ch);
      return true;
    }
    case 144: {
      const int before = LastNote;
      PlayOneNote(ch, e.Data1, e.Data2, track, nullptr);
      if (LastNote == before) LiveSilentNotes.fetch_add(1, std::memory_order_relaxed);
      PostEvent(TEventKind::LiveMessage, track, ch, status, e.Data1, e.Data2);
      if (track) PostEvent(TEventKind::KeyChanged, track, e.Data1, 1, ch);
      return true;
    }
    case 160:
      PolyAftertouch(ch, e.Data1, e.Data2);
      break;
    case 176:
      ApplyController(nullptr, ch, e.Data1, false, e.Data2);
      if (track && (e.Data1 == 0 || e.Data1 == 7 || e.Data1 == 8 || e.Data1 == 10 || e.Data1 == 32))
        PostEvent(TEventKind::ControllerSeen, track, e.Data1, e.Data2);
      break;
    case 192:
      // The user interface resolves it and hands the preset back.
      if (PlayMode != PlayKeyboard) PostEvent(TEventKind::LiveProgram, track, ch, e.Data1, LiveBank[static_cast<size_t>(ch)]);
      break;
    case 224:
      PitchBend(ch, e.Data2 * 128 + e.Data1 - 8192);
      break;
    default:
      return true;
  }
  PostEvent(TEventKind::LiveMessage, track, ch, status, e.Data1, e.Data2);
  return true;
}

void TRender::AllKeysOff() {
  for (int i = 0; i <= LastNote; ++i) {
    WNoteWaveRec*& slot = NoteInfo[static_cast<size_t>(i)];
    if (!slot) continue;
    RetireVoice(slot);
    slot = nullptr;
  }
  LastNote = -1;
  CountPolyphony();
}

void TRender::ResetLiveBanks() {
  LiveBank.fill(0);
  LiveBank[9] = LiveBank[25] = 128;
}

RPresetData* TRender::FindPreset(int channel, int program, int bank) {
  if (!PresetFinder) return nullptr;
  const size_t c = static_cast<size_t>(channel & 31);
  if (IsDrumChannel(channel)) bank = 128;
  const int t = LiveTrack[c];
  TProgsRec* entry = nullptr;
  if (t) {
    TrackInfoRec& tr = Tracks[static_cast<size_t>(t)];
    tr.DefPreset = static_cast<uint8_t>(program);
    tr.currProg = 0;
    if (!tr.Progs.empty()) {
      entry = &tr.Progs[0];
      entry->DefPreset = static_cast<uint8_t>(program);
      entry->DefBank = static_cast<uint8_t>(bank);
    }
  }
  // The bank file: an override naming a file for the program (which plays
  // the override's own bank and program there), the file the entry was
  // first given for bank 0, the entry's file, the default bank.
  int fileBank = bank, fileProgram = program;
  TSf2Riff* file = PresetFinder->OverrideBank(fileBank, fileProgram);
  if (!file && entry && bank == 0 && !entry->Sf2Orig.empty()) file = PresetFinder->OpenBank(entry->Sf2Orig);
  if (!file && entry) file = entry->Sf2;
  if (!file) file = PresetFinder->DefaultBank();
  RPresetData* preset = PresetFinder->Find_Preset(t, file, false, fileBank, fileProgram);
  if (!preset) {
    bank = IsDrumChannel(channel) ? 128 : 0;
    preset = PresetFinder->Find_Preset(t, PresetFinder->DefaultBank(), true, bank, 0);
  }
  if (entry) {
    entry->ArrBank = static_cast<uint8_t>(bank);
    entry->ArrPreset = static_cast<uint8_t>(program);
    if (preset) {
      entry->Sf2 = preset->Sf2;
      entry->PPreset = preset;
    }
  }
  return preset;
}

} // namespace tonalith
