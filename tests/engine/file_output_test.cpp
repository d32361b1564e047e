/*
 * Renders short songs through the engine to real WAV files and checks the header layout, that
 * repeat renders match byte for byte, how a failed or stopped run leaves the output folder, and
 * how per-channel files are named and add up to the mix. SetUp writes a steady bank, wraps it in a
 * preset finder and loads a one-note song into the engine's global song state; each test then
 * renders through the Render helper or its own TRender. SetSaveFaultHook is process-wide, so every
 * test that sets a hook clears it with an empty one right after the run.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "engine/old_files.h"
#include "engine/render_support.h"
#include "platform/atomic_file.h"
#include "platform/audio_output.h"
#include "sequence/midi_io.h"

namespace tonalith {
namespace {

using testdata::SmfBuilder;
using testdata::TrackBuilder;

// Copies four bytes from offset `at` in host byte order; memcpy avoids an unaligned read, and the
// caller must keep at + 4 within the string.
uint32_t U32(const std::string& d, size_t at) {
  uint32_t v;
  std::memcpy(&v, d.data() + at, 4);
  return v;
}
uint16_t U16(const std::string& d, size_t at) {
  uint16_t v;
  std::memcpy(&v, d.data() + at, 2);
  return v;
}

class FileOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    testdata::WriteFile(dir.File("steady.sf2"), testdata::SteadyBank());
    bank = std::make_unique<TSf2Riff>(dir.File("steady.sf2"), false);
    finder = std::make_unique<testdata::TBankPresetFinder>(bank.get());
    TrackBuilder t;
    t.NoteOn(96, 0, 60, 100).NoteOff(96, 0, 60).End();
    ASSERT_TRUE(testdata::LoadSongBytes(SmfBuilder(0, 96).Add(t).Build(), dir.File("song.mid")));
  }
  // Renders to real files; returns the engine's error (empty on success).
  std::string Render(TRunConfig config, std::vector<std::string>* written = nullptr) {
    // The config is a copy, so forcing file output here leaves the caller's config unchanged;
    // Execute runs only if StartMidiFile succeeds, and otherwise RunError holds whatever the start
    // left.
    config.waveOutFile = true;
    TRender r(config);
    r.PresetFinder = finder.get();
    if (r.StartMidiFile()) r.Execute();
    if (written) *written = r.FilesWritten;
    return r.RunError;
  }
  std::vector<std::string> Listing() const { return out.Names(); }
  // Inputs go to `dir` and renders to `out`, so Listing sees only what the engine wrote.
  testdata::TempDir dir, out;
  std::unique_ptr<TSf2Riff> bank;
  std::unique_ptr<testdata::TBankPresetFinder> finder;
};

TEST_F(FileOutput, WavFilesHaveTheirLayoutAndRenderTheSameBytesTwice) {
  struct Case {
    TOutputBitFormat format;
    uint16_t fmtSize, tag, align, bits;
    size_t dataAt;
  } cases[] = {{obf16, 16, 1, 4, 16, 44}, {obf24, 16, 1, 6, 24, 44}, {obfFloat, 18, 3, 8, 32, 46}};
  for (const auto& c : cases) {
    TRunConfig config;
    config.OutputBitFormat = c.format;
    config.OutputFileName = out.File("song");  // the writer adds ".wav"
    std::vector<std::string> written;
    ASSERT_EQ(Render(config, &written), "");
    ASSERT_EQ(written, std::vector<std::string>{out.File("song.wav")});
    std::string d;
    ASSERT_TRUE(ReadWholeFile(out.File("song.wav"), d));
    // The four bytes just before the payload are the data chunk size; RIFF's size field counts
    // everything after its first 8 bytes.
    const uint32_t data = U32(d, c.dataAt - 4);
    EXPECT_EQ(d.substr(0, 4), "RIFF");
    EXPECT_EQ(U32(d, 4), data + c.dataAt - 8);
    EXPECT_EQ(d.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(U32(d, 16), c.fmtSize);
    EXPECT_EQ(U16(d, 20), c.tag);
    EXPECT_EQ(U16(d, 22), 2);
    EXPECT_EQ(U32(d, 24), 44100u);
    EXPECT_EQ(U32(d, 28), 44100u * c.align);
    EXPECT_EQ(U16(d, 32), c.align);
    EXPECT_EQ(U16(d, 34), c.bits);
    EXPECT_EQ(d.substr(c.dataAt - 8, 4), "data");
    EXPECT_EQ(d.size(), c.dataAt + data);
    EXPECT_EQ(data % c.align, 0u);
    // The note starts one beat in: 22050 samples at 120 beats per minute.
    size_t onset = 0;
    // Counts whole frames whose bytes are all zero, stopping at the first frame with any nonzero
    // byte or at the end of the data.
    while (onset * c.align < data && std::all_of(d.begin() + static_cast<long>(c.dataAt + onset * c.align),
                                                 d.begin() + static_cast<long>(c.dataAt + (onset + 1) * c.align),
                                                 [](char b) { return b == 0; }))
      ++onset;
    // Allows the onset up to two frames past the beat.
    EXPECT_GE(onset, 22050u);
    EXPECT_LE(onset, 22052u);
    std::string again;
    ASSERT_EQ(Render(config), "");
    ASSERT_TRUE(ReadWholeFile(out.File("song.wav"), again));
    // The second render writes the same name again, so this compares the new file with the first
    // one's bytes.
    EXPECT_TRUE(again == d) << "renders are deterministic";
  }
  // Three formats were each rendered twice under one name, and the folder still holds just that
  // single file.
  EXPECT_EQ(Listing(), std::vector<std::string>{"song.wav"}) << "no temporary file is left";
}

TEST_F(FileOutput, AFailedWriteStopsTheRunAndLeavesNoFile) {
  TRunConfig config;
  config.OutputFileName = out.File("song.wav");
  int writes = 0;
  // The hook returns true to inject a failure, here on the third Write-stage call only; `writes`
  // is captured by reference and counts across the run.
  SetSaveFaultHook([&](TSaveStage stage, const std::string&) { return stage == TSaveStage::Write && ++writes == 3; });
  const std::string error = Render(config);
  // Cleared at once so no later render in this process sees the fault.
  SetSaveFaultHook({});
  EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
  EXPECT_TRUE(Listing().empty());

  // The parent folders do not exist, so the output cannot be created before anything is rendered.
  config.OutputFileName = out.File("missing/folder/song.wav");
  EXPECT_NE(Render(config).find("Cannot create output wave file"), std::string::npos);
  EXPECT_TRUE(Listing().empty());
}

TEST_F(FileOutput, StoppingMidRenderLeavesAValidFileOfWhatWasRendered) {
  TrackBuilder t;
  // Each note lasts 96 ticks, one beat at PPQN 96, so the song is 400 beats; the upper bound below
  // is that whole length as 16-bit stereo.
  for (int i = 0; i < 400; ++i) t.NoteOn(0, 0, 60, 100).NoteOff(96, 0, 60);
  t.End();
  ASSERT_TRUE(testdata::LoadSongBytes(SmfBuilder(0, 96).Add(t).Build(), dir.File("long.mid")));
  TRunConfig config;
  config.waveOutFile = true;
  config.OutputFileName = out.File("long.wav");
  TRender r(config);
  r.PresetFinder = finder.get();
  ASSERT_TRUE(r.StartMidiFile());
  r.StartThread();
  // Two beats in (a second of audio), as the progress says.
  while (r.EventData.EventPos < 192 && !r.Finished) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  r.Stop();
  r.Join();
  ASSERT_TRUE(r.StopRequested);
  EXPECT_EQ(r.RunError, "");
  std::string d;
  ASSERT_TRUE(ReadWholeFile(out.File("long.wav"), d));
  // With the default 16-bit format the data size sits at offset 40; both sizes must match the file
  // as cut short, so the stopped file is still a valid WAV.
  EXPECT_EQ(U32(d, 40), d.size() - 44);
  EXPECT_EQ(U32(d, 4), d.size() - 8);
  EXPECT_GE(d.size() - 44, 44100u * 4) << "what was rendered before the stop";
  EXPECT_LT(d.size() - 44, 400u * 22050 * 4) << "and not the whole song";
}

// A sound card that cannot be opened.
class TBrokenDevice final : public TAudioOutput {
 public:
  bool Open(uint32_t, uint32_t, int) override {
    // This text is what the sound-card case below expects to find in RunError.
    error_ = "the device is gone";
    return false;
  }
  TWriteResult Write(const int16_t*) override { return TWriteResult::Failed; }
  void Interrupt() override {}
  void Pause() override {}
  void Resume() override {}
  void Reset() override {}
  void Drain(int) override {}
  void Close() override {}
  TPlayPosition Position() const override { return {}; }
  uint32_t LatencyFrames() const override { return 0; }
  uint32_t CallbackFrames() const override { return 0; }
  uint32_t Underruns() const override { return 0; }
};

// No program finds a sound.
class TNoPresets final : public TPresetFinder {
 public:
  TSf2Riff* DefaultBank() override { return nullptr; }
  RPresetData* Find_Preset(int, TSf2Riff*, bool, int, int) override { return nullptr; }
};

// Whatever ends a run once its files are open, the files of the same names
// from an earlier render keep their bytes, nothing else is left in the
// folder, and the run says why (or, with nothing to play, that it did not
// start).
TEST_F(FileOutput, EveryFailureAfterTheOutputsOpenKeepsTheOldFiles) {
  // Two tracks on MIDI channels 0 and 1, eight one-beat notes each, so a separate-channels render
  // makes two files.
  TrackBuilder a, b;
  for (int i = 0; i < 8; ++i) {
    a.NoteOn(0, 0, 60, 100).NoteOff(96, 0, 60);
    b.NoteOn(0, 1, 67, 100).NoteOff(96, 1, 67);
  }
  a.End();
  b.End();
  ASSERT_TRUE(testdata::LoadSongBytes(SmfBuilder(1, 96).Add(a).Add(b).Build(), dir.File("two.mid")));
  const std::vector<std::string> names{"song[CHL01].wav", "song[CHL02].wav"};
  // Builds a hook that fails one stage only for the CHL02 target, so the first channel file gets
  // through that stage and the failure hits the second.
  const auto atSecond = [](TSaveStage want) {
    return [want](TSaveStage stage, const std::string& target) {
      return stage == want && target.find("CHL02") != std::string::npos;
    };
  };
  int writes = 0;
  TNoPresets none;
  TBrokenDevice broken;
  const struct {
    const char* name;
    TSaveFaultHook fault;
    std::function<void(TRender&)> prepare;
    const char* error;  // nullptr: the run does not start and says nothing more
  } cases[] = {
      {"the second file cannot be created", atSecond(TSaveStage::CreateTemp), {}, "cannot create"},
      {"no note finds a sound", {}, [&](TRender& r) { r.PresetFinder = &none; }, nullptr},
      {"stopped while the notes are made", {}, [](TRender& r) { r.StopRequested = true; }, nullptr},
      {"the sound card cannot be opened", {},
       [&](TRender& r) {
         r.Config.waveOutLine = true;
         r.Config.Device = &broken;
       },
       "the device is gone"},
      {"a block cannot be written",
       [&](TSaveStage stage, const std::string&) { return stage == TSaveStage::Write && ++writes == 5; }, {},
       "No space left on device"},
      {"the disk fails as the second file is finished", atSecond(TSaveStage::Sync), {}, "cannot write"},
      {"the song is longer than the limit", {}, [](TRender& r) { r.Config.MaxRenderSeconds = 1; },
       "longer than the limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both outputs are reseeded with "old" before every case, so ExpectOnlyTheOldFiles can tell
    // whether the failed run replaced or removed them.
    for (const auto& n : names) testdata::WriteFile(out.File(n), {'o', 'l', 'd'});
    TRunConfig config;
    config.waveOutFile = true;
    config.SeparateChannels = true;
    config.ChannelNumbersFrom1 = true;
    config.OutputFileName = out.File("song.wav");
    // Reset per case so the fifth-write fault counts writes of this run only.
    writes = 0;
    TRender r(config);
    r.PresetFinder = finder.get();
    if (c.prepare) c.prepare(r);
    // Set after `prepare` and before StartMidiFile, so faults at temp-file creation during the
    // start are caught too.
    SetSaveFaultHook(c.fault);
    const bool started = r.StartMidiFile();
    if (started) r.Execute();
    SetSaveFaultHook({});
    if (c.error) {
      EXPECT_NE(r.RunError.find(c.error), std::string::npos) << r.RunError;
    } else {
      EXPECT_FALSE(started);
      EXPECT_EQ(r.RunError, "");
    }
    EXPECT_TRUE(r.FilesWritten.empty());
    testdata::ExpectOnlyTheOldFiles(out, names);
  }
  // Without a fault the same run replaces both.
  TRunConfig config;
  // waveOutFile is left out because the Render helper sets it.
  config.SeparateChannels = true;
  config.ChannelNumbersFrom1 = true;
  config.OutputFileName = out.File("song.wav");
  std::vector<std::string> written;
  ASSERT_EQ(Render(config, &written), "");
  EXPECT_EQ(written.size(), 2u);
  EXPECT_EQ(Listing(), names);
}

// A real song through the General MIDI bank: the channel files add up to the
// mixed file.
TEST_F(FileOutput, ChannelFilesAddUpToTheMixedFile) {
  const std::string gm = "/usr/share/sounds/sf2/TimGM6mb.sf2";
  // The bank is a system file; without it the test is skipped, not failed.
  if (!std::filesystem::exists(gm)) GTEST_SKIP() << gm << " is not installed";
  bank = std::make_unique<TSf2Riff>(gm, false);
  finder = std::make_unique<testdata::TBankPresetFinder>(bank.get());
  MidiIO.DoSplitTracks = splitNotAsked;
  ASSERT_TRUE(MidiIO.ReadFile("/usr/share/games/openttd/baseset/openmsx/train_filled_with_cash.mid", true));
  // 500000 microseconds per quarter note, 120 beats per minute, when the file gave no tempo.
  if (InitialTempo == 0) InitialTempo = 500000;
  MidiIO.AnalyzeTracks(0);
  TRunConfig config;
  config.OutputBitFormat = obfFloat;
  // Four bars of four beats, so with PPQN 96 the render stops at tick 1536.
  config.StopTick = static_cast<uint32_t>(MidiIO.PPQN * 4 * 4);  // four bars
  config.OutputFileName = out.File("song.wav");
  ASSERT_EQ(Render(config), "");
  config.SeparateChannels = true;
  config.ChannelNumbersFrom1 = true;
  std::vector<std::string> written;
  ASSERT_EQ(Render(config, &written), "");

  // Only active, played tracks with a channel and notes get a file; the name uses channel + 1
  // padded to two digits, so channel 9 becomes "CHL10".
  std::set<int> channels;
  for (int t = 1; t <= NumTracks; ++t) {
    const TrackInfoRec& tr = Tracks[static_cast<size_t>(t)];
    if (tr.Active && tr.Play && tr.MidiChnl >= 0 && tr.NumNotes > 0) channels.insert(tr.MidiChnl);
  }
  ASSERT_GE(channels.size(), 2u);
  std::vector<std::string> expected;
  for (int c : channels) expected.push_back(out.File("song[CHL" + std::string(c + 1 < 10 ? "0" : "") + std::to_string(c + 1) + "].wav"));
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, expected);

  std::string mixed;
  ASSERT_TRUE(ReadWholeFile(out.File("song.wav"), mixed));
  // Float samples start at offset 46 and take 4 bytes each; both channels are interleaved, and
  // summing every slot compares left and right alike.
  std::vector<double> sum((mixed.size() - 46) / 4, 0.0);
  for (const auto& name : written) {
    std::string d;
    ASSERT_TRUE(ReadWholeFile(name, d));
    // Equal sizes keep every sample slot aligned with the mixed file's.
    ASSERT_EQ(d.size(), mixed.size()) << name;
    for (size_t i = 0; i < sum.size(); ++i) {
      float f;
      std::memcpy(&f, d.data() + 46 + i * 4, 4);
      sum[i] += f;
    }
  }
  double peak = 0, worst = 0;
  for (size_t i = 0; i < sum.size(); ++i) {
    float f;
    std::memcpy(&f, mixed.data() + 46 + i * 4, 4);
    peak = std::max(peak, std::fabs(static_cast<double>(f)));
    worst = std::max(worst, std::fabs(f - sum[i]));
  }
  // A real peak keeps the comparison from passing on silence.
  EXPECT_GT(peak, 0.05);
  EXPECT_LT(worst, 1e-5) << "float rounding only";
}

TEST(ChannelFileNames, NamesFollowTheChannelAndNeverLeaveTheFolder) {
  // Tracks is global state; the test clears it and sets NumTracks back to 0 at the end so other
  // tests see no track.
  for (auto& t : Tracks) t = TrackInfoRec{};
  NumTracks = 1;
  Tracks[1].MidiChnl = 9;
  Tracks[1].Active = true;
  Tracks[1].TrName = "Drums/../../etc\x01";
  TRunConfig config;
  config.ChannelNumbersFrom1 = true;
  TRender r(config);
  // Channel 9 counted from 1 is shown as 10.
  EXPECT_EQ(r.ChannelFileName("out/song.wav", 9), "out/song[CHL10].wav");
  r.Config.ChannelNumbersFrom1 = false;
  r.Config.LongFileNames = true;
  // Counted from 0 it is "09"; the long name appends the track name with the slashes and the
  // control byte replaced by underscores, so the result stays a single file name inside "out".
  EXPECT_EQ(r.ChannelFileName("out/song.wav", 9), "out/song[CHL09,Drums_.._.._etc_].wav");
  NumTracks = 0;
}

} // namespace
} // namespace tonalith
