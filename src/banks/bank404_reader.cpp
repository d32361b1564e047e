/*
 * Reads a 404 bank into a `TSf2Riff`, either a multi-patch file ("B" marker) or a single-patch
 * file ("M" marker). `ReadFile` parses the patch names, the float parameters, the key maps of
 * zones and the sample headers, and keeps each sample's data offset instead of its data. `Build`
 * turns the headers into sample records. It keeps the patches whose first parameter selects a key
 * map and makes each one an instrument: a global split built from the parameters, plus one split
 * per zone. These go to `SetInstrumentPresets`, and then each preset's key range is set. Fatal
 * problems set `LastError` and return brBadFormat or brShortRead; recoverable ones are passed to
 * `Report` and skipped.
 */
#include "banks/bank404_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "banks/generator_units.h"
#include "banks/instrument_presets.h"
#include "banks/file_cursor.h"
#include "banks/sf2_riff.h"
#include "platform/diagnostics.h"
#include "platform/text_codec.h"

namespace tonalith {
namespace {

// The byte sizes of the fixed records: a sample header, a name field, and the bank's counts block.
constexpr size_t kSampleHeaderSize = 349;
constexpr size_t kNameSize = 256;
constexpr size_t kCountsSize = 36;

// Values are read little-endian.
uint32_t U32(const uint8_t* p) { return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24); }
float F32(const uint8_t* p) {
  const uint32_t u = U32(p);
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}
double F64(const uint8_t* p) {
  // The low 32-bit word comes first.
  const uint64_t u = U32(p) | (uint64_t{U32(p + 4)} << 32);
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}

std::string NameText(const uint8_t* p, size_t width) {
  // The text ends at the first zero byte within `width`, or at `width`, and is converted from ANSI
  // to UTF-8.
  return AnsiToUtf8(std::string_view(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), width)));
}

bool Marker(TFileCursor& in, const char* want) {
  std::vector<uint8_t> m;
  // Reads exactly 8 bytes and compares all of them.
  return in.Take(m, 8) && std::memcmp(m.data(), want, 8) == 0;
}

// The time parameters: a 0..1 value spread over `maxSeconds` seconds.
double ParameterSeconds(double p, double maxSeconds) { return (maxSeconds - 0.001) * p * p + 0.001; }

// The exponent that makes the volume parameter 0.25 a quarter: -1 / log10 0.25.
constexpr double kVolumeExponent = 1.66096;

