#pragma once
// The engine object of one run: channel state, voice slots, block buffers,
// and the operations that start, release, cut and render voices.
#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <vector>

#include "engine/controllers.h"
#include "engine/engine_notify.h"
#include "engine/engine_tables.h"
#include "engine/voice.h"
#include "sequence/sequence_types.h"

namespace tonalith {

struct RPresetData;
struct RInstGenList;

enum PlayModes : uint8_t { NotPlaying = 0, PlayMidiFile = 1, PlayKeyboard = 2, LiveMidiInput = 3 };

// What a run takes from the settings and the player panel, fixed at its start.
struct TRunConfig {
  PlayModes Mode = PlayMidiFile;
  int OutputSampleRate = 44100;
  bool UseAudigyHolds = false;       // "Use SoundBlaster Live!/Audigy scheme for envelope hold, decay and release"
  bool NoteCutShort = false;         // "Cut notes short - cut short time:"
  int CutShortPosition = 0;          // slider position: 0.015 s + 0.025 s per step
  std::array<int, 12> ScaleTuning{};  // cents per pitch class, C first
  int BlockSize = 0;                  // 0: the rate's default (2048 at 44100 Hz)
};

inline constexpr int kMaxVoices = 1025;
inline constexpr int kChannels = 32;

class TSf2Riff;

// The application's preset lookup (bank file, bank, program, with its
// fallback rules) and its default bank, as the engine needs them.
class TPresetFinder {
 public:
  virtual ~TPresetFinder() = default;
  virtual TSf2Riff* DefaultBank() = 0;
  virtual RPresetData* Find_Preset(int track, TSf2Riff* bank, bool ignoreDefaultBanks, int bankNumber,
                                   int program) = 0;
};

class TRender {
 public:
  explicit TRender(const TRunConfig& config);
  ~TRender();
  TRender(const TRender&) = delete;
  TRender& operator=(const TRender&) = delete;

  // --- run constants ---
  const TEngineTables& Tables;
  uint32_t OutputSampleRate;
  float pi_fs;
  uint32_t NoteShutOff;
  uint16_t VSTBufferSize;
  float MinWEnv = 0.001f;
  bool UseAudigyHolds;
  bool NoteCutShort;
  bool LiveMode = false;
  bool UsePresetData = true;
  int16_t SingleLayer = 0, SingleSplit = 0;
  std::array<int8_t, 128> TuningScale{};
  std::array<float, 129> SemitoneFactor{};  // for -64..64 semitones
  std::atomic<bool> AbortRender{false};

  // --- channel state ---
  std::array<std::array<float, 128>, kChannels> CAftertouch;
  std::array<int16_t, kChannels> CPitchWheel{};
  std::array<float, kChannels> PitchWheelFactor{};
  std::array<int8_t, kChannels> MasterCoarseTuning{};
  std::array<float, kChannels> MasterFineTuning{};
  std::array<float, kChannels> CReleaseTime;
  std::array<int16_t, kChannels> FilterFcNRPN{};
  std::array<bool, kChannels> CHoldPedal{};
  std::array<std::vector<float>, kChannels> CModWheel0;  // per-sample wheel values of the block
  std::array<std::vector<float>, kChannels> chnlBufL, chnlBufR;
  struct TTrackGain {
    float left = 1, right = 1;
  };
  std::array<TTrackGain, 256> TrackVolume;

  TControllers CModWheel, CChnlPress, CExpression, CVolume;
  std::array<uint8_t, kChannels> CSoundVariation{};
  std::array<uint8_t, kChannels> RPNFine_100, RPNCoarse_101;
  std::array<uint8_t, kChannels> NRPN99{}, NRPN98{};
  std::array<uint8_t, kChannels> LiveBank{};
  uint8_t DefBankCC = 0;  // live bank select: 0 = controller 0, 1 = controller 32
  // A pending data-entry LSB, per channel (a channel's LSB never completes another's entry).
  struct TDataEntryLSB {
    uint8_t value = 0;
    bool pending = false;
  };
  std::array<TDataEntryLSB, kChannels> DataEntryLSB{};
  std::array<RPresetData*, kChannels> Presets{};  // current preset of each channel
  PlayModes PlayMode = PlayMidiFile;
  bool Playing = true;
  TEventArray* EventList = nullptr;  // the file run's list (none in live runs)
  int NextEvent = 0;
  std::array<TPanController, kChannels> CPan;
  std::array<bool, kChannels> CLegato{};
  std::array<bool, kChannels> ChannelHasNoteData{};

