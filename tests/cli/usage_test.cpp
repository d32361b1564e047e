// tonalith-cli as a new user meets it: positions, option values, output
// names and formats, a damaged bank, help on every command, settings from the
// command line. Every error is one line, printed once, prefixed, with the
// exit status that says what kind of failure it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_run.h"
#include "data/midi_builder.h"
#include "data/temp_dir.h"

namespace tonalith {
namespace {

using testdata::CliRun;
using testdata::Entries;
using testdata::ExitCode;
using testdata::Slurp;
using testdata::SmfBuilder;
using testdata::TrackBuilder;

const std::string kSong = "/usr/share/games/openttd/baseset/openmsx/keep_on_rolling.mid";
const std::string kBank = "/usr/share/sounds/sf2/TimGM6mb.sf2";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class Usage : public ::testing::Test {
 protected:
  // Runs the command line; its exit status.
  int Run(std::vector<std::string> args) {
    CliRun run(dir, std::move(args));
    const int status = ExitCode(run.Wait());
    out = run.out;
    err = run.err;
    return status;
  }
  // Every line of stderr is prefixed and no line repeats.
  void ExpectCleanMessages() const {
    const auto lines = Lines(err);
    for (const auto& line : lines) EXPECT_EQ(line.rfind("tonalith-cli: ", 0), 0u) << err;
    auto sorted = lines;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a message repeats:\n" << err;
  }

  testdata::TempDir dir, target;
  std::string out, err;
};

// Every wrong position or option value is a usage error: status 2, one line
// that names the problem, and nothing written.
TEST_F(Usage, WrongPositionsAndValuesAreUsageErrors) {
  struct Case {
    std::vector<std::string> options;
    const char* says;
  } cases[] = {
      {{"--stop", "1"}, "--stop 1 must come after the start"},
      {{"--start", "3", "--stop", "2"}, "--stop 2 must come after the start (3)"},
      {{"--start", "2:3", "--stop", "2:3"}, "must come after the start"},
      {{"--start", "500"}, "--start 500: the song ends at"},
      {{"--stop", "500:1"}, "--stop 500:1: the song ends at"},
      {{"--start", "2:9"}, "a bar of this song has beats 1 to 4"},
      {{"--start", "1:0"}, "a bar of this song has beats 1 to 4"},
      {{"--start", "0"}, "bars are counted from 1"},
      {{"--start", "2.5"}, "whole numbers counted from 1"},
      {{"--start", "x"}, "positions are BAR or BAR:BEAT"},
      {{"--format", "mp3", "--bitrate", "abc"}, "--bitrate: MP3 takes 8 to 320 kbit/s"},
      {{"--format", "ogg", "--bitrate", "9999"}, "--bitrate: OGG takes 32 to 500 kbit/s"},
      {{"--format", "wma", "--bitrate", "1"}, "--bitrate: WMA takes 32 to 320 kbit/s"},
      {{"--bitrate", "128"}, "--bitrate does not apply to WAV"},
      {{"--rate", "44.1k"}, "--rate must be a whole number"},
      {{"--tempo-factor", "fast"}, "--tempo-factor must be a number"},
      {{"--polyphony", "0"}, "--polyphony must be a whole number"},
      {{"--gain", "13"}, "--gain must be a number of dB from -12 to 12"},
      {{"--gain", "-3dB"}, "--gain must be a number of dB"},
      {{"--format", "wav", "-o", "x.flac"}, "-o x.flac names a FLAC file, but --format is wav"},
      {{"-o", "no/such/folder/"}, "no such folder"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"render", kSong, "--bank", kBank};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::string shown;
    for (const auto& o : c.options) shown += o + " ";
    SCOPED_TRACE(shown);
    EXPECT_EQ(Run(args), 2) << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_EQ(Lines(err).size(), 1u) << err;
    ExpectCleanMessages();
    EXPECT_TRUE(out.empty()) << out;
  }
}

// A folder where a file belongs says so, once, for songs and banks alike.
TEST_F(Usage, AFolderIsCalledAFolder) {
  const std::string folder = target.path();
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"render", folder}, {"info", folder}, {"save", folder, "-o", "x.mid"}, {"banks", folder},
           {"render", kSong, "--bank", folder}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    EXPECT_EQ(Run(args), 1);
    EXPECT_EQ(err, "tonalith-cli: " + folder + ": is a folder\n");
  }
}

