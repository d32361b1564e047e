// Live play under a JACK server: how long a key takes from its MIDI message
// entering the graph to its first sample leaving it, with 256 voices
// sounding, and whether the server saw a cycle run late.
//
//   live_latency_bench --cli PATH [--seconds S] [--voices N]
//
// Starts `tonalith-cli live` on two JACK MIDI ports of a client of its own,
// which plays N held notes of a quiet looped tone on the first port and then
// a probe key every tenth of a second on the second (a step to a high
// constant level, so its first sample is unmistakable), at every offset
// inside a period, and records our output on the graph's frame clock.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "data/jack_recorder.h"
#include "data/midi_builder.h"
#include "data/processes.h"
#include "data/sf2_builder.h"
#include "data/temp_dir.h"

using namespace tonalith;
using testdata::JackRecorder;
using namespace std::chrono_literals;

namespace {

// Program 0: a looped tone so quiet (one period of a sine of amplitude 1,
// 100 samples) that 256 of them change less from sample to sample than the
// first sample of a probe; program 1: a loud constant level.
std::vector<uint8_t> Bank() {
  testdata::Sf2Builder b;
  std::vector<int16_t> tone(2000);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(std::lrint(std::sin(2 * M_PI * i / 100.0)));
  b.AddSample("tone", tone, 100, 1900);
  b.AddSample("step", std::vector<int16_t>(2000, 12000), 100, 1900);
  for (uint16_t s = 0; s < 2; ++s) b.instruments.push_back({s ? "step" : "tone", {{{{54, 1}, {53, s}}, {}}}});
  b.presets.push_back({"tone", 0, 0, {{{{41, 0}}, {}}}});
  b.presets.push_back({"step", 1, 0, {{{{41, 1}}, {}}}});
  return b.Build();
}


double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * (v.size() - 1) + 0.5)];
}

} // namespace

