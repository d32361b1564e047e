// Writes the starting corpus of every fuzz target into FOLDER/<target>/: small
// songs, banks and settings files built in code, each a few hundred bytes, so
// the fuzzers start from inputs that reach deep and run fast.
//   make_fuzz_seeds FOLDER
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "data/dls_builder.h"
#include "data/midi_builder.h"
#include "seed_bank.h"

namespace {

using tonalith::testdata::Bytes;
using tonalith::testdata::DlsBuilder;
using tonalith::testdata::DlsInstrument;
using tonalith::testdata::DlsRegion;
using tonalith::testdata::SmfBuilder;
using tonalith::testdata::TrackBuilder;

void Write(const std::string& folder, const std::string& target, const std::vector<Bytes>& seeds) {
  const std::string dir = folder + "/" + target;
  ::mkdir(dir.c_str(), 0755);
  int n = 0;
  for (const Bytes& seed : seeds) {
    const std::string path = dir + "/seed" + std::to_string(n++);
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(seed.data(), 1, seed.size(), f);
      std::fclose(f);
    }
  }
}

Bytes Prefixed(uint8_t first, const Bytes& rest) {
  Bytes out{first};
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// Every byte of the literal, NULs included.
template <size_t N>
Bytes Text(const char (&s)[N]) {
  return Bytes(s, s + N - 1);
}

// Songs: two formats, tempo changes, pitch bends, controllers, a drum track,
// notes far above and below the samples' pitch, running status and a lyric.
std::vector<Bytes> Songs() {
  TrackBuilder conductor;
  conductor.Tempo(0, 500000).TimeSig(0, 3, 2).Text(0, 3, "Song").Tempo(96, 250000).End(200);
  TrackBuilder melody;
  melody.Text(0, 3, "Lead").Program(0, 0, 1).Control(0, 0, 7, 100).Control(0, 0, 1, 64)
      .Event(0, {0xE0, 0x00, 0x60}).NoteOn(0, 0, 60, 100).Event(12, {0xE0, 0x7F, 0x7F})
      .NoteOn(12, 0, 127, 90).Event(12, {0xE0, 0x00, 0x00}).NoteOff(24, 0, 60).NoteOff(0, 0, 127)
      .Control(0, 0, 64, 127).NoteOn(4, 0, 12, 60).Raw({0x30, 0x40, 0x18, 0x30, 0x00})
      .Control(0, 0, 64, 0).Text(0, 5, "la").End(48);
  TrackBuilder drums;
  drums.NoteOn(0, 9, 36, 120).NoteOff(24, 9, 36).NoteOn(0, 9, 38, 100).NoteOff(24, 9, 38).End();
  TrackBuilder single;
  single.Tempo(0, 600000).Program(0, 1, 0).Event(0, {0xE1, 0x7F, 0x7F}).NoteOn(0, 1, 100, 127)
      .Event(48, {0xB1, 0x65, 0x00}).Event(0, {0xB1, 0x64, 0x00}).Event(0, {0xB1, 0x06, 0x18})
      .Event(0, {0xE1, 0x00, 0x00}).NoteOff(48, 1, 100).End();
  return {SmfBuilder(1, 96).Add(conductor).Add(melody).Add(drums).Build(), SmfBuilder(0, 48).Add(single).Build(),
          SmfBuilder(1, 24).Add(single).BuildRmid()};
}

// A DLS or GigaSampler bank: looped, 8-bit and stereo waves, dimensions,
// articulations, a drum kit; the second with GigaSampler 3 and compression.
std::vector<Bytes> DlsSeeds(bool giga) {
  DlsBuilder b;
  b.giga = giga;
  b.AddWave("a", std::vector<int16_t>(64, 1000), 60);
  b.waves[0].wsmp.loop = true;
  b.waves[0].wsmp.loopStart = 8;
  b.waves[0].wsmp.loopLength = 40;
  b.AddWave("b", std::vector<int16_t>(32, -1000), 72);
  b.waves[1].bits = 8;
  b.AddWave("c", std::vector<int16_t>(32, 500), 64);
  b.waves[2].channels = 2;
  DlsInstrument melodic{"m", 0x100, 5, {{0, 0, 518, 0, -1200 * 65536}, {3, 0, 519, 0, -128 * 65536}}, {}, 24, 27};
  DlsRegion r;
  r.keyHi = 64;
  r.hasWsmp = true;
  r.wsmp.loop = true;
  r.wsmp.loopStart = 4;
  r.wsmp.loopLength = 20;
  r.dimensions = {{130, 1, 2}, {1, 1, 2}};
  r.dimensionWaves = {0, 1, 2, -1};
  r.dimensionRegions.resize(2);
  r.dimensionRegions[0].velocityUpperLimit = 50;
  r.dimensionRegions[1].velocityUpperLimit = 127;
  melodic.regions.push_back(r);
  DlsRegion ks;
  ks.keyLo = 65;
  ks.wave = 2;
  ks.dimensions = {{133, 1, 2}, {128, 1, 2}};
  melodic.regions.push_back(ks);
  DlsInstrument drums{"d", 0x80000000u, 0, {}, {}, 0, 0};
  DlsRegion hit;
  hit.keyLo = hit.keyHi = 36;
  hit.wave = 1;
  hit.articulation = {{0, 0, 1, 0, -60 * 65536}, {0, 0, 4, 0, 200 * 65536}};
  drums.regions.push_back(hit);
  b.instruments = {melodic, drums};
  const Bytes first = b.Build();
  b.gigaVersion = 3;
  b.waves[1].compressed = true;
  return {first, b.Build()};
}

} // namespace

