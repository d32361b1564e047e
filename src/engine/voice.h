#pragma once
// The voice record: one sounding sample of a note, with every envelope, LFO,
// filter, pitch and gain parameter precomputed in samples and factors.
#include <cstdint>
#include <limits>

#include "engine/engine_tables.h"

namespace tonalith {

class TSf2Riff;

enum TKeyStates : uint8_t { KEY_UP = 0, KEY_DOWN = 1, KEY_HOLD = 2, KEY_CUT = 3 };

struct LP_FILTER {
  float r = 0;
  float c = 0;
  float history_0 = 0, history_1 = 0;    // left or main
  float history_01 = 0, history_11 = 0;  // right or the partner voice
  bool defined = false;
};

// Sample positions are fixed point with 15 fraction bits.
inline constexpr int kPosShift = 15;
inline constexpr int64_t kPosOne = int64_t{1} << kPosShift;

struct WNoteWaveRec {
  int64_t Wf = 0;
  int64_t Wf0 = 0;
  uint32_t WCount = 0;
  uint32_t WSize = 0;
  int32_t WSLoop = 0, WELoop = 0;
  int32_t WSLoop_WELoop_1 = 0;
  uint32_t WDelayVolEnv = 0;
  uint32_t WEnvAttack = 0;
  uint32_t WEnvHold = 0;
  uint32_t WEnvRelease = 0;
  uint32_t WEnvRelease0 = 0;
  uint32_t WdelayVibLFO = 0, WdelayModLFO = 0;
  uint32_t WVibLFOTick = 0, WModLFOTick = 0;
  uint32_t WVolEnvIx = 0;
  uint32_t WModEnvDelay = 0, WModEnvAttack = 0, WModEnvHold = 0;
  uint16_t cWModEnvAttackStepCtr = 0, cWModEnvAttackStep = 0;
  bool WEnvReleaseLin = false, WModEnvAttackLin = false, WModEnvReleaseLin = false;
  float WEnvReleaseDec = 0, WEnvReleaseDec0 = 0;
  float WModEnvAttackInc = 0, WModEnvReleaseDec = 0;
  float WLpan = 0, WRpan = 0;
  float WLpan0 = 0, WRpan0 = 0;
  float WVolumeL = 0, WVolumeR = 0;
  float WVolumeModLFOValue = 1, WVolumeVibLFOValue = 1;
  float WVibLFOToPitch = 0;
  float WVibLFOToVol = 0;
  // The volume factor for each step of the LFO table (tremolo), made when
  // the voice is made: a lookup per sample instead of a power.
  const float* WVibLFOVolumeTable = nullptr;
  const float* WModLFOVolumeTable = nullptr;
  int32_t WLpScl = kSmallFilterScale;
  int32_t Wdhb = 32768;
  bool WUseFilterUp = false;
  bool WPerfectPitch = false;
  double WShiftFactorOld = 1000000;
  double WShiftFactor0 = 1;
  double WShiftFactorPW = 1;
  double WPitchShiftFactor = 0;
  uint32_t cWShiftFactor = 0;
  // The last pitch modulation J and 1.000577789^J.
  double WPitchJ = std::numeric_limits<double>::quiet_NaN();
  double WPitchFactor = 1;
  float WFilterGain = 1;
  float WModLFOToFilterFc = 0, WModLFOToVolume = 0, WModLFOToPitch = 0;
  uint16_t WFilterFc = 0, WFilterFcMax = 0;
  float WModLFO = 0, WVibLFO = 0;
  uint32_t WModLFOfactor = 0, WVibLFOfactor = 0;
  float WModEnv = 0;
  float WModEnvToFilterFc = 0;
  float WModEnvSustainLevel = 0;
  float WEnvelope = 0;
  float WSustainLevel = 1;
  WNoteWaveRec* WleftLink = nullptr;  // owned
  WNoteWaveRec* WNextRec = nullptr;
  uint32_t WPointr = 0;
  float WEnvAttDelta = 0;
  float WFilterFreq = 0;
  float WFilterFreqMax = 0;
  uint16_t WModEnvIx = 0;
  uint16_t cWModEnvReleaseStep = 0, cWModEnvReleaseStepCtr = 0;
  uint16_t cWEnvReleaseStep = 0, cWEnvReleaseStep0 = 0;
  uint16_t cWModEnvDecayStep = 0, cWModEnvDecayStepCtr = 0;
  uint16_t cWEnvDecayStep = 0;
  uint16_t cWEnvStepCtr = 0;
  bool WEnvDecayLin = false;
  float WEnvDecayDec = 0;
  float WModEnvToPitch = 0;
  uint8_t WTrack = 0;
  uint8_t WNote = 0;
  uint8_t WBank = 0, WPreset = 0;
  bool WDoLoop = false;
  bool WleftLinkLoopPoints = false;
  bool WHasEnvDecay = false, WHasEnvDecay0 = false;
  uint8_t WLoopType = 0;
  TKeyStates WKeyState = KEY_DOWN;
  bool WNeedModEnv = false, WNeedModLFO = false;
  bool WModLFOToFilterFcNotZero = false, WVolumeModLFONotZero = false, WModLFOToPitchNotZero = false,
       WVibLFOToPitchNotZero = false, WModEnvToPitchNotZero = false, WModEnvToFilterFcNotZero = false;
  LP_FILTER WlpFilter;
  float WlpFilterMix = 1, WlpFilterMix1 = 0;
  float WVelToVol = 1;
  bool WUseWlpFilterMix = false;
  uint8_t WExclusiveClass = 0;
  int8_t WChnl = 0;
  TSf2Riff* WSf2 = nullptr;
  bool WMute = false;
  bool WInSlot = false;  // the voice holds a slot of NoteInfo
  bool WTriggerNoteOff = false;
  bool WStereoData = false;
  bool WplaySampleToEnd = false;
  const float* WFilter_c = nullptr;
  const float* WFilter_r = nullptr;
  const int16_t* Wave = nullptr;  // 16-bit values; interleaved frames when WStereoData
  // Values in Wave (both channels for stereo data): reading never leaves them.
  uint32_t WaveLength = 0;
  bool WWavBank = false;  // a WAV file used as a bank: no filter, no partner
  uint16_t WSampleIndex = 0;
};

// Frees a chain of voice records and their partners.
void FreeVoiceChain(WNoteWaveRec* first);

} // namespace tonalith
