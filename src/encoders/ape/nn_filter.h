#pragma once
// The adaptive FIR stage of the higher compression levels: a sign-sign LMS
// filter over the last Order inputs (saturated to 16 bits) with 16-bit
// weights that wrap, as the decoder computes them.
//
// Per sample, the decoder's definition reads:
//   dot = wrap32(sum of weight[j] * history[j]); output = input - round(dot / 2^Shift)
//   weights -= sgn(output) * steps            (16-bit wraparound)
//   push sat16(input) into history and a step derived from |input| into steps,
//   then halve the steps that have just turned 1, 2 and 8 samples old.
// Only the weights depend on the outputs. History and steps depend on the
// inputs alone, so a whole block of them is laid out first, and the loop that
// carries the weights from sample to sample is left with a dot product, a
// sign and a weight update: a handful of SSE2 instructions, with the weights
// in registers. Two channels run through that loop side by side, so that the
// processor overlaps their independent chains.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

#if defined(__SSE2__) && !defined(TONALITH_APE_SCALAR)
#include <emmintrin.h>
#define TONALITH_APE_SSE2 1
#endif

namespace tonalith {

template <int Order, int Shift>
class TNNFilter {
 public:
  TNNFilter() { Reset(); }

  void Reset() {
    weights_.fill(0);
    history_.fill(0);
    steps_.fill(0);
    average_ = 0;
  }

  // Replaces the stage's inputs in `data` by what remains after the prediction.
  void Compress(int32_t* data, uint32_t count) {
    TNNFilter* filters[1] = {this};
    int32_t* channels[1] = {data};
    Run<1>(filters, channels, count);
  }
  // The same for two channels, each with its own filter.
  static void CompressPair(TNNFilter& first, int32_t* firstData, TNNFilter& second, int32_t* secondData,
                           uint32_t count) {
    TNNFilter* filters[2] = {&first, &second};
    int32_t* channels[2] = {firstData, secondData};
    Run<2>(filters, channels, count);
  }

 private:
  static_assert(Order >= 16 && Order % 8 == 0, "the step halving reaches back 9 entries; vectors hold 8 weights");
  // Samples laid out at a time; history_ and steps_ keep the Order before them.
  static constexpr uint32_t kBlock = 512;

  // How far a step has been halved once it is `age` samples old (0 = newest).
  static constexpr int Halvings(int age) { return (age >= 1) + (age >= 2) + (age >= 8); }

  // Lays out history and steps of `count` inputs of each channel behind the
  // Order entries kept. Returns whether every input is small (kSmall).
  template <int Channels>
  static bool Prepare(TNNFilter* const* filters, int32_t* const* data, uint32_t offset, uint32_t count) {
    // The running averages come first, on their own: each is a short chain,
    // and the channels side by side overlap them. The rest is independent
    // from sample to sample.
    int32_t averages[Channels][kBlock];
    int32_t average[Channels];
    uint32_t bound = 0;  // the OR of every magnitude and average met
    for (int c = 0; c < Channels; ++c) {
      average[c] = filters[c]->average_;
      bound |= uint32_t(average[c]);
    }
    for (uint32_t i = 0; i < count; ++i) {
      for (int c = 0; c < Channels; ++c) {
        const int64_t magnitude = std::llabs(int64_t(data[c][offset + i]));
        averages[c][i] = average[c];
        bound |= uint32_t(magnitude);
        average[c] += static_cast<int32_t>((magnitude - average[c]) / 16);
      }
    }
    for (int c = 0; c < Channels; ++c) filters[c]->average_ = average[c];
    // Each new average lies between the last one and the new magnitude, so
    // none exceeds the bound either.
    for (int c = 0; c < Channels; ++c) {
#ifdef TONALITH_APE_SSE2
      if (bound < kSmall) {
        filters[c]->LayOutSmall(data[c] + offset, averages[c], count);
        continue;
      }
#endif
      filters[c]->LayOut(data[c] + offset, averages[c], 0, count);
    }
    return bound < kSmall;
  }