// A damaged bank given with --bank stops the command at once with its
// reason, each line once, and never falls back to another bank.
TEST_F(Usage, ADamagedBankStopsTheRunOnce) {
  const std::string bad = dir.File("bad.sf2");
  const std::string sf2 = Slurp(kBank);
  testdata::WriteFile(bad, testdata::Bytes(sf2.begin(), sf2.begin() + 100000));
  for (const char* command : {"render", "info", "play", "arrange"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(Run({command, kSong, "--bank", bad}), 1);
    ExpectCleanMessages();
    EXPECT_NE(err.find(bad + ": "), std::string::npos) << err;
    EXPECT_LE(Lines(err).size(), 2u) << err;
    EXPECT_EQ(err.find("default"), std::string::npos) << err;
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"bad.sf2"});
  }
}

// The output name: a folder gets SONG.ext inside it, an extension chooses
// the format, and what cannot be written as asked is said.
TEST_F(Usage, OutputNamesChooseFolderAndFormat) {
  EXPECT_EQ(Run({"render", kSong, "--bank", kBank, "--stop", "2", "--format", "flac", "-o", target.path()}), 0) << err;
  EXPECT_EQ(Entries(target.path()), std::vector<std::string>{"keep_on_rolling.flac"});
  EXPECT_EQ(Slurp(target.File("keep_on_rolling.flac")).substr(0, 4), "fLaC");

  EXPECT_EQ(Run({"render", kSong, "--bank", kBank, "--stop", "2", "-o", target.File("take.ogg")}), 0) << err;
  EXPECT_EQ(Slurp(target.File("take.ogg")).substr(0, 4), "OggS");
  EXPECT_EQ(Lines(out), std::vector<std::string>{target.File("take.ogg")});

  struct Case {
    const char* format;
    const char* bits;
    const char* says;  // nullptr: nothing to say
  } cases[] = {
      {"flac", "32f", "FLAC holds no floating-point samples; the file is written with 24-bit samples"},
      {"ape", "32f", "APE holds no floating-point samples; the file is written with 24-bit samples"},
      {"mp3", "24", "MP3 is encoded from 16-bit samples; --bits 24 does not change it"},
      {"wav", "32f", nullptr},
      {"flac", "24", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.bits);
    EXPECT_EQ(Run({"render", kSong, "--bank", kBank, "--stop", "2", "--format", c.format, "--bits", c.bits, "-o",
                   target.File("bits")}),
              0)
        << err;
    if (c.says)
      EXPECT_EQ(err, std::string("tonalith-cli: ") + c.says + "\n");
    else
      EXPECT_EQ(err, "");
  }
}

// Per-channel files are written for the channels that sound in the range:
// a channel whose notes all lie outside it gets no file of silence.
TEST_F(Usage, PerChannelFilesOnlyForChannelsThatSound) {
  TrackBuilder conductor;
  conductor.Tempo(0, 500000).End();
  TrackBuilder early, late;
  early.NoteOn(0, 0, 60, 100).NoteOff(96, 0, 60).End();  // bar 1, channel 1
  late.NoteOn(96 * 8, 1, 64, 100).NoteOff(96, 1, 64).End(96 * 4);  // bar 3, channel 2
  const std::string song =
      testdata::WriteFile(dir.File("two.mid"), SmfBuilder(1, 96).Add(conductor).Add(early).Add(late).Build());
  EXPECT_EQ(Run({"render", song, "--bank", kBank, "--per-channel", "-o", target.File("two.wav")}), 0) << err;
  EXPECT_EQ(Lines(out).size(), 2u) << out;
  for (const auto& f : Entries(target.path())) std::filesystem::remove(target.File(f));
  EXPECT_EQ(Run({"render", song, "--bank", kBank, "--per-channel", "--start", "3", "-o", target.File("two.wav")}), 0)
      << err;
  ASSERT_EQ(Lines(out).size(), 1u) << out;
  EXPECT_NE(out.find("2"), std::string::npos) << out;
  EXPECT_EQ(Entries(target.path()).size(), 1u);
}

