/*
 * Reads the chunks that DLS and GigaSampler files share and turns them into bank data.
 * ReadWaveChunk is called for each chunk of a "wave" list and gathers format, data position,
 * "smpl" or "wsmp" parameters and the compression mark into one TDlsWave. WaveToSample then checks
 * that wave and fills a sample record. TDlsWalk opens the file, checks the RIFF "DLS " form and
 * walks its chunks, keeping a stack of enclosing list types for Inside and Parent. Fatal errors go
 * to `error` and `why_`, and damage the bank survives goes to `problems_`.
 */
#include "banks/dls_chunks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/diagnostics.h"
#include "platform/file_system.h"
#include "platform/text_codec.h"

namespace tonalith {
namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;
constexpr uint32_t kMaxRate = 1000000;
// INFO texts longer than this are cut to this many bytes.
constexpr size_t kMaxInfoText = 5001;

} // namespace

// Linear search, so a repeated text only raises its count and lines keep their first-seen order.
void TReadProblems::Add(const std::string& what) {
  for (auto& [text, count] : seen_)
    if (text == what) {
      ++count;
      return;
    }
  seen_.emplace_back(what, 1);
}

std::vector<std::string> TReadProblems::Lines() const {
  std::vector<std::string> lines;
  // For example, a text added three times becomes "text (3 times)".
  for (const auto& [text, count] : seen_) lines.push_back(count == 1 ? text : text + " (" + std::to_string(count) + " times)");
  return lines;
}

// Little-endian: bytes 0x34, 0x12 give 0x1234.
uint16_t LeU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t LeU32(const uint8_t* p) {
  return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

bool ReadChunkBytes(TRiffFile& f, const TRiffChunk& chunk, uint64_t available, size_t n, uint8_t* dst) {
  // The length check comes first, so a chunk that is too short fails without any seek. The read
  // always starts at the chunk's first byte.
  return available >= n && f.Seek(chunk.DataPos) && f.Read(dst, n);
}

bool ReadTextChunk(TRiffFile& f, const TRiffChunk& chunk, uint64_t available, size_t max, std::string& text) {
  // The buffer is min(available, max): an 8000-byte chunk gives 5001 bytes, and a 12-byte chunk
  // gives 12.
  std::string raw(static_cast<size_t>(std::min<uint64_t>(available, max)), '\0');
  if (!ReadChunkBytes(f, chunk, available, raw.size(), reinterpret_cast<uint8_t*>(raw.data()))) return false;
  raw.resize(raw.find('\0') == std::string::npos ? raw.size() : raw.find('\0'));
  text = std::move(raw);
  return true;
}

bool ReadWsmp(TRiffFile& f, const TRiffChunk& chunk, uint64_t available, TWsmp& wsmp) {
  uint8_t b[36] = {};
  // The 20 fixed bytes hold header size, unity note, fine tune, attenuation and loop count (offset
  // 16). The buffer's last 16 bytes receive the first loop record.
  if (!ReadChunkBytes(f, chunk, available, 20, b)) return false;
  TWsmp w;
  w.Present = true;
  w.UnityNote = std::min<uint16_t>(LeU16(b + 4), 127);
  // Writers put whole semitones here too: the tuning is kept whole.
  w.FineTune = static_cast<int16_t>(LeU16(b + 6));
  w.Attenuation = LeS32(b + 8);
  // The loop record is looked for at max(header size, 20), so a header that claims fewer than 20
  // bytes cannot point the loop back into the fixed fields.
  const uint32_t header = std::max<uint32_t>(LeU32(b), 20);
  // The first loop follows the header; a loop the chunk cannot hold is none.
  if (LeU32(b + 16) > 0 && uint64_t{header} + 16 <= available && f.Seek(chunk.DataPos + header) && f.Read(b + 20, 16)) {
    w.HasLoop = true;
    w.LoopStart = LeU32(b + 28);
    // With the record at b+20, start is its offset 8 and length its offset 12. Start 100 and
    // length 50 give an end of 150, saturating at UINT32_MAX.
    w.LoopEnd = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{w.LoopStart} + LeU32(b + 32), UINT32_MAX));
  }
  // `wsmp` is assigned only here, so a failed read leaves the caller's copy untouched.
  wsmp = w;
  return true;
}

