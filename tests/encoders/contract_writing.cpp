/*
 * Runs an encoder from CreateEncoder through Prepare, then DoOutput over one reused block buffer,
 * then Done, stopping at the first failure and keeping LastError. Also converts between 24-bit PCM
 * and float, and offers scoped helpers that fail a save stage after some skips or capture info
 * lines.
 */
#include "contract_writing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>

namespace tonalith::testdata {

TContractRun WriteThroughContract(const TContractJob& job, const std::vector<uint8_t>& pcm) {
  TContractRun run;
  std::unique_ptr<TEncoderOut> writer = CreateEncoder(job.format);
  if (!writer) {
    run.error = "no writer";
    return run;
  }
  if (job.configure) job.configure(*writer);
  // Two channels are assumed: 16 bits give 4 bytes per frame, 24 bits give 6.
  const size_t frameBytes = size_t(job.bits / 8) * 2;
  std::vector<uint8_t> block(job.blockFrames * frameBytes);
  TEncoderParams params;
  params.FileName = job.fileName;
  params.SampleRate = job.sampleRate;
  params.BitRate = job.bitRate;
  // The encoder reads from this fixed buffer, so every round copies its bytes into it before
  // calling DoOutput.
  params.Source = block.data();
  params.Bits = job.bits;
  run.prepared = writer->Prepare(params);
  run.outputName = writer->OutputFileName();
  if (!run.prepared) {
    run.error = writer->LastError();
    return run;
  }
  run.fed = true;
  // For example, 10000 bytes in 4096-byte blocks are fed as 4096, 4096 and 1808.
  for (size_t at = 0; at < pcm.size() && run.fed; at += block.size()) {
    const size_t n = std::min(block.size(), pcm.size() - at);
    // Whatever the last block leaves unused holds stale data, as in the engine.
    std::memcpy(block.data(), pcm.data() + at, n);
    run.fed = writer->DoOutput(uint32_t(n));
  }
  if (!run.fed) {
    run.error = writer->LastError();
    return run;
  }
  run.done = writer->Done();
  if (!run.done) run.error = writer->LastError();
  return run;
}

std::vector<uint8_t> FloatPcm(const std::vector<uint8_t>& pcm24, double gain) {
  std::vector<uint8_t> out(pcm24.size() / 3 * 4);
  for (size_t i = 0; i < pcm24.size() / 3; ++i) {
    // Builds the 24-bit value, then shifts it left 8 and arithmetically right 8 to sign-extend;
    // for example, 0xFFFFFF becomes -1.
    const uint32_t u = uint32_t(pcm24[3 * i]) | uint32_t(pcm24[3 * i + 1]) << 8 | uint32_t(pcm24[3 * i + 2]) << 16;
    const int32_t v = static_cast<int32_t>(u << 8) >> 8;
    // Divides by 2^23 = 8388608, so the 24-bit full scale maps to ±1.0 times the gain.
    const float f = static_cast<float>(v * gain / 8388608.0);
    std::memcpy(&out[4 * i], &f, 4);
  }
  return out;
}

std::vector<uint8_t> Expected24FromFloat(const std::vector<uint8_t>& floats) {
  std::vector<uint8_t> out(floats.size() / 4 * 3);
  for (size_t i = 0; i < floats.size() / 4; ++i) {
    float f;
    std::memcpy(&f, &floats[4 * i], 4);
    // Scales by 32767 × 256 = 8388352, rounds to nearest and clamps to [-8388608, 8388352]; for
    // example, 1.0 gives 8388352 and 2.0 is clamped to it.
    const double v = std::clamp(std::nearbyint(double(f) * 32767.0 * 256.0), -8388608.0, 8388352.0);
    const uint32_t u = static_cast<uint32_t>(static_cast<int32_t>(v));
    for (int b = 0; b < 3; ++b) out[3 * i + b] = static_cast<uint8_t>(u >> (8 * b));
  }
  return out;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TFaultAt::TFaultAt(TSaveStage stage, int skip) {
  // The counter is shared with the lambda; the first `skip` matching saves pass and every later
  // one fails. With skip 1, the first call tests 1 <= 0 (passes) and leaves 0, and the next tests
  // 0 <= 0 and fails.
  auto left = std::make_shared<int>(skip);
  previous_ = SetSaveFaultHook([stage, left](TSaveStage s, const std::string&) {
    if (s != stage) return false;
    return (*left)-- <= 0;
  });
}

TFaultAt::~TFaultAt() { SetSaveFaultHook(previous_); }

// Installs itself as the outlet on construction and puts the previous outlet back on destruction.
TInfoCapture::TInfoCapture() : previous_(SetDiagnosticsOutlet(this)) {}

TInfoCapture::~TInfoCapture() { SetDiagnosticsOutlet(previous_); }

} // namespace tonalith::testdata
