// Reading Downloadable Sounds files (levels 1 and 2): instruments, regions
// and articulations become SoundFont-shaped tables, and the model is built
// from them as for a SoundFont. Wave data stay in the file.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "banks/dls_chunks.h"
#include "banks/sf2_riff.h"
#include "platform/file_system.h"

namespace tonalith {
namespace {

// The tables index their records with 16 bits.
constexpr size_t kMaxTableRecords = 65535;

// One 12-byte connection block as stored in an art1 or art2 chunk: source, control, destination
// and transform words, then a signed 32-bit scale that BlocksToGens divides by 65536 for most
// destinations.
struct connblock_t {
  uint16_t source = 0, ctrl = 0, dest = 0, trans = 0;
  int32_t scale = 0;
};
using TBlocks = std::vector<connblock_t>;

// A region as gathered during the walk; sampleIx is the wave index from its wlnk, and the key and
// velocity bounds default to 0–127, so a region without rgnh covers every note.
struct REGION_t {
  int64_t sampleIx = -1;  // -1: no "wlnk"
  uint8_t keyLo = 0, keyHi = 127, velLo = 0, velHi = 127;
  TWsmp wsmp;  // Present: the region has its own sample parameters
  TBlocks blocks;
};

// An instrument as gathered: its insh bank and program, its INFO name, the instrument-level
// connection blocks that become the global zone, and its regions in file order.
struct intrument_t {
  uint32_t ulBank = 0;
  uint16_t progrm = 0;
  std::string name;  // as stored
  TBlocks blocks;
  std::vector<REGION_t> regions;
  // Bit 31 of the bank word marks a drum instrument, which BuildTables files under bank 128.
  bool Drums() const { return (ulBank & 0x80000000u) != 0; }
};

// One zone's generators while they are gathered.
struct TZoneGens {
  // Which generators a zone sets and their values, indexed by generator number; AddZone writes out
  // only the slots whose has flag is set.
  std::array<bool, kNumGenerators> has{};
  std::array<int32_t, kNumGenerators> v{};
  void Set(int g, int32_t value) {
    has[static_cast<size_t>(g)] = true;
    v[static_cast<size_t>(g)] = value;
  }
  bool Has(int g) const { return has[static_cast<size_t>(g)]; }
  int32_t Get(int g) const { return v[static_cast<size_t>(g)]; }
};

// Narrows to the signed 16-bit range of a generator amount by saturating rather than wrapping:
// 40000 becomes 32767.
int32_t Clamp16(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -32768, 32767)); }