  // The step for |input| `magnitude` against the running average `a`: 0, 8,
  // 16 or 32 by how they compare (0 for 0), of the opposite sign of the input.
  // Which one is a coin toss: arithmetic, not branches. |input| > 4 * a / 3
  // (rounded down) is 3 * |input| > 4 * a without the division. The average
  // never drops below 0, so the first comparison implies the second, and
  // their sum is 0, 1 or 2.
  void LayOut(const int32_t* input, const int32_t* averages, uint32_t from, uint32_t count) {
    for (uint32_t i = from; i < count; ++i) {
      const int32_t v = input[i];
      const int64_t magnitude = std::llabs(int64_t(v));
      const int64_t a = averages[i];
      const int32_t larger = int32_t(magnitude > 3 * a) + int32_t(3 * magnitude > 4 * a);
      const int32_t size = (8 << larger) & -int32_t(magnitude != 0);
      const int32_t negate = -int32_t(v > 0);
      const int32_t step = (size ^ negate) - negate;
      history_[Order + i] = static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767));
      // Kept unhalved and scaled by 2^8; RunBlock halves them by their age.
      steps_[Order + i] = static_cast<int16_t>(step * 256);
    }
  }

  // Below this, 3 * |input|, 4 * average and 2 * input fit in 32 bits. The
  // inputs from 8 to 24-bit audio stay below 2^26.
  static constexpr uint32_t kSmall = 1u << 28;

#ifdef TONALITH_APE_SSE2
  // LayOut, four samples at a time, when every magnitude and average is small.
  void LayOutSmall(const int32_t* input, const int32_t* averages, uint32_t count) {
    const auto load = [](const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    const auto steps = [](__m128i v, __m128i a) {
      const __m128i sign = _mm_srai_epi32(v, 31);
      const __m128i magnitude = _mm_sub_epi32(_mm_xor_si128(v, sign), sign);
      const __m128i above3 = _mm_cmpgt_epi32(magnitude, _mm_add_epi32(a, _mm_slli_epi32(a, 1)));
      const __m128i thrice = _mm_add_epi32(magnitude, _mm_slli_epi32(magnitude, 1));
      const __m128i above43 = _mm_cmpgt_epi32(thrice, _mm_slli_epi32(a, 2));
      // 8, 16 or 32 as 8 + 8 + 16 (the larger comparison implies the other).
      __m128i size = _mm_add_epi32(_mm_set1_epi32(8), _mm_and_si128(above43, _mm_set1_epi32(8)));
      size = _mm_add_epi32(size, _mm_and_si128(above3, _mm_set1_epi32(16)));
      size = _mm_and_si128(size, _mm_cmpgt_epi32(magnitude, _mm_setzero_si128()));
      const __m128i negate = _mm_cmpgt_epi32(v, _mm_setzero_si128());
      return _mm_slli_epi32(_mm_sub_epi32(_mm_xor_si128(size, negate), negate), 8);
    };
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
      const __m128i v0 = load(input + i), v1 = load(input + i + 4);
      // Saturating packs are the clamp to 16 bits; the steps fit anyway.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(&history_[Order + i]), _mm_packs_epi32(v0, v1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(&steps_[Order + i]),
                       _mm_packs_epi32(steps(v0, load(averages + i)), steps(v1, load(averages + i + 4))));
    }
    LayOut(input, averages, i, count);
  }
#endif

  // Keeps the last Order entries for the next block.
  void Slide(uint32_t count) {
    std::copy(history_.begin() + count, history_.begin() + count + Order, history_.begin());
    std::copy(steps_.begin() + count, steps_.begin() + count + Order, steps_.begin());
  }

  static int32_t Round(int32_t dot) {
    // (dot + 2^(Shift-1)) >> Shift without the sum leaving 32 bits.
    return (dot >> Shift) + ((dot >> (Shift - 1)) & 1);
  }

  template <int Channels>
  static void Run(TNNFilter* const* filters, int32_t* const* data, uint32_t count) {
    for (uint32_t done = 0; done < count;) {
      const uint32_t n = std::min(kBlock, count - done);
      if (Prepare<Channels>(filters, data, done, n))
        RunBlock<Channels, true>(filters, data, done, n);
      else
        RunBlock<Channels, false>(filters, data, done, n);
      for (int c = 0; c < Channels; ++c) filters[c]->Slide(n);
      done += n;
    }
  }

