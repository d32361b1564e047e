/*
 * Tests that SFZ text is read into the SoundFont bank model: note names, inheritance between
 * sections, conversion of opcodes to generator amounts, sample records with their loops and WAV
 * sample widths, Ogg decoding in memory, and missing, empty or damaged files. Each test writes its
 * SFZ and sample files into a temporary folder, opens them as a TSf2Riff and reads the result
 * through the helpers Sine, Split, Gen and Range. Split 0 of instrument 0 is the global split, so
 * the first region becomes split 1. QuietBanks collects the log messages the tests check with
 * Logged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "banks/bank_test_support.h"
#include "banks/sf2_riff.h"
#include "banks/sfz_reader.h"
#include "data/ogg_builder.h"
#include "data/temp_dir.h"
#include "data/wav_builder.h"

namespace tonalith {
namespace {

using banktest::QuietBanks;
using testdata::Wav16;
using testdata::WavFileOf;
using testdata::Bytes;
using testdata::TempDir;
using testdata::WriteFile;

// An interleaved test signal: channel 0 has amplitude 12000 and any other channel 6000, with one
// period every period frames. The result holds frames × channels values.
std::vector<int16_t> Sine(size_t frames, int channels = 1, double period = 50) {
  std::vector<int16_t> v(frames * static_cast<size_t>(channels));
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      v[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
          static_cast<int16_t>(std::lrint((c ? 6000 : 12000) * std::sin(2 * M_PI * static_cast<double>(i) / period)));
  return v;
}

// .at() makes a missing instrument or split throw instead of reading past the end.
const RInstGenList& Split(const TSf2Riff& bank, size_t n) { return bank.INSTEX.at(0).InstDat.SplitIGENs.at(n); }

// The amount of a defined generator; a failure when it is not defined.
int Gen(const RInstGenList& split, int gen) {
  EXPECT_TRUE(split.Gens[static_cast<size_t>(gen)].defined) << "generator " << gen;
  // Returns the amount even after the expectation fails, so the test reports both problems.
  return split.Gens[static_cast<size_t>(gen)].genAmount.shAmount;
}
std::pair<int, int> Range(const RInstGenList& split, int gen) {
  EXPECT_TRUE(split.Gens[static_cast<size_t>(gen)].defined) << "generator " << gen;
  // ranges packs the low and high ends into two bytes; both are returned as ints.
  const auto r = split.Gens[static_cast<size_t>(gen)].genAmount.ranges;
  return {r.byLo, r.byHi};
}

TEST(SfzKeys, NumbersAndNoteNames) {
  // Note names count from c-1 = 0, so c4 is 60 and a0 is 21, with letters in either case and # or
  // b. Names outside 0..127, other letters, a missing octave or trailing text give -1. Plain
  // numbers clamp into range instead: 200 gives 127 and -3 gives 0.
  const std::pair<const char*, int> cases[] = {
      {"60", 60}, {"c4", 60}, {"C4", 60}, {"c#-1", 1}, {"C#-1", 1}, {"db4", 61}, {"g9", 127}, {"a0", 21},
      {"b#9", -1}, {"cb-1", -1}, {"200", 127}, {"-3", 0}, {"h4", -1}, {"c", -1}, {"", -1}, {"c4x", -1},
  };
  for (const auto& [text, key] : cases) EXPECT_EQ(SfzKeyValue(text), key) << text;
}

// One instrument of regions in file order after an empty global split; groups
// and the global section pass their opcodes on, regions override them;
// comments end at the line's end; sample paths use "\" and any case.
TEST(SfzReader, SectionsInheritanceCommentsAndPaths) {
  QuietBanks quiet;
  TempDir dir;
  std::filesystem::create_directories(dir.File("samples"));
  std::filesystem::create_directories(dir.File("other"));
  WriteFile(dir.File("samples/piano c4.wav"), Wav16(1, Sine(1000)));
  WriteFile(dir.File("other/loud.wav"), Wav16(1, Sine(800)));
  const std::string sfz = dir.File("Test Piano.sfz");
  WriteFile(sfz, Bytes{});
  // The text mixes CRLF and LF line endings. It has a block comment spanning two lines, two
  // regions on one line, and "\" paths whose case differs from the files on disk.
  std::string text =
      "// A test instrument\r\n"
      "<control> default_path=Samples\\\r\n"
      "<global> ampeg_release=0.5 amp_veltrack=80\r\n"
      "<group> lovel=1 hivel=63 volume=-6 /* the soft\r\n layer */\r\n"
      "<region> sample=Piano C4.wav lokey=c4 hikey=62 // key 64\r\n"
      "<region>sample=PIANO C4.WAV key=e4 ampeg_release=1\n"
      "<group> lovel=64\n"
      "<region> sample=..\\Other\\Loud.wav pitch_keycenter=72 lokey=64 <region> sample=Loud.wav trigger=release\n"
      "<region> lokey=10\n"
      "<region> sample=flute.flac\n";
  WriteFile(sfz, Bytes(text.begin(), text.end()));

  TSf2Riff bank(sfz, true);
  ASSERT_EQ(bank.FileType, ftSfz) << bank.LastError;
  ASSERT_EQ(bank.Presets.size(), 1u);
  const RPresetData& p = bank.Presets[0];
  EXPECT_EQ(p.Name, "Test Piano.sfz");
  EXPECT_EQ(p.Bank, 0);
  EXPECT_EQ(p.Program, 0);
  // Layer 0 is the global layer with no instrument (-1). Layer 1 uses instrument 0, which is
  // followed by the terminal "EOI" record.
  ASSERT_EQ(p.Layers.size(), 2u);
  EXPECT_EQ(p.Layers[0].InstIndex, -1);
  EXPECT_EQ(p.Layers[1].InstIndex, 0);
  EXPECT_EQ(p.Layers[1].InstData, &bank.INSTEX[0].InstDat);
  ASSERT_EQ(bank.INSTEX.size(), 2u);
  EXPECT_STREQ(bank.INSTEX[1].achInstName, "EOI");
  const RInstData& inst = bank.INSTEX[0].InstDat;
  ASSERT_EQ(inst.numSplits, 4) << "global split + three regions";
  EXPECT_EQ(inst.SplitIGENs[0].numGens, 0);

  // Both spellings of the sample are one file and one record.
  ASSERT_EQ(bank.AllSamples.size(), 2u);
  EXPECT_EQ(bank.AllSamples[0].Name, "piano c4");
  EXPECT_EQ(bank.AllSamples[0].sampleFile->sFilename, std::filesystem::canonical(dir.File("samples/piano c4.wav")).string());
  EXPECT_EQ(bank.AllSamples[1].sampleFile->sFilename, std::filesystem::canonical(dir.File("other/loud.wav")).string());

  const RInstGenList& soft = Split(bank, 1);
  EXPECT_EQ(Gen(soft, sampleID), 0);
  EXPECT_EQ(Range(soft, keyRange), std::make_pair(60, 62)) << "the comment's \"key 64\" is no opcode";
  EXPECT_FALSE(soft.Gens[overridingRootKey].defined);
  EXPECT_EQ(Range(soft, velRange), std::make_pair(1, 63));
  // volume=-6 from the group gives 150 at 25 units per decibel. ampeg_release=0.5 from the global
  // section gives -1200, that is 1200 × log2 of the seconds.
  EXPECT_EQ(Gen(soft, initialAttenuation), 150);
  EXPECT_EQ(Gen(soft, releaseVolEnv), -1200);
  EXPECT_EQ(Gen(soft, velocityTracking), 80);
  // Six generators: the sample, the two ranges and the three inherited amounts.
  EXPECT_EQ(soft.numGens, 6);

  const RInstGenList& second = Split(bank, 2);
  EXPECT_EQ(Gen(second, sampleID), 0);
  // key=e4 sets both ends of the key range and the root key to 64.
  EXPECT_EQ(Range(second, keyRange), std::make_pair(64, 64));
  EXPECT_EQ(Gen(second, overridingRootKey), 64) << "a shared sample keeps its key; the region overrides it";
  // The region's own ampeg_release=1 overrides the global 0.5, and 1 second is 0.
  EXPECT_EQ(Gen(second, releaseVolEnv), 0);
  EXPECT_EQ(bank.AllSamples[0].OriginalKey, 60);

  const RInstGenList& loud = Split(bank, 3);
  // "..\Other\Loud.wav" resolves from the samples folder to other/loud.wav, record 1.
  EXPECT_EQ(Gen(loud, sampleID), 1);
  EXPECT_EQ(bank.AllSamples[1].OriginalKey, 72);
  EXPECT_EQ(Gen(loud, overridingRootKey), 72);
  // lokey=64 without a hikey leaves the top at 127; the new group's lovel=64 does the same for
  // velocity.
  EXPECT_EQ(Range(loud, keyRange), std::make_pair(64, 127));
  EXPECT_EQ(Range(loud, velRange), std::make_pair(64, 127));
  EXPECT_FALSE(loud.Gens[initialAttenuation].defined) << "a new group drops the old group's opcodes";
  EXPECT_EQ(Gen(loud, releaseVolEnv), -1200);
  // None of the last three regions becomes a split, and the unreadable .flac is logged by name.
  EXPECT_TRUE(quiet.Logged("flute.flac")) << "an unplayable sample format is reported";
}

