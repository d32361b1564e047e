#pragma once
// Writes an APE file through the compressor's entry points the way the APE
// output feeds it: lock, copy at most what fits, unlock, until the data is gone.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "encoders/ape/ape_library.h"

namespace tonalith {
// Test failures name the result instead of dumping its bytes.
inline void PrintTo(TAPEResult result, std::ostream* os) {
  *os << static_cast<int>(result) << " (" << APEResultText(result) << ")";
}
} // namespace tonalith

namespace tonalith::testdata {

struct TApeJob {
  int bitsPerSample = 16;
  int channels = 2;
  int level = 2000;
  int64_t maxAudioBytes = TAPECompress::kMaxAudioBytesUnknown;
  size_t chunkBytes = 0;  // bytes per lock/unlock round at most; 0 = as many as fit
};

struct TApeOutcome {
  TAPEResult start = TAPEResult::Success;
  TAPEResult feed = TAPEResult::Success;  // the first failing unlock
  TAPEResult finish = TAPEResult::Success;
  std::string errorText;
  bool ok() const { return start == TAPEResult::Success && feed == TAPEResult::Success && finish == TAPEResult::Success; }
};

// Stops at the first failure, like the APE output does, and destroys the compressor.
TApeOutcome WriteApe(const std::string& path, const std::vector<uint8_t>& pcm, const TApeJob& job);

} // namespace tonalith::testdata
