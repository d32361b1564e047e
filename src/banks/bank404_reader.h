#pragma once
// "404" bank files: a synthesizer's patches (one, or a bank of up to 16)
// whose 0..1 parameters become generators, key maps of zones over samples
// whose data stay in the file until a note needs them.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tonalith {

class TSf2Riff;

class T404File {
 public:
  static constexpr int kMaxPatches = 16;
  static constexpr int kMaxKeyMaps = 16;
  static constexpr int kMaxZones = 128;
  static constexpr int kMaxSamples = 16383;
  static constexpr int kNumParameters = 35;

  // Reads the bank into `Sf2` (cleared before). 0 on success; brBadFormat
  // when the file is missing, a block marker is wrong or the file counts
  // more patches, parameters, key maps, zones or samples than the format
  // has; brCannotOpen when it cannot be opened; brShortRead when it ends
  // early. `LastError` of the bank says why. Sample ids that do not exist
  // are reported and left out.
  int ReadFile(const std::string& filename, TSf2Riff& Sf2);

  int filetype = 0;  // 0 a single patch, 1 a bank of patches
  int numprogs = 0;

 private:
  struct TZone {
    uint32_t SampleId, KeyLo, KeyHi, VelLo, VelHi;
  };
  struct TKeyMap {
    uint32_t Selector = 0;
    std::vector<TZone> Zones;
  };
  // What a sample header says; the data position is absolute, in bytes.
  struct TSampleHeader {
    std::string Name;
    bool Present = false;
    uint32_t Length = 0, DataLength = 0, Partner = 0, RootKey = 60, PitchTracking = 1, LoopMode = 0;
    int32_t FineTune = 0;
    bool StereoHalf = false;
    double Volume = 1, Pan = 0.5;
    uint32_t SampleRate = 0, LoopStart = 0, LoopEnd = 0;
    uint64_t DataPos = 0;
  };

  int Build(TSf2Riff& Sf2);

  std::vector<std::string> PtrSynthPatchName;
  std::vector<std::array<float, kNumParameters>> MultiSynthPatches;
  std::vector<TKeyMap> keyMaps_;
  std::vector<TSampleHeader> sample;
};

} // namespace tonalith
