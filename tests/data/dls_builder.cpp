/*
 * Assembles DLS and GigaSampler banks as RIFF byte streams from the header's plain structs. Build
 * nests chunks from the inside out. Each instrument's regions go into lins: rgnh, optional wsmp
 * and wlnk, and for GigaSampler a 3lnk dimension table and one 3ewl list per dimension region.
 * Each wave's format, sampler, data and name chunks go into wvpl, and ptbl holds each wave's
 * offset there. GigaSamplerFixture fills a builder with fixed waves and five instruments; version
 * 3 widens the dimension and wave-slot tables and the 3ewa record.
 */
#include "data/dls_builder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "data/riff_bytes.h"

namespace tonalith::testdata {
namespace {

Bytes Text(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}
Bytes Info(const std::string& name) { return List("INFO", Chunk("INAM", Text(name))); }

Bytes Wsmp(const DlsWsmp& w) {
  Bytes b;
  // Writes a header size of 20, then the unity note, fine tune, gain, a zero options word and a
  // loop count of 0 or 1; a loop adds a 16-byte record of type 0.
  Le32(b, 20);
  Le16(b, w.unityNote);
  Le16(b, static_cast<uint16_t>(w.fineTune));
  Le32(b, static_cast<uint32_t>(w.gain));
  Le32(b, 0);
  Le32(b, w.loop ? 1 : 0);
  if (w.loop) {
    Le32(b, 16);
    Le32(b, 0);
    Le32(b, w.loopStart);
    Le32(b, w.loopLength);
  }
  return Chunk("wsmp", b);
}

Bytes Smpl(const DlsWave& w) {
  Bytes b;
  Le32(b, 0);
  Le32(b, 0);
  // Sample period in nanoseconds: 22050 Hz gives 45351, and the max keeps a zero rate from
  // dividing by zero.
  Le32(b, 1000000000u / std::max<uint32_t>(w.rate, 1));
  Le32(b, w.wsmp.unityNote);
  Le32(b, 0);  // pitch fraction
  Le32(b, 0);
  Le32(b, 0);
  Le32(b, w.wsmp.loop ? 1 : 0);
  Le32(b, 0);
  Le32(b, 0);  // loop: cue point id, type, start, end (inclusive), fraction, play count
  Le32(b, 0);
  Le32(b, w.wsmp.loopStart);
  // The smpl loop end is inclusive, so start 100 and length 1000 give 1099.
  Le32(b, w.wsmp.loopStart + w.wsmp.loopLength - 1);
  Le32(b, 0);
  Le32(b, 0);
  return Chunk("smpl", b);
}

Bytes Connections(const std::vector<DlsConnection>& blocks) {
  Bytes b;
  // Header size 8 and block count, then 12 bytes per connection.
  Le32(b, 8);
  Le32(b, static_cast<uint32_t>(blocks.size()));
  for (const auto& c : blocks) {
    Le16(b, c.source);
    Le16(b, c.control);
    Le16(b, c.destination);
    Le16(b, c.transform);
    Le32(b, static_cast<uint32_t>(c.scale));
  }
  return Chunk("art1", b);
}

Bytes WaveData(const DlsWave& w) {
  Bytes b;
  for (int16_t v : w.values) {
    switch (w.bits) {
      // 8-bit keeps the high byte offset to unsigned: -32768 becomes 0 and 0 becomes 128.
      case 8: b.push_back(static_cast<uint8_t>((v >> 8) + 128)); break;
      case 24:
        // 24-bit writes a zero low byte before the 16-bit value, which scales it by 256.
        b.push_back(0);
        Le16(b, static_cast<uint16_t>(v));
        break;
      default: Le16(b, static_cast<uint16_t>(v)); break;
    }
  }
  return b;
}

// The parameters of one dimension region, as 32-bit words.
Bytes Ewa(const GigDimRegion& d, bool version3) {
  // Word 0 is the byte size, 140 or 148; version 3's two extra words hold the eight upper limits.
  std::vector<uint32_t> w(version3 ? 37 : 35, 0);
  w[0] = static_cast<uint32_t>(w.size() * 4);
  // Timecents become 16.16 fixed point: -1200 is stored as -1200 × 65536.
  const auto tc = [](int32_t timecents) { return static_cast<uint32_t>(timecents * 65536); };
  w[7] = tc(d.eg1Attack);
  w[8] = tc(d.eg1Decay);
  // Sustain, in 0.1 % steps, goes in the upper 16 bits.
  w[9] = uint32_t{d.eg1Sustain} << 16;
  w[10] = tc(d.eg1Release);
  // Negative pans map above 63: -32 becomes 95, while 40 stays 40.
  const uint8_t pan = static_cast<uint8_t>(d.pan >= 0 ? d.pan : 63 - d.pan);
  // Byte 2 is the self-mask flag, set in real files.
  w[27] = (d.pitchTrack ? 0u : 1u) | (uint32_t{pan} << 8) | (1u << 16);
  w[31] = d.velocityUpperLimit;
  // Bit 7 flags an active filter and the low bits carry the cutoff: 100 gives 0xE4, and 0 leaves
  // the word zero.
  w[33] = d.cutoff ? 0x80u | d.cutoff : 0u;
  // Packs upperLimits four to a word, low byte first: limits 0 to 3 into word 35, 4 to 7 into word
  // 36.
  if (version3)
    for (int i = 0; i < 8; ++i) w[35 + static_cast<size_t>(i / 4)] |= uint32_t{d.upperLimits[static_cast<size_t>(i)]} << (8 * (i % 4));
  Bytes b;
  for (uint32_t x : w) Le32(b, x);
  return Chunk("3ewa", b);
}

} // namespace

int DlsBuilder::AddWave(const std::string& waveName, const std::vector<int16_t>& values, uint16_t unityNote,
                        uint32_t rate) {
  DlsWave w;
  w.name = waveName;
  w.values = values;
  w.rate = rate;
  w.wsmp.unityNote = unityNote;
  waves.push_back(w);
  return static_cast<int>(waves.size()) - 1;
}

// A GigaSampler bank over known waves: a 441 Hz sine and an 882 Hz saw (root
// key 69, 22050 Hz), and a stereo wave (the sine, and its inverse on the
// right). Its instruments (programs): a velocity split at 63 over sine and saw
// (3), a keyswitch of four zones from key 24 (4), a stereo dimension (5), one
// whose dimension regions name no wave (6), a modulation-wheel split over saw
// and sine (7).
DlsBuilder GigaSamplerFixture(uint16_t version) {
  DlsBuilder b;
  b.giga = true;
  b.gigaVersion = version;
  b.name = "Fixture";
  std::vector<int16_t> sine(22050), saw(22050), stereo;
  for (size_t i = 0; i < sine.size(); ++i) {
    // At 22050 Hz, 441 Hz is exactly 50 samples per cycle, with amplitude 12000.
    sine[i] = static_cast<int16_t>(std::lrint(12000 * std::sin(static_cast<double>(i) * 2 * M_PI * 441 / 22050)));
    // Repeats every 25 samples (882 Hz), rising from -9600 to 9600 in steps of 800.
    saw[i] = static_cast<int16_t>(static_cast<int>(i % 25) * 800 - 9600);
    stereo.push_back(sine[i]);
    // Interleaved left and right, so 22050 frames make 44100 values.
    stereo.push_back(static_cast<int16_t>(-sine[i]));
  }
  b.AddWave("Sine", sine, 69);
  // The sine gives its key and loop (100 to 1099) only through smpl.
  b.waves[0].hasWsmp = false;
  b.waves[0].hasSmpl = true;  // GigaSampler waves carry the RIFF sampler chunk
  b.waves[0].wsmp.loop = true;
  b.waves[0].wsmp.loopStart = 100;
  b.waves[0].wsmp.loopLength = 1000;
  b.AddWave("Saw", saw, 69);
  b.AddWave("Both", stereo, 60);
  // AddWave always makes mono, so channels is set afterwards.
  b.waves[2].channels = 2;

  // Fields in order: name, bank, program, articulation, regions, keyswitch low and high.
  DlsInstrument velocity{"Velocity", 0, 3, {}, {}, 0, 0};
  DlsRegion v;
  v.dimensions = {{130, 1, 2}};
  v.dimensionWaves = {0, 1};
  GigDimRegion soft, loud;
  // The split is written both ways: velocityUpperLimit for version 2 and upperLimits[0] for
  // version 3.
  soft.velocityUpperLimit = soft.upperLimits[0] = 63;
  soft.eg1Attack = -1200;  // 0.5 s
  soft.eg1Sustain = 500;
  soft.pan = -32;
  soft.cutoff = 100;
  loud.velocityUpperLimit = loud.upperLimits[0] = 127;
  loud.pitchTrack = false;
  loud.pan = 40;
  v.dimensionRegions = {soft, loud};
  velocity.regions = {v};

  DlsInstrument keys{"Keyswitch", 0, 4, {}, {}, 24, 27};
  DlsRegion k;
  k.keyLo = 36;
  // Two bits give four dimension regions, alternating sine and saw.
  k.dimensions = {{133, 2, 4}};
  k.dimensionWaves = {0, 1, 0, 1};
  keys.regions = {k};

  DlsInstrument both{"Stereo", 0, 5, {}, {}, 0, 0};
  DlsRegion s;
  // With dimensionWaves empty, Build points every dimension region at wave 2.
  s.wave = 2;
  s.dimensions = {{128, 1, 2}};
  both.regions = {s};

  DlsInstrument silent{"Silent", 0, 6, {}, {}, 0, 0};
  DlsRegion none;
  none.dimensions = {{130, 1, 2}};
  none.dimensionWaves = {-1, -1};
  silent.regions = {none};

  DlsInstrument wheel{"Wheel", 0, 7, {}, {}, 0, 0};
  DlsRegion w;
  w.dimensions = {{1, 1, 2}};
  w.dimensionWaves = {1, 0};
  wheel.regions = {w};

  b.instruments = {velocity, keys, both, silent, wheel};
  return b;
}

Bytes DlsBuilder::Build() const {
  const bool v3 = giga && gigaVersion >= 3;
  Bytes body = {'D', 'L', 'S', ' '};
  Bytes colh;
  Le32(colh, static_cast<uint32_t>(instruments.size()));
  Append(body, Chunk("colh", colh));
  Bytes vers;
  Le16(vers, 0);
  Le16(vers, giga ? gigaVersion : 1);
  Le32(vers, 0);
  Append(body, Chunk("vers", vers));

  Bytes lins;
  for (const auto& inst : instruments) {
    Bytes ins;
    Bytes insh;
    Le32(insh, static_cast<uint32_t>(inst.regions.size()));
    Le32(insh, inst.bank);
    Le32(insh, inst.program);
    Append(ins, Chunk("insh", insh));
    Bytes lrgn;
    for (const auto& r : inst.regions) {
      Bytes rgn;
      Bytes rgnh;
      Le16(rgnh, r.keyLo);
      Le16(rgnh, r.keyHi);
      Le16(rgnh, r.velLo);
      Le16(rgnh, r.velHi);
      Le16(rgnh, 0);
      Le16(rgnh, 0);
      Append(rgn, Chunk("rgnh", rgnh));
      if (r.hasWsmp) Append(rgn, Wsmp(r.wsmp));
      if (r.hasWlnk) {
        Bytes wlnk;
        Le16(wlnk, 0);
        Le16(wlnk, 0);
        Le32(wlnk, 1);
        Le32(wlnk, r.wave);
        Append(rgn, Chunk("wlnk", wlnk));
      }
      if (giga) {
        const size_t numDims = v3 ? 8 : 5;
        int bits = 0;
        for (const auto& d : r.dimensions) bits += d.bits;
        // A region has 2^(sum of dimension bits) dimension regions unless dimensionRegionCount
        // overrides it; the keyswitch's 2 bits give 4.
        const uint32_t count = r.dimensionRegionCount ? r.dimensionRegionCount : 1u << bits;
        Bytes lnk;
        Le32(lnk, count);
        for (size_t i = 0; i < numDims; ++i) {
          // Unused table entries, up to 8 (version 3) or 5, are written as zeros, 8 bytes each.
          const GigDimension d = i < r.dimensions.size() ? r.dimensions[i] : GigDimension{};
          lnk.push_back(d.type);
          lnk.push_back(d.bits);
          lnk.push_back(0);
          lnk.push_back(0);
          lnk.push_back(d.zones);
          lnk.insert(lnk.end(), 3, 0);
        }
        const size_t slots = v3 ? 256 : 32;
        // Fills 256 or 32 slots. An empty dimensionWaves puts r.wave in the first count slots;
        // otherwise dimensionWaves fills from slot 0. Every other slot gets -1, stored as
        // 0xFFFFFFFF.
        for (size_t i = 0; i < slots; ++i) {
          int32_t wave = -1;
          if (i < count && r.dimensionWaves.empty()) wave = static_cast<int32_t>(r.wave);
          if (i < r.dimensionWaves.size()) wave = r.dimensionWaves[i];
          Le32(lnk, static_cast<uint32_t>(wave));
        }
        Append(rgn, Chunk("3lnk", lnk));
        Bytes prg;
        for (uint32_t i = 0; i < count; ++i) {
          // Dimension regions beyond those given get default parameters.
          const GigDimRegion d = i < r.dimensionRegions.size() ? r.dimensionRegions[i] : GigDimRegion{};
          Bytes ewl = Ewa(d, v3);
          if (d.hasWsmp) Append(ewl, Wsmp(d.wsmp));
          Append(prg, List("3ewl", ewl));
        }
        Append(rgn, List("3prg", prg));
      }
      if (!r.articulation.empty()) Append(rgn, List("lart", Connections(r.articulation)));
      Append(lrgn, List("rgn ", rgn));
    }
    Append(ins, List("lrgn", lrgn));
    if (!inst.articulation.empty()) Append(ins, List("lart", Connections(inst.articulation)));
    if (giga) {
      Bytes ewg;
      Le16(ewg, 0);        // effect send
      Le32(ewg, 0);        // attenuation
      Le16(ewg, 0);        // fine tune
      Le16(ewg, 2);        // pitch bend range
      // keyswitchLo is stored shifted left by one, so 24 becomes 48; keyswitchHi is stored as is.
      ewg.push_back(static_cast<uint8_t>(inst.keyswitchLo << 1));
      ewg.push_back(inst.keyswitchHi);
      Append(ins, List("lart", Chunk("3ewg", ewg)));
    }
    Append(ins, Info(inst.name));
    Append(lins, List("ins ", ins));
  }

  Bytes wvpl;
  std::vector<uint32_t> cues;
  for (const auto& w : waves) {
    // Each offset is taken before the wave's list is appended, so the first wave is at 0 within
    // wvpl's contents.
    cues.push_back(static_cast<uint32_t>(wvpl.size()));
    Bytes wave;
    if (w.hasFormat) {
      Bytes fmt;
      // Bytes per frame: stereo 16-bit gives 4, so 22050 Hz gives a byte rate of 88200.
      const uint16_t block = static_cast<uint16_t>(w.channels * (w.bits / 8));
      Le16(fmt, 1);
      Le16(fmt, w.channels);
      Le32(fmt, w.rate);
      Le32(fmt, w.rate * block);
      Le16(fmt, block);
      Le16(fmt, w.bits);
      Le16(fmt, 0);
      Append(wave, Chunk("fmt ", fmt));
    }
    if (w.hasWsmp) Append(wave, Wsmp(w.wsmp));
    if (w.hasSmpl) Append(wave, Smpl(w));
    if (w.compressed) {
      Bytes ewav;
      Le16(ewav, 1);
      Le16(ewav, 0);
      Append(wave, Chunk("ewav", ewav));
    }
    Append(wave, Chunk("data", WaveData(w)));
    Append(wave, Info(w.name));
    Append(wvpl, List("wave", wave));
  }
  Bytes ptbl;
  Le32(ptbl, 8);
  Le32(ptbl, static_cast<uint32_t>(cues.size()));
  for (uint32_t c : cues) Le32(ptbl, c);
  // ptbl precedes lins and wvpl in the file, but its offsets count only within wvpl.
  Append(body, Chunk("ptbl", ptbl));
  Append(body, List("lins", lins));
  Append(body, List("wvpl", wvpl));
  Append(body, Info(name));
  return Chunk("RIFF", body);
}

} // namespace tonalith::testdata