  // --- voices ---
  std::array<WNoteWaveRec*, kMaxVoices> NoteInfo{};
  int LastNote = -1;
  int polyphony = 0;
  int MaxVoices = 0;  // the run's highest polyphony
  int MaxNotes = 0;   // the run's highest slot in use
  std::array<std::bitset<128>, 256> VSTiNotesOn;  // notes sounding on each track's VST instrument

  // --- the user interface ---
  TEngineNotify* Notify = nullptr;
  TUiCallQueue UiCalls;
  TPresetFinder* PresetFinder = nullptr;

  // --- controllers and channel messages ---
  // Applies a control change; false when the number is not one the engine
  // understands. With `testOnly` nothing changes.
  bool ApplyController(const EventRec* event, int channel, int number, bool testOnly, int value);
  static bool TestController(int number);
  void SetController(TControllers& array, int ch, bool immediate, uint32_t time, float value, uint8_t raw);
  void SetPan(int ch, int raw, bool immediate);
  void ResetControllers(int ch);  // -1: all channels, at run start
  void PitchBend(int ch, int bend);
  void ChannelPressure(int ch, int value);
  void PolyAftertouch(int ch, int key, int value);
  void SetScaleTuning(int cents, int pitchClass);
  void SetnoteShutOff(double seconds);
  void CalcFilterFc(int ch, int data);
  // Multiplies the channel buffers of samples [from, to) by the channels'
  // volume, pressure, expression and pan, advancing their glides.
  void ChannelGainStage(int from, int to);
  bool ChannelSounds(int ch) const;

  // Fills the per-sample modulation wheel values of samples [from, to).
  void FillModWheel(int from, int to);
  void CountPolyphony();
  // Cuts every voice of a track.
  void AllTrackNotesOff(int track);
  // The preset of a track's program entry, with the fallbacks to the default bank.
  RPresetData* StartFindPreset(int track, int index);
  // Joins repeated notes under the legato pedal into one (before playback).
  static void LegatoAnalysis(TEventArray& events, int ppqn);
  // Frees every voice chain of an event list, and empties it.
  static void FreeEventArray(TEventArray& events);

  // Makes the voices of a note-on event from a preset (the chain hangs on
  // the event's WTR); returns how many (a stereo pair counts once).
  int CreateWave(EventRec& event, RPresetData& preset, bool GetWaveData, int transpose);
  // Prepares a made voice to sound: velocity gain, track gains, pitch, filter.
  void ActivateVoice(WNoteWaveRec& v, uint8_t velocity);
  // Puts a voice into a free slot; false when every slot is taken.
  bool AddVoice(WNoteWaveRec* v);
  void ReleaseVoice(WNoteWaveRec* v, bool honourHold);
  void CutVoice(WNoteWaveRec* v, bool retrigger, bool exclusive);
  void VolumeTrack(int track);
  void ApplyVoiceVolume(WNoteWaveRec& v);

  // Renders every voice for samples [from, to) of the block into the channel
  // buffers; true when some voice ended (its slot is then freed and the
  // slots compacted).
  bool ProcessNoteInfo(int from, int to);
  // Renders one voice; true when it ended.
  bool RenderVoice(WNoteWaveRec& v, int from, int to);
  template <bool kStereo, bool kPerfect>
  bool RenderVoiceT(WNoteWaveRec& v, int from, int to);
  // Back to the state it was made in, so a later jump can play it again.
  void ResetVoice(WNoteWaveRec& v);

 private:
  int GetTempWithinLimits(int gen) const;
  void DataEntry(int ch, int value);
  void RepitchChannel(int ch);
  WNoteWaveRec* MakeVoice(const EventRec& event, RPresetData& preset, const RInstGenList& split,
                          const RInstGenList* global, bool GetWaveData, int key);
  void CompactSlots();

  // The generator sets of the layer and split being made.
  struct TGenOverlay;
  const TGenOverlay* presetSet_ = nullptr;
  const TGenOverlay* instSet_ = nullptr;
};

} // namespace tonalith
