#pragma once
// What a run takes from the settings, the player panel and the output
// options, fixed at its start. The user interface fills one of these; the
// engine never reads a widget.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "encoders/encoder.h"

namespace tonalith {

class TAudioOutput;
struct TEffectChains;

enum PlayModes : uint8_t { NotPlaying = 0, PlayMidiFile = 1, PlayKeyboard = 2, LiveMidiInput = 3 };

// A point of the player's volume or tempo automation: the time in ticks and
// the value (percent of a volume slider, or the bits of a 32-bit float
// tempo factor).
struct TAutomationPoint {
  uint32_t Time = 0;
  int32_t Value = 0;
};

struct TRunConfig {
  PlayModes Mode = PlayMidiFile;
  int OutputSampleRate = 44100;
  bool UseAudigyHolds = false;        // "Use SoundBlaster Live!/Audigy scheme for envelope hold, decay and release"
  bool NoteCutShort = false;          // "Cut notes short - cut short time:"
  int CutShortPosition = 0;           // slider position: 0.015 s + 0.025 s per step
  std::array<int, 12> ScaleTuning{};  // cents per pitch class, C first
  int BlockSize = 0;                  // 0: the rate's default (2048 at 44100 Hz)
  int PolyphonyLimit = 1024;          // 1024 or more: no limit
  bool OneForAll = true;              // "All NOTE ON and OFF events turn off all old notes of the same value"

  // Loudness: the output volume adjustment as a factor, the player's volume
  // sliders (0..100, 50 = unity) and whether they also set written files.
  float OutputGain = 1.0f;
  int VolumeLeft = 50, VolumeRight = 50;
  bool FileVolume = false;
  bool Metronome = false;  // click on every beat (sound card output of a song only)
  float MetroVol = 0.5f;

  // Transport.
  int FinalDecay = 2;          // slider position 1..10
  double TempoFactor = 1.0;    // 1 = the song's tempo
  uint32_t StartTick = 0;      // first tick to sound
  uint32_t StopTick = 0;       // stop mark, 0 = none
  bool Loop = false;
  int LoopCount = 0;           // repeats after the first pass; 0 = endless
  bool ContinueAfterLoop = false;       // "After loop - continue to end"
  // Automation to replay ("Use existing automation while playing"); empty
  // lists replay nothing.
  std::vector<TAutomationPoint> VolAutoL, VolAutoR, BPMAuto;
  bool StartLoopFromBeginning = false;  // "Before loop - start from beginning"

  // Outputs: sound card, files, both, or neither (a dry run).
  bool waveOutLine = false;
  bool waveOutFile = false;
  bool PlayingFromList = false;
  TOutputFileFormat OutputFileFormat = ofWAV;
  TOutputBitFormat OutputBitFormat = obf16;
  uint16_t BitRate = 128;
  std::string OutputFileName;   // the single file, or the base name of the channel files
  bool SeparateChannels = false;  // "Separate channels into separate files"
  bool LongFileNames = false;     // "Add SoundFont name and Preset/Prog name to output file names"
  bool ChannelNumbersFrom1 = false;
  std::array<uint8_t, 32> ChannelToBus{};  // effect bus of each channel, 0 = none
  // The longest song a file run renders, in seconds (0: no limit); a longer
  // one is refused before any file opens, as is one whose files would not
  // fit the free space of their folder.
  double MaxRenderSeconds = 0;
  int RingBlocks = 11;                     // output blocks queued to the sound card

  // Where the writers come from (tests hand in their own); empty: the
  // format's encoder.
  std::function<std::unique_ptr<TEncoderOut>(TOutputFileFormat)> MakeWriter;
  // The effect chains of the player panel; none: every signal passes dry.
  const TEffectChains* Effects = nullptr;
  // The sound card; required when `waveOutLine` is set. Not owned.
  TAudioOutput* Device = nullptr;
  // External MIDI output ports by port number − 1 (a track's MidiOutPort),
  // as the platform names them; opened for runs to the sound card.
  std::vector<std::string> MidiOutPorts;

  // Live runs: the MIDI input ports by name (the second plays channels
  // 16..31, every other one 0..15; at most kMaxLivePorts), and the program
  // every channel without a track starts with.
  std::vector<std::string> MidiInputPorts;
  int LiveProgram = 0;
};

} // namespace tonalith
