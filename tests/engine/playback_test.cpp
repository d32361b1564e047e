// Playing to a real audio server: a JACK server with its dummy driver, started
// here, receives the engine's blocks; jack_rec records them back.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "engine/render_support.h"
#include "platform/atomic_file.h"
#include "platform/audio_output.h"
#include "sequence/midi_io.h"

extern char** environ;

namespace tonalith {
namespace {

using testdata::SmfBuilder;
using testdata::TrackBuilder;

pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HasProgram(const char* name) {
  const pid_t pid = Spawn({"sh", "-c", std::string("command -v ") + name + " >/dev/null"});
  return pid > 0 && Wait(pid) == 0;
}

// A JACK server of our own name, so the test never meets the user's server.
class JackServer {
 public:
  JackServer() {
    name_ = "tonalith-test-" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    pid_ = Spawn({"jackd", "--no-realtime", "-n", name_, "-d", "dummy", "-r", "44100", "-p", "1024"});
    for (int i = 0; i < 100 && pid_ > 0; ++i) {
      const pid_t probe = Spawn({"sh", "-c", "jack_lsp >/dev/null 2>&1"});
      if (probe > 0 && Wait(probe) == 0) {
        ready_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ~JackServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      Wait(pid_);
    }
    unsetenv("JACK_DEFAULT_SERVER");
  }
  bool Ready() const { return ready_; }

 private:
  std::string name_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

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

} // namespace
} // namespace tonalith
