// Reading GigaSampler files (format versions 2 and 3): the DLS walk with the
// GigaSampler chunks on top. Every dimension region becomes a split that
// carries its dimensions, so the engine can choose splits by keyswitch,
// modulation wheel and breath; velocity dimensions become velocity ranges.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "banks/dls_chunks.h"
#include "banks/sf2_riff.h"
#include "platform/diagnostics.h"
#include "platform/file_system.h"
#include "platform/text_codec.h"

namespace tonalith {
namespace {

// A 3ewa chunk is read as this many little-endian 32-bit words; a shorter chunk leaves the missing
// words 0.
constexpr size_t k3ewaWords = 37;
constexpr int kStereoDim = 128, kVelocityDim = 130, kReleaseTriggerDim = 132, kKeyswitchDim = 133;

// What a dimension region's "3ewl" list holds.
struct T3ewl {
  bool hasParams = false;  // a "3ewa" chunk
  std::array<uint32_t, k3ewaWords> words{};
  TWsmp wsmp;
};

// A region as read; it is expanded into dimension regions after the walk.
struct TRegionRead {
  uint8_t keyLo = 0, keyHi = 127, velLo = 0, velHi = 127;
  TWsmp wsmp;
  std::vector<uint8_t> link;  // the "3lnk" chunk
  // One entry per 3ewl list, in file order; entry i belongs to dimension region i.
  std::vector<T3ewl> ewl;
};

// One dimension region.
struct TREGION {
  // -1 when the 3lnk table entry has its top bit set.
  int64_t sampleIx = -1;
  uint8_t keyLo = 0, keyHi = 127, velLo = 0, velHi = 127;
  // Root key and tuning in cents from a wsmp; the default 60 matters only while hasRoot is false,
  // and then no root key is written.
  int16_t root = 60, fineTune3 = 0;
  int32_t dBgain = 0;  // the file's gain, 1/655360 dB
  bool hasloop = false;
  uint32_t loopStart = 0, loopEnd = 0;
  // wsmpDone: the dimension region took its own wsmp, so its wave's is not used.
  bool wsmpDone = false;
  bool hasRoot = false;  // root and tuning come from some "wsmp"
  // Set for bit combinations beyond a dimension's zones, release-trigger zones and empty spans;
  // such dimension regions are not kept.
  bool skip = false;
  int16_t EG1Attack = 0, EG1Decay = 0, EG1Sustain = 1000, EG1Release = 0;
  int16_t Pan = 0, scaleTuning = 100, FilterFc = 0, FilterFq = 0;
  int16_t ModLFO = 0, VibLFO = 0, EG2toPitch = 0, EG3Attack = 0, ModLFOtoVol = 0, ModLFOtoFc = 0, VibLFOtoPitch = 0;
  bool hasParams = false;
  uint8_t velocityLimit = 0;
  std::array<uint8_t, 8> upperLimits{};
  // Every dimension's type and zone counts, this dimension region's level in it and, for range
  // dimensions, its lo–hi span.
  TGigaDimDataArr Dims{};
};

struct intrument_t {
  uint16_t bankLo = 0, bankHi = 0, progrm = 0;
  std::string name;  // as stored
  std::vector<TRegionRead> read;
  std::vector<TREGION> regions;
  uint8_t DimensionKeyRange_low = 0, DimensionKeyRange_high = 0;
  bool PianoReleaseMode = false;
};

// The upper 16 bits as a signed value, by integer division of the signed word: 0x00050000 gives 5
// and 0xFFFF0000 gives -1, while 0xFFFF8000 (-32768) gives 0 because division truncates toward
// zero.
int16_t Word16(uint32_t w) { return static_cast<int16_t>(static_cast<int32_t>(w) / 65536); }

// A frequency word (Hz on the file's exponential scale) as absolute cents.
int16_t FrequencyCents(uint32_t w) {
  // The word is 16.16 cents above 1 Hz; subtracting 1200·log2(8.176) ≈ 3637.6 rebases it on 8.176
  // Hz, so 4800 (16 Hz) becomes about 1162.
  const double cents = static_cast<int32_t>(w) / 65536.0 - 1200.0 * std::log2(8.176);
  return static_cast<int16_t>(std::clamp<double>(std::nearbyint(cents), -32768, 32767));
}

// The sample parameters of a dimension region's own "wsmp", or of its wave's.
void TakeWsmp(const TWsmp& w, TREGION& x) {
  // The dimension region's gain and loop come only from here; the region-level wsmp in
  // ExpandRegion gives root and tuning alone.
  x.wsmpDone = x.hasRoot = true;
  x.root = static_cast<int16_t>(w.UnityNote);
  x.fineTune3 = w.FineTune;
  x.dBgain = w.Attenuation;
  x.hasloop = w.HasLoop;
  x.loopStart = w.LoopStart;
  x.loopEnd = w.LoopEnd;
}

// Times of 2 ms or less are not written: -10800 timecents is 2^-9 s ≈ 1.95 ms and fails, -10000 is
// about 3.1 ms and passes.
bool Above2ms(int16_t timecents) { return std::exp2(timecents / 1200.0) > 0.002; }

void FillParams(const T3ewl& e, TREGION& d) {
  const auto& w = e.words;
  d.hasParams = true;
  d.VibLFO = FrequencyCents(w[1]);
  d.EG3Attack = Word16(w[2]);
  d.ModLFOtoVol = Word16(w[3]);
  d.VibLFOtoPitch = Word16(w[4]);
  d.EG1Attack = Word16(w[7]);
  d.EG1Decay = Word16(w[8]);
  // Sustain is the upper half read unsigned and treated as per mille of full level.
  d.EG1Sustain = static_cast<int16_t>(w[9] >> 16);
  d.EG1Release = Word16(w[10]);
  d.ModLFO = FrequencyCents(w[12]);
  d.ModLFOtoFc = Word16(w[19]);
  // Byte 0 of word 27: bit 0 turns pitch tracking off; byte 1: the pan, a
  // signed 7-bit value (-64 left .. 63 right).
  d.scaleTuning = (w[27] & 1) ? 0 : 100;
  const int p = (w[27] >> 8) & 0xFF;
  // Bytes 0–63 are taken as they are and 64–127 as -1 to -64; multiplying by 8 maps onto
  // -500..500, so 63 gives 504, clamped to 500.
  const int pan7 = p < 64 ? p : -(p - 63);
  d.Pan = static_cast<int16_t>(std::clamp(pan7 * 8, -500, 500));
  // The pitch envelope's depth: up to 1200 cents, or negative in 12 bits.
  const int eg3 = w[29] & 0xFFFF;
  // Above 1200 the low 12 bits are two's complement: 0xF9C gives 0x063 + 1 = 100, so -100.
  d.EG2toPitch = static_cast<int16_t>(eg3 <= 1200 ? eg3 : -(((eg3 ^ 0xFFF) + 1) & 0xFFF));
  d.velocityLimit = static_cast<uint8_t>(w[31] & 0xFF);
  // Cutoff and resonance bytes use 128 as their zero: cutoff 192 is 64 / 127 × 20000 ≈ 10079 Hz,
  // and resonance is kept only when a cutoff is set.
  const int cutoff = w[33] & 0xFF, resonance = w[34] & 0xFF;
  if (cutoff > 128) {
    d.FilterFc = static_cast<int16_t>(std::lround((cutoff - 128) / 127.0 * 20000));
    if (resonance > 128) d.FilterFq = static_cast<int16_t>(resonance - 128);
  }
  // Limits 0–3 are the bytes of word 35 from the lowest, limits 4–7 those of word 36.
  for (int i = 0; i < 8; ++i) d.upperLimits[static_cast<size_t>(i)] = static_cast<uint8_t>(w[35 + i / 4] >> (8 * (i % 4)));
}

// Controllers (and velocity) divide their range among the zones.
bool IsRangeDimension(int type) {
  // Types 1–127, velocity, 131, 136 and 138 upward get lo–hi spans; other types, such as stereo,
  // keyswitch and release trigger, select by level alone.
  return (type >= 1 && type <= 127) || type == kVelocityDim || type == 131 || type == 136 || type >= 138;
}

// Receives the walk's callbacks like the DLS reader but keeps each region's 3lnk and 3ewl data
// raw; ReadFile expands them once the walk is over, and BuildModel then fills the instrument and
// preset records directly.
class TGIGAFile final : public TDlsWalk {
 public:
  explicit TGIGAFile(TSf2Riff& bank) : TDlsWalk(bank) {}
  int ReadFile(const std::string& filename, std::string& why);
  std::vector<std::string> Problems() const { return problems_.Lines(); }