// The global split's generators from the patch's parameters; a bipolar
// parameter at exactly its centre sets nothing.
void PatchGenerators(const std::array<float, T404File::kNumParameters>& raw, TGenSet& g) {
  std::array<double, T404File::kNumParameters> p{};
  std::array<bool, T404File::kNumParameters> ok{};
  for (size_t i = 0; i < p.size(); ++i) {
    // A parameter that is not finite sets nothing; the others are clamped to 0..1.
    ok[i] = std::isfinite(raw[i]);
    p[i] = ok[i] ? std::clamp<double>(raw[i], 0, 1) : 0;
  }
  const auto bipolar = [&](size_t i, int gen, double scale) {
    // Example: coarse tune at 0.75 gives (0.75 - 0.5) * 24 = 6; at exactly 0.5 no generator is
    // written.
    if (ok[i] && p[i] != 0.5) PutGen(g, gen, (p[i] - 0.5) * scale);
  };
  bipolar(1, coarseTune, 24);
  bipolar(2, fineTune, 200);
  bipolar(4, modEnvToPitch, 24000);
  bipolar(5, modLfoToPitch, 24000);
  bipolar(9, modLfoToFilterFc, 24000);
  bipolar(10, modEnvToFilterFc, 24000);
  if (ok[6] && ok[7] && ok[8]) {
    // The filter type is round(10 * p6). Only types 1 and 5 write filter generators.
    const long type = std::lrint(10 * p[6]);
    if (type == 1 || type == 5) {
      // The cutoff is 16.35 Hz * 2^(124 * p7 / 12): 16.35 Hz at p7 = 0 and about 21 kHz at p7 = 1.
      PutGen(g, initialFilterFc, HzToAbsoluteCents(16.3515978312874 * std::exp2(124 * p[7] / 12)));
      // Q runs from 200 * log10(0.7071), about -30, at p8 = 0, to 200 * log10(200), about 460, at
      // p8 = 1.
      PutGen(g, initialFilterQ, 200 * std::log10(199.292893219 * p[8] * p[8] * p[8] + 0.707106781));
    }
  }
  // After clamping, the LFO rate is set only when p27 is exactly 0. It runs from 0.01 Hz at p28 =
  // 0 to 20 Hz at p28 = 1.
  if (ok[27] && ok[28] && p[27] <= 0) PutGen(g, freqModLFO, HzToAbsoluteCents(19.99 * std::pow(p[28], 4) + 0.01));
  // Times grow with the square of the parameter. For example, p = 0.5 with an 8 s maximum gives
  // 7.999 * 0.25 + 0.001 = 2.0 s, and p = 0 gives 1 ms.
  const auto time = [&](size_t i, int gen, double maxSeconds) {
    if (ok[i]) PutGen(g, gen, SecondsToTimecents(ParameterSeconds(p[i], maxSeconds)));
  };
  time(14, attackVolEnv, 5);
  time(15, decayVolEnv, 8);
  // Example: p16 = 0.25 gives a gain of 0.25^1.66096, which is 0.1, before it is converted to
  // centibels.
  if (ok[16]) PutGen(g, sustainVolEnv, GainToCentibels(std::pow(p[16], kVolumeExponent)));
  time(17, releaseVolEnv, 8);
  time(20, attackModEnv, 5);
  time(21, decayModEnv, 8);
  // The modulation sustain is linear, 0..1000.
  if (ok[22]) PutGen(g, sustainModEnv, 1000 * p[22]);
  time(23, releaseModEnv, 8);
}

} // namespace

