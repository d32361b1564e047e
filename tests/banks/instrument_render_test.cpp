// Banks of the other formats played by the engine: real GUS patches at their
// pitch, 404 key maps at theirs, and an SFZ bank built from a real SoundFont's
// samples rendering a real song like that SoundFont.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "banks/sf2_riff.h"
#include "data/bank404_builder.h"
#include "data/ogg_builder.h"
#include "data/sf2_builder.h"
#include "data/wav_builder.h"
#include "engine/render_support.h"
#include "sequence/midi_io.h"

namespace tonalith {
namespace {

using testdata::Bytes;
using testdata::TempDir;
using testdata::WriteFile;

double KeyHz(double key) { return 440.0 * std::exp2((key - 69) / 12); }

// Renders one note of one second on channel 1 and returns the left channel.
std::vector<float> RenderNote(TSf2Riff& bank, int program, int key, const std::string& songPath) {
  testdata::TrackBuilder t;
  t.Tempo(0, 500000).Program(0, 0, program).NoteOn(0, 0, key, 120).NoteOff(960, 0, key).End();
  EXPECT_TRUE(testdata::LoadSongBytes(testdata::SmfBuilder(0, 480).Add(t).Build(), songPath));
  const auto run = testdata::RenderSong(TRunConfig{}, bank);
  EXPECT_TRUE(run.Started) << run.Error;
  return run.Left;
}

// The frequency of a steady tone from its rising zero crossings.
double ToneHz(const std::vector<float>& s, size_t from, size_t to, double rate = 44100) {
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = from + 1; i < to && i < s.size(); ++i)
    if (s[i - 1] < 0 && s[i] >= 0) {
      const double at = static_cast<double>(i - 1) + s[i - 1] / (s[i - 1] - s[i]);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0;
}

// How many cents away from `ratio` (sample values per output frame) the
// output plays the sample: the offset whose resampling of the sample
// matches the output best, and how well it matches (1 = exactly). The
// output's first sound is the sample's first value that is not 0.
size_t FirstValue(const TWave& wave) {
  size_t first = 0;
  while (first < wave.size() && wave[first] == 0) ++first;
  return first;
}

struct TPitchMatch {
  int Cents = 0;
  double Correlation = -1;
};
TPitchMatch MatchPitch(const std::vector<float>& out, size_t onset, size_t skip, size_t n, const TWave& wave,
                       double ratio) {
  TPitchMatch best;
  const size_t first = FirstValue(wave);
  for (int cents = -60; cents <= 60; ++cents) {
    const double r = ratio * std::exp2(cents / 1200.0);
    for (int lag = -3; lag <= 3; ++lag) {
      double xy = 0, xx = 0, yy = 0;
      for (size_t i = 0; i < n; ++i) {
        const double pos = static_cast<double>(first) + (static_cast<double>(skip + i) + lag) * r;
        const size_t k = static_cast<size_t>(std::max(pos, 0.0));
        if (k + 1 >= wave.size()) break;
        const double y = wave[k] + (pos - static_cast<double>(k)) * (wave[k + 1] - wave[k]);
        const double x = out[onset + skip + i];
        xy += x * y;
        xx += x * x;
        yy += y * y;
      }
      const double c = xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
      if (c > best.Correlation) best = {cents, c};
    }
  }
  return best;
}

uint32_t U32At(const Bytes& b, size_t at) {
  return b[at] | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) | (uint32_t{b[at + 3]} << 24);
}

// Every sixth patch of freepats: a note in its first sample's key range
// sounds at the pitch the patch gives that key — its root frequency moved by
// the keys from the root, or, for a scale factor of 0, at the scale key.
TEST(GusPatchRender, FreepatsNotesSoundAtTheirPitch) {
  const std::filesystem::path freepats = "/usr/share/midi/freepats";
  if (!std::filesystem::exists(freepats)) GTEST_SKIP() << "freepats is not installed";
  std::vector<std::string> patches;
  for (const auto& e : std::filesystem::recursive_directory_iterator(freepats))
    if (e.path().extension() == ".pat") patches.push_back(e.path().string());
  std::sort(patches.begin(), patches.end());
  TempDir dir;
  int tested = 0;
  for (size_t p = 0; p < patches.size(); p += 6) {
    std::ifstream in(patches[p], std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The first sample's header, read here without the reader.
    const size_t h = 129 + 63 + 47;
    ASSERT_GT(file.size(), h + 96);
    const double rootHz = U32At(file, h + 30) / 1000.0, lowHz = U32At(file, h + 22) / 1000.0,
                 highHz = U32At(file, h + 26) / 1000.0;
    const int scaleKey = file[h + 56] | (file[h + 57] << 8), scaleFactor = file[h + 58] | (file[h + 59] << 8);
    const double rate = file[h + 20] | (file[h + 21] << 8);
    const auto keyOf = [](double hz) { return static_cast<int>(std::lround(69 + 12 * std::log2(hz / 440))); };
    TSf2Riff bank(patches[p], false);
    ASSERT_EQ(bank.FileType, ftGusPatch) << patches[p];
    // A key near the root that only the first sample plays.
    const auto& splits = bank.INSTEX[0].InstDat.SplitIGENs;
    const auto onlyFirst = [&](int k) {
      for (size_t z = 1; z < splits.size(); ++z) {
        const auto r = splits[z].Gens[keyRange].genAmount.ranges;
        if ((k >= r.byLo && k <= r.byHi) != (z == 1)) return false;
      }
      return true;
    };
    int key = std::clamp(keyOf(rootHz) + 4, std::max(keyOf(lowHz), 1), std::min(keyOf(highHz), 127));
    for (int d = 0; d < 128 && !onlyFirst(key); ++d) key = std::clamp(key + (d % 2 ? d : -d), 1, 127);
    ASSERT_TRUE(onlyFirst(key)) << patches[p];
    ASSERT_TRUE(scaleFactor == 1024 || scaleFactor == 0) << patches[p];
    const double wantHz = scaleFactor == 0 ? KeyHz(scaleKey) : KeyHz(key);

    const std::vector<float> out = RenderNote(bank, 0, key, dir.File("note.mid"));
    const long onset = testdata::FirstSound(out, 0, 1e-9f);
    ASSERT_GE(onset, 0) << patches[p] << ": silent";
    const RSampleData& s = bank.AllSamples[0];
    const double ratio = wantHz / rootHz * rate / 44100;
    const bool loops = bank.INSTEX[0].InstDat.SplitIGENs[1].Gens[sampleModes].defined;
    const double usable = (static_cast<double>(loops ? s.Endloop : s.NumSamples) - FirstValue(s.Wave)) / ratio - 8;
    const size_t skip = static_cast<size_t>(std::min(1500.0, usable / 4));
    const size_t n = static_cast<size_t>(std::min(2048.0, usable - static_cast<double>(skip)));
    ASSERT_GE(n, 256u) << patches[p];
    ASSERT_LE(static_cast<size_t>(onset) + skip + n, out.size());
    float peak = 0;
    for (size_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(out[static_cast<size_t>(onset) + skip + i]));
    EXPECT_GT(peak, 0.003) << patches[p] << ": too quiet";  // full scale is 1
    const TPitchMatch m = MatchPitch(out, static_cast<size_t>(onset), skip, n, s.Wave, ratio);
    EXPECT_LE(std::abs(m.Cents), 2) << patches[p] << ", key " << key << ": " << m.Cents << " cents off";
    EXPECT_GT(m.Correlation, 0.9) << patches[p];
    ++tested;
  }
  EXPECT_GE(tested, 20);
}

// A bank of two patches whose key maps split the keyboard over sine samples;
// the third patch selects no key map and makes no preset.
TEST(Bank404Render, KeyMapsPlayAtTheirPitches) {
  testdata::Bank404 b;
  for (const char* name : {"Nothing", "Keys", "Low"}) b.patches.push_back({name, std::vector<float>(35, 0.5f)});
  b.patches[0].params[0] = 0.4f;
  b.patches[1].params[0] = 0;
  b.patches[2].params[0] = 1.0f / 15;
  b.patches[2].params[1] = 0.25f;  // six semitones down
  for (auto& p : b.patches) {
    p.params[6] = 0;   // no filter
    p.params[14] = 0;  // the quickest attack
    p.params[16] = 1;  // full sustain
  }
  // 440 Hz at 44000 Hz: 100 values a period, looped over whole periods.
  const auto sine = [](uint32_t id, uint32_t root, int32_t fine, uint32_t tracking) {
    testdata::Bank404Sample s;
    s.id = id;
    s.name = "Sine";
    for (int i = 0; i < 20002; ++i) s.data.push_back(static_cast<int16_t>(std::lrint(16000 * std::sin(2 * M_PI * i / 100))));
    s.rate = 44000;
    s.rootKey = root;
    s.fineTune = fine;
    s.pitchTracking = tracking;
    s.loopMode = 1;
    s.loopStart = 0;
    s.loopEnd = 20000;
    return s;
  };
  b.samples = {sine(0, 69, 0, 1), sine(1, 69, 50, 1), sine(2, 69, 0, 0)};
  b.keyMaps.push_back({0, {{0, 0, 71}, {1, 72, 99}, {2, 100, 127}}});
  b.keyMaps.push_back({1, {{0, 0, 127}}});
  TempDir dir;
  TSf2Riff bank(WriteFile(dir.File("sines.404"), b.Build()), false);
  ASSERT_EQ(bank.FileType, ft404) << bank.LastError;
  ASSERT_EQ(bank.Presets.size(), 2u);
  const struct {
    int program, key;
    double hz;
  } notes[] = {
      {0, 69, 440},
      {0, 60, KeyHz(60)},
      {0, 81, 880 * std::exp2(50 / 1200.0)},
      {0, 110, 440},  // no pitch tracking
      {1, 69, KeyHz(63)},
  };
  for (const auto& n : notes) {
    const std::vector<float> out = RenderNote(bank, n.program, n.key, dir.File("note.mid"));
    ASSERT_GT(out.size(), 44100u);
    const double hz = ToneHz(out, 4410, 40000);
    EXPECT_NEAR(1200 * std::log2(hz / n.hz), 0, 1) << "program " << n.program << ", key " << n.key << ": " << hz << " Hz";
  }
}

// Loops at the very start of a sample: a region that starts far past a loop
// that begins at the first value, and a sample of one value looped. The
// voices never read outside the sample.
TEST(SfzRender, LoopsAtTheSamplesStart) {
  TempDir dir;
  std::vector<int16_t> tone(2000);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(9000 * std::sin(static_cast<double>(i) / 5));
  WriteFile(dir.File("s.wav"), testdata::Wav16(1, tone));
  WriteFile(dir.File("one.wav"), testdata::Wav16(1, {5000}));
  for (const char* region : {"sample=s.wav offset=40000 loop_mode=loop_continuous loop_start=0 loop_end=0",
                             "sample=one.wav loop_mode=loop_continuous loop_start=0 loop_end=0"}) {
    const std::string text = std::string("<region> ") + region + "\n";
    TSf2Riff bank(WriteFile(dir.File("t.sfz"), Bytes(text.begin(), text.end())), false);
    ASSERT_EQ(bank.FileType, ftSfz);
    for (const bool perfectPitch : {false, true}) {
      testdata::TrackBuilder t;
      t.Tempo(0, 500000).NoteOn(0, 0, 90, 120).NoteOff(480, 0, 90).End();
      ASSERT_TRUE(testdata::LoadSongBytes(testdata::SmfBuilder(0, 480).Add(t).Build(), dir.File("n.mid")));
      for (int track = 1; track <= NumTracks; ++track) Tracks[static_cast<size_t>(track)].PerfectPitch = perfectPitch;
      const auto run = testdata::RenderSong(TRunConfig{}, bank);
      ASSERT_TRUE(run.Started) << run.Error;
      EXPECT_GT(run.Left.size(), 22050u);
      for (float x : run.Left) ASSERT_TRUE(std::isfinite(x)) << region;
    }
  }
}

// --- SFZ against SoundFont ---

// The opcodes that give a TimGM6mb split its sound: the instrument's global
// split merged into the split, the sample's correction in the fine tune, and
// the loop offsets folded into the loop points.
std::string RegionOpcodes(const RInstGenList& global, const RInstGenList& split, const RSampleData& s) {
  TGenSet g = global.Gens;
  for (int k : {startloopAddrsOffset, endloopAddrsOffset, startloopAddrsCoarseOffset, endloopAddrsCoarseOffset})
    g[static_cast<size_t>(k)].defined = false;  // the engine never takes these from the global split
  for (size_t k = 0; k < g.size(); ++k)
    if (split.Gens[k].defined) g[k] = split.Gens[k];
  const auto on = [&](int k) { return g[static_cast<size_t>(k)].defined; };
  const auto v = [&](int k) { return on(k) ? static_cast<double>(g[static_cast<size_t>(k)].genAmount.shAmount) : 0.0; };
  std::ostringstream o;
  o.precision(10);
  const auto seconds = [](double tc) { return std::exp2(tc / 1200); };
  const auto hz = [](double cents) { return 8.176 * std::exp2(cents / 1200); };
  struct Rule {
    int gen;
    const char* opcode;
    std::function<double(double)> convert;
  };
  const auto same = [](double x) { return x; };
  const Rule rules[] = {
      {vibLfoToPitch, "pitchlfo_depth", same}, {modEnvToPitch, "pitcheg_depth", same},
      {initialFilterFc, "cutoff", hz},         {initialFilterQ, "resonance", [](double x) { return x / 10; }},
      {modEnvToFilterFc, "fileg_depth", same}, {modLfoToVolume, "amplfo_depth", [](double x) { return x / 10; }},
      {pan, "pan", [](double x) { return x / 5; }}, {velToVolAttack, "ampeg_vel2attack", seconds},
      {velToModAttack, "fileg_vel2attack", seconds}, {delayModLFO, "amplfo_delay", seconds},
      {freqModLFO, "amplfo_freq", hz},         {delayVibLFO, "pitchlfo_delay", seconds},
      {freqVibLFO, "pitchlfo_freq", hz},       {delayModEnv, "fileg_delay", seconds},
      {attackModEnv, "fileg_attack", seconds}, {holdModEnv, "fileg_hold", seconds},
      {decayModEnv, "fileg_decay", seconds},   {sustainModEnv, "fileg_sustain", [](double x) { return 100 - x / 10; }},
      {releaseModEnv, "fileg_release", seconds}, {delayVolEnv, "ampeg_delay", seconds},
      {attackVolEnv, "ampeg_attack", seconds}, {holdVolEnv, "ampeg_hold", seconds},
      {decayVolEnv, "ampeg_decay", seconds},   {sustainVolEnv, "ampeg_sustain", [](double x) { return 100 * std::pow(10, -x / 200); }},
      {releaseVolEnv, "ampeg_release", seconds}, {velocityTracking, "amp_veltrack", same},
      {initialAttenuation, "volume", [](double x) { return -x / 25; }}, {coarseTune, "transpose", same},
      {scaleTuning, "pitch_keytrack", same},   {exclusiveClass, "group", same},
  };
  for (const Rule& r : rules)
    if (on(r.gen)) o << ' ' << r.opcode << '=' << r.convert(v(r.gen));
  // Generators without an opcode must not be there, or the comparison would not hold.
  for (int k : {startAddrsOffset, endAddrsOffset, startAddrsCoarseOffset, modLfoToPitch, modLfoToFilterFc,
                endAddrsCoarseOffset, vibLfoToVolume, playToEnd, keynumToModEnvHold, keynumToModEnvDecay,
                keynumToVolEnvHold, keynumToVolEnvDecay, keynum})
    EXPECT_FALSE(on(k)) << "generator " << k << " has no SFZ opcode";
  EXPECT_TRUE(split.Mods.empty() && global.Mods.empty());
  if (v(fineTune) + s.Correction != 0) o << " tune=" << v(fineTune) + s.Correction;
  o << " pitch_keycenter=" << (on(overridingRootKey) ? static_cast<int>(v(overridingRootKey)) : s.OriginalKey);
  const auto range = g[keyRange].genAmount.ranges;
  if (on(keyRange)) o << " lokey=" << int(range.byLo) << " hikey=" << int(range.byHi);
  const int mode = static_cast<int>(v(sampleModes));
  o << " loop_mode=" << (mode == 1 ? "loop_continuous" : mode == 3 ? "loop_sustain" : "no_loop");
  const int64_t loopStart = s.Startloop + static_cast<int64_t>(v(startloopAddrsOffset) + 32768 * v(startloopAddrsCoarseOffset));
  const int64_t loopEnd = s.Endloop + static_cast<int64_t>(v(endloopAddrsOffset) + 32768 * v(endloopAddrsCoarseOffset));
  o << " loop_start=" << loopStart << " loop_end=" << loopEnd - 1;  // SFZ's loop end is its last value
  return o.str();
}

// The file name of a sample: its index and name, with anything an SFZ value
// or a file name cannot hold replaced.
std::string SampleFileName(const RSampleData& s) {
  std::string name = std::to_string(s.Indx) + " " + s.Name;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != ' ' && c != '-' && c != '#') c = '_';
  return name;
}

struct TChannelLevels {
  std::map<int, double> Db;  // RMS level of each channel's file
};

TChannelLevels ReadChannelLevels(const std::string& base) {
  TChannelLevels levels;
  for (int ch = 1; ch <= 32; ++ch) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "[CHL%02d].wav", ch);
    const std::string path = base + suffix;
    if (!std::filesystem::exists(path)) continue;
    TWaveFormatEx fmt;
    uint32_t size = 0, offset = 0;
    EXPECT_TRUE(GetWaveInfo(path, fmt, size, offset)) << path;
    std::ifstream in(path, std::ios::binary);
    in.seekg(offset);
    std::vector<int16_t> data(size / 2);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size() * 2));
    double sum = 0;
    for (int16_t x : data) sum += double(x) * x;
    levels.Db[ch] = 10 * std::log10(sum / std::max<size_t>(data.size(), 1) + 1e-9);
  }
  return levels;
}