struct OpcodeCase {
  const char* opcodes;
  int gen;
  int value;  // INT32_MIN: the generator stays undefined
};

TEST(SfzReader, OpcodesBecomeGenerators) {
  QuietBanks quiet;
  TempDir dir;
  WriteFile(dir.File("s.wav"), Wav16(1, Sine(400)));
  // Marks the cases in which the generator must stay undefined.
  constexpr int kUndefined = INT32_MIN;
  // Times are timecents, 1200 × log2(seconds): 2 s gives 1200, 0.25 s gives -2400, and 0.0005 s
  // would give about -13157 but is clamped to -12000. Frequencies are 1200 × log2(Hz / 8.176):
  // 8.176 Hz gives 0, 4 Hz -1238 and 1000 Hz 8321. A sustain of 50% gives 60, about 6 dB down; 0
  // or less gives 1440.
  const OpcodeCase cases[] = {
      {"volume=-6", initialAttenuation, 150},
      {"volume=-6.5", initialAttenuation, 162},  // 162.5 rounds to even
      {"volume=loud", initialAttenuation, kUndefined},
      {"ampeg_sustain=0", sustainVolEnv, 1440},
      {"ampeg_sustain=-5", sustainVolEnv, 1440},
      {"ampeg_sustain=50", sustainVolEnv, 60},
      {"ampeg_sustain=100", sustainVolEnv, 0},
      {"cutoff=1000", initialFilterFc, 8321},
      {"fil_type=lpf_1p cutoff=1000", initialFilterFc, 8321},
      {"fil_type=hpf_2p cutoff=1000", initialFilterFc, kUndefined},
      {"cutoff=1000 fil_type=hpf_2p", initialFilterFc, kUndefined},
      {"cutoff=0.5", initialFilterFc, kUndefined},
      {"pan=-30", pan, -150},
      {"pan=,5", pan, 2},
      {"tune=-12", fineTune, -12},
      {"tune=250", fineTune, 99},
      {"transpose=2", coarseTune, 2},
      {"ampeg_attack=0.0005", attackVolEnv, -12000},
      {"ampeg_decay=2", decayVolEnv, 1200},
      {"ampeg_delay=0.25", delayVolEnv, -2400},
      {"ampeg_hold=1", holdVolEnv, 0},
      {"ampeg_vel2attack=1", velToVolAttack, 0},
      {"amplfo_freq=4", freqModLFO, -1238},
      {"amplfo_freq=0", freqModLFO, kUndefined},
      {"amplfo_depth=3", modLfoToVolume, 30},
      {"amplfo_delay=0.5", delayModLFO, -1200},
      {"pitchlfo_freq=8.176", freqVibLFO, 0},
      {"pitchlfo_depth=50", vibLfoToPitch, 50},
      {"pitchlfo_delay=2", delayVibLFO, 1200},
      {"fileg_sustain=25", sustainModEnv, 750},
      {"pitcheg_sustain=100", sustainModEnv, 0},
      {"fileg_attack=0.5 pitcheg_attack=2", attackModEnv, 1200},
      {"fileg_depth=2400", modEnvToFilterFc, 2400},
      {"pitcheg_depth=1200", modEnvToPitch, 1200},
      {"fileg_vel2attack=0.5", velToModAttack, -1200},
      {"resonance=6", initialFilterQ, 60},
      {"amp_veltrack=0", velocityTracking, 0},
      {"pitch_keytrack=0", scaleTuning, 0},
      {"group=3", exclusiveClass, 3},
      {"loop_mode=loop_continuous", sampleModes, 1},
      {"loop_mode=loop_sustain", sampleModes, 3},
      {"loop_mode=no_loop", sampleModes, 0},
      {"loop_mode=one_shot", playToEnd, 1},
      {"offset=100", startAddrsOffset, 100},
      {"offset=40000", startAddrsOffset, 7232},
      {"offset=40000", startAddrsCoarseOffset, 1},
      {"pitch_keycenter=c#-1", overridingRootKey, 1},
      {"lokey=300", keyRange, 127 | (127 << 8)},
      {"hivel=c4", velRange, 60 << 8},
  };
  // offset=40000 splits into 1 × 32768 coarse plus 7232 fine. fileg_sustain=25 gives (100 − 25) ×
  // 10 = 750, and pan is scaled by 5. tune clamps to 99, and lokey=300 clamps to 127 at both ends.
  // A fil_type other than a low-pass one leaves the cutoff undefined, whichever opcode comes
  // first.
  for (const auto& c : cases) {
    // Each case rewrites t.sfz with a single region and opens it afresh; that region is split 1.
    const std::string text = std::string("<region> sample=s.wav ") + c.opcodes + "\n";
    const std::string path = WriteFile(dir.File("t.sfz"), Bytes(text.begin(), text.end()));
    TSf2Riff bank(path, false);
    ASSERT_EQ(bank.FileType, ftSfz) << c.opcodes;
    const RInstGenList& split = Split(bank, 1);
    const sfInstGenListX& slot = split.Gens[static_cast<size_t>(c.gen)];
    if (c.value == kUndefined) {
      EXPECT_FALSE(slot.defined) << c.opcodes;
    } else {
      EXPECT_TRUE(slot.defined) << c.opcodes;
      // The range cases are read as the packed word, low byte low end and high byte high end, so
      // hivel=c4 gives 60 << 8.
      const int got = c.gen == keyRange || c.gen == velRange ? slot.genAmount.wAmount : slot.genAmount.shAmount;
      EXPECT_EQ(got, c.value) << c.opcodes;
    }
  }

  // Velocity to filter cutoff is a modulator; round robins are the split's own fields.
  const std::string text = "<region> sample=s.wav fil_veltrack=1200 seq_length=3 seq_position=2 fil_veltrack=600\n";
  TSf2Riff bank(WriteFile(dir.File("t.sfz"), Bytes(text.begin(), text.end())), false);
  const RInstGenList& split = Split(bank, 1);
  ASSERT_EQ(split.Mods.size(), 1u) << "an equal modulator is replaced";
  TModDescription d;
  d.Destination = initialFilterFc;
  d.SourceIndex = 2;
  ASSERT_EQ(TSf2Riff::FindSplitModulator(split, d, nullptr), 0);
  EXPECT_EQ(d.Amount, 600);
  // Both round-robin values are stored one less than given: 3 becomes 2 and 2 becomes 1.
  EXPECT_EQ(split.SeqLength, 2);
  EXPECT_EQ(split.SeqPosition, 1);
}