int T404File::ReadFile(const std::string& filename, TSf2Riff& Sf2) {
  PtrSynthPatchName.clear();
  MultiSynthPatches.clear();
  keyMaps_.clear();
  sample.clear();
  numprogs = 0;
  TFileCursor in;
  // Errors from opening are returned unchanged, with the message the cursor left in `LastError`.
  if (const int opened = in.Open(filename, Sf2.LastError); opened != brOk) return opened;
  const auto bad = [&](const std::string& why) {
    Sf2.LastError = filename + ": " + why;
    return brBadFormat;
  };
  const auto cutShort = [&](const char* what) {
    Sf2.LastError = filename + ": the file ends inside " + what;
    return brShortRead;
  };

  std::vector<uint8_t> b;
  if (!in.Take(b, 8)) return bad("not a 404 bank");
  // `filetype` is 1 for a multi-patch bank and 0 for a single patch.
  if (std::memcmp(b.data(), "Ms10100B", 8) == 0) filetype = 1;
  else if (std::memcmp(b.data(), "Ms10100M", 8) == 0) filetype = 0;
  else return bad("not a 404 bank");

  if (filetype == 1) {
    if (!in.Take(b, kCountsSize)) return cutShort("the bank's counts");
    // Bytes 8..11 and 16..35 of the counts block are read but not used.
    const uint32_t multiPatches = U32(b.data()), synthPatches = U32(b.data() + 4), timbres = U32(b.data() + 12);
    // The limit is checked before anything is allocated for the patches.
    if (synthPatches > kMaxPatches) return bad(Format("%u synth patches (at most %d)", synthPatches, kMaxPatches));
    if (!in.Skip(multiPatches, kNameSize)) return cutShort("the multi patch names");
    // Each multi patch: a header, its timbres and a closing value, all unused.
    if (!in.Skip(multiPatches, 68 + uint64_t{timbres} * 32))
      return cutShort("the multi patches");
    for (uint32_t i = 0; i < synthPatches; ++i) {
      if (!in.Take(b, kNameSize)) return cutShort("the synth patch names");
      PtrSynthPatchName.push_back(NameText(b.data(), kNameSize));
    }
    for (uint32_t i = 0; i < synthPatches; ++i) {
      if (!in.Take(b, kNumParameters * 4)) return cutShort("the synth patch parameters");
      auto& params = MultiSynthPatches.emplace_back();
      for (int k = 0; k < kNumParameters; ++k) params[static_cast<size_t>(k)] = F32(b.data() + 4 * k);
    }
    if (!Marker(in, "Ms10100B")) return bad("a wrong block marker after the patches");
  } else {
    if (!in.Take(b, 4)) return cutShort("the patch");
    const uint32_t n = U32(b.data());
    // A single patch may carry fewer parameters than `kNumParameters`; `emplace_back`
    // value-initialises the array, so the rest stay 0.
    if (n > kNumParameters) return bad(Format("%u parameters (at most %d)", n, kNumParameters));
    if (!in.Take(b, kNameSize + 4 * n)) return cutShort("the patch");
    PtrSynthPatchName.push_back(NameText(b.data(), kNameSize));
    auto& params = MultiSynthPatches.emplace_back();
    for (uint32_t k = 0; k < n; ++k) params[k] = F32(b.data() + kNameSize + 4 * k);
    if (!Marker(in, "Ms10100M")) return bad("a wrong block marker after the patch");
  }

  // Either of the two markers is accepted before the key maps.
  if (!in.Take(b, 8) || (std::memcmp(b.data(), "Ms10100R", 8) != 0 && std::memcmp(b.data(), "Ms10100A", 8) != 0))
    return bad("a wrong block marker before the key maps");
  if (!in.Take(b, 8)) return cutShort("the key map counts");
  const uint32_t numZones = U32(b.data()), numSamples = U32(b.data() + 4);
  if (numSamples > kMaxSamples) return bad(Format("%u samples (at most %d)", numSamples, kMaxSamples));
  // In a bank, every key map header (selector and zone count) comes first and all zones follow; a
  // single patch has one key map with no selector.
  if (filetype == 1) {
    if (numZones > kMaxKeyMaps) return bad(Format("%u key maps (at most %d)", numZones, kMaxKeyMaps));
    keyMaps_.resize(numZones);
    for (TKeyMap& m : keyMaps_) {
      if (!in.Take(b, 8)) return cutShort("the key maps");
      m.Selector = U32(b.data());
      const uint32_t count = U32(b.data() + 4);
      if (count > kMaxZones) return bad(Format("a key map of %u zones (at most %d)", count, kMaxZones));
      m.Zones.resize(count);
    }
  } else {
    if (numZones > kMaxZones) return bad(Format("a key map of %u zones (at most %d)", numZones, kMaxZones));
    keyMaps_.resize(1);
    keyMaps_[0].Zones.resize(numZones);
  }
  for (TKeyMap& m : keyMaps_)
    for (TZone& z : m.Zones) {
      if (!in.Take(b, 20)) return cutShort("the zones");
      // The five words fill `TZone` in the order of its members.
      z = {U32(b.data()), U32(b.data() + 4), U32(b.data() + 8), U32(b.data() + 12), U32(b.data() + 16)};
    }

  sample.assign(numSamples, TSampleHeader{});
  for (uint32_t i = 0; i < numSamples; ++i) {
    if (!in.Take(b, kSampleHeaderSize)) return cutShort("a sample header");
    const uint8_t* h = b.data();
    // The header's first 256 bytes are the name; the id, the length and the other fields follow at
    // the fixed offsets read below.
    const uint32_t id = U32(h + 256);
    const uint32_t length = U32(h + 260);
    const uint64_t dataPos = in.Pos();
    // Length + 2 values of 2 bytes each are skipped; their position is kept in `DataPos` for
    // `Build`.
    if (!in.Skip(uint64_t{length} + 2, 2)) return cutShort("a sample's data");
    // The data was skipped before this check, so a dropped sample still leaves the cursor on the
    // next header.
    if (id >= numSamples) {
      Sf2.Report(Format("sample \"%s\" has the id %u, beyond the %u samples", NameText(h, kNameSize).c_str(), id, numSamples));
      continue;
    }
    // The sample records keep file offsets in 32 bits.
    if (dataPos > UINT32_MAX) return bad("sample data beyond 4 GB");
    TSampleHeader& s = sample[id];
    s.Present = true;
    s.Name = NameText(h, kNameSize);
    s.Length = length;
    s.StereoHalf = U32(h + 264) == 1;
    s.Partner = U32(h + 268);
    s.RootKey = U32(h + 280);
    s.FineTune = static_cast<int32_t>(U32(h + 284));
    s.PitchTracking = U32(h + 288);
    s.DataLength = U32(h + 296);
    s.LoopMode = U32(h + 300);
    s.Volume = F64(h + 316);
    s.Pan = F64(h + 324);
    // The sample rate is a 16-bit field.
    s.SampleRate = static_cast<uint32_t>(h[332] | (h[333] << 8));
    s.LoopStart = U32(h + 341);
    s.LoopEnd = U32(h + 345);
    s.DataPos = dataPos;
  }
  return Build(Sf2);
}

