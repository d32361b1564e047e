#pragma once
// Turns one frame of interleaved PCM into the frame's bytes: the CRC word, the
// special-frame flags when there are any, and the range-coded residuals.
// Frames are independent: every one starts from freshly reset state.
#include <cstdint>
#include <memory>
#include <vector>

#include "encoders/ape/predictor.h"
#include "encoders/ape/residual_coder.h"

namespace tonalith {

class TAPEFrameEncoder {
 public:
  TAPEFrameEncoder(int bitsPerSample, int channels, int level);
  // Appends the frame made from `blocks` blocks of `pcm` (as in a WAV data
  // chunk) to `out`, in the stream's logical byte order.
  void Encode(const uint8_t* pcm, uint32_t blocks, std::vector<uint8_t>& out);

 private:
  // Flags of the frame header; only 16-bit frames use them.
  static constexpr uint32_t kSecondSilent = 1;  // mono: the whole frame is silent
  static constexpr uint32_t kFirstSilent = 2;
  static constexpr uint32_t kPseudoStereo = 4;  // both channels carry the same samples

  // Blocks predicted at a time before their residuals are coded.
  static constexpr uint32_t kChunk = 512;

  // Fills x_ and y_ and returns the frame's flags.
  uint32_t ReadSamples(const uint8_t* pcm, uint32_t blocks);
  const int32_t* X() const { return x_.data() + 1; }
  const int32_t* Y() const { return y_.data(); }

  int bits_;
  int channels_;
  // Per channel, decorrelated: X is the mid part (or the only channel), Y the
  // side. x_ starts with a 0 before the frame's first X: Y's B input is the
  // previous block's X, and 0 for the first block.
  std::vector<int32_t> x_, y_;
  std::vector<int32_t> residualX_, residualY_;  // kChunk each
  std::vector<TAPEValueCode> codesX_, codesY_;  // kChunk each
  TAPEPredictor predictX_, predictY_;
  // The range coder's output, with room for the largest frame so far; the
  // coder adds carries to bytes it has written, so they stay here until the
  // frame is done.
  std::unique_ptr<uint8_t[]> payload_;
  size_t payloadBytes_ = 0;
};

} // namespace tonalith