// The articulation's connection blocks as generators.
TZoneGens BlocksToGens(const TBlocks& blocks) {
  // Each block is mapped by its source and destination; a later block for the same generator
  // overwrites an earlier one, and unrecognised pairs are dropped. The scale is 16.16 fixed point,
  // so amount keeps its integer part, truncated toward zero: a scale of 0x000A8000 gives 10.
  TZoneGens z;
  for (const connblock_t& b : blocks) {
    const int32_t amount = b.scale / 65536;
    // The key-scaling value spread over 128 keys (65536 × 128 = 2^23), stored with its sign
    // flipped.
    const int32_t perKey = -(b.scale / (1 << 23));
    switch (b.source) {
      case 0:  // none: the destination's value
        switch (b.dest) {
          // For this gain destination the whole scale goes to GainToAttenuation, not the integer
          // amount.
          case 1: z.Set(initialAttenuation, GainToAttenuation(b.scale)); break;
          case 4: z.Set(pan, amount); break;
          case 128: z.Set(chorusEffectsSend, amount); break;
          case 129: z.Set(reverbEffectsSend, amount); break;
          case 260: z.Set(freqModLFO, amount); break;
          case 261: z.Set(delayModLFO, amount); break;
          case 276: z.Set(freqVibLFO, amount); break;
          case 277: z.Set(delayVibLFO, amount); break;
          case 518: z.Set(attackVolEnv, amount); break;
          case 519: z.Set(decayVolEnv, amount); break;
          case 521: z.Set(releaseVolEnv, amount); break;
          case 522: {
            // The volume envelope spans 96 dB linearly: a sustain level of
            // p per mille lies (1000 - p) × 0.96 centibels below the peak,
            // and 0 is silence.
            const double cb = (1000 - b.scale / 65536.0) * 0.96;
            z.Set(sustainVolEnv, static_cast<int32_t>(std::clamp<double>(std::nearbyint(cb), 0, 1440)));
            break;
          }
          case 523: z.Set(delayVolEnv, amount); break;
          case 524: z.Set(holdVolEnv, amount); break;
          case 778: z.Set(attackModEnv, amount); break;
          case 779: z.Set(decayModEnv, amount); break;
          case 781: z.Set(releaseModEnv, amount); break;
          // The file gives sustain as per mille of the peak and the engine as per mille of
          // decrease: 700 becomes 300, clamped to 0–1000.
          case 782: z.Set(sustainModEnv, std::clamp(1000 - amount, 0, 1000)); break;
          case 783: z.Set(delayModEnv, amount); break;
          case 784: z.Set(holdModEnv, amount); break;
          case 1280: z.Set(initialFilterFc, amount); break;
          case 1281: z.Set(initialFilterQ, amount); break;
          default: break;
        }
        break;
      case 1:  // modulation LFO
        // Only LFO depths without a control source are kept; a block whose depth is scaled by a
        // controller is dropped.
        if (b.ctrl != 0) break;
        if (b.dest == 1) z.Set(modLfoToVolume, amount);
        else if (b.dest == 3) z.Set(modLfoToPitch, amount);
        else if (b.dest == 1280) z.Set(modLfoToFilterFc, amount);
        break;
      case 2:  // key-on velocity
        if (b.dest == 518) z.Set(velToVolAttack, amount);
        else if (b.dest == 778) z.Set(velToModAttack, amount);
        break;
      case 3:  // key number: the file's scale spans the 128 keys
        // Example: 100 cents per key is stored as 12800 × 65536 = 838860800, which divided by 2^23
        // gives 100.
        if (b.dest == 3) z.Set(scaleTuning, b.scale / (1 << 23));
        else if (b.dest == 519) z.Set(keynumToVolEnvDecay, perKey);
        else if (b.dest == 524) z.Set(keynumToVolEnvHold, perKey);
        else if (b.dest == 779) z.Set(keynumToModEnvDecay, perKey);
        else if (b.dest == 784) z.Set(keynumToModEnvHold, perKey);
        break;
      case 5:  // modulation envelope
        if (b.dest == 3) z.Set(modEnvToPitch, amount);
        else if (b.dest == 1280) z.Set(modEnvToFilterFc, amount);
        break;
      case 9:  // vibrato LFO
        if (b.ctrl != 0) break;
        if (b.dest == 1) z.Set(vibLfoToVolume, amount);
        else if (b.dest == 3) z.Set(vibLfoToPitch, amount);
        break;
      default: break;
    }
  }
  // A file scales times by the key from key 0, the engine from key 60.
  static constexpr std::array<std::pair<int, int>, 4> kKeyScaled = {
      {{keynumToVolEnvDecay, decayVolEnv}, {keynumToVolEnvHold, holdVolEnv},
       {keynumToModEnvDecay, decayModEnv}, {keynumToModEnvHold, holdModEnv}}};
  // Moves the reference key from 0 to 60: with a stored per-key value of 10 and a decay of -2000,
  // the decay becomes -2000 - 600 = -2600. Pairs where either generator is absent stay as they
  // are.
  for (const auto& [perKey, time] : kKeyScaled)
    if (z.Has(perKey) && z.Has(time)) z.Set(time, z.Get(time) - 60 * z.Get(perKey));
  return z;
}

// A tuning in cents as coarse and fine tune.
void SetTuning(TZoneGens& z, int cents) {
  // Division and remainder keep the sign of cents: -150 gives coarse -1 and fine -50, 250 gives 2
  // and 50; a part that is zero is not set.
  if (cents / 100 != 0) z.Set(coarseTune, cents / 100);
  if (cents % 100 != 0) z.Set(fineTune, cents % 100);
}

void CopyName(char (&dst)[20], const std::string& name) {
  // The field is zero-filled first, so a shorter name ends with a zero; a name of 20 or more bytes
  // fills the field with no terminator.
  std::memset(dst, 0, sizeof dst);
  std::memcpy(dst, name.data(), std::min(name.size(), sizeof dst));
}