int T404File::Build(TSf2Riff& Sf2) {
  // Samples: the record of id i is sample i.
  Sf2.AllSamples.assign(sample.size(), RSampleData{});
  for (size_t i = 0; i < sample.size(); ++i) {
    TSampleHeader& h = sample[i];
    RSampleData& r = Sf2.AllSamples[i];
    r.Indx = static_cast<uint16_t>(i);
    if (!h.Present) {
      r.SampleRate = 0;  // never sounds
      continue;
    }
    // The record's name keeps at most 20 characters.
    r.Name = h.Name.substr(0, 20);
    // The data hold length + 2 values; the sample is data length + 1 of them.
    uint64_t values = uint64_t{h.DataLength} + 1;
    if (values > uint64_t{h.Length} + 2) {
      Sf2.Report("sample \"" + h.Name + "\" is longer than its data");
      values = uint64_t{h.Length} + 2;
    }
    r.NumSamples = static_cast<uint32_t>(values);
    r.FileOfs = static_cast<uint32_t>(h.DataPos);
    r.SmplSize = 2;
    // The loop points are clamped to the sample's length.
    r.Startloop = std::min(h.LoopStart, r.NumSamples);
    r.Endloop = std::min(h.LoopEnd, r.NumSamples);
    r.SampleRate = h.SampleRate;
    r.OriginalKey = static_cast<uint8_t>(std::min<uint32_t>(h.RootKey, 127));
    r.SampleType = stMono;
    r.SampleLink = kNoSampleLink;
    if (h.StereoHalf) {
      // A partner counts only when it is another sample that is present. A pan above 0.5 makes
      // this half the right channel. Otherwise the sample stays mono, and clearing `StereoHalf`
      // stops the partner split from being added later.
      if (h.Partner < sample.size() && h.Partner != i && sample[h.Partner].Present) {
        r.SampleType = h.Pan > 0.5 ? stRight : stLeft;
        r.SampleLink = static_cast<uint16_t>(h.Partner);
      } else {
        Sf2.Report("sample \"" + h.Name + "\" names a stereo partner that does not exist");
        h.StereoHalf = false;
      }
    }
  }

  // A patch of a bank counts when its first parameter selects a key map;
  // the presets are built from the patches that count.
  const auto selectorOf = [&](size_t patch) { return std::lrint(15.0 * MultiSynthPatches[patch][0]); };
  // The selector is round(15 * first parameter); for example, 0.2 selects 3.
  std::vector<size_t> patches;
  for (size_t i = 0; i < MultiSynthPatches.size(); ++i) {
    // A single-patch file keeps its only patch.
    if (filetype == 0) {
      patches.push_back(i);
      continue;
    }
    // A patch whose first parameter is not finite is dropped.
    if (!std::isfinite(MultiSynthPatches[i][0])) continue;
    const long sel = selectorOf(i);
    if (std::any_of(keyMaps_.begin(), keyMaps_.end(), [&](const TKeyMap& m) { return m.Selector == static_cast<uint64_t>(sel); }))
      patches.push_back(i);
  }
  // Preset j is built from patches[j].
  numprogs = static_cast<int>(patches.size());

  std::vector<RInstData> insts(patches.size());
  std::vector<std::pair<int, int>> keys(patches.size());  // the keys each preset covers
  for (size_t j = 0; j < patches.size(); ++j) {
    const size_t patch = patches[j];
    const std::string& name = PtrSynthPatchName[patch];
    RInstData& inst = insts[j];
    inst.Name = name;
    inst.Usage = 1;
    // Split 0 is the global split and holds the patch's generators.
    inst.SplitIGENs.assign(1, RInstGenList{});
    PatchGenerators(MultiSynthPatches[patch], inst.SplitIGENs[0].Gens);

    const TKeyMap* map = nullptr;
    if (filetype == 0) {
      map = &keyMaps_[0];
    } else if (const long sel = selectorOf(patch); sel > 15) {
      ods("404 error");
    } else {
      for (const TKeyMap& m : keyMaps_)
        if (m.Selector == static_cast<uint64_t>(sel)) {
          map = &m;
          break;
        }
    }
    int keyLo = 127, keyHi = 0;
    if (map) {
      // A stereo partner is added under the same zone only when the key map has no zone of its own
      // for it.
      std::set<uint32_t> inMap;
      for (const TZone& z : map->Zones) inMap.insert(z.SampleId);
      const auto addSplit = [&](const TZone& z, uint32_t id) {
        const TSampleHeader& h = sample[id];
        RInstGenList split;
        const auto key = [](uint32_t k) { return static_cast<uint8_t>(std::min<uint32_t>(k, 127)); };
        split.Gens[keyRange] = {true, GenRange(key(z.KeyLo), key(z.KeyHi))};
        split.Gens[velRange] = {true, GenRange(key(z.VelLo), key(z.VelHi))};
        split.Gens[sampleID].defined = true;
        split.Gens[sampleID].genAmount.wAmount = static_cast<uint16_t>(id);
        // A pan of 0..1 maps to -500..500, so 0.5 gives 0.
        if (std::isfinite(h.Pan)) PutGen(split.Gens, pan, 1000 * std::clamp(h.Pan, 0.0, 1.0) - 500);
        // A volume of 0 is silence.
        if (!std::isnan(h.Volume)) PutGen(split.Gens, initialAttenuation, GainToCentibels(std::pow(std::max(h.Volume, 0.0), kVolumeExponent)));
        PutGen(split.Gens, fineTune, h.FineTune);
        PutGen(split.Gens, overridingRootKey, std::min<uint32_t>(h.RootKey, 127));
        PutGen(split.Gens, sampleModes, std::min<uint32_t>(h.LoopMode, 5));
        // Pitch tracking on gives 100 cents per key; off gives 0.
        PutGen(split.Gens, scaleTuning, h.PitchTracking ? 100 : 0);
        inst.SplitIGENs.push_back(split);
        keyLo = std::min<int>(keyLo, key(z.KeyLo));
        keyHi = std::max<int>(keyHi, key(z.KeyHi));
      };
      for (const TZone& z : map->Zones) {
        if (z.SampleId >= sample.size() || !sample[z.SampleId].Present) {
          Sf2.Report(Format("patch \"%s\" plays sample %u, which does not exist", name.c_str(), z.SampleId));
          continue;
        }
        addSplit(z, z.SampleId);
        const TSampleHeader& h = sample[z.SampleId];
        if (h.StereoHalf && !inMap.count(h.Partner)) addSplit(z, h.Partner);
      }
    }
    // A patch with no valid zone covers the whole keyboard, 0..127.
    keys[j] = keyLo > keyHi ? std::pair{0, 127} : std::pair{keyLo, keyHi};
  }
  SetInstrumentPresets(Sf2, std::move(insts));
  for (size_t j = 0; j < keys.size(); ++j) {
    // Each preset's layer 1 gets the key span of the splits of its instrument.
    RPresetLayersData& layer = Sf2.Presets[j].Layers[1];
    layer.KeyLo = static_cast<uint8_t>(keys[j].first);
    layer.KeyHi = static_cast<uint8_t>(keys[j].second);
    layer.Gens[keyRange] = {true, GenRange(layer.KeyLo, layer.KeyHi)};
    layer.numGens = 2;
  }
  return brOk;
}

} // namespace tonalith