// Samples: one record per file, loops from the first region that names it
// (later ones differ through loop offsets), and every WAV width the loader
// reads; widths that are not whole bytes are refused with a message.
TEST(SfzReader, SampleRecordsLoopsAndFormats) {
  QuietBanks quiet;
  TempDir dir;
  WriteFile(dir.File("loop.wav"), Wav16(1, Sine(1000)));
  WriteFile(dir.File("stereo.wav"), Wav16(2, Sine(300, 2)));
  WriteFile(dir.File("my piano.wav"), Wav16(1, Sine(100)));
  // u8 holds the bytes 0, 128 and 255. s24 holds two little-endian 24-bit values, 0x400000 and -1.
  // f32 (format 3) holds 0.5 and -1.0. The 4-bit format 17 file and the 32-bit format 1 file are
  // expected to be refused.
  WriteFile(dir.File("u8.wav"), WavFileOf(1, 1, 8, 22050, {0, 128, 255}));
  WriteFile(dir.File("s24.wav"), WavFileOf(1, 1, 24, 48000, {0x00, 0x00, 0x40, 0xFF, 0xFF, 0xFF}));
  Bytes f32(8);
  const float fv[] = {0.5f, -1.0f};
  std::memcpy(f32.data(), fv, 8);
  WriteFile(dir.File("f32.wav"), WavFileOf(3, 1, 32, 44100, f32));
  WriteFile(dir.File("adpcm.wav"), WavFileOf(0x11, 1, 4, 22050, Bytes(100, 0x77)));
  WriteFile(dir.File("int32.wav"), WavFileOf(1, 1, 32, 22050, Bytes(16, 0)));
  // The first three regions share loop.wav, and only the first of them sets the record's loop.
  const std::string text =
      "<region> sample=loop.wav loop_start=100 loop_end=199 loop_mode=loop_continuous\n"
      "<region> sample=loop.wav loop_start=100 loop_end=149 loop_mode=loop_continuous\n"
      "<region> sample=loop.wav loop_start=40100 loop_end=5000\n"
      "<region> sample=stereo.wav loop_start=10 loop_end=5000\n"
      "<region> sample=my piano.wav lokey=1 <region> sample=u8.wav\n"
      "<region> sample=s24.wav\n<region> sample=f32.wav\n<region> sample=adpcm.wav\n"
      "<region> sample=int32.wav\n<region> sample=missing.wav\n";
  TSf2Riff bank(WriteFile(dir.File("t.sfz"), Bytes(text.begin(), text.end())), false);
  ASSERT_EQ(bank.FileType, ftSfz) << bank.LastError;
  // Nine records: one for the shared loop.wav, and one even for missing.wav.
  ASSERT_EQ(bank.AllSamples.size(), 9u);

  const RSampleData& loop = bank.AllSamples[0];
  EXPECT_EQ(loop.Startloop, 100u);
  EXPECT_EQ(loop.Endloop, 200u) << "the loop's last value is part of it";
  EXPECT_EQ(loop.SampleRate, 22050u);
  EXPECT_EQ(loop.NumSamples, 1000u);
  EXPECT_FALSE(Split(bank, 2).Gens[startloopAddrsOffset].defined);
  // The second region's loop ends at 150, 50 before the record's 200, so only the end offset is
  // set.
  EXPECT_EQ(Gen(Split(bank, 2), endloopAddrsOffset), -50);
  // The third region's 40100 and 5000 are clamped to the 1000-frame sample: start 1000 − 100 = 900
  // and end 1000 − 200 = 800.
  EXPECT_EQ(Gen(Split(bank, 3), startloopAddrsOffset), 900) << "loop points stay inside the sample";
  EXPECT_EQ(Gen(Split(bank, 3), endloopAddrsOffset), 800);

  const RSampleData& stereo = bank.AllSamples[1];
  EXPECT_EQ(stereo.SampleType, stInterleaved);
  EXPECT_TRUE(stereo.sampleFile->IsStereo);
  // Four bytes per stereo frame, and the counts are 600 interleaved values for 300 frames.
  EXPECT_EQ(stereo.sampleFile->SmplSize, 4);
  EXPECT_EQ(stereo.sampleFile->NumSmpls, 600u);
  EXPECT_EQ(stereo.NumSamples, 600u);
  EXPECT_EQ(stereo.Startloop, 10u);
  EXPECT_EQ(stereo.Endloop, 300u) << "stereo loops count frames";
  EXPECT_EQ(bank.AllSamples[2].Name, "my piano");

  const RSampleData* s = bank.GetRSampleDataPtr(1, true);
  ASSERT_EQ(s->Wave.size(), 600u);
  EXPECT_EQ(s->Wave, Sine(300, 2));
  // Expected 16-bit values. 8-bit data becomes (v − 128) × 256, giving -32768, 0 and 32512. 24-bit
  // data keeps its top two bytes, giving 0x4000 and -1. Floats are scaled by 32767 and rounded, so
  // 0.5 gives 16384 and -1.0 gives -32767.
  const std::pair<size_t, std::vector<int16_t>> data[] = {
      {3, {-32768, 0, 32512}}, {4, {0x4000, -1}}, {5, {16384, -32767}}};
  for (const auto& [index, values] : data) {
    s = bank.GetRSampleDataPtr(index, true);
    EXPECT_EQ(s->Wave, values) << s->Name;
    EXPECT_EQ(s->sampleFile->Ftype, TFileTypes::WAV);
  }
  EXPECT_EQ(bank.AllSamples[4].SampleRate, 48000u);

  // The refused files and the missing file are OFFLINE records with no samples and empty data.
  for (size_t i : {6u, 7u, 8u}) {
    const RSampleData& off = bank.AllSamples[i];
    EXPECT_EQ(off.sampleFile->Ftype, TFileTypes::OFFLINE) << off.Name;
    EXPECT_EQ(off.NumSamples, 0u);
    EXPECT_TRUE(bank.GetRSampleDataPtr(i, true)->Wave.empty());
  }
  EXPECT_TRUE(quiet.Logged("4-bit samples of format 17 cannot be played"));
  EXPECT_TRUE(quiet.Logged("32-bit samples of format 1 cannot be played"));
  EXPECT_TRUE(quiet.Logged("sample file not found"));
}