// A render that clips says so once with the gain that fits; that gain then
// renders without clipping.
TEST_F(Usage, ClippingIsReportedWithAGainThatFits) {
  const std::string wav = target.File("loud.wav");
  EXPECT_EQ(Run({"render", kSong, "--bank", kBank, "--stop", "5", "--gain", "12", "-o", wav}), 0) << err;
  ASSERT_EQ(Lines(err).size(), 1u) << err;
  const size_t at = err.find("--gain ");
  ASSERT_NE(err.find(" samples were clipped (the loudest "), std::string::npos) << err;
  ASSERT_NE(at, std::string::npos) << err;
  const std::string gain = err.substr(at + 7, err.find(' ', at + 7) - at - 7);
  EXPECT_LT(std::stoi(gain), 12);
  EXPECT_EQ(Run({"render", kSong, "--bank", kBank, "--stop", "5", "--gain", gain, "-o", wav}), 0) << err;
  EXPECT_EQ(err, "");
}

// --help on every command goes to stdout with status 0; --version too.
TEST_F(Usage, HelpEverywhere) {
  for (const char* command : {"info", "banks", "save", "render", "play", "arrange", "devices", "ports", "live", "config"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(Run({command, "--help"}), 0) << err;
    EXPECT_EQ(out.rfind("Usage: tonalith-cli " + std::string(command), 0), 0u) << out;
    EXPECT_EQ(err, "");
  }
  EXPECT_EQ(Run({"--version"}), 0);
  EXPECT_EQ(out.rfind("tonalith-cli ", 0), 0u);
  EXPECT_EQ(Run({"devices"}), 0);
  EXPECT_EQ(Lines(out).back(), "null");
}

// Names from a file reach the terminal with their control characters shown,
// never as escape sequences; channels and programs are counted as the
// setting "Midi Channel Base" says.
TEST_F(Usage, InfoShowsNamesSafelyAndCountsAsTheSettingSays) {
  TrackBuilder t;
  t.Text(0, 3, "\x1b[2J\x07Piano").Program(0, 2, 5).NoteOn(0, 2, 60, 90).NoteOff(96, 2, 60).End();
  const std::string song = testdata::WriteFile(dir.File("esc.mid"), SmfBuilder(1, 96).Add(t).Build());
  struct Case {
    const char* base;
    const char* row;  // channel and programs column of the track
  } cases[] = {{"0", "    2 "}, {"1", "    3 "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    ASSERT_EQ(Run({"config", "set", "Options", "Midi Channel Base", c.base}), 0) << err;
    EXPECT_EQ(Run({"info", song}), 0) << err;
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_EQ(out.find('\x07'), std::string::npos);
    const size_t at = out.find("\\x1b[2J\\x07Piano");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string row = out.substr(at, out.find('\n', at) - at);
    EXPECT_NE(row.find(c.row), std::string::npos) << row;
    EXPECT_NE(row.find(std::string("0:") + (c.base[0] == '1' ? "6" : "5")), std::string::npos) << row;
  }
}

// Settings from the command line: every key listed with its range and
// default; unknown keys and values out of range refused unless forced.
TEST_F(Usage, ConfigKnowsItsKeys) {
  EXPECT_EQ(Run({"config", "keys"}), 0) << err;
  EXPECT_NE(out.find("[Options]\tOutput volume adjustment\tinteger\t-12..12\t0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[Options]\tMidi Channel Base\tinteger\t"), std::string::npos);
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {{"Options", "No such key", "1"}, 2, "[Options] No such key is not a setting of this program"},
      {{"Options", "Output volume adjustment", "40"}, 2, "expects a value from -12 to 12"},
      {{"Options", "Output volume adjustment", "-6"}, 0, nullptr},
      {{"Options", "No such key", "1", "--force"}, 0, nullptr},
      {{"Options", "Output volume adjustment", "40", "--force"}, 0, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"config", "set"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args[1]);
    EXPECT_EQ(Run(args), c.status) << err;
    if (c.says) {
      EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
  }
  EXPECT_EQ(Run({"config", "get", "Options", "No such key"}), 0);
  EXPECT_EQ(out, "1\n");
}

} // namespace
} // namespace tonalith