// Receives the DLS walk's callbacks (EnterList, Chunk, LeaveList) and gathers instruments, regions
// and waves; after a successful walk ReadFile turns them into the bank's instrument, bag,
// generator and preset tables.
class TDLSFile final : public TDlsWalk {
 public:
  explicit TDLSFile(TSf2Riff& bank) : TDlsWalk(bank) {}

  int ReadFile(const std::string& filename, std::string& why);
  std::vector<std::string> Problems() const { return problems_.Lines(); }

 private:
  void EnterList(const char (&type)[4]) override;
  void LeaveList(const char (&type)[4]) override;
  bool Chunk(const TRiffChunk& chunk, uint64_t available, const char (&list)[4]) override;
  bool ReadBlocks(const TRiffChunk& chunk, uint64_t available, TBlocks& blocks);
  void BuildTables();
  // Adds the zone unless the tables are full.
  bool AddZone(const TZoneGens& z);

  uint32_t numprogs = 0;
  std::vector<intrument_t> instruments;
  std::vector<TDlsWave> waves;
  // Points into instruments.back().regions; it is reset whenever that vector or instruments can
  // grow, and is null while no usable region is open, so the chunks of a dropped region are
  // ignored.
  REGION_t* region_ = nullptr;  // the region being read
  // Set by the first zone that does not fit; every later zone is then refused without another
  // message.
  bool full_ = false;
};

void TDLSFile::EnterList(const char (&type)[4]) {
  TDlsWalk::EnterList(type);
  const std::string t(type, 4);
  if (t == "ins ") {
    region_ = nullptr;
    instruments.emplace_back();
  } else if (t == "rgn " || t == "rgn2") {
    region_ = nullptr;
    // A region list needs an open instrument list around it; otherwise region_ stays null and the
    // region's chunks are skipped.
    if (instruments.empty() || !Inside("ins ")) {
      problems_.Add("a region outside an instrument is left out");
    } else {
      instruments.back().regions.emplace_back();
      region_ = &instruments.back().regions.back();
    }
  } else if (t == "wave" || t == "WAVE") {
    // Each wave list adds a slot in file order; a wlnk index is used directly as a position in
    // this vector.
    waves.emplace_back();
  }
}

void TDLSFile::LeaveList(const char (&type)[4]) {
  // region_ is cleared before the base walk leaves the list, so chunks after the region no longer
  // write into it.
  if (std::memcmp(type, "rgn ", 4) == 0 || std::memcmp(type, "rgn2", 4) == 0) region_ = nullptr;
  TDlsWalk::LeaveList(type);
}

bool TDLSFile::ReadBlocks(const TRiffChunk& chunk, uint64_t available, TBlocks& blocks) {
  uint8_t head[8];
  // The 8-byte head gives its own size, taken as at least 8, and the number of blocks; the blocks
  // start at that size, so a longer head is passed over.
  if (!Need(chunk, available, 8, head)) return false;
  const uint64_t header = std::max<uint32_t>(LeU32(head), 8);
  const uint64_t count = LeU32(head + 4);
  // Only blocks within the available bytes are read: with 44 bytes available and an 8-byte head, 3
  // fit, so a count of 5 is cut to 3 and a problem is noted.
  const uint64_t fits = available > header ? (available - header) / 12 : 0;
  if (count > fits) problems_.Add("a connection list is cut short");
  std::vector<uint8_t> raw(static_cast<size_t>(std::min(count, fits)) * 12);
  // A failed seek or read stops the walk with brReadFailure and a reason in why_.
  if (!fd.Seek(chunk.DataPos + header) || !fd.Read(raw.data(), raw.size())) {
    error = brReadFailure;
    why_ = "cannot read a connection list";
    return false;
  }
  for (size_t i = 0; i < raw.size(); i += 12) {
    const uint8_t* p = raw.data() + i;
    blocks.push_back({LeU16(p), LeU16(p + 2), LeU16(p + 4), LeU16(p + 6), LeS32(p + 8)});
  }
  return true;
}

