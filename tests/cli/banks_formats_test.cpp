// tonalith-cli banks on the SFZ, GUS patch and 404 formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>

#include "banks/sf2_riff.h"
#include "data/bank404_builder.h"
#include "data/midi_builder.h"
#include "data/ogg_builder.h"
#include "data/temp_dir.h"
#include "data/wav_builder.h"

namespace tonalith {
namespace {

using testdata::Bytes;

// Status stays −1 when popen fails or the process does not exit normally.
struct TCliRun {
  int Status = -1;
  std::string Out, Err;
};

// Runs the banks subcommand against a config path inside the temporary directory. Stdout is read
// through the pipe. Stderr goes to a file that is read only after pclose, so both are complete.
// The args are pasted in as given, so callers wrap paths in single quotes themselves.
TCliRun Banks(const testdata::TempDir& dir, const std::string& args) {
  const std::string err = dir.File("stderr.txt");
  const std::string cmd = std::string("'") + TONALITH_CLI + "' --config '" + dir.File("Tonalith.ini") + "' banks " + args +
                          " 2>'" + err + "'";
  TCliRun run;
  if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) run.Out.append(buf, n);
    const int status = ::pclose(p);
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  if (std::FILE* f = std::fopen(err.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) run.Err.append(buf, n);
    std::fclose(f);
  }
  return run;
}

TEST(CliBanks, ListsSfzGusAnd404Banks) {
  testdata::TempDir dir;
  std::filesystem::create_directories(dir.File("Samples"));
  testdata::WriteFile(dir.File("Samples/a.wav"), testdata::Wav16(1, std::vector<int16_t>(100, 300)));
  // The first region's name and default_path differ in case and separator from Samples/a.wav on
  // disk, yet the run must succeed. The second region names a file that does not exist; it must be
  // reported on stderr without failing the run.
  const std::string sfz = "<control> default_path=samples\\\n<region> sample=A.WAV\n<region> sample=gone.wav key=70\n";
  testdata::WriteFile(dir.File("Organ.sfz"), Bytes(sfz.begin(), sfz.end()));
  TCliRun run = Banks(dir, "'" + dir.File("Organ.sfz") + "'");
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(run.Out.find("Samples:     2"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("000:000 = Organ.sfz"), std::string::npos) << run.Out;
  EXPECT_NE(run.Err.find("sample file not found"), std::string::npos) << "a missing sample is reported: " << run.Err;

  testdata::Bank404 b;
  b.patches = {{"Keys", std::vector<float>(35, 0.0f)}, {"Strings", std::vector<float>(35, 1.0f / 15)}};
  b.keyMaps = {{0, {{0, 0, 127}}}, {1, {{0, 0, 60}}}};
  b.samples.push_back({"s", 0, std::vector<int16_t>(50, 100)});
  testdata::WriteFile(dir.File("two.404"), b.Build());
  run = Banks(dir, "'" + dir.File("two.404") + "' --json");
  EXPECT_EQ(run.Status, 0) << run.Err;
  // The JSON listing must give both patches in program order in bank 0, with their names.
  EXPECT_NE(run.Out.find(R"("presets":[{"bank":0,"program":0,"name":"Keys"},{"bank":0,"program":1,"name":"Strings"}])"),
            std::string::npos)
      << run.Out;

  // Saved as a SoundFont, the samples keep their data: read from the 404
  // file at their byte positions, and decoded from Ogg Vorbis.
  run = Banks(dir, "'" + dir.File("two.404") + "' --save '" + dir.File("two.sf2") + "'");
  EXPECT_EQ(run.Status, 0) << run.Err;
  {
    // The saved bank is read inside its own scope, so it is released before the following runs.
    TSf2Riff saved(dir.File("two.sf2"), false);
    ASSERT_EQ(saved.FileType, ftSoundFont) << saved.LastError;
    EXPECT_EQ(saved.GetRSampleDataPtr(0, true)->Wave, std::vector<int16_t>(50, 100));
  }
  // The sine has amplitude 10000 and a period of 2π × 9 ≈ 56.5 samples, which gives the lossy
  // decode a smooth signal to match.
  std::vector<int16_t> tone(3000);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(10000 * std::sin(static_cast<double>(i) / 9));
  testdata::WriteFile(dir.File("Samples/tone.ogg"), testdata::OggVorbisFile(1, 22050, tone));
  // The sample name is written as Samples\Tone.ogg, while the file on disk is Samples/tone.ogg.
  // The SFZ loop_end of 2099 must come out as an Endloop of 2100 in the saved SoundFont.
  const std::string oggSfz = "<region> sample=Samples\\Tone.ogg loop_mode=loop_continuous loop_start=100 loop_end=2099\n";
  testdata::WriteFile(dir.File("ogg.sfz"), Bytes(oggSfz.begin(), oggSfz.end()));
  run = Banks(dir, "'" + dir.File("ogg.sfz") + "' --save '" + dir.File("ogg.sf2") + "'");
  EXPECT_EQ(run.Status, 0) << run.Err;
  {
    TSf2Riff saved(dir.File("ogg.sf2"), false);
    ASSERT_EQ(saved.FileType, ftSoundFont) << saved.LastError;
    const RSampleData* s = saved.GetRSampleDataPtr(0, true);
    ASSERT_EQ(s->Wave.size(), tone.size());
    EXPECT_EQ(s->Startloop, 100u);
    EXPECT_EQ(s->Endloop, 2100u);
    // The 400 tolerance allows for Ogg Vorbis being lossy.
    EXPECT_NEAR(s->Wave[1000], tone[1000], 400);
  }

  // Cutting 10 bytes off the end must make the run fail with status 1 and the message checked
  // below.
  Bytes damaged = b.Build();
  damaged.resize(damaged.size() - 10);
  testdata::WriteFile(dir.File("damaged.404"), damaged);
  run = Banks(dir, "'" + dir.File("damaged.404") + "'");
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Err.find("the file ends inside a sample's data"), std::string::npos) << run.Err;

  const std::string pat = "/usr/share/midi/freepats/Tone_000/000_Acoustic_Grand_Piano.pat";
  // Every check after this depends on the system freepats install, so the test is skipped rather
  // than failed when it is absent.
  if (!std::filesystem::exists(pat)) GTEST_SKIP() << "freepats is not installed";
  run = Banks(dir, "'" + pat + "'");
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(run.Out.find("000:000 = acpiano"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("Samples:     10"), std::string::npos) << run.Out;
}

// A group file over TimGM6mb and a freepats patch: listed, and played as
// the bank of a whole song.
TEST(CliBanks, ListsAndRendersAGroupFile) {
  const std::string gm = "/usr/share/sounds/sf2/TimGM6mb.sf2";
  const std::string pat = "/usr/share/midi/freepats/Tone_000/000_Acoustic_Grand_Piano.pat";
  if (!std::filesystem::exists(gm) || !std::filesystem::exists(pat)) GTEST_SKIP() << gm << " or " << pat << " is missing";
  testdata::TempDir dir;
  // The rows mix a GUS patch, a SoundFont preset, a VST path that does not exist and a row
  // numbered 099 under [Bank 128]. The expectations require the first four to be listed and the
  // 099 row to be rejected on stderr, while the exit status stays 0.
  const std::string text = "[Bank 0]\n0=000|" + pat + "|\"acpiano\"|000:000|100\n1=040|" + gm +
                           "|\"Violin\"|000:040|100\n2=041|/usr/lib/vst/none.so|\"VSTI\"|000:000|100\n[Bank 128]\n"
                           "0=000|" + gm + "|\"Standard\"|128:000|100\n1=099|" + gm + "|\"Bad row\"|128:000|100\n";
  testdata::WriteFile(dir.File("mixed.sfgrp"), Bytes(text.begin(), text.end()));
  TCliRun run = Banks(dir, "'" + dir.File("mixed.sfgrp") + "'");
  EXPECT_EQ(run.Status, 0) << run.Err;
  for (const char* line : {"000:000 = acpiano (000_Acoustic_Grand_Piano.pat)", "000:040 = Violin (TimGM6mb.sf2)",
                           "000:041 = VSTI: /usr/lib/vst/none.so", "128:000 = Standard (TimGM6mb.sf2)"})
    EXPECT_NE(run.Out.find(line), std::string::npos) << line << " in\n" << run.Out;
  EXPECT_NE(run.Err.find("drum-kit row \"099\""), std::string::npos) << run.Err;

  testdata::TrackBuilder t;
  // Notes on channels 0 and 1 need programs 0 and 40, which the group file maps to the patch and
  // the violin. Channel 9 is the General MIDI drum channel, so its note uses the bank 128 kit.
  t.Tempo(0, 500000).Program(0, 0, 0).Program(0, 1, 40).NoteOn(0, 0, 60, 100).NoteOn(0, 1, 67, 100);
  t.NoteOn(0, 9, 38, 100).NoteOff(960, 0, 60).NoteOff(0, 1, 67).NoteOff(0, 9, 38).End();
  testdata::WriteFile(dir.File("song.mid"), testdata::SmfBuilder(0, 480).Add(t).Build());
  const std::string cmd = std::string("'") + TONALITH_CLI + "' --config '" + dir.File("Tonalith.ini") + "' render '" +
                          dir.File("song.mid") + "' --bank '" + dir.File("mixed.sfgrp") + "' -o '" + dir.File("out.wav") +
                          "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // The rendered file is read back as a WAV bank, whose first sample holds the whole render.
  TSf2Riff wav(dir.File("out.wav"), false);
  ASSERT_EQ(wav.FileType, ftWav) << wav.LastError;
  const RSampleData* s = wav.GetRSampleDataPtr(0, true);
  ASSERT_NE(s, nullptr);
  int16_t peak = 0;
  // A peak above 1000 is the only check that the song produced sound; the exact samples are not
  // compared.
  for (const int16_t v : s->Wave) peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(v)));
  EXPECT_GT(peak, 1000) << "the song sounds";
}

} // namespace
} // namespace tonalith
