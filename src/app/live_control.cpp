/*
 * Runs a live rendering engine for keyboard playing. Start builds a TRender on the given device
 * and preset finder, and key and program messages are then posted to it. Poll drains the engine's
 * events back into this object's handlers. The program shown on each channel is tracked, so
 * repeated changes are skipped and ResetBanks can rebuild the track presets. Messages played while
 * Recording are collected, and SaveRecording writes them as a two-track standard MIDI file at a
 * fixed tempo.
 */
#include "app/live_control.h"

#include <algorithm>

#include "banks/bank_model.h"
#include "engine/render.h"
#include "platform/atomic_file.h"
#include "platform/audio_output.h"
#include "sequence/midi_io.h"

namespace tonalith {
namespace {

constexpr int kTicksPerQuarter = 480;

// Most significant byte first: PutBE(out, 480, 2) appends 0x01 0xE0.
void PutBE(std::string& out, uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// MIDI variable-length quantity: seven bits per byte, with the high bit set on all but the last
// byte, so 200 becomes 0x81 0x48. Five bytes cover any 32-bit value.
void PutVarLen(std::string& out, uint32_t value) {
  char bytes[5];
  int n = 0;
  bytes[n++] = static_cast<char>(value & 0x7F);
  while ((value >>= 7) != 0) bytes[n++] = static_cast<char>(0x80 | (value & 0x7F));
  while (n > 0) out += bytes[--n];
}

} // namespace

TLiveControl::TLiveControl(TPresetFinder& finder) : finder_(finder) {}

TLiveControl::~TLiveControl() { Stop(); }

bool TLiveControl::Start(const TRunConfig& config, std::unique_ptr<TAudioOutput> device, std::string& error) {
  // Any previous run is stopped first, so a second Start replaces it.
  Stop();
  device_ = std::move(device);
  TRunConfig c = config;
  // The render is given the device this object now owns; Stop destroys the render before the
  // device.
  c.Device = device_.get();
  render_ = std::make_unique<TRender>(c);
  render_->PresetFinder = &finder_;
  rate_ = render_->OutputSampleRate;
  programs_.fill(TChannelProgram{});
  played_.clear();
  if (!render_->StartLive()) {
    error = render_->RunError.empty() ? "Could not start the rendering engine" : render_->RunError;
    // On failure nothing of the run is kept and render_ stays null, so the other calls do nothing.
    render_.reset();
    device_.reset();
    return false;
  }
  return true;
}

void TLiveControl::Stop() {
  if (!render_) return;
  render_->Stop();
  render_->StopLive();
  // Events are drained while the render still exists.
  Poll();  // what was played last still counts
  render_.reset();
  device_.reset();
}

void TLiveControl::Poll() {
  if (!render_) return;
  TEngineEvent e;
  while (render_->Events.Pop(e)) DispatchEngineEvent(e, *this);
}

void TLiveControl::PlayKey(int channel, int key, int velocity, int track, RPresetData* preset) {
  if (!render_) return;
  // A velocity of zero is treated as a key off.
  if (velocity > 0)
    render_->PostPlayOneNote(channel, key, velocity, track, preset);
  else
    render_->PostKeyOff(channel, key);
}

void TLiveControl::LiveProgramChange(int channel, int program, int bank) {
  if (!render_ || channel < 0 || channel >= 32) return;
  // A track that keeps its preset while playing live ignores the change.
  for (int t = 1; t <= NumTracks; ++t) {
    const TrackInfoRec& tr = Tracks[static_cast<size_t>(t)];
    // A single locking track on the channel blocks the change for every track on that channel.
    if (tr.MidiChnl == channel && tr.LockPresetLive) return;
  }
  const TChannelProgram& shown = programs_[static_cast<size_t>(channel)];
  // An unchanged program and bank is not posted again.
  if (shown.Program == program && shown.Bank == bank) return;
  // When no preset is found, the shown program stays as it was.
  if (RPresetData* preset = render_->FindPreset(channel, program, bank)) HandOver(channel, program, bank, preset);
}

void TLiveControl::HandOver(int channel, int program, int bank, RPresetData* preset) {
  // Stored before posting, so that a repeat of the same change is filtered out.
  programs_[static_cast<size_t>(channel)] = {program, bank};
  render_->PostChannelPreset(channel, preset);
  for (int t = 1; t <= NumTracks; ++t) {
    TrackInfoRec& tr = Tracks[static_cast<size_t>(t)];
    if (tr.MidiChnl != channel) continue;
    tr.PresetChanged = true;
    if (PresetShown) PresetShown(t);
  }
}

bool TLiveControl::ResetBanks() {
  // Works only in live MIDI input mode; otherwise it returns false and nothing is posted.
  if (!render_ || render_->PlayMode != LiveMidiInput) return false;
  render_->PostResetLiveBanks();
  TSf2Riff* defaultBank = finder_.DefaultBank();
  for (int channel = 0; channel < 32; ++channel) {
    int first = 0;
    // The lowest-numbered track on the channel is the one used for the lookup.
    for (int t = 1; t <= NumTracks && !first; ++t)
      if (Tracks[static_cast<size_t>(t)].MidiChnl == channel) first = t;
    if (!first) continue;
    // Channel index 9 or 25, the tenth channel of either slot, resets to bank 128; every other
    // channel resets to bank 0.
    const int bank = (channel & 15) == 9 ? 128 : 0;
    // A negative stored program is raised to 0.
    const int program = std::max(programs_[static_cast<size_t>(channel)].Program, 0);
    RPresetData* preset = finder_.Find_Preset(first, defaultBank, false, bank, program);
    for (int t = 1; t <= NumTracks; ++t) {
      TrackInfoRec& tr = Tracks[static_cast<size_t>(t)];
      if (tr.MidiChnl != channel) continue;
      tr.DefBank = tr.altBank = static_cast<uint8_t>(bank);
      if (!tr.Progs.empty()) {
        TProgsRec& entry = tr.Progs[0];
        entry.DefBank = entry.ArrBank = static_cast<uint8_t>(bank);
        // Without a preset, the entry keeps its old preset but still gets the default bank file.
        if (preset) entry.PPreset = preset;
        entry.Sf2 = defaultBank;
      }
    }
    if (preset) HandOver(channel, program, bank, preset);
  }
  return true;
}

void TLiveControl::LiveMessage(uint64_t frame, int channel, uint8_t status, uint8_t data1, uint8_t data2) {
  if (!Recording) return;
  TPlayed p;
  p.Frame = frame;
  // Five bits of channel: 0-15 is the first slot and 16-31 the second, which picks the output
  // track in SaveRecording.
  p.Channel = static_cast<uint8_t>(channel & 31);
  p.Status = status;
  p.Data1 = data1;
  p.Data2 = data2;
  played_.push_back(p);
}

void TLiveControl::KeyChanged(int, int channel, int key, bool down) {
  if (KeyShown) KeyShown(channel, key, down);
}

bool TLiveControl::SaveRecording(const std::string& file, std::string& error) const {
  // Frames to ticks at 120 beats a minute: two quarters a second.
  const auto tickOf = [this](uint64_t frame) {
    // Two quarters a second at 120 beats a minute: at 48,000 Hz, frame 48,000 gives 2*480 = 960
    // ticks. A zero rate is taken as 1.
    return static_cast<uint32_t>(frame * 2 * kTicksPerQuarter / std::max<uint32_t>(rate_, 1));
  };
  std::string smf = "MThd";
  PutBE(smf, 6, 4);
  // Format 1 with two tracks, one for each slot of 16 channels.
  PutBE(smf, 1, 2);
  PutBE(smf, 2, 2);
  PutBE(smf, kTicksPerQuarter, 2);
  for (int slot = 0; slot < 2; ++slot) {
    std::string track;
    PutVarLen(track, 0);
    track += "\xFF\x51\x03";
    // A tempo of 500,000 microseconds a quarter, which matches the 120 beats a minute used by
    // tickOf.
    PutBE(track, 500000, 3);
    uint32_t last = 0;
    for (const TPlayed& p : played_) {
      const bool second = (p.Channel & 16) != 0;
      if (second != (slot == 1)) continue;
      const uint32_t tick = tickOf(p.Frame);
      // A message earlier than the last one written gets a delta of 0 rather than a negative one.
      PutVarLen(track, tick - std::min(tick, last));
      last = std::max(last, tick);
      track += static_cast<char>(p.Status);
      track += static_cast<char>(p.Data1 & 0x7F);
      const int kind = p.Status & 0xF0;
      // Program change and channel pressure carry only one data byte.
      if (kind != 0xC0 && kind != 0xD0) track += static_cast<char>(p.Data2 & 0x7F);
    }
    PutVarLen(track, 0);
    // End-of-track meta event; the explicit length of 3 keeps the zero byte.
    track += std::string("\xFF\x2F\x00", 3);
    smf += "MTrk";
    PutBE(smf, static_cast<uint32_t>(track.size()), 4);
    smf += track;
  }
  return WriteFileAtomic(file, smf, &error);
}

} // namespace tonalith
