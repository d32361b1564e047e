#pragma once
// The in-memory model every bank format loads into: presets made of layers,
// instruments made of splits, samples, generators and modulators.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "banks/generators.h"

namespace tonalith {

class TSf2Riff;

using TWave = std::vector<int16_t>;
using TWordArr = std::vector<uint16_t>;

inline constexpr uint16_t kNoSampleLink = 65535;

// SoundFont sample types, and the program's own.
enum : uint16_t {
  stMono = 1,
  stRight = 2,
  stLeft = 4,
  stLinked = 8,
  stInterleaved = 6,  // one sample holding left/right pairs
  stWavMono = 11,     // a mono WAV file used as a bank
  stWavStereo = 12,   // a stereo WAV file used as a bank
  stRomLimit = 200,   // above: a ROM sample
};

// A sample whose data lives in another file than the bank.
enum class TFileTypes : uint8_t { WAV, OGG, OFFLINE };
struct TsampleFile {
  uint32_t FPos = 0;
  uint32_t NumSmpls = 0;
  uint8_t SmplSize = 0;  // bytes per frame
  std::string sFilename;
  bool IsStereo = false;
  TFileTypes Ftype = TFileTypes::WAV;
};

// A flag one thread sets after filling data that another thread then reads.
struct TLoadedFlag {
  std::atomic<bool> Value{false};
  TLoadedFlag() = default;
  TLoadedFlag(const TLoadedFlag& o) : Value(o.Value.load(std::memory_order_acquire)) {}
  TLoadedFlag& operator=(const TLoadedFlag& o) {
    Value.store(o.Value.load(std::memory_order_acquire), std::memory_order_release);
    return *this;
  }
};

struct RSampleData {
  uint32_t NumSamples = 0;
  uint32_t Startloop = 0;
  uint32_t Endloop = 0;
  uint32_t SampleRate = 0;  // 0: cannot be played
  uint32_t FileOfs = 0;
  std::string Name;
  uint16_t Indx = 0;
  int8_t Correction = 0;
  uint16_t SampleLink = kNoSampleLink;
  uint16_t SampleType = stMono;
  uint8_t OriginalKey = 60;
  std::shared_ptr<TsampleFile> sampleFile;
  TWave Wave;
  uint8_t SmplSize = 0;
  TLoadedFlag Loaded;  // Wave holds the sample's data
};

struct TGigaDimData {
  uint8_t dimtype = 0;
  uint8_t zones = 0;
  uint8_t bitzones = 0;
  uint8_t level = 0;
  uint8_t lo = 0;
  uint8_t hi = 0;
};
using TGigaDimDataArr = std::array<TGigaDimData, 8>;

struct RInstGenList {
  uint16_t numGens = 0;
  uint16_t numMods = 0;
  TGenSet Gens{};
  sfInstModListArray Mods;
  TGigaDimDataArr Dims{};
  uint8_t SeqPosition = 0;
  uint8_t SeqLength = 0;
};

struct RInstData {
  uint16_t Indx = 0;
  std::string Name;
  uint16_t Usage = 0;
  bool IChanged = false;
  uint16_t numSplits = 0;
  std::vector<RInstGenList> SplitIGENs;  // entry 0: the instrument's global split
};

struct sfInstEX {
  char achInstName[20] = {};
  uint16_t wInstBagNdx = 0;
  RInstData InstDat;
};

struct RPresetLayersData {
  int16_t InstIndex = -1;  // -1: no instrument (the global layer)
  uint16_t numGens = 0;
  uint16_t numMods = 0;
  RInstData* InstData = nullptr;
  uint8_t KeyLo = 0, KeyHi = 127;
  uint8_t VelLo = 0, VelHi = 127;
  TGenSet Gens{};
  sfModListArr Mods;
};

// Only in banks read from group files.
struct TGroupLink {
  std::shared_ptr<TSf2Riff> LinkedBank;
  uint16_t LinkProgram = 0;
  uint16_t LinkBank = 0;
  float LinkVolume = 1.0f;
};

struct RPresetData {
  TSf2Riff* Sf2 = nullptr;
  std::string Name;
  uint8_t Bank = 0;
  uint8_t Program = 0;
  uint16_t numLayers = 0;
  bool PChanged = false;
  std::vector<RPresetLayersData> Layers;  // entry 0: the preset's global layer
  std::shared_ptr<TGroupLink> GroupLink;
  uint8_t DimKeyLo = 0, DimKeyHi = 0, CurKeySwitch = 0, CurModWheel = 0, CurBreath = 0;
  bool HasKeySwitchDim = false, HasModWheelDim = false, HasBreathDim = false, HasRoundRobinDim = false,
       HasAftertouchDim = false;
  bool KeySwitchOn = false, ModWheelOn = false, BreathOn = false;
};

// The SoundFont pdta records, as read.
struct sfVersion {
  uint16_t wMajor = 0;
  uint16_t wMinor = 0;
};
struct sfPresetHeader {
  char achPresetName[20] = {};
  uint16_t wPreset = 0, wBank = 0, wPresetBagNdx = 0;
  uint32_t dwLibrary = 0, dwGenre = 0, dwMorphology = 0;
};
struct sfPresetBag {
  uint16_t wGenNdx = 0, wModNdx = 0;
};
struct sfGenList {
  uint16_t sfGenOper = 0;
  genAmountType genAmount;
};
using sfInstGenList = sfGenList;
struct sfInstBag {
  uint16_t wInstGenNdx = 0, wInstModNdx = 0;
};
struct sfSample {
  char achSampleName[20] = {};
  uint32_t dwStart = 0, dwEnd = 0, dwStartloop = 0, dwEndloop = 0, dwSampleRate = 0;
  uint8_t byOriginalKey = 0;
  int8_t chCorrection = 0;
  uint16_t wSampleLink = 0, sfSampleType = 0;
};

// A fixed-width name field as a text: up to the first zero byte.
std::string FixedName(const char* field, size_t width);

} // namespace tonalith