 private:
  void EnterList(const char (&type)[4]) override;
  void LeaveList(const char (&type)[4]) override;
  bool Chunk(const TRiffChunk& chunk, uint64_t available, const char (&list)[4]) override;
  void ExpandRegion(intrument_t& inst, const TRegionRead& r);
  void BuildModel();

  bool version3 = false;
  std::vector<intrument_t> instruments;
  std::vector<TDlsWave> samples;
  // Point into instruments.back().read and region_->ewl; each is reset whenever the vector it
  // points into may grow.
  TRegionRead* region_ = nullptr;
  T3ewl* ewl_ = nullptr;
};

void TGIGAFile::EnterList(const char (&type)[4]) {
  TDlsWalk::EnterList(type);
  const std::string t(type, 4);
  if (t == "ins ") {
    region_ = nullptr;
    ewl_ = nullptr;
    instruments.emplace_back();
  } else if (t == "rgn " || t == "rgn2") {
    region_ = nullptr;
    ewl_ = nullptr;
    if (instruments.empty() || !Inside("ins ")) {
      problems_.Add("a region outside an instrument is left out");
    } else {
      instruments.back().read.emplace_back();
      region_ = &instruments.back().read.back();
    }
  } else if (t == "3ewl") {
    ewl_ = nullptr;
    // A 3ewl list outside a usable region is ignored; ewl_ stays null and its chunks are skipped.
    if (region_) {
      region_->ewl.emplace_back();
      ewl_ = &region_->ewl.back();
    }
  } else if (t == "wave" || t == "WAVE") {
    samples.emplace_back();
  }
}

void TGIGAFile::LeaveList(const char (&type)[4]) {
  const std::string t(type, 4);
  // The pointers are cleared before the base walk leaves the list.
  if (t == "rgn " || t == "rgn2") region_ = nullptr;
  if (t == "3ewl") ewl_ = nullptr;
  TDlsWalk::LeaveList(type);
}

bool TGIGAFile::Chunk(const TRiffChunk& chunk, uint64_t available, const char (&listType)[4]) {
  const std::string list(listType, 4);
  uint8_t b[16] = {};
  if (list == "DLS ") {
    if (chunk.Is("vers")) {
      if (!Need(chunk, available, 4, b)) return false;
      Sf2.ifil = {LeU16(b), LeU16(b + 2)};
      // Version 3 (and later) files have eight dimensions instead of five.
      version3 = Sf2.ifil.wMinor >= 3;
    }
  } else if (list == "ins ") {
    if (chunk.Is("insh")) {
      if (!Need(chunk, available, 12, b)) return false;
      intrument_t& inst = instruments.back();
      inst.bankLo = LeU16(b + 4);
      inst.bankHi = LeU16(b + 6);
      inst.progrm = static_cast<uint16_t>(LeU32(b + 8));
    }
  } else if (list == "lart" || list == "lar2") {
    if (chunk.Is("3ewg") && Parent() == "ins ") {
      if (!Need(chunk, available, 12, b)) return false;
      intrument_t& inst = instruments.back();
      // Byte 10 holds the piano release flag in bit 0 and the keyswitch range's low key in bits
      // 1–7; byte 11 holds its high key, clamped to 127.
      inst.PianoReleaseMode = b[10] & 1;
      inst.DimensionKeyRange_low = b[10] >> 1;
      inst.DimensionKeyRange_high = std::min<uint8_t>(b[11], 127);
    }
  } else if (list == "rgn " || list == "rgn2") {
    if (!region_) return true;
    if (chunk.Is("rgnh")) {
      if (!Need(chunk, available, 8, b)) return false;
      region_->keyLo = std::min<uint8_t>(b[0], 127);
      region_->keyHi = std::min<uint8_t>(b[2], 127);
      region_->velLo = std::min<uint8_t>(b[4], 127);
      region_->velHi = std::min<uint8_t>(b[6], 127);
    } else if (chunk.Is("wsmp")) {
      if (!ReadWsmp(fd, chunk, available, region_->wsmp)) return Need(chunk, available, 20, b);
    } else if (chunk.Is("3lnk")) {
      // At most 68 bytes of header and 256 wave indices are kept, enough for the largest version 3
      // table; a shorter chunk keeps what it has, and ExpandRegion checks the size.
      region_->link.resize(static_cast<size_t>(std::min<uint64_t>(available, 68 + 256 * 4)));
      if (!Need(chunk, available, region_->link.size(), region_->link.data())) return false;
    }
  } else if (list == "3ewl") {
    if (!ewl_) return true;
    if (chunk.Is("3ewa")) {
      uint8_t raw[k3ewaWords * 4] = {};
      // A chunk shorter than 148 bytes fills only the leading words; the rest stay 0.
      const size_t n = static_cast<size_t>(std::min<uint64_t>(available, sizeof raw));
      if (!Need(chunk, available, n, raw)) return false;
      ewl_->hasParams = true;
      for (size_t i = 0; i < k3ewaWords; ++i) ewl_->words[i] = LeU32(raw + 4 * i);
    } else if (chunk.Is("wsmp")) {
      if (!ReadWsmp(fd, chunk, available, ewl_->wsmp)) return Need(chunk, available, 20, b);
    }
  } else if (list == "wave" || list == "WAVE") {
    if (!ReadWaveChunk(fd, chunk, available, samples.back()))
      problems_.Add("a wave's \"" + chunk.IdText() + "\" chunk is too short");
  } else if (list == "INFO") {
    std::string text;
    if (!InfoChunk(chunk, available, text)) return false;
    if (chunk.Is("INAM")) {
      if (InsideWave()) {
        if (!samples.empty()) samples.back().Name = text.substr(0, 19);
      } else if (Inside("ins ")) {
        if (!instruments.empty()) instruments.back().name = text.substr(0, 19);
      } else if (!text.empty()) {
        // An INAM outside waves and instruments names the bank, up to 128 characters converted to
        // UTF-8.
        Sf2.INAM = AnsiToUtf8(text.substr(0, 128));
      }
    }
  }
  return true;
}

// Turns a region into its dimension regions: one per combination of the
// dimensions' zones, the first dimension in the lowest bits of the index.
void TGIGAFile::ExpandRegion(intrument_t& inst, const TRegionRead& r) {
  // 3lnk holds a 32-bit count, then numDims 8-byte definitions (type at byte 0, bits at byte 1,
  // zones at byte 4), then one 32-bit wave index per dimension region.
  const size_t numDims = version3 ? 8 : 5;
  const size_t tableAt = 4 + numDims * 8;
  if (r.link.size() < tableAt) {
    problems_.Add(r.link.empty() ? "a region without dimension links is left out"
                                 : "a region's dimension links are cut short; it is left out");
    return;
  }
  TGigaDimDataArr dims{};
  std::array<int, 8> bitpos{};
  int totalBits = 0;
  for (size_t i = 0; i < numDims; ++i) {
    const uint8_t* def = r.link.data() + 4 + i * 8;
    // Type 0 marks an empty slot; it takes no bits and its level stays 0.
    if (def[0] == 0) continue;
    const int bits = def[1];
    // The bits together may not exceed numDims, so there are at most 2^5 or 2^8 dimension regions.
    if (bits > 7 || totalBits + bits > static_cast<int>(numDims)) {
      problems_.Add("a region has more dimension zones than the format allows; it is left out");
      return;
    }
    dims[i].dimtype = def[0];
    dims[i].bitzones = static_cast<uint8_t>(1 << bits);
    // A zone count of 0 means all 2^bits zones; a smaller count leaves the upper combinations
    // unused, and they are skipped below.
    dims[i].zones = def[4] ? std::min<uint8_t>(def[4], dims[i].bitzones) : dims[i].bitzones;
    if (def[4] && def[4] < dims[i].bitzones) ods(Format("skip %d zones", dims[i].bitzones - def[4]));
    bitpos[i] = totalBits;
    totalBits += bits;
  }
  if (totalBits == 0) dims[0].zones = dims[0].bitzones = 1;
  const size_t n = size_t{1} << totalBits;
  // The stored count must equal 2^totalBits, and the wave table must hold that many entries.
  if (LeU32(r.link.data()) != n || r.link.size() < tableAt + 4 * n) {
    problems_.Add("a region's dimension region count does not match its dimensions; it is left out");
    return;
  }

  std::vector<TREGION> d(n);
  for (size_t i = 0; i < n; ++i) {
    TREGION& x = d[i];
    x.Dims = dims;
    for (size_t k = 0; k < 8; ++k)
      if (dims[k].dimtype != 0) x.Dims[k].level = static_cast<uint8_t>(((i >> bitpos[k]) & (dims[k].bitzones - 1u)) + 1);
    const uint32_t wave = LeU32(r.link.data() + tableAt + 4 * i);
    x.sampleIx = wave & 0x80000000u ? -1 : int64_t{wave};
    x.keyLo = r.keyLo;
    x.keyHi = r.keyHi;
    x.velLo = r.velLo;
    x.velHi = r.velHi;
    // The region's wsmp gives root and tuning to every dimension region; one in the matching 3ewl
    // then replaces them and adds gain and loop.
    if (r.wsmp.Present) {
      x.hasRoot = true;
      x.root = static_cast<int16_t>(r.wsmp.UnityNote);
      x.fineTune3 = r.wsmp.FineTune;
    }
    if (i < r.ewl.size()) {
      const T3ewl& e = r.ewl[i];
      if (e.hasParams) FillParams(e, x);
      if (e.wsmp.Present) TakeWsmp(e.wsmp, x);
    }
  }

  // Zone ranges of the controller dimensions: from the file's upper limits
  // when it gives any, else the range divided equally among the zones.
  for (size_t k = 0; k < 8; ++k) {
    const int type = dims[k].dimtype;
    if (type == 0) continue;
    // Version 3 keeps an upper limit per dimension; version 2 only the velocity limit, with other
    // dimensions reading 0.
    const auto limit = [&](const TREGION& x) {
      return version3 ? x.upperLimits[k] : (type == kVelocityDim ? x.velocityLimit : uint8_t{0});
    };
    // One nonzero limit in any dimension region makes the whole dimension use stored limits.
    const bool custom = std::any_of(d.begin(), d.end(), [&](const TREGION& x) { return limit(x) != 0; });
    for (size_t i = 0; i < n; ++i) {
      TREGION& x = d[i];
      TGigaDimData& dim = x.Dims[k];
      if (dim.level > dims[k].zones) x.skip = true;
      // The engine triggers nothing at note-off: release samples stay out.
      if (type == kReleaseTriggerDim && dim.level > 1) x.skip = true;
      if (!IsRangeDimension(type) || x.skip) continue;
      if (custom) {
        dim.hi = std::min<uint8_t>(limit(x), 127);
        // The lower bound is one above the previous zone's limit, read from the dimension region
        // 2^bitpos indices back, whose level here is one lower: limits 40, 90 and 127 give 0–40,
        // 41–90 and 91–127.
        dim.lo = dim.level <= 1 ? 0 : static_cast<uint8_t>(std::min(limit(d[i - (size_t{1} << bitpos[k])]) + 1, 128));
      } else {
        const int zones = dims[k].zones;
        // Equal division: 3 zones give 0–41, 42–84 and 85–127.
        dim.lo = static_cast<uint8_t>((dim.level - 1) * 128 / zones);
        dim.hi = static_cast<uint8_t>(std::min(dim.level * 128 / zones - 1, 127));
      }
      // Limits out of order leave an empty span, and that dimension region is dropped.
      if (dim.lo > dim.hi) x.skip = true;
      if (type == kVelocityDim && !x.skip) {
        x.velLo = dim.lo;
        x.velHi = dim.hi;
      }
    }
  }
  for (TREGION& x : d)
    if (!x.skip && x.sampleIx >= 0) inst.regions.push_back(x);
}

int TGIGAFile::ReadFile(const std::string& filename, std::string& why) {
  const int result = WalkFile(filename, "GigaSampler", why);
  // A failed walk returns before any expansion, which needs version3 and all of each region's 3lnk
  // and 3ewl data.
  if (result != brOk) return result;
  for (intrument_t& inst : instruments)
    for (const TRegionRead& r : inst.read) ExpandRegion(inst, r);
  BuildModel();
  return brOk;
}

void TGIGAFile::BuildModel() {
  Sf2.AllSamples.assign(samples.size(), RSampleData{});
  for (size_t i = 0; i < samples.size(); ++i) {
    const std::string why = WaveToSample(samples[i], i, Sf2.AllSamples[i]);
    if (!why.empty()) problems_.Add("wave \"" + Sf2.AllSamples[i].Name + "\" " + why);
  }
  // Every wave index is checked; a dimension region naming no wave is left out.
  const size_t usable = std::min<size_t>(samples.size(), 65535);
  std::vector<intrument_t*> kept;
  for (intrument_t& inst : instruments) {
    auto bad = std::remove_if(inst.regions.begin(), inst.regions.end(),
                              [&](const TREGION& x) { return static_cast<uint64_t>(x.sampleIx) >= usable; });
    if (bad != inst.regions.end()) problems_.Add("a dimension region names a wave that does not exist; it is left out");
    inst.regions.erase(bad, inst.regions.end());
    if (!inst.regions.empty()) kept.push_back(&inst);
    // At most 65534 instruments are kept, so the table with its terminal record fits 16-bit
    // indices.
    if (kept.size() + 1 >= 65535) break;
  }

  const size_t count = kept.size();
  Sf2.INSTEX.assign(count + 1, sfInstEX{});
  std::memcpy(Sf2.INSTEX[count].achInstName, "EOI", 3);
  Sf2.Presets.assign(count, RPresetData{});
  for (size_t r = 0; r < count; ++r) {
    const intrument_t& inst = *kept[r];
    sfInstEX& x = Sf2.INSTEX[r];
    std::memcpy(x.achInstName, inst.name.data(), std::min<size_t>(inst.name.size(), 20));
    RInstData& id = x.InstDat;
    id.Indx = static_cast<uint16_t>(r);
    id.Name = AnsiToUtf8(inst.name);
    // Split 0 is the instrument's global split and stays empty; split z holds dimension region z -
    // 1.
    id.numSplits = static_cast<uint16_t>(std::min<size_t>(inst.regions.size() + 1, 65535));
    id.SplitIGENs.assign(id.numSplits, RInstGenList{});

    RPresetData& pd = Sf2.Presets[r];
    pd.Sf2 = &Sf2;
    pd.Name = id.Name;
    pd.Bank = static_cast<uint8_t>(inst.bankLo & 0xFF);
    pd.Program = static_cast<uint8_t>(inst.progrm & 0xFF);
    // Layer 0 stays default; layer 1 holds the single instrument generator naming instrument r.
    pd.numLayers = 2;
    pd.Layers.assign(2, RPresetLayersData{});
    RPresetLayersData& layer = pd.Layers[1];
    layer.InstIndex = static_cast<int16_t>(r);
    layer.Gens[instrument].defined = true;
    layer.Gens[instrument].genAmount.wAmount = static_cast<uint16_t>(r);
    layer.numGens = 1;

    for (size_t z = 1; z < id.numSplits; ++z) {
      // A copy, because taking the wave's wsmp and the stereo handling change it for this split
      // only.
      TREGION d = inst.regions[z - 1];
      const RSampleData& s = Sf2.AllSamples[static_cast<size_t>(d.sampleIx)];
      const TDlsWave& wave = samples[static_cast<size_t>(d.sampleIx)];
      // Without its own parameters a dimension region takes its wave's.
      const bool ownLoop = d.wsmpDone || wave.Wsmp.Present;
      if (!d.wsmpDone && wave.Wsmp.Present) TakeWsmp(wave.Wsmp, d);
      RInstGenList& split = id.SplitIGENs[z];
      for (TGigaDimData& dim : d.Dims) {
        switch (dim.dimtype) {
          case 1: pd.HasModWheelDim = true; break;
          case 2: pd.HasBreathDim = true; break;
          case 131: pd.HasAftertouchDim = true; break;
          case 134: pd.HasRoundRobinDim = true; break;
          // Stereo level 1 plays hard left and level 2 hard right, replacing any pan from 3ewa.
          case kStereoDim: d.Pan = dim.level == 1 ? -500 : 500; break;
          case kKeyswitchDim:
            pd.HasKeySwitchDim = true;
            // A keyswitch zone answers one key, counted up from the range's low key: low key 24
            // and level 3 give key 26, capped at 127.
            dim.lo = dim.hi = static_cast<uint8_t>(std::min(dim.level + inst.DimensionKeyRange_low - 1, 127));
            break;
          default: break;
        }
      }
      split.Dims = d.Dims;
      // Writes a signed amount saturated to 16 bits; unlike SetGen it neither applies the limits
      // table nor clears slots at their default.
      const auto set = [&](int g, int v) {
        split.Gens[static_cast<size_t>(g)].defined = true;
        split.Gens[static_cast<size_t>(g)].genAmount.shAmount = static_cast<int16_t>(std::clamp(v, -32768, 32767));
      };
      if (d.keyLo != 0 || d.keyHi != 127) split.Gens[keyRange] = {true, GenRange(d.keyLo, d.keyHi)};
      if (d.velLo != 0 || d.velHi != 127) split.Gens[velRange] = {true, GenRange(d.velLo, d.velHi)};
      if (d.hasRoot && d.root != s.OriginalKey) set(overridingRootKey, d.root);
      split.Gens[sampleID].defined = true;
      split.Gens[sampleID].genAmount.wAmount = static_cast<uint16_t>(d.sampleIx);
      set(sampleModes, (ownLoop ? d.hasloop : s.Endloop > s.Startloop) ? 1 : 0);
      if (d.hasloop) {
        const int64_t ds = int64_t{d.loopStart} - s.Startloop, de = int64_t{d.loopEnd} - s.Endloop;
        // Loop offsets are written only when they fit a fine offset within ±32767 samples; no
        // coarse part is used, so a larger difference leaves that loop point as the sample has it.
        if (ds != 0 && ds >= -32768 && ds <= 32767) set(startloopAddrsOffset, static_cast<int>(ds));
        if (de != 0 && de >= -32768 && de <= 32767) set(endloopAddrsOffset, static_cast<int>(de));
      }
      // The dimension region's tuning replaces the wave's, which the sample carries.
      if (const int cents = d.hasRoot ? d.fineTune3 - s.Correction : 0; cents != 0) {
        if (cents / 100 != 0) set(coarseTune, cents / 100);
        if (cents % 100 != 0) set(fineTune, cents % 100);
      }
      if (const int att = GainToAttenuation(d.dBgain); att != 0) set(initialAttenuation, att);
      if (d.Pan != 0) set(pan, d.Pan);
      // scaleTuning is 0 when pitch tracking is off and 100 otherwise, so only the off case is
      // written.
      if (d.scaleTuning < 100) set(scaleTuning, d.scaleTuning);
      if (d.hasParams) {
        if (Above2ms(d.EG1Attack)) set(attackVolEnv, d.EG1Attack);
        // Decay and sustain are written only when sustain is below full level; sustain 500 becomes
        // -200·log10(0.5) ≈ 60 centibels, and 0 or less becomes 1440.
        if (d.EG1Sustain < 1000) {
          if (Above2ms(d.EG1Decay)) set(decayVolEnv, d.EG1Decay);
          set(sustainVolEnv, d.EG1Sustain <= 0 ? 1440 : static_cast<int>(std::lround(-200 * std::log10(d.EG1Sustain / 1000.0))));
        }
        if (Above2ms(d.EG1Release)) set(releaseVolEnv, d.EG1Release);
        if (d.FilterFc > 0) {
          set(initialFilterFc, static_cast<int>(std::lround(1200 * std::log(d.FilterFc / 8.176) / std::log(2.0))));
          if (d.FilterFq > 0) set(initialFilterQ, static_cast<int>(std::lround(std::log(d.FilterFq) / std::log(1.011579454))));
        }
        set(freqModLFO, d.ModLFO);
        set(modLfoToVolume, d.ModLFOtoVol);
        set(freqVibLFO, d.VibLFO);
        set(vibLfoToPitch, d.VibLFOtoPitch);
        set(modLfoToFilterFc, d.ModLFOtoFc);
        // The pitch envelope starts at its depth and returns to the note's
        // pitch over its attack time.
        if (d.EG2toPitch != 0) {
          set(modEnvToPitch, d.EG2toPitch);
          set(decayModEnv, d.EG3Attack);
          set(sustainModEnv, 1000);
        }
      }
      split.numGens = static_cast<uint16_t>(CountDefined(split.Gens));
    }
    // Each control starts on exactly when the preset has the matching dimension; the current
    // keyswitch starts at the range's low key.
    pd.KeySwitchOn = pd.HasKeySwitchDim;
    pd.ModWheelOn = pd.HasModWheelDim;
    pd.BreathOn = pd.HasBreathDim;
    if (pd.HasKeySwitchDim) {
      pd.DimKeyLo = inst.DimensionKeyRange_low;
      pd.DimKeyHi = inst.DimensionKeyRange_high;
      pd.CurKeySwitch = pd.DimKeyLo;
    }
  }
  Sf2.INSTEX[count].wInstBagNdx = static_cast<uint16_t>(count);
  // The layers point into the finished instrument table.
  for (size_t r = 0; r < count; ++r) Sf2.Presets[r].Layers[1].InstData = &Sf2.INSTEX[r].InstDat;
  Sf2.numPresets = Sf2.numInsts = static_cast<int32_t>(count);
}

} // namespace

int TSf2Riff::ReadGiga() {
  FileType = ftGiga;
  TGIGAFile reader(*this);
  std::string why;
  const int result = reader.ReadFile(FileName, why);
  if (result != brOk) {
    Fail(result, why);
    return result;
  }
  // The reader's own BuildModel has already filled instruments and presets, so only problems and
  // names remain here.
  for (const std::string& line : reader.Problems()) Report(line);
  // A missing product name defaults to GigaSampler, and a missing bank name to the file name
  // without its extension.
  if (IPRD.empty()) IPRD = "GigaSampler";
  if (INAM.empty()) {
    const std::string base = ExtractFileName(FileName);
    INAM = base.substr(0, base.rfind('.'));
  }
  return brOk;
}

} // namespace tonalith