// The root-mean-square difference over a's length; the callers check that the sizes are equal
// first.
double RmsDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * double(a[i] - b[i]);
  return std::sqrt(sum / static_cast<double>(a.size()));
}

// Ogg Vorbis samples are decoded in memory when a note needs them; nothing is
// written anywhere, whatever path the SFZ file gives.
TEST(SfzReader, OggSamplesDecodeInMemory) {
  QuietBanks quiet;
  TempDir dir;
  std::filesystem::create_directories(dir.File("sfz"));
  std::filesystem::create_directories(dir.File("outside"));
  // 20000 mono frames and 10000 stereo frames, 20000 values each.
  const auto mono = Sine(20000), stereo = Sine(10000, 2);
  WriteFile(dir.File("sfz/mono.ogg"), testdata::OggVorbisFile(1, 44100, mono));
  WriteFile(dir.File("outside/stereo.ogg"), testdata::OggVorbisFile(2, 22050, stereo));
  WriteFile(dir.File("sfz/gone.ogg"), testdata::OggVorbisFile(1, 44100, mono));
  WriteFile(dir.File("sfz/bad.ogg"), Bytes(500, 'x'));
  // The Stereo.OGG path differs in case from the file, and gone.wav exists only as gone.ogg.
  const std::string text =
      "<region> sample=mono.ogg\n<region> sample=../outside/Stereo.OGG\n"
      "<region> sample=gone.wav\n<region> sample=bad.ogg\n";
  const std::string sfz = WriteFile(dir.File("sfz/t.sfz"), Bytes(text.begin(), text.end()));
  // Snapshots of both folders, used to show that decoding writes no file into either.
  const auto before = banktest::FolderNames(dir.File("sfz"));
  const auto outsideBefore = banktest::FolderNames(dir.File("outside"));

  TSf2Riff bank(sfz, false);
  ASSERT_EQ(bank.FileType, ftSfz);
  ASSERT_EQ(bank.AllSamples.size(), 4u);
  const RSampleData& m = bank.AllSamples[0];
  EXPECT_EQ(m.sampleFile->Ftype, TFileTypes::OGG);
  EXPECT_EQ(m.NumSamples, 20000u);
  EXPECT_EQ(m.SampleRate, 44100u);
  const RSampleData& st = bank.AllSamples[1];
  EXPECT_EQ(st.SampleType, stInterleaved);
  // NumSamples counts interleaved values: 10000 frames × 2.
  EXPECT_EQ(st.NumSamples, 20000u);
  EXPECT_EQ(st.SampleRate, 22050u);
  EXPECT_EQ(bank.AllSamples[2].sampleFile->sFilename, std::filesystem::canonical(dir.File("sfz/gone.ogg")).string())
      << "a missing WAV file gives way to the Ogg file beside it";
  EXPECT_EQ(bank.AllSamples[3].sampleFile->Ftype, TFileTypes::OFFLINE);
  EXPECT_TRUE(quiet.Logged("Bad OGG format"));

  const RSampleData* s = bank.GetRSampleDataPtr(0, true);
  ASSERT_EQ(s->Wave.size(), mono.size());
  // The codec is lossy, so the allowed RMS error is 2% of the mono sine's RMS of 12000/√2 ≈ 8485,
  // about 170.
  EXPECT_LT(RmsDifference(std::vector<int16_t>(s->Wave.begin(), s->Wave.end()), mono), 0.02 * 12000 / std::sqrt(2.0));
  s = bank.GetRSampleDataPtr(1, true);
  ASSERT_EQ(s->Wave.size(), stereo.size());
  EXPECT_LT(RmsDifference(std::vector<int16_t>(s->Wave.begin(), s->Wave.end()), stereo), 0.02 * 12000 / std::sqrt(2.0));
  EXPECT_EQ(banktest::FolderNames(dir.File("sfz")), before);
  EXPECT_EQ(banktest::FolderNames(dir.File("outside")), outsideBefore);
}