int main(int argc, char** argv) {
  std::string cli;
  double seconds = 20;
  int voices = 256;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--cli") cli = v;
    else if (a == "--seconds") seconds = std::atof(v.c_str());
    else if (a == "--voices") voices = std::atoi(v.c_str());
    else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (cli.empty()) {
    std::fprintf(stderr, "usage: live_latency_bench --cli PATH [--seconds S] [--voices N]\n");
    return 2;
  }
  testdata::TempDir dir;
  testdata::WriteFile(dir.File("bench.sf2"), Bank());
  JackRecorder rec(seconds + 5), keys(1, "keys");
  if (!rec.Open() || !keys.Open()) {
    std::fprintf(stderr, "no JACK server (JACK_DEFAULT_SERVER)\n");
    return 1;
  }
  const uint32_t rate = rec.Rate();
  // The server's own xruns, with nothing of ours in the graph: a dummy
  // driver on a shared machine misses its wake-up by a few microseconds now
  // and then.
  const uint32_t idleBefore = rec.Xruns();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const uint32_t idleXruns = rec.Xruns() - idleBefore;
  const float idleLoad = rec.CpuLoad();
  const std::string cmd = "exec " + cli + " --config " + dir.File("Tonalith.ini") +
                          " live --in jack:keys:midi_out_1 --in jack:keys:midi_out_2 --bank " +
                          dir.File("bench.sf2") + " --device jack:system 2>" + dir.File("stderr.txt");
  const pid_t pid = testdata::Spawn({"sh", "-c", cmd});
  bool ready = false;
  for (int i = 0; i < 400 && !ready; ++i) {
    ready = keys.Connections("midi_out_1") > 0 && keys.Connections("midi_out_2") > 0 &&
            rec.Connect("Tonalith:outport 0", "recorder:in_l");
    if (!ready) std::this_thread::sleep_for(50ms);
  }
  if (!ready) {
    std::fprintf(stderr, "tonalith-cli live did not come up (see %s)\n", dir.File("stderr.txt").c_str());
    kill(pid, SIGKILL);
    testdata::Wait(pid);
    return 1;
  }
  std::this_thread::sleep_for(500ms);

  // The held notes over the first port's sixteen channels, then the probes
  // (program 1) on the second port.
  std::vector<JackRecorder::Outgoing> m;
  for (int v = 0; v < voices; ++v) m.push_back(JackRecorder::Message(rate / 2 + static_cast<uint64_t>(v) * 4, 0, static_cast<uint8_t>(0x90 | (v % 16)), static_cast<uint8_t>(30 + v / 16 * 4 % 60), 100));
  m.push_back(JackRecorder::Message(rate, 1, 0xC0, 1, 0, 2));
  std::vector<uint64_t> probes;
  const uint32_t period = rec.Period();
  for (uint64_t at = 2 * rate; at + rate / 2 < static_cast<uint64_t>(seconds * rate); at += rate / 10) {
    const uint64_t f = at - at % period + (probes.size() * 13) % period;
    m.push_back(JackRecorder::Message(f, 1, 0x90, 72, 100));
    m.push_back(JackRecorder::Message(f + rate / 20, 1, 0x80, 72, 0));
    probes.push_back(f);
  }
  std::stable_sort(m.begin(), m.end(), [](const auto& a, const auto& b) { return a.Frame < b.Frame; });
  const uint32_t xrunsBefore = rec.Xruns();
  keys.Send(m);
  rec.Start();
  keys.Start();
  while (!keys.SentAll()) std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(300ms);
  rec.Stop();
  keys.Stop();
  const uint32_t xruns = rec.Xruns() - xrunsBefore;
  const float load = rec.CpuLoad();
  // When each probe entered the graph, on the recording's count (a cycle the
  // keys' client missed sends late).
  const int64_t shift = static_cast<int64_t>(keys.StartFrame()) - static_cast<int64_t>(rec.StartFrame());
  for (size_t i = 0, p = 0; i < m.size() && p < probes.size(); ++i)
    if (m[i].Frame == probes[p] && m[i].Bytes[0] == 0x90) probes[p++] = static_cast<uint64_t>(static_cast<int64_t>(keys.SentFrames()[i]) + shift);
  kill(pid, SIGINT);
  testdata::Wait(pid);

  // Each probe's first sample: the first step up after the message larger
  // than any the held notes make before the first probe (twice theirs:
  // a probe's attack rises many times faster).
  const auto audio = rec.Left();
  float heldStep = 0;
  for (size_t i = 1; i < std::min<size_t>(audio.size(), probes.empty() ? 0 : probes[0]); ++i)
    heldStep = std::max(heldStep, std::fabs(audio[i] - audio[i - 1]));
  const float threshold = std::max(2 * heldStep, 1e-4f);
  std::vector<double> latency;
  int missing = 0, withinOnePeriod = 0;
  for (uint64_t f : probes) {
    size_t onset = 0;
    for (size_t i = f + 1; i < std::min<size_t>(audio.size(), f + 8 * period); ++i)
      if (audio[i] - audio[i - 1] > threshold) {
        onset = i;
        break;
      }
    if (!onset) {
      ++missing;
      continue;
    }
    const double frames = static_cast<double>(onset - f);
    latency.push_back(frames);
    if (frames <= period) ++withinOnePeriod;
  }
  std::printf("JACK dummy driver, %u Hz, %u frames a period; %d voices sounding; %zu probe keys\n", rate, period,
              voices, probes.size());
  std::printf("xruns: %u while playing (DSP load %.1f%%); %u in as long with nothing of ours running (%.1f%%)\n",
              xruns, load, idleXruns, idleLoad);
  std::printf("probes not heard: %d\n", missing);
  std::printf("MIDI in to first sample out, frames: min %.0f, median %.0f, 99%% %.0f, max %.0f (%.2f / %.2f ms)\n",
              Percentile(latency, 0), Percentile(latency, 0.5), Percentile(latency, 0.99), Percentile(latency, 1),
              Percentile(latency, 0.5) * 1000 / rate, Percentile(latency, 1) * 1000 / rate);
  std::printf("within one period: %d of %zu\n", withinOnePeriod, latency.size());
  std::printf("late by more than one period: %zu\n", latency.size() - static_cast<size_t>(withinOnePeriod));
  if (missing) {
    // What the player said may explain the silence.
    if (FILE* f = std::fopen(dir.File("stderr.txt").c_str(), "r")) {
      char line[512];
      while (std::fgets(line, sizeof line, f)) std::fprintf(stderr, "tonalith-cli: %s", line);
      std::fclose(f);
    }
  }
  std::printf("onset threshold: %.5f a sample (held notes' largest step %.5f)\n", threshold, heldStep);
  return missing == 0 ? 0 : 1;
}
