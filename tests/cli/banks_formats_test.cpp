// tonalith-cli banks on the SFZ, GUS patch and 404 formats.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "banks/sf2_riff.h"
#include "data/bank404_builder.h"
#include "data/ogg_builder.h"
#include "data/temp_dir.h"
#include "data/wav_builder.h"

namespace tonalith {
namespace {

using testdata::Bytes;

struct TCliRun {
  int Status = -1;
  std::string Out, Err;
};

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
  EXPECT_NE(run.Out.find(R"("presets":[{"bank":0,"program":0,"name":"Keys"},{"bank":0,"program":1,"name":"Strings"}])"),
            std::string::npos)
      << run.Out;

  // Saved as a SoundFont, the samples keep their data: read from the 404
  // file at their byte positions, and decoded from Ogg Vorbis.
  run = Banks(dir, "'" + dir.File("two.404") + "' --save '" + dir.File("two.sf2") + "'");
  EXPECT_EQ(run.Status, 0) << run.Err;
  {
    TSf2Riff saved(dir.File("two.sf2"), false);
    ASSERT_EQ(saved.FileType, ftSoundFont) << saved.LastError;
    EXPECT_EQ(saved.GetRSampleDataPtr(0, true)->Wave, std::vector<int16_t>(50, 100));
  }
  std::vector<int16_t> tone(3000);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(10000 * std::sin(static_cast<double>(i) / 9));
  testdata::WriteFile(dir.File("Samples/tone.ogg"), testdata::OggVorbisFile(1, 22050, tone));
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
    EXPECT_NEAR(s->Wave[1000], tone[1000], 400);
  }

  Bytes damaged = b.Build();
  damaged.resize(damaged.size() - 10);
  testdata::WriteFile(dir.File("damaged.404"), damaged);
  run = Banks(dir, "'" + dir.File("damaged.404") + "'");
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Err.find("the file ends inside a sample's data"), std::string::npos) << run.Err;

  const std::string pat = "/usr/share/midi/freepats/Tone_000/000_Acoustic_Grand_Piano.pat";
  if (!std::filesystem::exists(pat)) GTEST_SKIP() << "freepats is not installed";
  run = Banks(dir, "'" + pat + "'");
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(run.Out.find("000:000 = acpiano"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("Samples:     10"), std::string::npos) << run.Out;
}

} // namespace
} // namespace tonalith