bool ReadWaveChunk(TRiffFile& f, const TRiffChunk& chunk, uint64_t available, TDlsWave& wave) {
  if (chunk.Is("fmt ")) {
    uint8_t b[26] = {};
    // Bits sit at offset 14 of the basic 16-byte format.
    if (!ReadChunkBytes(f, chunk, available, 16, b)) return false;
    wave.HasFormat = true;
    wave.FormatTag = LeU16(b);
    wave.Channels = LeU16(b + 2);
    wave.Rate = LeU32(b + 4);
    wave.Bits = LeU16(b + 14);
    // An extensible format names its real one at its end.
    if (wave.FormatTag == kFormatExtensible && available >= 26 && f.Read(b + 16, 10)) wave.FormatTag = LeU16(b + 24);
  } else if (chunk.Is("data")) {
    wave.HasData = true;
    wave.DataPos = chunk.DataPos;
    // Frames are derived from this size only in WaveToSample.
    wave.DataSize = available;
  } else if (chunk.Is("smpl")) {
    uint8_t b[60] = {};
    // The 36 bytes reach the loop count at offset 28. The pitch fraction is at 16 and the unity
    // note at 12.
    if (!ReadChunkBytes(f, chunk, available, 36, b)) return false;
    TSmpl s;
    s.Present = true;
    s.UnityNote = static_cast<uint8_t>(std::min<uint32_t>(LeU32(b + 12), 127));
    // The pitch fraction is a fraction of a semitone, 2^32 being a whole one.
    s.Correction = static_cast<int8_t>(std::lround(LeU32(b + 16) * 100.0 / 4294967296.0));
    // The first loop record starts at 36. Its start is at 44 and its inclusive end at 48.
    if (LeU32(b + 28) > 0 && available >= 60 && f.Read(b + 36, 24)) {
      s.HasLoop = true;
      s.LoopStart = LeU32(b + 44);
      s.LoopEnd = LeU32(b + 48) == UINT32_MAX ? UINT32_MAX : LeU32(b + 48) + 1;  // the file's end is inclusive
    }
    wave.Smpl = s;
  } else if (chunk.Is("wsmp")) {
    return ReadWsmp(f, chunk, available, wave.Wsmp);
  } else if (chunk.Is("ewav")) {
    // Any "ewav" marks GigaSampler's compressed data, which played as PCM
    // would be noise.
    wave.Compressed = true;
  }
  // Chunks of other kinds are ignored and do not fail the walk.
  return true;
}

int16_t GainToAttenuation(int64_t gain) {
  // A gain of -6553600 (-10 dB) gives 10 / 0.04 = 250 units. A positive gain gives a negative
  // attenuation.
  const double units = -static_cast<double>(gain) / 655360.0 / 0.04;
  return static_cast<int16_t>(std::clamp<double>(std::nearbyint(units), -32768, 32767));
}

std::string WaveToSample(const TDlsWave& wave, size_t index, RSampleData& s) {
  // The record is reset first, so every early return below leaves a silent record with rate 0.
  s = RSampleData{};
  s.Indx = static_cast<uint16_t>(index);
  s.Name = AnsiToUtf8(wave.Name.substr(0, 20));
  s.SampleLink = kNoSampleLink;
  s.SampleRate = 0;
  // The order of these checks decides which reason is reported. A compressed 24-bit wave, for
  // example, is reported as compressed.
  if (!wave.HasFormat) return "has no format chunk";
  if (wave.Compressed) return "is compressed, which is not supported; it stays silent";
  if (wave.Channels == 0) return "has no channels";
  if (wave.Bits == 0) return "has a bit depth of 0";
  if (wave.FormatTag != kFormatPcm) return "is not PCM; it stays silent";
  if (wave.Channels > 2) return "has more than two channels";
  if (wave.Bits != 8 && wave.Bits != 16 && wave.Bits != 24) return "has samples of an unsupported width";
  if (wave.Rate == 0) return "has a sample rate of 0";
  // Far beyond any recording: damage, which would make every note a storm of steps.
  if (wave.Rate > kMaxRate) return "has an impossible sample rate";
  if (!wave.HasData) return "has no sample data";
  // FileOfs holds only 32 bits.
  if (wave.DataPos > UINT32_MAX) return "lies too far into the file";
  s.SmplSize = static_cast<uint8_t>(wave.Bits / 8);
  // 1000 bytes of 16-bit stereo give 1000 / (2*2) = 250 frames. A trailing partial frame is
  // dropped.
  const uint64_t frames = wave.DataSize / (uint64_t{s.SmplSize} * wave.Channels);
  if (frames == 0) return "has no sample data";
  s.NumSamples = static_cast<uint32_t>(std::min<uint64_t>(frames, UINT32_MAX));
  s.FileOfs = static_cast<uint32_t>(wave.DataPos);
  s.SampleType = wave.Channels == 2 ? stInterleaved : stMono;
  s.OriginalKey = 60;
  bool loop = false;
  uint32_t start = 0, end = 0;
  // When both chunks are present, "smpl" wins over "wsmp".
  if (wave.Smpl.Present) {
    s.OriginalKey = wave.Smpl.UnityNote;
    s.Correction = wave.Smpl.Correction;
    loop = wave.Smpl.HasLoop;
    start = wave.Smpl.LoopStart;
    end = wave.Smpl.LoopEnd;
  } else if (wave.Wsmp.Present) {
    s.OriginalKey = static_cast<uint8_t>(wave.Wsmp.UnityNote);
    s.Correction = static_cast<int8_t>(wave.Wsmp.FineTune);
    loop = wave.Wsmp.HasLoop;
    start = wave.Wsmp.LoopStart;
    end = wave.Wsmp.LoopEnd;
  }
  // Loop points are clamped to the sample length. Without a loop, both stay 0.
  if (loop) {
    s.Startloop = std::min(start, s.NumSamples);
    s.Endloop = std::min(end, s.NumSamples);
  }
  // The rate is set last, so the record becomes playable only after every check has passed.
  s.SampleRate = wave.Rate;
  return {};
}

