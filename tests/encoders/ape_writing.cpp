/*
 * Drives the compressor through its C entry points: create, start, lock/copy/unlock rounds,
 * finish, then destroy, always at 44100 Hz. Each phase records its first failure in the outcome,
 * later phases are skipped after one fails, and the handle's error text is copied before destroy.
 */
#include "ape_writing.h"

#include <algorithm>
#include <cstring>

namespace tonalith::testdata {

TApeOutcome WriteApe(const std::string& path, const std::vector<uint8_t>& pcm, const TApeJob& job) {
  TApeOutcome outcome;
  TAPEResult created;
  TAPECompress* handle = c_APECompress_Create(&created);
  if (!handle) {
    outcome.start = created;
    return outcome;
  }
  TWaveFormatEx format;
  outcome.start = FillWaveFormatEx(format, 44100, job.bitsPerSample, job.channels);
  if (outcome.start == TAPEResult::Success)
    outcome.start = c_APECompress_Start(handle, path, &format, job.maxAudioBytes, job.level, nullptr, 0);
  if (outcome.start == TAPEResult::Success) {
    // The loop stops at the first failed unlock, and finish is called only when all the feeding
    // succeeded.
    for (size_t done = 0; done < pcm.size() && outcome.feed == TAPEResult::Success;) {
      int64_t available = 0;
      uint8_t* buffer = c_APECompress_LockBuffer(handle, &available);
      // A missing or empty buffer while data is still left over is recorded as WrongState.
      if (!buffer || available <= 0) {
        outcome.feed = TAPEResult::WrongState;
        break;
      }
      size_t n = std::min<size_t>(static_cast<size_t>(available), pcm.size() - done);
      // chunkBytes caps each round below what fits; for example, 7 bytes split 4-byte stereo
      // samples across rounds.
      if (job.chunkBytes > 0) n = std::min(n, job.chunkBytes);
      std::memcpy(buffer, pcm.data() + done, n);
      outcome.feed = c_APECompress_UnlockBuffer(handle, static_cast<int64_t>(n), true);
      done += n;
    }
    if (outcome.feed == TAPEResult::Success) outcome.finish = c_APECompress_Finish(handle, nullptr, 0, 0);
  }
  // The text is read before Destroy, because the handle cannot be used after it.
  outcome.errorText = handle->ErrorText();
  c_APECompress_Destroy(handle);
  return outcome;
}

} // namespace tonalith::testdata