int main(int argc, char** argv) {
  using tonalith::fuzz::SeedBank;
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  ::mkdir(folder.c_str(), 0755);
  const std::vector<Bytes> songs = Songs();
  const Bytes sf2 = SeedBank(false), sf24 = SeedBank(true);
  const Bytes wav = {'R', 'I', 'F', 'F', 0,   0,    0,    0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0,
                     0,   0,   1,   0,   2,   0,    0x44, 0xAC, 0,  0,   0x10, 0xB1, 2,  0,   4,   0,   16, 0,
                     'd', 'a', 't', 'a', 8,   0,    0,    0,    1,  0,   2,   0,   3,   0,   4,   0};
  Write(folder, "midi_reader", songs);
  // The engine's first byte chooses the interpolation and the rate.
  std::vector<Bytes> engine;
  for (uint8_t options : {0, 1, 3})
    for (const Bytes& song : songs) engine.push_back(Prefixed(options, song));
  Write(folder, "engine", engine);
  // The bank reader's first byte chooses the reader: even a SoundFont, odd a WAV file.
  Write(folder, "bank_reader", {Prefixed(0, sf2), Prefixed(2, sf24), Prefixed(1, wav)});
  Write(folder, "sf2_writer", {sf2, sf24});
  Write(folder, "dls_reader", DlsSeeds(false));
  Write(folder, "gig_reader", DlsSeeds(true));
  // An sfArk file cannot be made here: the signature where files carry it.
  Bytes sfark(64, 0);
  const std::string sig = "sfArk";
  std::copy(sig.begin(), sig.end(), sfark.begin() + 27);
  Write(folder, "sfark", {sfark, Text("sfArk")});
  // Settings files; after a NUL byte, a section, key and value to write.
  Write(folder, "ini_file",
        {Text("; comment\n[Options]\nOpen last file = 1\n\n[Files]\nLast=/x/y.mid\n"),
         Text("[Options]\r\nMidi Channel Base=0\r\n[options]\r\nx=1\r\n"),
         Text("stray\n[A]\nno equals\n=no key\nq=\"a b\"\n[B\nk=v"), Text("[A]\nk=1\n\0A\nk\n2\n"),
         Text("[\xC4rger]\nSch\xF6n=\xE9t\xE9\n"), Text("\xEF\xBB\xBF[A]\nk=v\0[B]\n;k\nv")});
  return 0;
}
