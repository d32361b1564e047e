/*
 * Builds SoundFont 2 banks. AddSample appends values to one shared sample pool and records a
 * header with absolute offsets. Build turns presets, instruments and headers into the hydra tables
 * and appends their terminal records. It then runs the optional tamper hook and writes INFO, sdta
 * and pdta lists into a RIFF sfbk. Each bag stores the running sizes of the generator and
 * modulator lists, so a zone's entries run up to the next bag's start.
 */
#include "data/sf2_builder.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "data/riff_bytes.h"

namespace tonalith::testdata {
namespace {

// Fixed-width field padded with zeros; a string as long as the width or longer is cut to exactly
// width bytes, with no terminator.
void Name(Bytes& b, const std::string& s, size_t width) {
  for (size_t i = 0; i < width; ++i) b.push_back(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
}

} // namespace

int Sf2Builder::AddSample(const std::string& sampleName, const std::vector<int16_t>& values, uint32_t loopStart,
                          uint32_t loopEnd) {
  Sf2SampleHeader h;
  h.name = sampleName;
  // Offsets are points in the shared pool; loop points arrive relative to the sample and are made
  // absolute.
  h.start = static_cast<uint32_t>(samples.size());
  samples.insert(samples.end(), values.begin(), values.end());
  h.end = static_cast<uint32_t>(samples.size());
  h.startLoop = h.start + loopStart;
  h.endLoop = h.start + loopEnd;
  // Each sample is followed by 46 zero points.
  samples.insert(samples.end(), 46, 0);  // the standard's padding after each sample
  headers.push_back(h);
  // The returned index is what a zone selects its sample by.
  return static_cast<int>(headers.size()) - 1;
}

Bytes Sf2Builder::Build() const {
  Sf2Tables t;
  const auto addZones = [](const std::vector<Sf2Zone>& zones, std::vector<Sf2Tables::Bag>& bags,
                           std::vector<Sf2Gen>& gens, std::vector<Sf2Mod>& mods) {
    for (const auto& z : zones) {
      // The bag records where this zone's generators and modulators begin.
      bags.push_back({static_cast<uint16_t>(gens.size()), static_cast<uint16_t>(mods.size())});
      gens.insert(gens.end(), z.gens.begin(), z.gens.end());
      mods.insert(mods.end(), z.mods.begin(), z.mods.end());
    }
  };
  for (const auto& p : presets) {
    t.phdr.push_back({p.name, p.program, p.bank, static_cast<uint16_t>(t.pbag.size())});
    addZones(p.zones, t.pbag, t.pgen, t.pmod);
  }
  // The terminal record and extra bag mark where the last real zone's lists end; the zero
  // generator and empty modulator after them fill the terminal zone.
  t.phdr.push_back({"EOP", 255, 255, static_cast<uint16_t>(t.pbag.size())});
  t.pbag.push_back({static_cast<uint16_t>(t.pgen.size()), static_cast<uint16_t>(t.pmod.size())});
  t.pmod.push_back({});
  t.pgen.push_back({0, 0});
  for (const auto& i : instruments) {
    t.inst.push_back({i.name, static_cast<uint16_t>(t.ibag.size())});
    addZones(i.zones, t.ibag, t.igen, t.imod);
  }
  t.inst.push_back({"EOI", static_cast<uint16_t>(t.ibag.size())});
  t.ibag.push_back({static_cast<uint16_t>(t.igen.size()), static_cast<uint16_t>(t.imod.size())});
  t.imod.push_back({});
  t.igen.push_back({0, 0});
  t.shdr = headers;
  Sf2SampleHeader eos;
  eos.name = "EOS";
  eos.type = 0;
  t.shdr.push_back(eos);
  // Tamper sees the finished tables, terminals included, so tests can corrupt any record before
  // serialisation.
  if (tamper) tamper(t);

  Bytes info;
  {
    Bytes v;
    Le16(v, ifilMajor);
    Le16(v, ifilMinor);
    Append(info, Chunk("ifil", v));
    Bytes engine;
    Name(engine, "EMU8000", 8);
    Append(info, Chunk("isng", engine));
    Bytes n;
    // The name is zero-terminated and padded to an even size: "Bank" (4) gives 6 bytes, and
    // "Piano" (5) also gives 6.
    Name(n, name, name.size() + 2 - (name.size() & 1));
    Append(info, Chunk("INAM", n));
  }
  Bytes sdta;
  {
    Bytes smpl;
    for (int16_t s : samples) Le16(smpl, static_cast<uint16_t>(s));
    Append(sdta, Chunk("smpl", smpl));
    // sm24 holds one byte per sample point, all 0x55.
    if (sm24) Append(sdta, Chunk("sm24", Bytes(samples.size(), 0x55)));
  }
  Bytes pdta;
  {
    Bytes b;
    // 38 bytes per preset: a 20-byte name, three 16-bit fields and three 32-bit zeros.
    for (const auto& h : t.phdr) {
      Name(b, h.name, 20);
      Le16(b, h.program);
      Le16(b, h.bank);
      Le16(b, h.bag);
      Le32(b, 0);
      Le32(b, 0);
      Le32(b, 0);
    }
    Append(pdta, Chunk("phdr", b));
    const auto bags = [](const std::vector<Sf2Tables::Bag>& v) {
      Bytes o;
      for (const auto& x : v) {
        Le16(o, x.gen);
        Le16(o, x.mod);
      }
      return o;
    };
    const auto mods = [](const std::vector<Sf2Mod>& v) {
      Bytes o;
      for (const auto& m : v) {
        Le16(o, m.src);
        Le16(o, m.dest);
        Le16(o, static_cast<uint16_t>(m.amount));
        Le16(o, m.amtSrc);
        Le16(o, m.trans);
      }
      return o;
    };
    const auto gens = [](const std::vector<Sf2Gen>& v) {
      Bytes o;
      for (const auto& g : v) {
        Le16(o, g.oper);
        Le16(o, g.amount);
      }
      return o;
    };
    Append(pdta, Chunk("pbag", bags(t.pbag)));
    Append(pdta, Chunk("pmod", mods(t.pmod)));
    Append(pdta, Chunk("pgen", gens(t.pgen)));
    Bytes inst;
    for (const auto& i : t.inst) {
      Name(inst, i.name, 20);
      Le16(inst, i.bag);
    }
    Append(pdta, Chunk("inst", inst));
    Append(pdta, Chunk("ibag", bags(t.ibag)));
    Append(pdta, Chunk("imod", mods(t.imod)));
    Append(pdta, Chunk("igen", gens(t.igen)));
    Bytes shdr;
    // 46 bytes per sample header; correction is written as its two's complement byte.
    for (const auto& s : t.shdr) {
      Name(shdr, s.name, 20);
      Le32(shdr, s.start);
      Le32(shdr, s.end);
      Le32(shdr, s.startLoop);
      Le32(shdr, s.endLoop);
      Le32(shdr, s.rate);
      shdr.push_back(s.key);
      shdr.push_back(static_cast<uint8_t>(s.correction));
      Le16(shdr, s.link);
      Le16(shdr, s.type);
    }
    Append(pdta, Chunk("shdr", shdr));
  }
  Bytes body = {'s', 'f', 'b', 'k'};
  Append(body, List("INFO", info));
  Append(body, List("sdta", sdta));
  Append(body, List("pdta", pdta));
  // Chunk adds a pad byte after any odd size.
  return Chunk("RIFF", body);
}

// One sample plus `headers` headers over it, the i-th starting i*shift points later but never past
// the last point; e.g. 3 headers, 100 values, shift 10 give starts 0, 10 and 20, all ending at
// 100, each looping from 0 to 50.
Bytes SharedSampleBank(int headers, int values, int shift) {
  Sf2Builder b;
  std::vector<int16_t> data(static_cast<size_t>(values));
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<int16_t>(i * 37);
  b.AddSample("shared", data, 0, static_cast<uint32_t>(values / 2));
  const Sf2SampleHeader first = b.headers[0];
  Sf2Inst inst{"all", {}};
  for (int i = 0; i < headers; ++i) {
    if (i > 0) {
      Sf2SampleHeader h = first;
      h.name = "s" + std::to_string(i);
      h.start = std::min<uint32_t>(first.start + static_cast<uint32_t>(i * shift), first.end - 1);
      b.headers.push_back(h);
    }
    // Each instrument zone uses generator 53 with its own header's index.
    inst.zones.push_back({{{53, static_cast<uint16_t>(i)}}, {}});
  }
  b.instruments.push_back(inst);
  b.presets.push_back({"all", 0, 0, {{{{41, 0}}, {}}}});
  return b.Build();
}

Bytes TwoLevelBank(int16_t level0, int16_t level1) {
  Sf2Builder b;
  b.AddSample("level0", std::vector<int16_t>(2000, level0), 100, 1900);
  b.AddSample("level1", std::vector<int16_t>(2000, level1), 100, 1900);
  // -12000 is stored as its 16-bit two's complement pattern in the unsigned amount field.
  const uint16_t instant = static_cast<uint16_t>(static_cast<int16_t>(-12000));
  for (uint16_t s = 0; s < 2; ++s)
    b.instruments.push_back({s ? "level1" : "level0", {{{{34, instant}, {38, instant}, {54, 1}, {53, s}}, {}}}});
  b.presets.push_back({"level0", 0, 0, {{{{41, 0}}, {}}}});
  b.presets.push_back({"level1", 1, 0, {{{{41, 1}}, {}}}});
  return b.Build();
}

} // namespace tonalith::testdata
