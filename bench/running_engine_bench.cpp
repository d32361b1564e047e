// A song playing to a sound card under the user's hand: how long a command
// takes to be heard, how late the engine's events reach the user interface,
// and which block sizes play without underruns.
//
//   running_engine_bench --device NAME --song FILE --bank FILE
//                        [--blocks 64,128,...] [--ring N] [--seconds S]
//
// For each block size the song plays for S seconds (default 10); every
// 200 ms a volume command is posted and timed until the device has played
// the block where it took effect. The user interface side is polled every
// millisecond, so the lag shown is the engine's and the device's own, not
// a timer's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/event_pacer.h"
#include "app/run_settings.h"
#include "app/song_loading.h"
#include "engine/render.h"
#include "platform/audio_output.h"

using namespace tonalith;
using Clock = std::chrono::steady_clock;

namespace {

class Timing final : public TEngineNotify {
 public:
  std::map<uint32_t, Clock::time_point> posted;
  std::vector<double> heardAfterMs;
  void CommandApplied(uint32_t id, TCommandKind) override {
    const auto it = posted.find(id);
    if (it == posted.end()) return;
    heardAfterMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - it->second).count());
    posted.erase(it);
  }
};

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
  std::string deviceName = "null", song, bank;
  std::vector<int> blocks{64, 128, 256, 512, 1024, 2048};
  int ring = 11;
  double seconds = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--device") deviceName = v;
    else if (a == "--song") song = v;
    else if (a == "--bank") bank = v;
    else if (a == "--ring") ring = std::atoi(v.c_str());
    else if (a == "--seconds") seconds = std::atof(v.c_str());
    else if (a == "--blocks") {
      blocks.clear();
      std::stringstream in(v);
      std::string item;
      while (std::getline(in, item, ',')) blocks.push_back(std::atoi(item.c_str()));
    } else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (song.empty()) {
    std::fprintf(stderr, "usage: running_engine_bench --device NAME --song FILE --bank FILE [--blocks LIST] [--ring N] [--seconds S]\n");
    return 2;
  }
  SetRunDefaultBank(bank);
  std::string error;
  if (!LoadSong(song, error)) {
    std::fprintf(stderr, "%s: %s\n", song.c_str(), error.c_str());
    return 1;
  }
  std::printf("| block | ring | underruns | voices | command heard after, ms (median / max) | frames | event lag, frames (mean / max) | latency |\n");
  std::printf("|------:|-----:|----------:|-------:|---------------------------------------:|-------:|------------------------------:|--------:|\n");
  for (const int block : blocks) {
    auto device = CreateAudioOutput(deviceName, &error);
    if (!device) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    TRunConfig config = RunConfigFromSettings();
    config.waveOutLine = true;
    config.Device = device.get();
    config.BlockSize = block;
    config.RingBlocks = ring;
    config.PolyphonyLimit = 1024;
    TRender r(config);
    r.PresetFinder = &EnginePresetFinder();
    if (!r.StartMidiFile()) {
      std::fprintf(stderr, "cannot start: %s\n", r.RunError.c_str());
      return 1;
    }
    Timing timing;
    TEventPacer pacer(r, timing, device.get());
    r.StartThread();
    const auto start = Clock::now();
    auto nextCommand = start + std::chrono::milliseconds(500);
    uint32_t id = 0;
    int mostVoices = 0;
    while (!r.Finished && Clock::now() - start < std::chrono::duration<double>(seconds)) {
      const auto now = Clock::now();
      if (now >= nextCommand) {
        TEngineCommand c;
        c.Kind = TCommandKind::MasterVolume;
        c.Value = c.Value2 = 50 - static_cast<int>(id % 2);
        c.Id = ++id;
        timing.posted[c.Id] = now;
        r.Post(c);
        nextCommand += std::chrono::milliseconds(200);
      }
      pacer.Poll();
      mostVoices = std::max(mostVoices, static_cast<int>(r.EventData.Polyp.load()));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    r.Stop();
    while (!r.Finished) {
      pacer.Poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    r.Join();
    pacer.Flush();
    const double ms = Median(timing.heardAfterMs);
    const double most = timing.heardAfterMs.empty() ? 0 : *std::max_element(timing.heardAfterMs.begin(), timing.heardAfterMs.end());
    std::printf("| %5d | %4d | %9u | %6d | %18.1f / %-18.1f | %6.0f | %14.0f / %-13llu | %7u |%s\n", block, ring,
                device->Underruns(), mostVoices, ms, most, ms * config.OutputSampleRate / 1000.0, pacer.MeanLag(),
                static_cast<unsigned long long>(pacer.MaxLag()), device->LatencyFrames(),
                r.RunError.empty() ? "" : (" " + r.RunError).c_str());
    std::fflush(stdout);
  }
  return 0;
}