// Dispatches on the list that holds the chunk; chunks not named under their list are passed over
// by returning true. A false return comes only from Need, ReadBlocks or InfoChunk.
bool TDLSFile::Chunk(const TRiffChunk& chunk, uint64_t available, const char (&listType)[4]) {
  const std::string list(listType, 4);
  uint8_t b[16] = {};
  if (list == "DLS ") {
    if (chunk.Is("colh")) {
      if (!Need(chunk, available, 4, b)) return false;
      numprogs = LeU32(b);
    }
  } else if (list == "rgn " || list == "rgn2") {
    // Chunks of a region that was left out are passed over.
    if (!region_) return true;
    if (chunk.Is("rgnh")) {
      if (!Need(chunk, available, 8, b)) return false;
      // The bounds are 16-bit words, clamped to 127 before they are narrowed to a byte.
      region_->keyLo = static_cast<uint8_t>(std::min<uint16_t>(LeU16(b), 127));
      region_->keyHi = static_cast<uint8_t>(std::min<uint16_t>(LeU16(b + 2), 127));
      region_->velLo = static_cast<uint8_t>(std::min<uint16_t>(LeU16(b + 4), 127));
      region_->velHi = static_cast<uint8_t>(std::min<uint16_t>(LeU16(b + 6), 127));
    } else if (chunk.Is("wlnk")) {
      if (!Need(chunk, available, 12, b)) return false;
      // Only the third 32-bit word, the wave index, is taken from wlnk.
      region_->sampleIx = LeU32(b + 8);
    } else if (chunk.Is("wsmp")) {
      // When ReadWsmp refuses the chunk, the outcome is left to Need for 20 bytes, which decides
      // whether the walk goes on.
      if (!ReadWsmp(fd, chunk, available, region_->wsmp)) return Need(chunk, available, 20, b);
    }
  } else if (list == "ins ") {
    if (chunk.Is("insh")) {
      if (!Need(chunk, available, 12, b)) return false;
      // Bank word at offset 4, program at offset 8; the chunk sits directly in an ins list, so
      // instruments.back() is the instrument EnterList opened.
      instruments.back().ulBank = LeU32(b + 4);
      instruments.back().progrm = static_cast<uint16_t>(LeU32(b + 8));
    }
  } else if (list == "lart" || list == "lar2") {
    if (!chunk.Is("art1") && !chunk.Is("art2")) return true;
    // The blocks belong to what the articulation list sits in.
    const std::string owner = Parent();
    // Blocks in a region's articulation list go to that region, those in an instrument's to its
    // global blocks; under any other owner the chunk is not read.
    if ((owner == "rgn " || owner == "rgn2") && region_) return ReadBlocks(chunk, available, region_->blocks);
    if (owner == "ins " && !instruments.empty()) return ReadBlocks(chunk, available, instruments.back().blocks);
  } else if (list == "wave" || list == "WAVE") {
    if (!ReadWaveChunk(fd, chunk, available, waves.back()))
      problems_.Add("a wave's \"" + chunk.IdText() + "\" chunk is too short");
  } else if (list == "INFO") {
    std::string text;
    if (!InfoChunk(chunk, available, text)) return false;
    if (chunk.Is("INAM")) {
      if (InsideWave()) {
        // Names are cut to 19 characters, so the 20-byte name fields keep a terminating zero.
        if (!waves.empty()) waves.back().Name = text.substr(0, 19);
      } else if (Inside("ins ") && !instruments.empty()) {
        instruments.back().name = text.substr(0, 19);
      }
    }
  }
  return true;
}

int TDLSFile::ReadFile(const std::string& filename, std::string& why) {
  const int result = WalkFile(filename, "DLS", why);
  // The tables are built only after a complete, successful walk, because each region's wave is
  // looked up by index among all waves read.
  if (result == brOk) BuildTables();
  return result;
}