int TDlsWalk::WalkFile(const std::string& filename, const char* kind, std::string& why) {
  // A missing file is reported as a bad format, not as one that cannot be opened.
  if (!FileExists(filename)) {
    why = FileMissingText(filename);
    return brBadFormat;
  }
  if (!fd.Open(filename)) {
    why = "Cannot open " + filename;
    return brCannotOpen;
  }
  TRiffChunk riff;
  char form[4];
  // The first chunk must be "RIFF" and its form id must be "DLS ".
  if (!fd.ChunkAt(0, fd.Size(), riff) || !riff.Is("RIFF") || !fd.ReadId(form) || std::memcmp(form, "DLS ", 4) != 0) {
    why = filename + " is not a " + kind + " file";
    return brBadFormat;
  }
  // The RIFF size may be wrong; the file's own size bounds every chunk.
  if (!fd.Walk(12, fd.Size(), form, *this) && error == brOk) {
    error = brBadFormat;
    why_ = "its lists are nested too deeply";
  }
  // A RIFF size beyond the file's end is only a problem, noted even when the read succeeds.
  if (uint64_t{riff.Size} + 8 > fd.Size()) problems_.Add("the file is cut short; what it holds is read");
  if (error == brOk) return brOk;
  // An Info line naming the kind is logged before the reason is returned.
  Info(std::string("\xC2\xA7") + kind + " Error");
  why = filename + ": " + why_;
  return error;
}

// LeaveList pops what this pushes, so the stack mirrors the current nesting.
void TDlsWalk::EnterList(const char (&type)[4]) { listoflists.push_back({type[0], type[1], type[2], type[3]}); }

void TDlsWalk::LeaveList(const char (&)[4]) { listoflists.pop_back(); }

bool TDlsWalk::Inside(const char* type) const {
  return std::any_of(listoflists.begin(), listoflists.end(),
                     [&](const std::array<char, 4>& t) { return std::memcmp(t.data(), type, 4) == 0; });
}

std::string TDlsWalk::Parent() const {
  // Empty at the top level, where fewer than two lists are open.
  return listoflists.size() >= 2 ? std::string(listoflists[listoflists.size() - 2].data(), 4) : std::string();
}

// A short chunk sets brShortRead and a failed seek or read sets brReadFailure. WalkFile returns
// whichever is in `error`.
bool TDlsWalk::Need(const TRiffChunk& chunk, uint64_t available, size_t n, uint8_t* dst) {
  if (available < n) {
    error = brShortRead;
    why_ = "chunk \"" + chunk.IdText() + "\" is cut short";
    return false;
  }
  if (!fd.Seek(chunk.DataPos) || !fd.Read(dst, n)) {
    error = brReadFailure;
    why_ = "cannot read chunk \"" + chunk.IdText() + "\"";
    return false;
  }
  return true;
}

bool TDlsWalk::InfoChunk(const TRiffChunk& chunk, uint64_t available, std::string& text) {
  if (!ReadTextChunk(fd, chunk, available, kMaxInfoText, text)) {
    error = brReadFailure;
    why_ = "cannot read an INFO text";
    return false;
  }
  // Empty texts, INAM and texts inside instruments or waves leave the bank's texts alone. Ids not
  // listed below are read and dropped.
  if (text.empty() || chunk.Is("INAM") || Inside("ins ") || InsideWave()) return true;
  const std::string utf8 = AnsiToUtf8(text);
  if (chunk.Is("ICRD")) Sf2.ICRD = utf8;
  else if (chunk.Is("IPRD")) Sf2.IPRD = utf8;
  else if (chunk.Is("IENG")) Sf2.IENG = utf8;
  else if (chunk.Is("ICOP")) Sf2.ICOP = utf8;
  else if (chunk.Is("ISFT")) Sf2.ISFT = utf8;
  else if (chunk.Is("ICMT")) Sf2.ICMT = utf8;
  return true;
}

} // namespace tonalith
