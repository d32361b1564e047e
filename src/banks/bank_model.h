#pragma once
// The in-memory model every bank format loads into: presets made of layers,
// instruments made of splits, samples, generators and modulators.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "banks/generators.h"

namespace tonalith {

class TSf2Riff;

// A sample's 16-bit values, read like a vector: a stretch of a block that
// several samples may share (sample headers that point into the same data of
// a bank file get one copy of it). Copies share the block.
class TWave {
 public:
  using value_type = int16_t;
  using const_iterator = const int16_t*;
  using iterator = const int16_t*;
  using TBlock = std::shared_ptr<const std::vector<int16_t>>;

  TWave() = default;
  // Values of their own (implicit, so a vector can be assigned).
  TWave(std::vector<int16_t> values)
      : TWave(std::make_shared<const std::vector<int16_t>>(std::move(values)), 0, SIZE_MAX) {}
  // `size` values of `block` from `offset` on (as many as it holds).
  TWave(TBlock block, size_t offset, size_t size) : block_(std::move(block)) {
    if (!block_ || offset >= block_->size()) return;
    data_ = block_->data() + offset;
    size_ = std::min(size, block_->size() - offset);
  }

  const int16_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const int16_t* begin() const { return data_; }
  const int16_t* end() const { return data_ + size_; }
  int16_t operator[](size_t i) const { return data_[i]; }
  // The block the values lie in, shared by every sample that uses it.
  const TBlock& Block() const { return block_; }

  friend bool operator==(const TWave& a, const TWave& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }
  friend bool operator==(const TWave& a, const std::vector<int16_t>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  TBlock block_;
  const int16_t* data_ = nullptr;
  size_t size_ = 0;
};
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
  // A group bank's sample plays the data of sample `SourceIndex` of the bank
  // it was copied from, however that bank holds them (decoded in memory,
  // converted from 24 bits, in files of their own).
  std::shared_ptr<TSf2Riff> SourceBank;
  uint16_t SourceIndex = 0;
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
