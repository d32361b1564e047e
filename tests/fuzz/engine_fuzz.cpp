// Renders an arbitrary song through the engine with a small bank: the first
// byte chooses the interpolation of each track and the rate, the rest is the
// MIDI file. A run renders at most an eighth of a second of sound, so every
// input costs about the same; one that takes longer than its budget is a slow
// path and stops the search with a report.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>

#include "engine/render.h"
#include "engine/render_support.h"
#include "scratch_file.h"
#include "seed_bank.h"
#include "sequence/midi_io.h"
#include "silent_outlet.h"

namespace {

using namespace tonalith;

// An eighth of a second reaches the paths a longer run would (a song's
// times are the fuzzer's to squeeze) at a quarter of the cost; half a second
// of processor time for it is a slow path however the voices play.
constexpr double kSeconds = 0.125;    // of sound per input
constexpr double kCpuBudget = 0.5;    // seconds of processor time per input

// Takes the blocks and throws them away; ends the run at its budget.
class TBudgetWriter final : public TEncoderOut {
 public:
  TBudgetWriter(TRender*& run, uint64_t bytes, std::clock_t started) : run_(run), left_(bytes), started_(started) {}
  bool Prepare(const TEncoderParams& params) override {
    outputName_ = params.FileName;
    return true;
  }
  bool DoOutput(uint32_t len) override {
    const double cpu = static_cast<double>(std::clock() - started_) / CLOCKS_PER_SEC;
    if (cpu > kCpuBudget) {
      std::fprintf(stderr, "engine_fuzz: %.2f s of processor time for less than %.1f s of sound\n", cpu, kSeconds);
      __builtin_trap();
    }
    if (len >= left_ && run_) run_->Stop();
    left_ = len >= left_ ? 0 : left_ - len;
    return true;
  }
  bool Done() override { return true; }

 private:
  TRender*& run_;
  uint64_t left_;
  std::clock_t started_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Silence();
  static TSf2Riff* bank = [] {
    const testdata::Bytes sf2 = fuzz::SeedBank();
    return new TSf2Riff(fuzz::WriteScratch("engine.sf2", sf2.data(), sf2.size()), false);
  }();
  static testdata::TBankPresetFinder finder(bank);
  if (size < 1) return 0;
  const uint8_t options = data[0];

  MidiIO.Positions.Clear();
  MidiIO.DoSplitTracks = splitNotAsked;
  MidiIO.Rearrange = true;
  if (!MidiIO.ReadMemory(data + 1, size - 1, "fuzz.mid", true)) return 0;
  if (InitialTempo == 0) InitialTempo = 500000;
  MidiIO.AnalyzeTracks(0);
  // Bit 0: the bandlimited interpolation for every track; bit 1: for odd
  // tracks only, so both meet in one run.
  for (int t = 1; t <= NumTracks; ++t)
    Tracks[static_cast<size_t>(t)].PerfectPitch = (options & 1) != 0 || ((options & 2) != 0 && (t & 1) != 0);

  TRunConfig config;
  config.OutputSampleRate = (options & 4) ? 22050 : 8000;
  config.BlockSize = 128;
  config.waveOutFile = true;
  config.PlayingFromList = true;
  config.OutputBitFormat = obfFloat;
  config.OutputFileName = fuzz::ScratchFolder() + "/engine.wav";
  config.FinalDecay = 1;
  // Few voices: stealing is exercised, and the voice pool made for every run stays small.
  config.PolyphonyLimit = 48;
  // A song of more than a minute is refused as a render from the command
  // line refuses one beyond its limit: its event list, markers and all, would
  // cost its whole length for the eighth of a second that is rendered.
  config.MaxRenderSeconds = 60;
  TRender* current = nullptr;
  const uint64_t bytes = static_cast<uint64_t>(kSeconds * config.OutputSampleRate) * FrameBytes(obfFloat);
  const std::clock_t started = std::clock();
  config.MakeWriter = [&](TOutputFileFormat) { return std::make_unique<TBudgetWriter>(current, bytes, started); };
  auto run = std::make_unique<TRender>(config);
  run->PresetFinder = &finder;
  current = run.get();
  if (run->StartMidiFile()) run->Execute();
  run.reset();
  // Nothing of the song stays for the next input: memory held from one run
  // to the next makes the fuzzer run an input again to look for a leak.
  for (auto& t : Tracks) t = TrackInfoRec{};
  NumTracks = NumMidiTracks = 0;
  MidiIO = TMidiIO{};
  return 0;
}
