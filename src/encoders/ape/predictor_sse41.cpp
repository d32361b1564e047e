// The first two stages of two channels with SSE4.1, for processors that have
// it (the caller checks). Same results as TAPEPredictor::Step, sample for sample.
//
// One vector holds one term of both channels' second stage, for input A and
// input B: lanes (A of the first, A of the second, B of the first, B of the
// second). Five such terms, multiplied by five coefficient vectors of the same
// layout and added, give all four prediction sums at once.
//
// The sums wait on the coefficients, which wait on the sign of the previous
// residual. To shorten that chain, the sums of sample t are split as
//   sum(d(t) * c(t)) = sum(d(t) * c(t-1)) + sgn(e(t-1)) * sum(d(t) * sgn(d(t-1)))
// (c(t) = c(t-1) + sgn(e(t-1)) * sgn(d(t-1)); every sum wraps at 32 bits, as
// in the decoder, and wrapping keeps this identity). Both sums on the right
// are ready before e(t-1) is, leaving a sign and an addition on the chain.
#include "encoders/ape/predictor.h"

#if defined(TONALITH_APE_SSE41)
#include <smmintrin.h>

namespace tonalith {

bool TAPEPredictor::HasVectorPair() {
  static const bool has = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1");
  return has;
}

__attribute__((target("sse4.1"))) void TAPEPredictor::CompressPairVector(
    TState& first, const int32_t* a1, const int32_t* b1, int32_t* firstOut, TState& second, const int32_t* a2,
    const int32_t* b2, int32_t* secondOut, uint32_t count) {
  const auto lanes = [](int32_t v0, int32_t v1, int32_t v2, int32_t v3) { return _mm_setr_epi32(v0, v1, v2, v3); };
  const __m128i bOnly = lanes(0, 0, -1, -1);
  const __m128i ones = _mm_set1_epi32(1);

  // Raw inputs and first-stage outputs of the previous sample.
  __m128i raw = lanes(first.lastA, second.lastA, first.lastB, second.lastB);
  __m128i stage1 = lanes(first.histA[0], second.histA[0], first.histB[0], second.histB[0]);
  // Term 0 (A one sample back, B now) and the differences, newest first: term
  // k of sample t is the difference of term 0 made k - 1 samples earlier.
  __m128i term0 = lanes(first.histA[1], second.histA[1], first.histB[0], second.histB[0]);
  __m128i diff1 = _mm_sub_epi32(term0, lanes(first.histA[2], second.histA[2], first.histB[1], second.histB[1]));
  __m128i diff2 = _mm_sub_epi32(lanes(first.histA[2], second.histA[2], first.histB[1], second.histB[1]),
                                lanes(first.histA[3], second.histA[3], first.histB[2], second.histB[2]));
  __m128i diff3 = _mm_sub_epi32(lanes(0, 0, first.histB[2], second.histB[2]),
                                lanes(0, 0, first.histB[3], second.histB[3]));
  // One difference further back: with diff1 to diff3 and the last term 0,
  // it makes the previous sample's terms. Those only matter multiplied by
  // that sample's sign, 0 here, so it may start as anything.
  __m128i diff4 = diff3;
  __m128i sign = _mm_setzero_si128();  // sgn(e(t-1)) in the lanes' layout

  __m128i coeff[5] = {
      lanes(first.coeffA[0], second.coeffA[0], first.coeffB[0], second.coeffB[0]),
      lanes(first.coeffA[1], second.coeffA[1], first.coeffB[1], second.coeffB[1]),
      lanes(first.coeffA[2], second.coeffA[2], first.coeffB[2], second.coeffB[2]),
      lanes(first.coeffA[3], second.coeffA[3], first.coeffB[3], second.coeffB[3]),
      lanes(0, 0, first.coeffB[4], second.coeffB[4]),
  };

  for (uint32_t t = 0; t < count; ++t) {
    // First stage, for all four inputs at once.
    const __m128i now = lanes(a1[t], a2[t], b1[t], b2[t]);
    const __m128i now1 = _mm_sub_epi32(now, _mm_srai_epi32(_mm_sub_epi32(_mm_slli_epi32(raw, 5), raw), 5));
    raw = now;

    // This sample's terms: A from the previous first-stage output, B from this one.
    const __m128i newTerm0 = _mm_blend_epi16(stage1, now1, 0xF0);
    stage1 = now1;
    const __m128i term[5] = {newTerm0, _mm_sub_epi32(newTerm0, term0), diff1, diff2, _mm_and_si128(diff3, bOnly)};
    const __m128i previous[5] = {term0, diff1, diff2, diff3, _mm_and_si128(diff4, bOnly)};
    term0 = newTerm0;
    diff4 = diff3;
    diff3 = diff2;
    diff2 = diff1;
    diff1 = term[1];

    __m128i withOld = _mm_setzero_si128();  // sum(d(t) * c(t-1))
    __m128i withSigns = _mm_setzero_si128();  // sum(d(t) * sgn(d(t-1)))
    for (int k = 0; k < 5; ++k) {
      withOld = _mm_add_epi32(withOld, _mm_mullo_epi32(term[k], coeff[k]));
      withSigns = _mm_add_epi32(withSigns, _mm_sign_epi32(term[k], previous[k]));
    }
    // The coefficients catch up with the previous sample's sign.
    const __m128i step = _mm_sign_epi32(ones, sign);
    for (int k = 0; k < 5; ++k) {
      coeff[k] = _mm_add_epi32(coeff[k], _mm_sign_epi32(step, previous[k]));
    }
    // Lanes (pA of the first, pA of the second, pB of the first, pB of the second).
    const __m128i sums = _mm_add_epi32(withOld, _mm_sign_epi32(withSigns, sign));

    // e = a - ((pA + (pB >> 1)) >> 10), in lanes 0 and 1.
    const __m128i halfB = _mm_shuffle_epi32(_mm_srai_epi32(sums, 1), _MM_SHUFFLE(3, 2, 3, 2));
    const __m128i prediction = _mm_srai_epi32(_mm_add_epi32(sums, halfB), 10);
    const __m128i e = _mm_sub_epi32(now1, prediction);
    sign = _mm_shuffle_epi32(e, _MM_SHUFFLE(1, 0, 1, 0));
    firstOut[t] = _mm_cvtsi128_si32(e);
    secondOut[t] = _mm_extract_epi32(e, 1);
  }

  // The last sample's sign still has to reach the coefficients.
  const __m128i step = _mm_sign_epi32(ones, sign);
  const __m128i previous[5] = {term0, diff1, diff2, diff3, _mm_and_si128(diff4, bOnly)};
  alignas(16) int32_t c[5][4];
  for (int k = 0; k < 5; ++k)
    _mm_store_si128(reinterpret_cast<__m128i*>(c[k]), _mm_add_epi32(coeff[k], _mm_sign_epi32(step, previous[k])));
  for (int k = 0; k < 4; ++k) {
    first.coeffA[k] = c[k][0];
    second.coeffA[k] = c[k][1];
  }
  for (int k = 0; k < 5; ++k) {
    first.coeffB[k] = c[k][2];
    second.coeffB[k] = c[k][3];
  }

  // Histories, rebuilt from the newest first-stage outputs and differences.
  alignas(16) int32_t s[4], t0[4], d1[4], d2[4], d3[4], r[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(s), stage1);
  _mm_store_si128(reinterpret_cast<__m128i*>(t0), term0);
  _mm_store_si128(reinterpret_cast<__m128i*>(d1), diff1);
  _mm_store_si128(reinterpret_cast<__m128i*>(d2), diff2);
  _mm_store_si128(reinterpret_cast<__m128i*>(d3), diff3);
  _mm_store_si128(reinterpret_cast<__m128i*>(r), raw);
  TState* states[2] = {&first, &second};
  for (int ch = 0; ch < 2; ++ch) {
    TState& st = *states[ch];
    st.lastA = r[ch];
    st.lastB = r[2 + ch];
    // A lanes of term 0 and the differences lag B's by one sample.
    const uint32_t a = uint32_t(t0[ch]);
    st.histA[0] = s[ch];
    st.histA[1] = int32_t(a);
    st.histA[2] = int32_t(a - uint32_t(d1[ch]));
    st.histA[3] = int32_t(a - uint32_t(d1[ch]) - uint32_t(d2[ch]));
    const uint32_t b0 = uint32_t(s[2 + ch]);
    st.histB[0] = int32_t(b0);
    st.histB[1] = int32_t(b0 - uint32_t(d1[2 + ch]));
    st.histB[2] = int32_t(b0 - uint32_t(d1[2 + ch]) - uint32_t(d2[2 + ch]));
    st.histB[3] = int32_t(b0 - uint32_t(d1[2 + ch]) - uint32_t(d2[2 + ch]) - uint32_t(d3[2 + ch]));
  }
}

} // namespace tonalith

#endif
