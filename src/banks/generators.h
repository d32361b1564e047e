#pragma once
// Generator numbering, the generator limits table, generator sets and
// modulator records of the bank model.
#include <array>
#include <cstdint>
#include <vector>

namespace tonalith {

// SoundFont generator numbers; 18, 19, 20 and 47 carry the program's own
// meanings (see kGenLimits).
enum TGenOper : uint16_t {
  startAddrsOffset = 0,
  endAddrsOffset = 1,
  startloopAddrsOffset = 2,
  endloopAddrsOffset = 3,
  startAddrsCoarseOffset = 4,
  modLfoToPitch = 5,
  vibLfoToPitch = 6,
  modEnvToPitch = 7,
  initialFilterFc = 8,
  initialFilterQ = 9,
  modLfoToFilterFc = 10,
  modEnvToFilterFc = 11,
  endAddrsCoarseOffset = 12,
  modLfoToVolume = 13,
  vibLfoToVolume = 14,  // unused1 in the standard
  chorusEffectsSend = 15,
  reverbEffectsSend = 16,
  pan = 17,
  velToVolAttack = 18,  // velocity to volume-envelope attack (instrument level)
  velToModAttack = 19,  // velocity to modulation-envelope attack (preset level)
  playToEnd = 20,       // 1: the sample plays to its end once, without looping
  delayModLFO = 21,
  freqModLFO = 22,
  delayVibLFO = 23,
  freqVibLFO = 24,
  delayModEnv = 25,
  attackModEnv = 26,
  holdModEnv = 27,
  decayModEnv = 28,
  sustainModEnv = 29,
  releaseModEnv = 30,
  keynumToModEnvHold = 31,
  keynumToModEnvDecay = 32,
  delayVolEnv = 33,
  attackVolEnv = 34,
  holdVolEnv = 35,
  decayVolEnv = 36,
  sustainVolEnv = 37,
  releaseVolEnv = 38,
  keynumToVolEnvHold = 39,
  keynumToVolEnvDecay = 40,
  instrument = 41,
  reserved1 = 42,
  keyRange = 43,
  velRange = 44,
  startloopAddrsCoarseOffset = 45,
  keynum = 46,
  velocityTracking = 47,  // the velocity's effect on the volume, in percent
  initialAttenuation = 48,
  reserved2 = 49,
  endloopAddrsCoarseOffset = 50,
  coarseTune = 51,
  fineTune = 52,
  sampleID = 53,
  sampleModes = 54,
  reserved3 = 55,
  scaleTuning = 56,
  exclusiveClass = 57,
  overridingRootKey = 58,
};
inline constexpr int kNumGenerators = 59;
inline constexpr int kMaxGenOper = 58;

// The 16-bit generator amount: a range (43, 44), a signed or an unsigned word.
struct rangesType {
  uint8_t byLo;
  uint8_t byHi;
};
union genAmountType {
  rangesType ranges;
  int16_t shAmount;
  uint16_t wAmount = 0;
};
genAmountType GenAmount(int16_t amount);
genAmountType GenRange(uint8_t lo, uint8_t hi);

struct sfInstGenListX {
  bool defined = false;
  genAmountType genAmount;
};
using TGenSet = std::array<sfInstGenListX, kNumGenerators>;

struct TGenLimits {
  const char* Label;
  int32_t Min;
  int32_t Max;
  int32_t Default;
};
extern const std::array<TGenLimits, kNumGenerators> kGenLimits;

// The SoundFont modulator record, kept as read.
struct sfModList {
  uint16_t sfModSrcOper = 0;
  uint16_t sfModDestOper = 0;
  int16_t modAmount = 0;
  uint16_t sfModAmtSrcOper = 0;
  uint16_t sfModTransOper = 0;
};
using sfInstModList = sfModList;
using sfModListArr = std::vector<sfModList>;
using sfInstModListArray = std::vector<sfInstModList>;

// A modulator as the editors and the SFZ reader exchange it.
struct TModDescription {
  uint16_t Destination = 0;
  uint8_t SourceIndex = 0;
  uint8_t AmountSourceIndex = 0;
  bool SourceIsController = false;
  uint8_t SourceCurve = 0;
  uint8_t SourceDirPol = 0;  // bit 0 direction, bit 1 polarity
  bool AmountSourceIsController = false;
  uint8_t AmountSourceCurve = 0;
  uint8_t AmountSourceDirPol = 0;
  int16_t Amount = 0;
};

// Reads a slot; undefined 43 and 44 give the full range.
bool GetGen(const TGenSet& gens, int gen, genAmountType& amount);
// Sets a slot clamped to the limits table; a value equal to the table's
// default clears it. Returns the number of defined slots afterwards.
int SetGen(TGenSet& gens, int gen, genAmountType amount);
int CountDefined(const TGenSet& gens);

// Modulator lists.
int FindModulator(const std::vector<sfModList>& mods, TModDescription& d);
void PackModulator(const TModDescription& d, sfModList& m);

} // namespace tonalith
