#pragma once
// A live run apart from any widget, shared by the command line and the
// desktop program: it starts and stops the engine for MIDI input or the
// on-screen keyboard, resolves the program changes the engine reports on
// the caller's thread (which owns the banks and the track table), and keeps
// what was played for a MIDI file when asked.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_notify.h"
#include "engine/run_config.h"

namespace tonalith {

class TRender;
class TAudioOutput;
class TPresetFinder;
struct RPresetData;

class TLiveControl final : public TEngineNotify {
 public:
  explicit TLiveControl(TPresetFinder& finder);
  ~TLiveControl() override;
  TLiveControl(const TLiveControl&) = delete;
  TLiveControl& operator=(const TLiveControl&) = delete;

  // Starts a run of `config.Mode` (LiveMidiInput or PlayKeyboard) on
  // `device`; false with `error` set when it cannot start.
  bool Start(const TRunConfig& config, std::unique_ptr<TAudioOutput> device, std::string& error);
  // Ends the run (nothing while none runs).
  void Stop();
  bool Running() const { return render_ != nullptr; }
  TRender* Render() const { return render_.get(); }
  // The caller's timer: hands on what the engine said.
  void Poll();

  // A key of the on-screen keyboard on `channel` with the preset of the
  // focused track (null: the channel's own); velocity 0 releases it.
  void PlayKey(int channel, int key, int velocity, int track = 0, RPresetData* preset = nullptr);

  // "Reset all bank assignments": bank selects forgotten; every channel
  // with a track plays its current program from bank 0 (128 on the drum
  // channels) of the default bank, and its tracks' first program entries
  // say so. False when no live run is playing from MIDI input.
  bool ResetBanks();

  // What was played, kept while `Recording` is set.
  struct TPlayed {
    uint64_t Frame = 0;  // output frame where it sounded
    uint8_t Channel = 0, Status = 0, Data1 = 0, Data2 = 0;
  };
  bool Recording = false;
  const std::vector<TPlayed>& Played() const { return played_; }
  // Writes what was played as a MIDI file (format 1 at 120 beats a minute;
  // channels 16..31 go to a second track for the second port). Replaces
  // `file` only when the whole file is written.
  bool SaveRecording(const std::string& file, std::string& error) const;

  // What the user interface shows: a track's preset changed by a program
  // change, a key went down or up.
  std::function<void(int track)> PresetShown;
  std::function<void(int channel, int key, bool down)> KeyShown;

 private:
  void LiveProgramChange(int channel, int program, int bank) override;
  void LiveMessage(uint64_t frame, int channel, uint8_t status, uint8_t data1, uint8_t data2) override;
  void KeyChanged(int track, int channel, int key, bool down) override;
  // The channel plays `preset` now: the engine hears of it, its tracks show it.
  void HandOver(int channel, int program, int bank, RPresetData* preset);

  TPresetFinder& finder_;
  std::unique_ptr<TAudioOutput> device_;
  std::unique_ptr<TRender> render_;
  uint32_t rate_ = 44100;
  // The program and bank each channel plays, as the last change left them.
  struct TChannelProgram {
    int Program = -1, Bank = -1;
  };
  std::array<TChannelProgram, 32> programs_{};
  std::vector<TPlayed> played_;
};

} // namespace tonalith
