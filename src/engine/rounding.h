#pragma once
// lrint and llrint as the instruction the C library itself uses on x86-64
// (rounding to nearest, ties to even), inline: the library calls cost more
// than the arithmetic around them in the per-sample loops.
#include <cmath>
#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace tonalith {

inline long RoundToLong(float x) {
#if defined(__SSE2__) && defined(__x86_64__)
  return _mm_cvtss_si64(_mm_set_ss(x));
#else
  return std::lrint(x);
#endif
}

inline long long RoundToLongLong(double x) {
#if defined(__SSE2__) && defined(__x86_64__)
  return _mm_cvtsd_si64(_mm_set_sd(x));
#else
  return std::llrint(x);
#endif
}

} // namespace tonalith
