#pragma once
// The chunks DLS and GigaSampler files share: the wave pool's waves, their
// sample parameters ("wsmp", "smpl"), and how a wave becomes a sample record.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "banks/bank_model.h"
#include "banks/riff_file.h"
#include "banks/sf2_riff.h"

namespace tonalith {

// "wsmp": the sample parameters of a region or a wave.
struct TWsmp {
  bool Present = false;
  uint16_t UnityNote = 60;
  int16_t FineTune = 0;     // cents, whole semitones included
  int32_t Attenuation = 0;  // a gain in 1/655360 dB (negative: quieter)
  bool HasLoop = false;
  uint32_t LoopStart = 0;
  uint32_t LoopEnd = 0;  // one past the loop's last frame
};

// "smpl": the RIFF sampler chunk of a wave.
struct TSmpl {
  bool Present = false;
  uint8_t UnityNote = 60;
  int8_t Correction = 0;  // cents
  bool HasLoop = false;
  uint32_t LoopStart = 0;
  uint32_t LoopEnd = 0;  // one past the loop's last frame
};

// One "wave" list of the wave pool.
struct TDlsWave {
  std::string Name;  // as stored in the file
  bool HasFormat = false;
  uint16_t FormatTag = 0;
  uint16_t Channels = 0;
  uint16_t Bits = 0;
  uint32_t Rate = 0;
  bool HasData = false;
  uint64_t DataPos = 0;
  uint64_t DataSize = 0;
  TWsmp Wsmp;
  TSmpl Smpl;
  bool Compressed = false;  // GigaSampler's own compression ("ewav")
};

// Damage that leaves the bank usable, gathered while reading: each kind is
// reported once, with how often it was met.
class TReadProblems {
 public:
  void Add(const std::string& what);
  std::vector<std::string> Lines() const;

 private:
  std::vector<std::pair<std::string, int>> seen_;
};

// The chunk's first `n` bytes, or false when the chunk or the file is shorter.
bool ReadChunkBytes(TRiffFile& f, const TRiffChunk& chunk, uint64_t available, size_t n, uint8_t* dst);

uint16_t LeU16(const uint8_t* p);
uint32_t LeU32(const uint8_t* p);
inline int32_t LeS32(const uint8_t* p) { return static_cast<int32_t>(LeU32(p)); }

// A text chunk (INFO) as stored: up to its first zero byte, at most `max` bytes.
bool ReadTextChunk(TRiffFile& f, const TRiffChunk& chunk, uint64_t available, size_t max, std::string& text);

// The chunks of a "wave" list; false when the chunk is too short for what it
// must hold.
bool ReadWaveChunk(TRiffFile& f, const TRiffChunk& chunk, uint64_t available, TDlsWave& wave);
bool ReadWsmp(TRiffFile& f, const TRiffChunk& chunk, uint64_t available, TWsmp& wsmp);

// A gain of the files (1/655360 dB) in the units of the attenuation
// generator, which the engine plays as 0.04 dB each.
int16_t GainToAttenuation(int64_t gain);

// The sample record of a wave. An empty result means it can be played;
// otherwise it says why not, and the record's rate is 0 so it stays silent.
std::string WaveToSample(const TDlsWave& wave, size_t index, RSampleData& s);

// The walk both readers make: the RIFF form "DLS ", the lists around each
// chunk, the bank's INFO texts and the chunks that must hold some bytes.
class TDlsWalk : public TChunkVisitor {
 protected:
  explicit TDlsWalk(TSf2Riff& bank) : Sf2(bank) {}
  // Opens and walks the file: brOk, or a reader's result with the reason.
  int WalkFile(const std::string& filename, const char* kind, std::string& why);
  void EnterList(const char (&type)[4]) override;
  void LeaveList(const char (&type)[4]) override;
  bool Inside(const char* type) const;
  bool InsideWave() const { return Inside("wave") || Inside("WAVE"); }
  std::string Parent() const;  // the list around the current one
  // The chunk's first n bytes; false (the walk fails) when it has fewer.
  bool Need(const TRiffChunk& chunk, uint64_t available, size_t n, uint8_t* dst);
  // An INFO text; at the top level it sets the bank's texts (INAM is the
  // reader's to place). False when it cannot be read.
  bool InfoChunk(const TRiffChunk& chunk, uint64_t available, std::string& text);

  TSf2Riff& Sf2;
  TRiffFile fd;
  int error = brOk;
  std::string why_;
  std::vector<std::array<char, 4>> listoflists;
  TReadProblems problems_;
};

} // namespace tonalith
