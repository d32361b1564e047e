// Compressing ten seconds of music-like 16-bit stereo PCM to a file: our APE
// compressor at levels 1000 and 2000 against libFLAC at its default level 5,
// and the FLAC and APE writers fed block by block.
// Counters: "x_realtime" (seconds of audio per second of work) and "ratio"
// (file size / PCM size).
#include <FLAC/stream_encoder.h>
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "encoders/ape/ape_library.h"
#include "encoders/encoder.h"
#include "pcm_signals.h"

namespace {

// Ten seconds of audio at kRate, so kBlocks is 441000 frames; at 16-bit stereo the PCM is 441000 ×
// 4 = 1,764,000 bytes.
constexpr int kRate = 44100;
constexpr uint32_t kBlocks = 10 * kRate;

// The function-local static builds the signal once, on the first call, and every benchmark and
// Report share that same buffer.
const std::vector<uint8_t>& Pcm() {
  static const std::vector<uint8_t> pcm =
      tonalith::testdata::MakePcm(tonalith::testdata::TSignal::Music, 16, 2, kBlocks, 7);
  return pcm;
}

// Adding the process id keeps concurrent runs from overwriting each other's files. An unset or
// empty TMPDIR falls back to /tmp, so pid 4242 with ".ape" gives "/tmp/tonalith-bench-4242.ape".
std::string OutputPath(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/tonalith-bench-" + std::to_string(::getpid()) + name;
}

// A file that cannot be stat'ed counts as size 0, so a missing output shows up as a ratio of 0
// rather than an error.
double FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? double(st.st_size) : 0.0;
}

// Call this once, after the timing loop. kIsIterationInvariantRate multiplies the 10 s of audio by
// the iteration count and divides by elapsed time, so 5 iterations in 1 s report 50. Only the last
// iteration's file is measured, and it is then deleted.
void Report(benchmark::State& state, const std::string& path) {
  const double audioSeconds = double(kBlocks) / kRate;
  state.counters["x_realtime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["ratio"] = FileSize(path) / double(Pcm().size());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Pcm().size()));
  std::remove(path.c_str());
}

// range(0) is passed as the compression level, 1000 or 2000.
void BM_ApeCompress(benchmark::State& state) {
  using namespace tonalith;
  const std::vector<uint8_t>& pcm = Pcm();
  const std::string path = OutputPath(".ape");
  TWaveFormatEx format;
  FillWaveFormatEx(format, kRate, 16, 2);
  for (auto _ : state) {
    TAPEResult err;
    // Create, Start, Finish and Destroy all run inside the timed loop, so setup and teardown count
    // toward the time.
    TAPECompress* h = c_APECompress_Create(&err);
    bool ok = c_APECompress_Start(h, path, &format, TAPECompress::kMaxAudioBytesUnknown,
                                  static_cast<int32_t>(state.range(0)), nullptr, 0) == TAPEResult::Success;
    // Each pass fills as much of the locked buffer as is offered, capped by what remains, and
    // hands back exactly n bytes.
    for (size_t done = 0; ok && done < pcm.size();) {
      int64_t available = 0;
      uint8_t* buffer = c_APECompress_LockBuffer(h, &available);
      const size_t n = std::min<size_t>(size_t(available), pcm.size() - done);
      std::memcpy(buffer, pcm.data() + done, n);
      ok = c_APECompress_UnlockBuffer(h, int64_t(n), true) == TAPEResult::Success;
      done += n;
    }
    // Finish runs only if every step succeeded, while Destroy always runs so the handle is
    // released.
    ok = ok && c_APECompress_Finish(h, nullptr, 0, 0) == TAPEResult::Success;
    c_APECompress_Destroy(h);
    if (!ok) state.SkipWithError("compression failed");
  }
  Report(state, path);
}
BENCHMARK(BM_ApeCompress)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_FlacEncode(benchmark::State& state) {
  const std::vector<uint8_t>& pcm = Pcm();
  const std::string path = OutputPath(".flac");
  // One FLAC__int32 per 16-bit sample: 1,764,000 bytes give 882,000 samples.
  std::vector<FLAC__int32> samples(pcm.size() / 2);
  for (auto _ : state) {
    // The conversion is inside the timed loop, so it counts toward FLAC's time. Little-endian byte
    // pairs become signed values: 0x34,0x12 gives 0x1234 and 0xFF,0xFF gives -1.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(pcm[2 * i] | pcm[2 * i + 1] << 8);
    FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(encoder, 2);
    FLAC__stream_encoder_set_bits_per_sample(encoder, 16);
    FLAC__stream_encoder_set_sample_rate(encoder, kRate);
    FLAC__stream_encoder_set_compression_level(encoder, 5);
    bool ok = FLAC__stream_encoder_init_file(encoder, path.c_str(), nullptr, nullptr) ==
              FLAC__STREAM_ENCODER_INIT_STATUS_OK;
    // The count is in frames (kBlocks), not samples; the encoder reads kBlocks × 2 interleaved
    // values.
    ok = ok && FLAC__stream_encoder_process_interleaved(encoder, samples.data(), kBlocks);
    // finish is evaluated first so the file is always finalised, even after a failed process call.
    ok = FLAC__stream_encoder_finish(encoder) && ok;
    FLAC__stream_encoder_delete(encoder);
    if (!ok) state.SkipWithError("FLAC encoding failed");
  }
  Report(state, path);
}
BENCHMARK(BM_FlacEncode)->Unit(benchmark::kMillisecond);

// The FLAC and APE writers as the engine drives them, in 2048-frame blocks:
// FLAC with the settings the writer uses by default, APE at level 2000.
void BM_Writer(benchmark::State& state) {
  using namespace tonalith;
  const std::vector<uint8_t>& pcm = Pcm();
  // range(0) carries the output format enum, ofFLAC or ofAPE.
  const auto format = static_cast<TOutputFileFormat>(state.range(0));
  // 2048 frames × 4 bytes = 8192 bytes. params.Source points here, so each DoOutput reads whatever
  // was just copied into this buffer.
  std::vector<uint8_t> block(2048 * 4);
  std::string written;
  for (auto _ : state) {
    std::unique_ptr<TEncoderOut> writer = CreateEncoder(format);
    TEncoderParams params;
    params.FileName = OutputPath(".wav");
    params.Source = block.data();
    bool ok = writer && writer->Prepare(params);
    // 1,764,000 / 8192 gives 215 full blocks and a last one of 2720 bytes.
    for (size_t done = 0; ok && done < pcm.size(); done += block.size()) {
      const size_t n = std::min(block.size(), pcm.size() - done);
      std::memcpy(block.data(), pcm.data() + done, n);
      ok = writer->DoOutput(uint32_t(n));
    }
    ok = ok && writer->Done();
    if (!ok) state.SkipWithError("writing failed");
    // The writer reports its own output name, and the last iteration's name is the file Report
    // measures and removes.
    if (writer) written = writer->OutputFileName();
  }
  state.SetLabel(tonalith::FormatName(format));
  Report(state, written);
}
BENCHMARK(BM_Writer)->Arg(tonalith::ofFLAC)->Arg(tonalith::ofAPE)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