#ifdef TONALITH_APE_SSE2
  static constexpr int kVectors = Order / 8;

  template <int Channels, bool Small>
  static void RunBlock(TNNFilter* const* filters, int32_t* const* data, uint32_t offset, uint32_t n) {
    const __m128i one = _mm_set1_epi32(1);
    // A step s stored as s * 2^8, multiplied by 2^(8-k) keeping the high
    // 16 bits, is s >> k: each lane gets the halvings of its age at once.
    __m128i scale[kVectors];
    for (int v = 0; v < kVectors; ++v) {
      alignas(16) int16_t lanes[8];
      for (int j = 0; j < 8; ++j) lanes[j] = static_cast<int16_t>(256 >> Halvings(Order - 1 - (8 * v + j)));
      scale[v] = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
    }
    __m128i weights[Channels][kVectors];
    for (int c = 0; c < Channels; ++c)
      for (int v = 0; v < kVectors; ++v)
        weights[c][v] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(filters[c]->weights_.data() + 8 * v));

    for (uint32_t i = 0; i < n; ++i) {
      for (int c = 0; c < Channels; ++c) {
        const int16_t* history = filters[c]->history_.data() + i;
        const int16_t* steps = filters[c]->steps_.data() + i;
        int32_t* io = data[c] + offset + i;

        // madd's pairwise sums wrap like the decoder's 32-bit sum.
        __m128i sum = _mm_setzero_si128();
        for (int v = 0; v < kVectors; ++v)
          sum = _mm_add_epi32(sum, _mm_madd_epi16(weights[c][v],
                                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(history + 8 * v))));
        // Every lane ends up with the total, so the sign below is a mask over all lanes.
        sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
        sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
        // The rounded prediction is (q + 1) >> 1 for q = dot >> (Shift - 1).
        const __m128i q = _mm_srai_epi32(sum, Shift - 1);
        const __m128i input = _mm_set1_epi32(*io);
        const __m128i output = _mm_sub_epi32(input, _mm_srai_epi32(_mm_add_epi32(q, one), 1));
        *io = _mm_cvtsi128_si32(output);

        __m128i positive, negative;
        if constexpr (Small) {
          // Then the output cannot wrap, and it is above 0 exactly when
          // q < 2 * input - 1, below 0 when q > 2 * input: the comparisons
          // need not wait for the rounding and the subtraction.
          const __m128i twice = _mm_add_epi32(input, input);
          positive = _mm_cmpgt_epi32(_mm_sub_epi32(twice, one), q);
          negative = _mm_cmpgt_epi32(q, twice);
        } else {
          positive = _mm_cmpgt_epi32(output, _mm_setzero_si128());
          negative = _mm_cmplt_epi32(output, _mm_setzero_si128());
        }
        for (int v = 0; v < kVectors; ++v) {
          const __m128i stored = _mm_loadu_si128(reinterpret_cast<const __m128i*>(steps + 8 * v));
          const __m128i step = _mm_mulhi_epi16(stored, scale[v]);
          weights[c][v] = _mm_sub_epi16(_mm_add_epi16(weights[c][v], _mm_and_si128(step, negative)),
                                        _mm_and_si128(step, positive));
        }
      }
    }

    for (int c = 0; c < Channels; ++c)
      for (int v = 0; v < kVectors; ++v)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(filters[c]->weights_.data() + 8 * v), weights[c][v]);
  }
#else
  // The plain form of the same loop, for targets without SSE2.
  template <int Channels, bool>
  static void RunBlock(TNNFilter* const* filters, int32_t* const* data, uint32_t offset, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      for (int c = 0; c < Channels; ++c) {
        const int16_t* history = filters[c]->history_.data() + i;
        const int16_t* steps = filters[c]->steps_.data() + i;
        int16_t* weights = filters[c]->weights_.data();
        int32_t* io = data[c] + offset + i;
        uint32_t dot = 0;
        for (int j = 0; j < Order; ++j) dot += static_cast<uint32_t>(int32_t(weights[j]) * int32_t(history[j]));
        const int32_t output = static_cast<int32_t>(static_cast<uint32_t>(*io) -
                                                    static_cast<uint32_t>(Round(static_cast<int32_t>(dot))));
        *io = output;
        const int32_t sign = (output > 0) - (output < 0);
        for (int j = 0; j < Order; ++j) {
          const int32_t step = (steps[j] / 256) >> Halvings(Order - 1 - j);
          weights[j] = static_cast<int16_t>(weights[j] - sign * step);
        }
      }
    }
  }
#endif

  int32_t average_ = 0;  // running mean of |input|, sets the step size
  std::array<int16_t, Order> weights_;
  // Oldest first: the Order entries before the block, then the block's own.
  std::array<int16_t, Order + kBlock> history_;
  std::array<int16_t, Order + kBlock> steps_;
};

} // namespace tonalith
