// The voice loop: nanoseconds per voice and output sample, per interpolation
// method, with and without the filter, mono and a stereo pair.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "banks/sf2_riff.h"
#include "engine/render.h"
#include "sequence/midi_io.h"

namespace {

using namespace tonalith;

// Every voice benchmark reads this bank; if it is absent, each run is skipped with an error.
const char* const kBank = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// Renders `voices` notes of the piano for one block, again and again.
void RunVoices(benchmark::State& state, bool perfectPitch, bool filter, int program) {
  // Static, so the bank is opened once and shared by all four benchmarks and their repetitions.
  static auto bank = std::make_unique<TSf2Riff>(kBank, false);
  if (!bank->Loaded()) {
    state.SkipWithError("run tools/setup (timgm6mb-soundfont)");
    return;
  }
  // Clears the global track table and sets up a single track, track 1, with filter amount 255 and
  // the requested pitch mode.
  for (auto& t : Tracks) t = TrackInfoRec{};
  NumTracks = 1;
  Tracks[1].LPFIlterAmount = 255;
  Tracks[1].PerfectPitch = perfectPitch;
  RPresetData* pd = nullptr;
  bank->GetRPresetData(0, static_cast<uint16_t>(program), true, false, pd, true);
  TRender r(TRunConfig{});
  const int count = static_cast<int>(state.range(0));
  std::vector<EventRec> notes(static_cast<size_t>(count));
  int made = 0;
  for (int i = 0; i < count; ++i) {
    EventRec& e = notes[static_cast<size_t>(i)];
    // Notes cycle through 36..83: i = 50 gives 36 + 2 = 38.
    e.Note = static_cast<uint8_t>(36 + i % 48);
    e.Vel = 100;
    e.Track = 1;
    // A note for which CreateWave returns 0 gets no voices. Otherwise every voice in its chain is
    // activated, added and counted in made.
    if (r.CreateWave(e, *pd, true, 0) == 0) continue;
    for (WNoteWaveRec* v = e.WTR; v; v = v->WNextRec) {
      // Without the filter, the cutoff is set to kFilterCentsMax before activation and the filter
      // is marked undefined after it.
      if (!filter) v->WFilterFc = kFilterCentsMax;
      r.VolumeTrack(1);
      r.ActivateVoice(*v, e.Vel);
      if (!filter) v->WlpFilter.defined = false;
      r.AddVoice(v);
      ++made;
    }
  }
  const int block = r.VSTBufferSize;
  for (auto _ : state) {
    // Each iteration renders every active voice for one block of VSTBufferSize frames.
    for (int i = 0; i <= r.LastNote; ++i) r.RenderVoice(*r.NoteInfo[static_cast<size_t>(i)], 0, block);
    benchmark::DoNotOptimize(r.chnlBufL[0].data());
    for (int i = 0; i <= r.LastNote; ++i) {
      WNoteWaveRec& v = *r.NoteInfo[static_cast<size_t>(i)];
      // Voices whose WCount passes 200000 are reset, so a long run keeps rendering them.
      if (v.WCount > 200000) r.ResetVoice(v);
    }
  }
  // kIsRate | kInvert turns the count into elapsed time divided by (voices × frames × iterations),
  // that is, time per voice per sample.
  state.counters["ns_per_voice_sample"] =
      benchmark::Counter(static_cast<double>(made) * block * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // Releases the voice chains that CreateWave built for each note.
  for (auto& e : notes) FreeVoiceChain(e.WTR);
}

void BM_Quadratic(benchmark::State& s) { RunVoices(s, false, false, 0); }
void BM_QuadraticFilter(benchmark::State& s) { RunVoices(s, false, true, 0); }
void BM_Bandlimited(benchmark::State& s) { RunVoices(s, true, false, 0); }
void BM_BandlimitedFilter(benchmark::State& s) { RunVoices(s, true, true, 0); }
BENCHMARK(BM_Quadratic)->Arg(64);
BENCHMARK(BM_QuadraticFilter)->Arg(64);
BENCHMARK(BM_Bandlimited)->Arg(64);
BENCHMARK(BM_BandlimitedFilter)->Arg(64);

} // namespace

BENCHMARK_MAIN();