// An SFZ bank made from two TimGM6mb presets — the piano for soft notes, the
// electric piano's two layers for loud ones — with its samples as WAV and Ogg
// Vorbis files, named the Windows way; and a SoundFont of the same zones
// over the same samples. Every channel of a real song, rendered with each as
// the bank, comes out at the same level within 1 dB.
TEST(SfzRender, ARealSongSoundsLikeTheSoundFont) {
  const std::string gm = "/usr/share/sounds/sf2/TimGM6mb.sf2";
  const std::string song = "/usr/share/games/openttd/baseset/openmsx/keep_on_rolling.mid";
  if (!std::filesystem::exists(gm) || !std::filesystem::exists(song)) GTEST_SKIP() << gm << " or " << song << " is missing";
  TSf2Riff source(gm, false);
  ASSERT_EQ(source.FileType, ftSoundFont);
  TempDir dir;
  std::filesystem::create_directories(dir.File("sfz/samples"));

  testdata::Sf2Builder ref;
  ref.name = "Reference";
  testdata::Sf2Preset preset{"Layers", 0, 0, {}};
  std::map<int, int> copied;  // TimGM6mb sample → its index in the reference
  std::ostringstream sfz;
  sfz << "// Two of TimGM6mb's presets as velocity layers\n"
         "<control> default_path=Samples\\ // where the samples are\n"
         "<global> amp_veltrack=100\n";
  int wavs = 0, oggs = 0, regions = 0;
  const struct {
    int program, velLo, velHi;
  } layers[] = {{0, 1, 79}, {4, 80, 127}};
  for (const auto& l : layers) {
    RPresetData* p = nullptr;
    ASSERT_TRUE(source.GetRPresetData(0, static_cast<uint16_t>(l.program), true, true, p, false));
    sfz << "<group> lovel=" << l.velLo << " hivel=" << l.velHi << "\n";
    for (size_t layer = 1; layer < p->Layers.size(); ++layer) {
      const RPresetLayersData& pl = p->Layers[layer];
      for (int k = 0; k < kNumGenerators; ++k)
        EXPECT_TRUE(k == instrument || !pl.Gens[static_cast<size_t>(k)].defined) << "preset generator " << k;
      const RInstData& inst = *pl.InstData;
      testdata::Sf2Inst copy{inst.Name, {}};
      const auto zoneOf = [&](const RInstGenList& split, bool withSample) {
        testdata::Sf2Zone z;
        for (int k : {keyRange, velRange})
          if (split.Gens[static_cast<size_t>(k)].defined) z.gens.push_back({static_cast<uint16_t>(k), split.Gens[static_cast<size_t>(k)].genAmount.wAmount});
        for (int k = 0; k < kNumGenerators; ++k)
          if (k != keyRange && k != velRange && k != sampleID && split.Gens[static_cast<size_t>(k)].defined)
            z.gens.push_back({static_cast<uint16_t>(k), split.Gens[static_cast<size_t>(k)].genAmount.wAmount});
        if (withSample) {
          const int index = split.Gens[sampleID].genAmount.wAmount;
          if (!copied.count(index)) {
            const RSampleData* s = source.GetRSampleDataPtr(static_cast<size_t>(index), true);
            const int at = ref.AddSample(s->Name, std::vector<int16_t>(s->Wave.begin(), s->Wave.end()), s->Startloop, s->Endloop);
            ref.headers[static_cast<size_t>(at)].rate = s->SampleRate;
            ref.headers[static_cast<size_t>(at)].key = s->OriginalKey;
            ref.headers[static_cast<size_t>(at)].correction = s->Correction;
            copied[index] = at;
          }
          z.gens.push_back({sampleID, static_cast<uint16_t>(copied[index])});
        }
        return z;
      };
      if (inst.SplitIGENs[0].numGens > 0) copy.zones.push_back(zoneOf(inst.SplitIGENs[0], false));
      for (size_t sp = 1; sp < inst.SplitIGENs.size(); ++sp) {
        const RInstGenList& split = inst.SplitIGENs[sp];
        copy.zones.push_back(zoneOf(split, true));
        const RSampleData& s = source.AllSamples[split.Gens[sampleID].genAmount.wAmount];
        // Every other sample as Ogg Vorbis; the SFZ names them in other cases.
        const std::string file = SampleFileName(s);
        const bool ogg = s.Indx % 2 == 1;
        std::string lower = file;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::string path = dir.File("sfz/samples/" + lower + (ogg ? ".ogg" : ".wav"));
        if (!std::filesystem::exists(path)) {
          const std::vector<int16_t> values(s.Wave.begin(), s.Wave.end());
          WriteFile(path, ogg ? testdata::OggVorbisFile(1, s.SampleRate, values) : testdata::Wav16(1, values, s.SampleRate));
          ++(ogg ? oggs : wavs);
        }
        std::string written = file;
        for (char& c : written) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        sfz << "<region> sample=" << written << (ogg ? ".OGG" : ".WAV") << RegionOpcodes(inst.SplitIGENs[0], split, s) << "\n";
        ++regions;
      }
      preset.zones.push_back({{{velRange, static_cast<uint16_t>(l.velLo | (l.velHi << 8))},
                               {instrument, static_cast<uint16_t>(ref.instruments.size())}},
                              {}});
      ref.instruments.push_back(copy);
    }
  }
  ref.presets.push_back(preset);
  const std::string sf2 = WriteFile(dir.File("reference.sf2"), ref.Build());
  const std::string sfzText = sfz.str();
  const std::string sfzFile = WriteFile(dir.File("sfz/layers.sfz"), Bytes(sfzText.begin(), sfzText.end()));
  EXPECT_GT(wavs, 5);
  EXPECT_GT(oggs, 5);

  TSf2Riff check(sfzFile, false);
  ASSERT_EQ(check.FileType, ftSfz) << check.LastError;
  ASSERT_EQ(check.INSTEX[0].InstDat.numSplits, regions + 1);
  EXPECT_TRUE(check.LastError.empty()) << check.LastError;

  // Sixteen bars, one file per channel, once with each bank.
  const auto render = [&](const std::string& bank, const std::string& out) {
    const std::string cmd = std::string("'") + TONALITH_CLI + "' --config '" + dir.File("Tonalith.ini") + "' render '" + song +
                            "' --bank '" + bank + "' --stop 17 --per-channel -o '" + out + "' >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  };
  render(sf2, dir.File("sf2.wav"));
  render(sfzFile, dir.File("sfz.wav"));
  const TChannelLevels a = ReadChannelLevels(dir.File("sf2")), b = ReadChannelLevels(dir.File("sfz"));
  ASSERT_GE(a.Db.size(), 8u);
  ASSERT_EQ(a.Db.size(), b.Db.size());
  for (const auto& [ch, db] : a.Db) {
    ASSERT_TRUE(b.Db.count(ch)) << "channel " << ch;
    std::printf("channel %2d: SoundFont %.2f dB, SFZ %.2f dB, difference %+.3f dB\n", ch, db, b.Db.at(ch), b.Db.at(ch) - db);
    EXPECT_GT(db, 20) << "channel " << ch << " is silent";
    EXPECT_NEAR(b.Db.at(ch), db, 1.0) << "channel " << ch;
  }
}

// A group file over a freepats GUS patch and TimGM6mb: each of its
// programs plays exactly as in its own bank, at the line's volume, and a
// song sounds the same through the group as through its sources.
TEST(GroupRender, ProgramsPlayAsInTheirSourceBanks) {
  const std::string gm = "/usr/share/sounds/sf2/TimGM6mb.sf2";
  const std::string pat = "/usr/share/midi/freepats/Tone_000/000_Acoustic_Grand_Piano.pat";
  if (!std::filesystem::exists(gm) || !std::filesystem::exists(pat)) GTEST_SKIP() << gm << " or " << pat << " is missing";
  TempDir dir;
  const std::string path = dir.File("mixed.sfgrp");
  const std::string text = "[Bank 0]\n0=000|" + pat + "|\"acpiano\"|000:000|100\n1=040|" + gm +
                           "|\"Violin\"|000:040|100\n2=041|" + gm + "|\"Violin\"|000:040|50\n[Bank 128]\n0=000|" + gm +
                           "|\"Standard\"|128:000|100\n";
  WriteFile(path, Bytes(text.begin(), text.end()));
  TSf2Riff group(path, false);
  ASSERT_EQ(group.FileType, ftGroup) << group.LastError;
  ASSERT_EQ(group.Presets.size(), 4u);
  TSf2Riff gus(pat, false), sf(gm, false);

  struct TNote {
    int channel, program, key, at;
  };
  const auto render = [&](TSf2Riff& bank, std::vector<TNote> notes) {
    testdata::SmfBuilder smf(1, 480);
    testdata::TrackBuilder tempo;
    tempo.Tempo(0, 500000).End();
    smf.Add(tempo);
    for (const TNote& n : notes) {
      testdata::TrackBuilder t;
      t.Program(0, n.channel, n.program).NoteOn(static_cast<uint32_t>(n.at), n.channel, n.key, 100).NoteOff(720, n.channel, n.key).End();
      smf.Add(t);
    }
    EXPECT_TRUE(testdata::LoadSongBytes(smf.Build(), dir.File("song.mid")));
    auto run = testdata::RenderSong(TRunConfig{}, bank);
    EXPECT_TRUE(run.Started) << run.Error;
    return run.Left;
  };
  const auto expectScaled = [](const std::vector<float>& got, const std::vector<float>& want, float factor,
                               const char* what) {
    ASSERT_FALSE(want.empty()) << what;
    ASSERT_GT(*std::max_element(want.begin(), want.end()), 0.01f) << what << " is silent";
    float worst = 0;
    for (size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
      const float a = i < got.size() ? got[i] : 0.0f, b = i < want.size() ? want[i] * factor : 0.0f;
      worst = std::max(worst, std::fabs(a - b));
    }
    EXPECT_LT(worst, 1e-5f) << what;
  };
  expectScaled(render(group, {{0, 0, 60, 0}}), render(gus, {{0, 0, 60, 0}}), 1.0f, "the GUS piano");
  expectScaled(render(group, {{0, 40, 67, 0}}), render(sf, {{0, 40, 67, 0}}), 1.0f, "the SoundFont violin");
  expectScaled(render(group, {{0, 41, 67, 0}}), render(sf, {{0, 40, 67, 0}}), 0.5f, "the violin at 50 %");
  expectScaled(render(group, {{9, 0, 38, 0}}), render(sf, {{9, 0, 38, 0}}), 1.0f, "the drum kit");

  // Both sources in one song: the mix of each played by its own bank.
  const std::vector<float> both = render(group, {{0, 0, 60, 0}, {1, 40, 67, 480}});
  std::vector<float> piano = render(gus, {{0, 0, 60, 0}});
  const std::vector<float> violin = render(sf, {{1, 40, 67, 480}});
  piano.resize(std::max(piano.size(), violin.size()));
  for (size_t i = 0; i < violin.size(); ++i) piano[i] += violin[i];
  expectScaled(both, piano, 1.0f, "the song");
}

// --- Saved as SoundFont ---

double RmsDb(const std::vector<float>& s, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to && i < s.size(); ++i) sum += double(s[i]) * s[i];
  return 10 * std::log10(std::max(sum / double(to - from), 1e-30));
}

