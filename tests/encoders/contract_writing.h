#pragma once
// Drives an output writer the way the render thread does: one block buffer,
// filled and handed over block by block (the last block may be short), then
// Done. Plus what the writer tests share: float fixtures, a folder listing,
// a fault switch and a capture of the information log.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "encoders/encoder.h"
#include "platform/atomic_file.h"
#include "platform/diagnostics.h"

namespace tonalith::testdata {

struct TContractJob {
  TOutputFileFormat format = ofWAV;
  std::string fileName;      // as the engine names it; the writer changes the extension
  int bits = 16;             // of the source blocks: 16, 24 or 32 (float)
  uint32_t sampleRate = 44100;
  uint16_t bitRate = 128;
  uint32_t blockFrames = 2048;  // the engine's block at 44100 Hz
  std::function<void(TEncoderOut&)> configure;  // called before Prepare
};

struct TContractRun {
  bool prepared = false, fed = false, done = false;
  std::string error;       // LastError after the first failing call
  std::string outputName;  // OutputFileName
  bool ok() const { return prepared && fed && done; }
};

// Writes `pcm` (interleaved stereo of `job.bits`) through a new writer of
// `job.format`, stopping at the first failure and destroying the writer.
TContractRun WriteThroughContract(const TContractJob& job, const std::vector<uint8_t>& pcm);

// Float blocks (full scale 1.0) for 24-bit `pcm24` scaled by `gain`, so a
// gain above 1 drives part of it past full scale.
std::vector<uint8_t> FloatPcm(const std::vector<uint8_t>& pcm24, double gain);
// The 24-bit integers the engine writes for the same mix: round(x × 32767 × 256)
// with halves to even, limited to −8388608..8388352.
std::vector<uint8_t> Expected24FromFloat(const std::vector<uint8_t>& floats);

// The names in `folder`, sorted.
std::vector<std::string> FolderEntries(const std::string& folder);

// Fails saves at `stage` while it lives, the first `skip` times excepted.
class TFaultAt {
 public:
  explicit TFaultAt(TSaveStage stage, int skip = 0);
  ~TFaultAt();
  TFaultAt(const TFaultAt&) = delete;
  TFaultAt& operator=(const TFaultAt&) = delete;

 private:
  TSaveFaultHook previous_;
};

// Collects information log lines while it lives.
class TInfoCapture : public TDiagnosticsOutlet {
 public:
  TInfoCapture();
  ~TInfoCapture() override;
  void InfoLine(const std::string& text) override { lines.push_back(text); }
  void DebugLine(const std::string&) override {}
  std::vector<std::string> lines;

 private:
  TDiagnosticsOutlet* previous_;
};

} // namespace tonalith::testdata
