// tonalith-cli as an attacker or an unlucky user meets it: runs ended by
// signals and kills, songs of days, banks whose samples overlap, names too
// long for the file system. Every run ends with a message, in bounded time
// and memory, and never leaves a half-written or stray file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_run.h"
#include "data/midi_builder.h"
#include "data/sf2_builder.h"
#include "data/temp_dir.h"

namespace tonalith {
namespace {

using namespace std::chrono_literals;
using testdata::CliRun;
using testdata::Entries;
using testdata::ExitCode;
using testdata::Slurp;
using testdata::SmfBuilder;
using testdata::TrackBuilder;

const std::string kSong = "/usr/share/games/openttd/baseset/openmsx/keep_on_rolling.mid";
const std::string kBank = "/usr/share/sounds/sf2/TimGM6mb.sf2";

class HostileRuns : public ::testing::Test {
 protected:
  testdata::TempDir dir, out;
};

// SIGTERM and SIGHUP end a render as Ctrl-C does: what was rendered is kept
// in a valid file that replaces the old one, and nothing else is left.
TEST_F(HostileRuns, SignalsEndARenderKeepingWhatWasRendered) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    const std::string target = out.File("song.wav");
    testdata::WriteFile(target, {'o', 'l', 'd'});
    CliRun run(dir, {"render", kSong, "--bank", kBank, "--tempo-factor", "0.1", "-o", target});
    std::this_thread::sleep_for(1500ms);
    run.Signal(sig);
    const int status = run.Wait();
    EXPECT_EQ(ExitCode(status), 128 + sig) << run.err;
    EXPECT_NE(run.err.find("stopped"), std::string::npos) << run.err;
    EXPECT_EQ(Entries(out.path()), std::vector<std::string>{"song.wav"});
    const std::string d = Slurp(target);
    ASSERT_GT(d.size(), 44u);
    EXPECT_EQ(d.substr(0, 4), "RIFF");
    uint32_t riff = 0;
    std::memcpy(&riff, d.data() + 4, 4);
    EXPECT_EQ(riff, d.size() - 8);
  }
}

// kill -9 in the middle of a render, in every format: the old file is as it
// was and no temporary file is left.
TEST_F(HostileRuns, AKilledRenderLeavesOnlyTheOldFile) {
  for (const char* format : {"wav", "flac", "ape"}) {
    SCOPED_TRACE(format);
    const std::string target = out.File(std::string("song.") + format);
    testdata::WriteFile(target, {'o', 'l', 'd'});
    CliRun run(dir, {"render", kSong, "--bank", kBank, "--tempo-factor", "0.1", "--format", format, "-o", target});
    std::this_thread::sleep_for(1500ms);
    run.Signal(SIGKILL);
    run.Wait();
    EXPECT_EQ(Entries(out.path()), std::vector<std::string>{std::string("song.") + format});
    EXPECT_EQ(Slurp(target), "old");
    std::filesystem::remove(target);
  }
}

// A signal ends play as it ends a render: status 128 + its number.
TEST_F(HostileRuns, SignalsEndPlayAsTheyEndARender) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    CliRun run(dir, {"play", kSong, "--bank", kBank, "--device", "null"});
    std::this_thread::sleep_for(1500ms);
    run.Signal(sig);
    EXPECT_EQ(ExitCode(run.Wait()), 128 + sig) << run.err;
  }
}

// A 48-byte song whose delta times make it last for weeks: refused before a
// file is written, with the song's length and the limit, or the size of the
// output and the free space.
TEST_F(HostileRuns, SongsOfDaysAreRefusedBeforeAnyFileIsWritten) {
  TrackBuilder t;
  t.NoteOn(0, 0, 60, 100).NoteOff(0x0FFFFFFF, 0, 60).NoteOn(0x0FFFFFFF, 0, 62, 100).NoteOff(0x0FFFFFFF, 0, 62).End();
  const std::string song = testdata::WriteFile(dir.File("weeks.mid"), SmfBuilder(0, 24).Add(t).Build());
  const std::string target = out.File("weeks.wav");
  testdata::WriteFile(target, {'o', 'l', 'd'});
  const struct {
    std::vector<std::string> options;
    const char* says;
    const char* figure;
  } cases[] = {
      {{}, "longer than the limit of 4:00:00", "days"},
      {{"--max-length", "1:30"}, "longer than the limit of 0:01:30", "days"},
      {{"--max-length", "0"}, "would take about", "free"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"render", song, "--bank", kBank, "-o", target};
    args.insert(args.end(), c.options.begin(), c.options.end());
    CliRun run(dir, args);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ExitCode(run.Wait()), 1) << run.err;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.figure), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Slurp(target), "old");
    EXPECT_EQ(Entries(out.path()), std::vector<std::string>{"weeks.wav"});
  }
  CliRun bad(dir, {"render", song, "--max-length", "soon"});
  EXPECT_EQ(ExitCode(bad.Wait()), 2);
}

// 3000 sample headers over one sample of a 2 MB bank, for an 8-note song:
// the render takes about the memory of the bank, not 3000 copies of it.
TEST_F(HostileRuns, ABankWhoseHeadersShareTheirDataRendersInTheMemoryOfItsSize) {
  const std::string bank = testdata::WriteFile(dir.File("shared.sf2"), testdata::SharedSampleBank(3000, 1000000));
  TrackBuilder t;
  for (int i = 0; i < 8; ++i) t.NoteOn(0, 0, 60 + i, 100).NoteOff(24, 0, 60 + i);
  t.End();
  const std::string song = testdata::WriteFile(dir.File("eight.mid"), SmfBuilder(0, 96).Add(t).Build());
  CliRun run(dir, {"render", song, "--bank", bank, "--polyphony", "64", "-o", out.File("eight.wav")});
  long peakKb = 0;
  EXPECT_EQ(ExitCode(run.Wait(&peakKb)), 0) << run.err;
  // Each header read on its own: 3000 × 2 MB = 6 GB.
  EXPECT_LT(peakKb, 1500L * 1024) << "peak resident size in kB";
}

// A track name of 300 characters: every channel file still gets a name the
// file system takes, with its channel number and extension.
TEST_F(HostileRuns, LongTrackNamesAreCutToTheFileSystemsLimit) {
  TrackBuilder a, b;
  a.Text(0, 3, std::string(300, 'x')).NoteOn(0, 0, 60, 100).NoteOff(96, 0, 60).End();
  b.Text(0, 3, std::string(150, 'y') + "\xC3\xA9\xC3\xA9\xC3\xA9" + std::string(150, 'y')).NoteOn(0, 1, 64, 100)
      .NoteOff(96, 1, 64).End();
  const std::string song = testdata::WriteFile(dir.File("names.mid"), SmfBuilder(1, 96).Add(a).Add(b).Build());
  for (const char* format : {"wav", "flac"}) {
    SCOPED_TRACE(format);
    CliRun run(dir, {"render", song, "--bank", kBank, "--per-channel", "--long-names", "--format", format, "-o",
                     out.File(std::string(200, 's') + "." + format)});
    EXPECT_EQ(ExitCode(run.Wait()), 0) << run.err;
    const auto files = Entries(out.path());
    ASSERT_EQ(files.size(), 2u) << run.out;
    for (const auto& f : files) {
      EXPECT_LE(f.size(), 255u) << f;
      EXPECT_NE(f.find("[CHL0"), std::string::npos) << f;
      EXPECT_EQ(f.substr(f.size() - std::strlen(format) - 2), std::string("].") + format) << f;
      std::filesystem::remove(out.File(f));
    }
  }
}

} // namespace
} // namespace tonalith