// Stereo data is kept interleaved by these banks and written as a left and a
// right sample: the note must sound as loud on each side after saving as
// before.
TEST(SavedAsSoundFont, PlaysAtTheLevelOfTheBankItWasSavedFrom) {
  const struct {
    const char* name;
    int channels;
    bool sfz;
  } cases[] = {{"mono WAV", 1, false}, {"stereo WAV", 2, false}, {"stereo SFZ sample", 2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const size_t frames = 44100;
    std::vector<int16_t> values;
    for (size_t i = 0; i < frames; ++i) {
      const double x = std::sin(static_cast<double>(i) * 2 * M_PI * 441 / 44100);
      values.push_back(static_cast<int16_t>(8000 * x));
      if (c.channels == 2) values.push_back(static_cast<int16_t>(3000 * x));
    }
    const std::string wav = WriteFile(dir.File("tone.wav"), testdata::Wav16(uint16_t(c.channels), values, 44100));
    std::string path = wav;
    if (c.sfz) {
      const std::string text = "<region> sample=tone.wav pitch_keycenter=60\n";
      path = WriteFile(dir.File("tone.sfz"), Bytes(text.begin(), text.end()));
    }
    const auto render = [&](TSf2Riff& bank) {
      testdata::TrackBuilder t;
      t.Tempo(0, 500000).NoteOn(0, 0, 60, 127).NoteOff(480, 0, 60).End();
      EXPECT_TRUE(testdata::LoadSongBytes(testdata::SmfBuilder(0, 480).Add(t).Build(), dir.File("n.mid")));
      return testdata::RenderSong(TRunConfig{}, bank);
    };
    TSf2Riff before(path, false);
    ASSERT_EQ(before.LastError, "");
    const auto a = render(before);
    ASSERT_TRUE(a.Started) << a.Error;
    std::string saved = dir.File("saved.sf2");
    ASSERT_TRUE(before.WriteFile(saved, false, false)) << before.LastError;
    TSf2Riff after(saved, false);
    ASSERT_EQ(after.FileType, ftSoundFont);
    const auto b = render(after);
    ASSERT_TRUE(b.Started) << b.Error;
    // Past the attack, within the note.
    const size_t from = 2000, to = 20000;
    ASSERT_GT(RmsDb(a.Left, from, to), -40.0);  // float output, full scale 1
    EXPECT_NEAR(RmsDb(b.Left, from, to), RmsDb(a.Left, from, to), 0.05);
    EXPECT_NEAR(RmsDb(b.Right, from, to), RmsDb(a.Right, from, to), 0.05);
    if (c.channels == 2) {
      // Each side keeps its own data.
      EXPECT_NEAR(RmsDb(b.Left, from, to) - RmsDb(b.Right, from, to), 20 * std::log10(8000.0 / 3000), 0.1);
    }
  }
}

} // namespace
} // namespace tonalith
