// Playing to a real audio server: a JACK server with its dummy driver, started
// here, receives the engine's blocks; jack_rec records them back.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "data/processes.h"
#include "engine/render_support.h"
#include "platform/atomic_file.h"
#include "platform/audio_output.h"
#include "sequence/midi_io.h"

namespace tonalith {
namespace {

using testdata::HasProgram;
using testdata::JackServer;
using testdata::SmfBuilder;
using testdata::Spawn;
using testdata::TrackBuilder;
using testdata::Wait;

std::vector<int16_t> PcmFrom(const std::string& wav) {
  // The data chunk, wherever it is.
  size_t at = 12;
  while (at + 8 <= wav.size()) {
    uint32_t size;
    std::memcpy(&size, wav.data() + at + 4, 4);
    if (wav.compare(at, 4, "data") == 0) {
      const size_t n = std::min<size_t>(size, wav.size() - at - 8) / 2;
      std::vector<int16_t> pcm(n);
      std::memcpy(pcm.data(), wav.data() + at + 8, n * 2);
      return pcm;
    }
    at += 8 + size + (size & 1);
  }
  return {};
}

TEST(Playback, AJackServerReceivesTheSong) {
  if (!HasProgram("jackd") || !HasProgram("jack_rec")) GTEST_SKIP() << "jackd or jack_rec missing";
  testdata::TempDir dir;
  testdata::WriteFile(dir.File("steady.sf2"), testdata::SteadyBank());
  TSf2Riff bank(dir.File("steady.sf2"), false);
  testdata::TBankPresetFinder finder(&bank);
  TrackBuilder t;
  // A little tune: the steady sample at four pitches.
  for (int key : {60, 64, 67, 72}) t.NoteOn(key == 60 ? 0 : 48, 0, key, 100).NoteOff(48, 0, key);
  t.End();
  ASSERT_TRUE(testdata::LoadSongBytes(SmfBuilder(0, 96).Add(t).Build(), dir.File("tune.mid")));

  // What the sound card should receive: a file render with the card's values.
  TRunConfig reference;
  reference.waveOutFile = true;
  reference.FileVolume = true;
  reference.OutputFileName = dir.File("reference.wav");
  {
    TRender r(reference);
    r.PresetFinder = &finder;
    ASSERT_TRUE(r.StartMidiFile());
    r.Execute();
    ASSERT_EQ(r.RunError, "");
  }
  std::string refWav;
  ASSERT_TRUE(ReadWholeFile(dir.File("reference.wav"), refWav));
  const std::vector<int16_t> expected = PcmFrom(refWav);

  JackServer server;
  ASSERT_TRUE(server.Ready()) << "jackd did not start";
  std::string error;
  auto device = CreateAudioOutput("jack:system", &error);
  ASSERT_NE(device, nullptr) << error;
  TRunConfig config;
  config.waveOutLine = true;
  config.Device = device.get();
  TRender r(config);
  r.PresetFinder = &finder;
  ASSERT_TRUE(r.StartMidiFile()) << r.RunError;  // the device is open: its ports exist
  const pid_t rec = Spawn({"jack_rec", "-f", dir.File("capture.wav"), "-d", "5", "-b", "16", "Tonalith:outport 0",
                           "Tonalith:outport 1"});
  ASSERT_GT(rec, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  r.StartThread();
  r.Join();
  EXPECT_EQ(r.RunError, "");
  Wait(rec);

  std::string capWav;
  ASSERT_TRUE(ReadWholeFile(dir.File("capture.wav"), capWav));
  const std::vector<int16_t> got = PcmFrom(capWav);
  // Align on the first sound, then compare the whole song.
  const auto first = [](const std::vector<int16_t>& s) {
    for (size_t i = 0; i < s.size(); ++i)
      if (std::abs(s[i]) > 64) return static_cast<long>(i & ~size_t{1});
    return -1L;
  };
  const long a = first(expected), b = first(got);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0) << "the server received silence";
  double xy = 0, xx = 0, yy = 0;
  size_t n = 0;
  for (size_t i = 0; static_cast<size_t>(a) + i < expected.size() && static_cast<size_t>(b) + i < got.size(); ++i, ++n) {
    const double x = expected[static_cast<size_t>(a) + i], y = got[static_cast<size_t>(b) + i];
    xy += x * y;
    xx += x * x;
    yy += y * y;
  }
  ASSERT_GT(n, expected.size() / 2) << "the capture holds most of the song";
  // The server converts to float and back; anything but the song itself
  // (a gap, a repeated block, a wrong channel) drops this far below 1.
  EXPECT_GT(xy / std::sqrt(xx * yy), 0.999);
}

// The audio server goes away in the middle of a song, killed or shut down:
// the run ends within a second with a message, never waiting for ever.
TEST(Playback, AVanishedServerEndsTheRunWithAMessage) {
  if (!HasProgram("jackd")) GTEST_SKIP() << "jackd missing";
  testdata::TempDir dir;
  testdata::WriteFile(dir.File("steady.sf2"), testdata::SteadyBank());
  TSf2Riff bank(dir.File("steady.sf2"), false);
  testdata::TBankPresetFinder finder(&bank);
  TrackBuilder t;
  for (int beat = 0; beat < 120; ++beat) t.NoteOn(beat == 0 ? 0 : 48, 0, 60, 100).NoteOff(48, 0, 60);
  t.End();
  ASSERT_TRUE(testdata::LoadSongBytes(SmfBuilder(0, 96).Add(t).Build(), dir.File("long.mid")));
  for (const int signal : {SIGKILL, SIGTERM}) {
    JackServer server;
    ASSERT_TRUE(server.Ready()) << "jackd did not start";
    std::string error;
    auto device = CreateAudioOutput("jack:system", &error);
    ASSERT_NE(device, nullptr) << error;
    TRunConfig config;
    config.waveOutLine = true;
    config.Device = device.get();
    TRender r(config);
    r.PresetFinder = &finder;
    ASSERT_TRUE(r.StartMidiFile()) << r.RunError;
    r.StartThread();
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    ASSERT_FALSE(r.Finished);
    const auto killed = std::chrono::steady_clock::now();
    server.Kill(signal);
    while (!r.Finished && std::chrono::steady_clock::now() - killed < std::chrono::seconds(5))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto took = std::chrono::steady_clock::now() - killed;
    ASSERT_TRUE(r.Finished) << "signal " << signal << ": the run still waits for the server";
    r.Join();
    EXPECT_LT(took, std::chrono::seconds(1)) << "signal " << signal;
    EXPECT_NE(r.RunError.find("The sound card stopped"), std::string::npos) << r.RunError;
  }
}

} // namespace
} // namespace tonalith