bool TDLSFile::AddZone(const TZoneGens& z) {
  // The zone needs one bag now and one for the terminal record, plus one generator record per set
  // slot; both tables are indexed with 16 bits.
  const size_t gens = static_cast<size_t>(std::count(z.has.begin(), z.has.end(), true));
  if (full_ || Sf2.IBAG.size() + 2 > kMaxTableRecords || Sf2.IGEN.size() + gens > kMaxTableRecords) {
    if (!full_) problems_.Add("the bank has more regions than the program can hold; the rest are left out");
    full_ = true;
    return false;
  }
  // A bag records where its generators start in IGEN; they end where the next bag's start.
  Sf2.IBAG.push_back({static_cast<uint16_t>(Sf2.IGEN.size()), 0});
  // Generators go out in number order; key and velocity ranges as an unsigned word packed low |
  // high << 8, the rest as signed words saturated to 16 bits.
  for (int g = 0; g < kNumGenerators; ++g) {
    if (!z.Has(g)) continue;
    sfInstGenList gen;
    gen.sfGenOper = static_cast<uint16_t>(g);
    if (g == keyRange || g == velRange)
      gen.genAmount.wAmount = static_cast<uint16_t>(z.Get(g));
    else
      gen.genAmount.shAmount = static_cast<int16_t>(Clamp16(z.Get(g)));
    Sf2.IGEN.push_back(gen);
  }
  return true;
}

