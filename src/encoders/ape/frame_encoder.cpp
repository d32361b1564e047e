#include "encoders/ape/frame_encoder.h"

#include <algorithm>

#include "encoders/ape/crc32.h"
#include "encoders/ape/range_encoder.h"

namespace tonalith {
namespace {

void AppendBigEndian(std::vector<uint8_t>& out, uint32_t v) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                            static_cast<uint8_t>(v)};
  out.insert(out.end(), bytes, bytes + 4);
}

template <int Bits>
int32_t Sample(const uint8_t* p) {
  if constexpr (Bits == 8) return int32_t(p[0]) - 128;
  if constexpr (Bits == 16) return static_cast<int16_t>(uint16_t(p[0] | p[1] << 8));
  if constexpr (Bits == 24) return static_cast<int32_t>(uint32_t(p[0] << 8 | p[1] << 16 | p[2] << 24)) >> 8;
}

// The OR of all samples of the first channel, of the second and of Y: a
// channel is silent where its OR is 0.
struct TSampleBits {
  int32_t first, second, side;
};

template <int Bits>
TSampleBits Deinterleave(const uint8_t* pcm, size_t blocks, int channels, int32_t* __restrict x,
                                           int32_t* __restrict y) {
  // Plain loops over size_t that the compiler turns into vector code.
  constexpr size_t bytes = Bits / 8;
  int32_t first = 0, second = 0, side = 0;
  if (channels == 1) {
    for (size_t t = 0; t < blocks; ++t) {
      x[t] = Sample<Bits>(pcm + t * bytes);
      first |= x[t];
    }
    return {first, 0, 0};
  }
  for (size_t t = 0; t < blocks; ++t) {
    const int32_t c0 = Sample<Bits>(pcm + 2 * t * bytes);
    const int32_t c1 = Sample<Bits>(pcm + (2 * t + 1) * bytes);
    // Side and mid; the halving truncates toward zero, as the decoder's inverse expects.
    const int32_t d = c1 - c0;
    y[t] = d;
    x[t] = c0 + d / 2;
    first |= c0;
    second |= c1;
    side |= d;
  }
  return {first, second, side};
}

} // namespace

TAPEFrameEncoder::TAPEFrameEncoder(int bitsPerSample, int channels, int level)
    : bits_(bitsPerSample),
      channels_(channels),
      residualX_(kChunk),
      residualY_(kChunk),
      codesX_(kChunk),
      codesY_(kChunk),
      predictX_(level),
      predictY_(level) {}

uint32_t TAPEFrameEncoder::ReadSamples(const uint8_t* pcm, uint32_t blocks) {
  x_.resize(size_t(blocks) + 1);
  x_[0] = 0;
  y_.resize(channels_ == 2 ? blocks : 0);
  int32_t* x = x_.data() + 1;
  TSampleBits bits;
  switch (bits_) {
    case 8: bits = Deinterleave<8>(pcm, blocks, channels_, x, y_.data()); break;
    case 16: bits = Deinterleave<16>(pcm, blocks, channels_, x, y_.data()); break;
    default: bits = Deinterleave<24>(pcm, blocks, channels_, x, y_.data()); break;
  }

  // Other depths never carry flags: 24-bit pseudo-stereo frames decode with
  // 64-bit sums in some decoders and could come out differently.
  if (bits_ != 16) return 0;
  if (channels_ == 1) return bits.first == 0 ? kSecondSilent : 0;
  // Y == 0 throughout means both channels are the same.
  return (bits.second == 0 ? kSecondSilent : 0) | (bits.first == 0 ? kFirstSilent : 0) |
         (bits.side == 0 ? kPseudoStereo : 0);
}

void TAPEFrameEncoder::Encode(const uint8_t* pcm, uint32_t blocks, std::vector<uint8_t>& out) {
  const uint32_t crc = Crc32(pcm, size_t(blocks) * channels_ * (bits_ / 8));
  const uint32_t flags = ReadSamples(pcm, blocks);

  // The CRC gives up its lowest bit so that the top bit can announce flags.
  AppendBigEndian(out, (crc >> 1) | (flags != 0 ? 0x80000000u : 0));
  if (flags != 0) AppendBigEndian(out, flags);

  predictX_.Reset();
  predictY_.Reset();
  const size_t payloadBytes =
      size_t(blocks) * channels_ * TAPERangeEncoder::kMaxBytesPerValue + TAPERangeEncoder::kSlack;
  if (payloadBytes_ < payloadBytes) {
    payload_.reset(new uint8_t[payloadBytes]);
    payloadBytes_ = payloadBytes;
  }
  // Locals, so that the compiler keeps the coders' state in registers.
  TAPERangeEncoder coder(payload_.get());
  TAPEResidualCoder coderX, coderY;

  const bool silent = channels_ == 1 ? (flags & kSecondSilent) != 0 : (flags & 3) == 3;
  const int32_t* x = X();
  const int32_t* y = Y();
  int32_t* ex = residualX_.data();
  int32_t* ey = residualY_.data();
  TAPEValueCode* codesX = codesX_.data();
  TAPEValueCode* codesY = codesY_.data();
  if (silent) {
    // Nothing to code; the decoder still expects a started and flushed coder.
  } else if (channels_ == 1 || (flags & kPseudoStereo) != 0) {
    for (uint32_t t = 0; t < blocks; t += kChunk) {
      const uint32_t n = std::min(kChunk, blocks - t);
      predictX_.Compress(x + t, nullptr, ex, n);
      coderX.Prepare(ex, n, codesX);
      for (uint32_t i = 0; i < n; ++i) TAPEResidualCoder::Encode(coder, codesX[i]);
    }
  } else {
    for (uint32_t t = 0; t < blocks; t += kChunk) {
      const uint32_t n = std::min(kChunk, blocks - t);
      // Y's B input is the previous block's X, X's the same block's Y.
      TAPEPredictor::CompressPair(predictY_, y + t, x + t - 1, ey, predictX_, x + t, y + t, ex, n);
      coderY.Prepare(ey, n, codesY);
      coderX.Prepare(ex, n, codesX);
      // Y goes first: the decoder needs it to rebuild X of the same block.
      for (uint32_t i = 0; i < n; ++i) {
        TAPEResidualCoder::Encode(coder, codesY[i]);
        TAPEResidualCoder::Encode(coder, codesX[i]);
      }
    }
  }
  out.insert(out.end(), payload_.get(), coder.Flush());
}

} // namespace tonalith