TEST(SfzReader, MissingEmptyAndDamagedFiles) {
  QuietBanks quiet;
  TempDir dir;
  TSf2Riff missing(dir.File("none.sfz"), false);
  EXPECT_EQ(missing.FileType, ftFailed);
  // A missing file fails with brBadFormat and leaves no presets.
  EXPECT_EQ(missing.ReadResult, brBadFormat);
  EXPECT_TRUE(missing.Presets.empty());

  TSf2Riff empty(WriteFile(dir.File("empty.sfz"), Bytes{}), false);
  ASSERT_EQ(empty.FileType, ftSfz);
  // An empty file still gives the one preset and its global split.
  EXPECT_EQ(empty.Presets.size(), 1u);
  EXPECT_EQ(empty.INSTEX[0].InstDat.numSplits, 1);

  WriteFile(dir.File("s.wav"), Wav16(1, Sine(100)));
  const std::string text = "<region> sample=s.wav\n<region sample=s.wav\n<region> sample=s.wav\n";
  // The second region's header lacks its closing ">". That leaves two splits: the global split and
  // the first region, with the region after the damage dropped as well.
  TSf2Riff damaged(WriteFile(dir.File("damaged.sfz"), Bytes(text.begin(), text.end())), false);
  ASSERT_EQ(damaged.FileType, ftSfz);
  EXPECT_EQ(damaged.INSTEX[0].InstDat.numSplits, 2) << "the regions before the damage are kept";
  EXPECT_TRUE(quiet.Logged("not closed"));
}

} // namespace
} // namespace tonalith