void TDLSFile::BuildTables() {
  // Samples first: the zones refer to their loops.
  Sf2.AllSamples.assign(waves.size(), RSampleData{});
  for (size_t i = 0; i < waves.size(); ++i) {
    const std::string why = WaveToSample(waves[i], i, Sf2.AllSamples[i]);
    if (!why.empty()) problems_.Add("wave \"" + Sf2.AllSamples[i].Name + "\" " + why);
  }

  for (size_t n = 0; n < instruments.size(); ++n) {
    intrument_t& inst = instruments[n];
    sfInstEX x;
    CopyName(x.achInstName, inst.name);
    // The instrument's first bag is the next one added, its global zone.
    x.wInstBagNdx = static_cast<uint16_t>(Sf2.IBAG.size());
    Sf2.INSTEX.push_back(x);
    const TZoneGens global = BlocksToGens(inst.blocks);
    // The global zone is added even when it sets nothing, so each instrument starts with one
    // unless the tables are already full.
    AddZone(global);
    for (REGION_t& r : inst.regions) {
      // A region without a wlnk keeps sampleIx -1 and is left out here, as is one whose index lies
      // past the last wave.
      if (r.sampleIx < 0 || static_cast<uint64_t>(r.sampleIx) >= waves.size()) {
        problems_.Add("a region names a wave that does not exist; it is left out");
        continue;
      }
      // The sample ID is a 16-bit generator amount, so indices of 65535 and above cannot be
      // expressed.
      if (r.sampleIx >= 65535) {
        problems_.Add("a region names a wave beyond the 65535 the program can hold; it is left out");
        continue;
      }
      const TDlsWave& wave = waves[static_cast<size_t>(r.sampleIx)];
      const RSampleData& s = Sf2.AllSamples[static_cast<size_t>(r.sampleIx)];
      // A region without its own sample parameters takes its wave's.
      const TWsmp& w = r.wsmp.Present ? r.wsmp : wave.Wsmp;
      TZoneGens z = BlocksToGens(r.blocks);
      // A zone's own attenuation replaces the global one, so the global value is copied in first;
      // the wsmp gain below is then added to it instead of losing the instrument's attenuation.
      if (!z.Has(initialAttenuation) && global.Has(initialAttenuation)) z.Set(initialAttenuation, global.Get(initialAttenuation));
      // Only narrowed ranges are written; keys 36–59 pack as 36 | 59 << 8 = 15140.
      if (r.keyLo != 0 || r.keyHi != 127) z.Set(keyRange, r.keyLo | (r.keyHi << 8));
      if (r.velLo != 0 || r.velHi != 127) z.Set(velRange, r.velLo | (r.velHi << 8));
      if (w.Present) {
        // The sample already carries its wave's unity note, so a root key is written only when the
        // one chosen here differs.
        if (w.UnityNote != s.OriginalKey) z.Set(overridingRootKey, w.UnityNote);
        // The region's tuning replaces the wave's, which the sample carries.
        SetTuning(z, w.FineTune - s.Correction);
        // The wsmp gain adds to whatever attenuation the blocks gave, and the sum is saturated to
        // 16 bits.
        const int32_t att = (z.Has(initialAttenuation) ? z.Get(initialAttenuation) : 0) + GainToAttenuation(w.Attenuation);
        if (att != 0) z.Set(initialAttenuation, Clamp16(att));
        z.Set(sampleModes, w.HasLoop ? 1 : 0);
        if (w.HasLoop) {
          // Loop points go out as offsets from the sample's own loop, split into 32768-sample
          // coarse steps and a fine remainder that both keep the sign: 70000 gives coarse 2 and
          // fine 4464, -40000 gives coarse -1 and fine -7232.
          const int64_t ds = int64_t{w.LoopStart} - s.Startloop;
          const int64_t de = int64_t{w.LoopEnd} - s.Endloop;
          if (ds % 32768 != 0) z.Set(startloopAddrsOffset, static_cast<int32_t>(ds % 32768));
          if (ds / 32768 != 0) z.Set(startloopAddrsCoarseOffset, Clamp16(ds / 32768));
          if (de % 32768 != 0) z.Set(endloopAddrsOffset, static_cast<int32_t>(de % 32768));
          if (de / 32768 != 0) z.Set(endloopAddrsCoarseOffset, Clamp16(de / 32768));
        }
      } else {
        // With no sample parameters anywhere, the region loops exactly when the sample's loop end
        // lies after its start.
        z.Set(sampleModes, s.Endloop > s.Startloop ? 1 : 0);
      }
      z.Set(sampleID, static_cast<int32_t>(r.sampleIx));
      // Like the global zone, a region that no longer fits is dropped.
      AddZone(z);
    }
  }
  // A terminal instrument and bag close the tables, so the last instrument's zones end at the
  // final bag and its generators at the end of IGEN.
  sfInstEX eoi;
  CopyName(eoi.achInstName, "EOI");
  eoi.wInstBagNdx = static_cast<uint16_t>(Sf2.IBAG.size());
  Sf2.INSTEX.push_back(eoi);
  Sf2.IBAG.push_back({static_cast<uint16_t>(Sf2.IGEN.size()), 0});

  const size_t n = instruments.size();
  for (size_t i = 0; i < n; ++i) {
    const intrument_t& inst = instruments[i];
    sfPresetHeader h;
    CopyName(h.achPresetName, inst.name);
    // Other banks come from bits 8–14 of the bank word: 0x00000300 gives bank 3.
    h.wBank = static_cast<uint16_t>(inst.Drums() ? 128 : (inst.ulBank >> 8) & 0x7F);
    h.wPreset = inst.progrm & 0x7F;
    // Each preset has exactly one bag and that bag one generator, so preset i's bag and generator
    // are both at index i and the generator names instrument i.
    h.wPresetBagNdx = static_cast<uint16_t>(i);
    Sf2.PHDR.push_back(h);
    Sf2.PBAG.push_back({static_cast<uint16_t>(i), 0});
    sfGenList g;
    g.sfGenOper = instrument;
    g.genAmount.wAmount = static_cast<uint16_t>(i);
    Sf2.PGEN.push_back(g);
  }
  sfPresetHeader eop;
  CopyName(eop.achPresetName, "EOP");
  eop.wPresetBagNdx = static_cast<uint16_t>(n);
  Sf2.PHDR.push_back(eop);
  Sf2.PBAG.push_back({static_cast<uint16_t>(n), 0});
  // Presets and instruments are counted alike, one preset per instrument, terminal records
  // excluded.
  Sf2.numPresets = Sf2.numInsts = static_cast<int32_t>(n);
}

} // namespace

int TSf2Riff::ReadDls() {
  FileType = ftDls;
  TDLSFile reader(*this);
  std::string why;
  // On failure the reason goes to Fail, and problems gathered so far are not reported.
  const int result = reader.ReadFile(FileName, why);
  if (result != brOk) {
    Fail(result, why);
    return result;
  }
  // Checked after the build: INSTEX holds one header per instrument plus the terminal one, and is
  // indexed with 16 bits.
  if (INSTEX.size() > kMaxTableRecords) {
    Fail(brBadFormat, FileName + ": more instruments than the program can hold");
    return brBadFormat;
  }
  for (const std::string& line : reader.Problems()) Report(line);
  // Without a bank name from the file, the file name without its extension is used: strings.dls
  // gives strings; with no dot, rfind yields npos and the whole name is kept.
  if (INAM.empty()) {
    const std::string base = ExtractFileName(FileName);
    INAM = base.substr(0, base.rfind('.'));
  }
  BuildModel();
  return brOk;
}

} // namespace tonalith
