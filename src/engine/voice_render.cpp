// The per-sample voice loop: envelopes, LFOs, pitch, filter, interpolation and
// mixing into the channel buffers. Per sample only additions, multiplications
// and table reads; powers only when a value changes.
#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/render.h"
#include "engine/rounding.h"

namespace tonalith {
namespace {

// Reads value i of a channel; the data layout is a constant of the voice,
// so each layout gets its own loop without a test per read.
template <bool kStereo>
inline int32_t S(const WNoteWaveRec& v, int64_t i, int chan) {
  if constexpr (kStereo) return v.Wave[2 * i + chan];
  return v.Wave[i];
}

// Three-point (parabolic) interpolation through the samples before, at and
// after the position. The final division is a floor shift so that a step of
// exactly 1 reproduces every sample, negative ones included.
// 32 bits hold every sum exactly: the three weights add up to at most 40960
// (x + 32768 - x*x/32768, largest at x = 16384), times 32768 for the samples.
template <bool kStereo>
inline int32_t Quadratic(const WNoteWaveRec& v, int64_t wf, int64_t prev, int64_t p, int64_t next, int chan) {
  const int32_t x = static_cast<int32_t>(wf & 32767);
  const int32_t W = (x * x) >> 15;
  const int32_t A = (W - x) / 2;
  const int32_t B = (W + x) / 2;
  const int32_t sum =
      S<kStereo>(v, prev, chan) * A + S<kStereo>(v, next, chan) * B - S<kStereo>(v, p, chan) * (W - 32768) + 16384;
  return sum >> 15;
}

// The interpolation filter at entry i plus a/128 of the way to the next.
inline int32_t FilterCoeff(const TEngineTables& t, int64_t i, int64_t a) {
  return t.SmallFilterFine[static_cast<size_t>(i * 128 + a)];
}

// Bandlimited interpolation for steps below 1 (the filter at full width).
template <bool kStereo>
int64_t FilterUp(const TEngineTables& t, const WNoteWaveRec& v, const WNoteWaveRec& loop, int64_t wf, int64_t p,
                 int64_t next, int chan) {
  int64_t sum = 0;
  const int64_t P = wf & 32767;
  int64_t i = P >> 7;
  const int64_t a = P & 127;
  for (int64_t j = p; i < kSmallFilterSize; i += 256, --j) {
    sum += FilterCoeff(t, i, a) * S<kStereo>(v, j, chan) / 16384;
    if (j == 0) break;
  }
  const int64_t P2 = (-wf) & 32767;
  i = P2 == 0 ? 256 : P2 >> 7;
  const int64_t a2 = P2 & 127;
  for (int64_t j = next; i < kSmallFilterSize; i += 256) {
    if (!loop.WDoLoop && j >= loop.WSize) break;
    sum += FilterCoeff(t, i, a2) * S<kStereo>(v, j, chan) / 16384;
    ++j;
    if (loop.WDoLoop && j > loop.WELoop) j = loop.WSLoop;
  }
  return sum;
}

// Bandlimited interpolation for steps of 1 and above (the filter widened by the step).
template <bool kStereo>
int64_t FilterDn(const TEngineTables& t, const WNoteWaveRec& v, const WNoteWaveRec& loop, int64_t wf, int64_t p,
                 int64_t next, int chan) {
  int64_t sum = 0;
  const int64_t d = loop.Wdhb;
  const int64_t P = wf & 32767;
  constexpr int64_t kEnd = int64_t{kSmallFilterSize} * 128;
  int64_t tt = (P * d) >> 15;
  for (int64_t j = p; tt < kEnd; tt += d, --j) {
    sum += FilterCoeff(t, tt / 128, tt & 127) * S<kStereo>(v, j, chan) / 16384;
    if (j == 0) break;
  }
  const int64_t P2 = (-wf) & 32767;
  tt = ((P2 * d) >> 15) + (P == 0 ? d : 0);
  for (int64_t j = next; tt < kEnd; tt += d) {
    if (!loop.WDoLoop && j >= loop.WSize) break;
    sum += FilterCoeff(t, tt / 128, tt & 127) * S<kStereo>(v, j, chan) / 16384;
    ++j;
    if (loop.WDoLoop && j > loop.WELoop) j = loop.WSLoop;
  }
  return sum;
}

template <bool kStereo>
inline int32_t Bandlimited(const TEngineTables& t, const WNoteWaveRec& v, const WNoteWaveRec& loop, int64_t wf,
                           int64_t p, int64_t next, int chan) {
  const int64_t sum = loop.WUseFilterUp ? FilterUp<kStereo>(t, v, loop, wf, p, next, chan)
                                        : FilterDn<kStereo>(t, v, loop, wf, p, next, chan);
  return static_cast<int32_t>((sum * loop.WLpScl / 4 + 4096) / 8192);
}

// The sample index of a position, wrapped into the loop. False when a voice
// without loop has reached its end.
inline bool Position(WNoteWaveRec& v, int64_t& p, int64_t& next, int64_t& prev) {
  p = v.Wf >> kPosShift;
  next = p + 1;
  if (v.WDoLoop && p >= v.WELoop) {
    if (p == v.WELoop) {
      next = v.WSLoop;
    } else {
      // Past the loop's end by any distance, even several loop lengths
      // (short loops at high pitch): back into the loop, never before it.
      p = v.WSLoop + (p - v.WSLoop) % (v.WELoop - v.WSLoop + 1);
      next = p >= v.WELoop ? v.WSLoop : p + 1;
      v.Wf = (p << kPosShift) | (v.Wf & (kPosOne - 1));
    }
  } else if (!v.WDoLoop && p >= static_cast<int64_t>(v.WSize) - 1) {
    return false;
  }
  prev = p > 0 ? p - 1 : 0;
  if (v.Wf == 0) {
    p = 0;
    next = v.WDoLoop && v.WELoop == 0 ? v.WSLoop : 1;  // a sample of one frame loops onto itself
    prev = 0;
  }
  return true;
}

// One sample's step of an LFO phase; returns the table index for this
// sample. A phase at or past the end of the table restarts at 0.
inline uint32_t LfoStep(uint32_t& tick, uint32_t factor) {
  uint32_t i = tick >> 16;
  if (tick < uint32_t{kLfoSize} * 65536u) {
    tick += factor;
  } else {
    tick = 0;
    i = 0;
  }
  return i;
}

// 1.000577789^J, remembered for the last J: pitch modulation repeats its
// values for many samples.
inline double PitchFactor(WNoteWaveRec& v, double J) {
  if (J != v.WPitchJ) {
    v.WPitchJ = J;
    v.WPitchFactor = std::pow(1.000577789, J);
  }
  return v.WPitchFactor;
}

// The bandlimited interpolation's width for the pitch factor H.
inline void BandlimitedStep(WNoteWaveRec& v, double H) {
  v.WUseFilterUp = H < 1;
  if (H >= 1) {
    v.WLpScl = static_cast<int32_t>(std::lrint((1 / H) * kSmallFilterScale));
    // The filter widens with the step; beyond some 340 times the sample's
    // own rate (no music goes there, but a bank can ask for it) it stops
    // widening, so that a voice never reads more than 2048 taps a side.
    v.Wdhb = std::max(96, static_cast<int32_t>(std::lrint((1 / H) * 32768)));
  } else {
    v.WLpScl = kSmallFilterScale;
    v.Wdhb = 32768;
  }
  if (v.WleftLink) {
    v.WleftLink->WLpScl = v.WLpScl;
    v.WleftLink->Wdhb = v.Wdhb;
    v.WleftLink->WUseFilterUp = v.WUseFilterUp;
  }
}

// The taps one side of the bandlimited interpolation reads at most.
inline int64_t BandlimitedReach(const WNoteWaveRec& v) {
  if (v.WUseFilterUp) return kSmallFilterSize / 256;
  return int64_t{kSmallFilterSize} * 128 / v.Wdhb + 1;
}

// The sum of fine[tt] × s[dir × k] / 16384 (each quotient truncated) over
// whole groups of four taps of one side of mono data, four products at a
// time; tt and k are left at the first tap not taken. Integer sums do not
// depend on their order, so this is the loop's sum exactly.
inline int64_t Taps4(const int16_t* __restrict fine, int32_t& tt, int32_t dd, int32_t end, const int16_t* s, int dir,
                     int32_t& k) {
#if defined(__SSE2__)
  const int32_t groups = (end - tt + dd - 1) / dd / 4;
  // Each lane adds one quotient of at most 2^16 per group.
  if (groups <= 0 || groups > 16384) return 0;
  __m128i acc = _mm_setzero_si128();
  const __m128i low14 = _mm_set1_epi32(16383);
  for (int32_t g = 0; g < groups; ++g, tt += 4 * dd, k += 4) {
    const __m128i c = _mm_setr_epi16(fine[tt], fine[tt + dd], fine[tt + 2 * dd], fine[tt + 3 * dd], 0, 0, 0, 0);
    __m128i v;
    if (dir < 0) {
      // s[-k - 3] .. s[-k], turned round to the taps' order.
      v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s - k - 3));
      v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
    } else {
      v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + k));
    }
    const __m128i prod = _mm_unpacklo_epi16(_mm_mullo_epi16(c, v), _mm_mulhi_epi16(c, v));
    // Truncating division: negative products are raised by 16383 first.
    const __m128i q = _mm_srai_epi32(_mm_add_epi32(prod, _mm_and_si128(_mm_srai_epi32(prod, 31), low14)), 14);
    acc = _mm_add_epi32(acc, q);
  }
  alignas(16) int32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
  return int64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
#else
  (void)fine, (void)tt, (void)dd, (void)end, (void)s, (void)dir, (void)k;
  return 0;
#endif
}

// Bandlimited() where every tap lies inside the sample: p - reach >= 0 and
// p + reach <= the last readable value, no loop end among them. The same
// taps and arithmetic as FilterUp/FilterDn, whose coefficients the fine
// table holds ready; FilterUp's taps are FilterDn's at a width of 32768.
template <bool kStereo>
inline int32_t BandlimitedInside(const TEngineTables& t, const int16_t* __restrict d, const WNoteWaveRec& loop,
                                 int64_t wf, int chan) {
  constexpr int32_t kFrame = kStereo ? 2 : 1;
  constexpr int32_t kEnd = kSmallFilterSize * 128;
  const int64_t p = wf >> kPosShift;
  const int16_t* left = d + (kStereo ? 2 * p + chan : p);
  const int16_t* right = left + kFrame;
  const int16_t* __restrict fine = t.SmallFilterFine.data();
  const int32_t P = static_cast<int32_t>(wf & 32767);
  const int32_t P2 = static_cast<int32_t>((-wf) & 32767);
  const int32_t dd = loop.WUseFilterUp ? 32768 : loop.Wdhb;
  int64_t sum = 0;
  int32_t k = 0;
  int32_t tt = static_cast<int32_t>((int64_t{P} * dd) >> 15);
  if constexpr (!kStereo) sum += Taps4(fine, tt, dd, kEnd, left, -1, k);
  for (; tt < kEnd; tt += dd, k += kFrame) sum += int32_t{fine[tt]} * int32_t{left[-k]} / 16384;
  k = 0;
  tt = static_cast<int32_t>((int64_t{P2} * dd) >> 15) + (P == 0 ? dd : 0);
  if constexpr (!kStereo) sum += Taps4(fine, tt, dd, kEnd, right, 1, k);
  for (; tt < kEnd; tt += dd, k += kFrame) sum += int32_t{fine[tt]} * int32_t{right[k]} / 16384;
  return static_cast<int32_t>((sum * loop.WLpScl / 4 + 4096) / 8192);
}

inline float Filter(LP_FILTER& f, float x, bool second, float gain) {
  float& h0 = second ? f.history_01 : f.history_0;
  float& h1 = second ? f.history_11 : f.history_1;
  const float v = (x - h1) * f.c + h0;
  h1 += v;
  h0 = v * f.r;
  return gain * h1;
}

} // namespace

bool TRender::RenderVoice(WNoteWaveRec& v, int from, int to) {
  const float* wheel = CModWheel0[static_cast<size_t>(v.WChnl & 31)].data();
  return RenderVoice(v, from, to, std::all_of(wheel + from, wheel + to, [](float m) { return m == 0; }));
}

bool TRender::RenderVoice(WNoteWaveRec& v, int from, int to, bool wheelZero) {
  if (v.WStereoData)
    return v.WPerfectPitch ? RenderVoiceT<true, true>(v, from, to, wheelZero) : RenderVoiceT<true, false>(v, from, to, wheelZero);
  return v.WPerfectPitch ? RenderVoiceT<false, true>(v, from, to, wheelZero) : RenderVoiceT<false, false>(v, from, to, wheelZero);
}

// How many samples from `n` on the voice renders with envelopes that only
// count down to their next steps (or hold), so their values stay, and no
// wheel; LFOs may move gain, pitch and cutoff (RenderSteadyT follows them).
// Zero when the general loop must take the next sample.
int TRender::SteadySamples(const WNoteWaveRec& v, int n, int to, bool wheelZero) const {
  if (!wheelZero || (v.WleftLink && !v.WWavBank && v.WleftLinkLoopPoints)) return 0;
  // The bandlimited interpolation's reach follows the pitch: LFOs on pitch
  // keep such a voice in the general loop.
  if (v.WPerfectPitch && (v.WVibLFOToPitchNotZero || (v.WNeedModLFO && v.WModLFOToPitchNotZero))) return 0;
  int64_t run = to - n;
  const uint32_t c = v.WCount;
  const bool released = v.WKeyState == KEY_UP || v.WKeyState == KEY_CUT;
  // A filter that the modulation LFO may switch on would change the loop
  // mid-run (any other cutoff change comes on the run's first sample).
  if (v.WNeedModLFO && v.WModLFOToFilterFcNotZero && !v.WWavBank && v.WlpFilterMix != 0 && !v.WlpFilter.defined)
    return 0;
  // Each LFO either runs or waits for its delay for the whole run.
  if (c < v.WdelayVibLFO) run = std::min<int64_t>(run, int64_t{v.WdelayVibLFO} - c);
  if (v.WNeedModLFO && c < v.WdelayModLFO) run = std::min<int64_t>(run, int64_t{v.WdelayModLFO} - c);
  if (v.WNeedModEnv) {
    // The modulation envelope may only count down to its next step.
    if (released) {
      if (v.WModEnv > 0) {
        if (v.WModEnvReleaseLin || v.cWModEnvReleaseStepCtr == 0) return 0;
        run = std::min<int64_t>(run, v.cWModEnvReleaseStepCtr);
      }
    } else if (c < v.WModEnvDelay) {
      run = std::min<int64_t>(run, int64_t{v.WModEnvDelay} - c);
    } else if (c < v.WModEnvAttack) {
      if (v.WModEnvAttackLin || v.cWModEnvAttackStepCtr == 0) return 0;
      run = std::min<int64_t>({run, v.cWModEnvAttackStepCtr, int64_t{v.WModEnvAttack} - c});
    } else if (c == v.WModEnvAttack) {
      return 0;
    } else if (c <= v.WModEnvHold) {
      run = std::min<int64_t>(run, int64_t{v.WModEnvHold} - c + 1);
    } else if (v.WModEnv > v.WModEnvSustainLevel) {
      if (v.cWModEnvDecayStepCtr == 0) return 0;
      run = std::min<int64_t>(run, v.cWModEnvDecayStepCtr);
    }
  }
  if (released) {
    // Between two steps of the release curve, while the release lasts.
    if (v.WEnvReleaseLin || v.cWEnvStepCtr == 0 || v.WEnvelope < MinWEnv || v.WEnvRelease < 2) return 0;
    run = std::min<int64_t>({run, v.cWEnvStepCtr, int64_t{v.WEnvRelease} - 1});
  } else if (c < v.WDelayVolEnv) {
    run = std::min<int64_t>(run, int64_t{v.WDelayVolEnv} - c);
  } else if (c <= v.WEnvAttack) {
    return 0;
  } else if (c <= v.WEnvHold) {
    if (v.WHasEnvDecay) run = std::min<int64_t>(run, int64_t{v.WEnvHold} - c + 1);
  } else if (v.WHasEnvDecay) {
    // Between two steps of the decay curve, above the sustain level.
    if (v.WEnvDecayLin || v.cWEnvStepCtr == 0 || v.WEnvelope < MinWEnv || v.WEnvelope <= v.WSustainLevel) return 0;
    run = std::min<int64_t>(run, v.cWEnvStepCtr);
  }
  return static_cast<int>(run);
}

namespace {

// The state a steady run keeps in registers instead of the voice record.
struct SteadyState {
  int64_t wf;
  uint32_t step;
  float env, modV, vibV;  // the gain is env × modV × vibV
  float mix, gain;
  bool mixIn;
  float volL, volR, qVolL, qVolR;  // qVol*: the partner's
  float c, r;
  float h0, h1, h01, h11;
  // The LFOs, when they run and reach gain, pitch or cutoff.
  uint32_t vibTick, modTick;
  float vibVal, modVal;
};

// One filter step on history (h0, h1); the same arithmetic as Filter().
inline float FilterStep(float x, float c, float r, float& h0, float& h1, float gain) {
  const float t = (x - h1) * c + h0;
  h1 += t;
  h0 = t * r;
  return gain * h1;
}

// What the LFOs of a steady run reach, and the general loop's steps 3 to 6
// for a sample on which an LFO value changed: the same tests and the same
// arithmetic, so gain, pitch and cutoff come out the same to the bit.
struct SteadyModulation {
  const TEngineTables& T;
  WNoteWaveRec& v;
  bool vibOn = false, modOn = false;  // the phase steps on every sample
  bool pitchMoves = false;            // the general loop recomputes the pitch on every sample
  bool cutoffEveryStep = false;       // ... the cutoff on every sample (the modulation envelope)
  bool vibToPitch = false, vibToVol = false, modToPitch = false, modToVol = false;
  bool modMovesCutoff = false;  // the cutoff follows the modulation LFO's value
  // The gain for each LFO step when a table holds it: taken on every sample
  // without a test, since equal LFO values give equal table values and the
  // gain always belongs to the current value.
  const float* vibTable = nullptr;
  const float* modTable = nullptr;
  // A change of the LFO value needs Change().
  bool vibCalls = false, modCalls = false;

  SteadyModulation(const TEngineTables& tables, WNoteWaveRec& voice, bool released)
      : T(tables), v(voice) {
    const bool vibRuns = v.WCount >= v.WdelayVibLFO;
    const bool modRuns = v.WNeedModLFO && v.WCount >= v.WdelayModLFO;
    vibToPitch = v.WVibLFOToPitchNotZero;
    vibToVol = v.WVibLFOToVol != 0;
    modToPitch = v.WModLFOToPitchNotZero;
    modToVol = v.WVolumeModLFONotZero;
    vibOn = vibRuns && (vibToPitch || vibToVol);
    modOn = modRuns;
    pitchMoves = (v.WNeedModEnv && v.WModEnvToPitchNotZero) || (vibRuns && vibToPitch) || (modRuns && modToPitch);
    cutoffEveryStep = v.WNeedModEnv && v.WModEnvToFilterFcNotZero && !released && v.WlpFilterMix != 0;
    // With no depth the LFO's value cannot move the cutoff, whatever else
    // recomputes it.
    modMovesCutoff = v.WModLFOToFilterFc != 0 && v.WlpFilterMix != 0 && (v.WModLFOToFilterFcNotZero || cutoffEveryStep);
    if (vibToVol) vibTable = v.WVibLFOVolumeTable;
    if (modToVol) modTable = v.WModLFOVolumeTable;
    vibCalls = (pitchMoves && vibToPitch) || (vibToVol && !vibTable);
    modCalls = (pitchMoves && modToPitch) || modMovesCutoff || (modToVol && !modTable);
  }

  bool Active() const { return vibOn || modOn; }

  // Pitch (step 5 without the wheel, which a steady run never has): true
  // when the step changed.
  bool Pitch(SteadyState& s) const {
    double H = v.WShiftFactorPW;
    if (pitchMoves) {
      const double J = v.WModEnv * v.WModEnvToPitch + s.vibVal * v.WVibLFOToPitch + s.modVal * v.WModLFOToPitch;
      if (J != 0) H *= PitchFactor(v, J);
    }
    if (H == v.WShiftFactorOld) return false;
    v.cWShiftFactor = s.step = static_cast<uint32_t>(RoundToLongLong(H * 32768));
    v.WShiftFactorOld = H;
    if (v.WPerfectPitch) BandlimitedStep(v, H);
    return true;
  }

  // Cutoff (step 6 with a filter that is on, or a wave bank's).
  void Cutoff(SteadyState& s) const {
    const int f = std::clamp(static_cast<int>(RoundToLong(s.modVal * v.WModLFOToFilterFc + v.WModEnv * v.WModEnvToFilterFc)) +
                                 v.WFilterFc,
                             kFilterCentsMin, static_cast<int>(v.WFilterFcMax));
    const float w = T.Omega(f);
    if (w == v.WFilterFreq) return;
    v.WFilterFreq = w;
    if (!v.WlpFilter.defined && f < kFilterCentsMax) v.WlpFilter.defined = true;
    if (v.WlpFilter.defined) {
      s.c = v.WlpFilter.c = v.WFilter_c[f - kFilterCentsMin];
      s.r = v.WlpFilter.r = v.WFilter_r[f - kFilterCentsMin];
    }
  }

  // The first sample of a run (after its LFO step): what the general loop
  // recomputes on every sample.
  void Start(SteadyState& s) const {
    if (cutoffEveryStep) Cutoff(s);
    Pitch(s);
  }

  // A sample whose LFO values changed in a way the table gains do not
  // cover; true when the step changed.
  [[gnu::noinline]] bool Change(SteadyState& s, bool vibChanged, bool modChanged) const {
    if (vibChanged && vibToVol && !vibTable) s.vibV = std::pow(1.011579454f, s.vibVal * v.WVibLFOToVol);
    if (modChanged) {
      if (modMovesCutoff) Cutoff(s);
      if (modToVol && !modTable) s.modV = std::pow(1.011579454f, s.modVal * v.WModLFOToVolume);
    }
    return pitchMoves && ((vibChanged && vibToPitch) || (modChanged && modToPitch)) && Pitch(s);
  }

  // Steps the running LFOs for one sample; true when the step changed.
  bool Step(SteadyState& s) const {
    // One LFO's step: its value, and its gain when a table holds it; true
    // when the value changed.
    const auto step = [&](uint32_t& tick, uint32_t factor, float& value, float& gain, const float* table) {
      const uint32_t i = LfoStep(tick, factor);
      const float x = T.LFO[i];
      const bool changed = x != value;
      value = x;
      if (table) gain = table[i];
      return changed;
    };
    const bool vibChanged = vibOn && step(s.vibTick, v.WVibLFOfactor, s.vibVal, s.vibV, vibTable);
    const bool modChanged = modOn && step(s.modTick, v.WModLFOfactor, s.modVal, s.modV, modTable);
    return ((vibChanged && vibCalls) || (modChanged && modCalls)) && Change(s, vibChanged, modChanged);
  }
};

// Samples [n, n + k) of a steady run whose positions all lie strictly inside
// the sample (previous, current and next values readable, no loop end
// reached), so no sample needs the wrap or end tests of Position(). With
// moving LFOs the step may change on any sample, so the loop tests the
// position against `limitWf` itself and stops there; returns the samples done.
template <bool kStereo, bool kPerfect, bool kFiltered, bool kPartner, bool kMod>
int SteadyInside(SteadyState& s, const SteadyModulation& mod, const int16_t* __restrict w,
                 const int16_t* __restrict qw, int n, int k, int64_t limitWf, float* __restrict outL,
                 float* __restrict outR) {
  int64_t wf = s.wf;
  float h0 = s.h0, h1 = s.h1, h01 = s.h01, h11 = s.h11;
  const float mix = s.mix, gain = s.gain;
  const bool mixIn = s.mixIn;
  float V = s.env * s.modV * s.vibV;
  float c = s.c, r = s.r;
  const int first = n;
  for (const int stop = n + k; n < stop;) {
    if constexpr (kMod) {
      if (wf >= limitWf) break;
      mod.Step(s);
      V = s.env * s.modV * s.vibV;
      c = s.c;
      r = s.r;
    }
    const int64_t p = wf >> kPosShift;
    const int32_t x = static_cast<int32_t>(wf & 32767);
    const int32_t W = (x * x) >> 15;
    const int32_t A = (W - x) / 2;
    const int32_t B = (W + x) / 2;
    const int32_t C = W - 32768;
    const auto quad = [&](const int16_t* d, int chan) {
      if constexpr (kPerfect) return BandlimitedInside<kStereo>(mod.T, d, mod.v, wf, chan);
      const int64_t i = kStereo ? 2 * p + chan : p;
      constexpr int64_t kFrame = kStereo ? 2 : 1;
      return (int32_t{d[i - kFrame]} * A + int32_t{d[i + kFrame]} * B - int32_t{d[i]} * C + 16384) >> 15;
    };
    if constexpr (kStereo) {
      float l = static_cast<float>(quad(w, 0)) * V;
      float rr = static_cast<float>(quad(w, 1)) * V;
      if constexpr (kFiltered) {
        l = FilterStep(mixIn ? l * mix : l, c, r, h0, h1, gain);
        rr = FilterStep(mixIn ? rr * mix : rr, c, r, h01, h11, gain);
      }
      outL[n] += l * s.volL;
      outR[n] += rr * s.volR;
    } else {
      float y = static_cast<float>(quad(w, 0)) * V;
      if constexpr (kFiltered) y = FilterStep(mixIn ? y * mix : y, c, r, h0, h1, gain);
      if (s.volL > 0) outL[n] += y * s.volL;
      if (s.volR > 0) outR[n] += y * s.volR;
      if constexpr (kPartner) {
        float z = static_cast<float>(quad(qw, 0)) * V;
        if constexpr (kFiltered) z = FilterStep(mixIn ? z * mix : z, c, r, h01, h11, gain);
        if (s.qVolL > 0) outL[n] += z * s.qVolL;
        if (s.qVolR > 0) outR[n] += z * s.qVolR;
      }
    }
    wf += s.step;
    ++n;
  }
  s.wf = wf;
  s.h0 = h0, s.h1 = h1, s.h01 = h01, s.h11 = h11;
  return n - first;
}

// The index of the last of k steps of an LFO phase (LfoStep k times, k > 0).
inline uint32_t LfoAdvance(uint32_t& tick, uint32_t factor, int64_t k) {
  constexpr uint32_t kEnd = uint32_t{kLfoSize} * 65536u;
  uint32_t last = 0;
  while (k > 0) {
    if (tick >= kEnd) {  // this step restarts the phase
      tick = 0;
      last = 0;
      --k;
      continue;
    }
    if (factor == 0) return tick >> 16;
    // Steps taken while the phase is below the end: the last of them reaches it.
    const int64_t below = (int64_t{kEnd} - tick + factor - 1) / factor;
    const int64_t m = std::min(k, below);
    last = static_cast<uint32_t>((tick + (m - 1) * int64_t{factor}) >> 16);
    tick = static_cast<uint32_t>(tick + m * int64_t{factor});
    k -= m;
  }
  return last;
}

} // namespace

// The general loop's work for samples [n, end) of a steady run (see
// SteadySamples), in the same order and arithmetic, so the output is the
// same to the bit. True when the voice ended.
template <bool kStereo, bool kPerfect>
bool TRender::RenderSteadyT(WNoteWaveRec& v, int n, int end, float* __restrict outL, float* __restrict outR) {
  WNoteWaveRec* partner = v.WWavBank ? nullptr : v.WleftLink;
  const bool released = v.WKeyState == KEY_UP || v.WKeyState == KEY_CUT;
  const uint32_t c = v.WCount;
  const bool counting =
      released || (c >= v.WDelayVolEnv && c > v.WEnvAttack && c > v.WEnvHold && v.WHasEnvDecay);
  // Which counter of the modulation envelope runs down, if any.
  uint16_t* modCounter = nullptr;
  if (v.WNeedModEnv) {
    if (released) {
      if (v.WModEnv > 0) modCounter = &v.cWModEnvReleaseStepCtr;
    } else if (c >= v.WModEnvDelay && c < v.WModEnvAttack) {
      modCounter = &v.cWModEnvAttackStepCtr;
    } else if (c >= v.WModEnvDelay && c > v.WModEnvAttack && c > v.WModEnvHold && v.WModEnv > v.WModEnvSustainLevel) {
      modCounter = &v.cWModEnvDecayStepCtr;
    }
  }
  if (v.WlpFilterMix == 0) v.WlpFilter.defined = false;
  LP_FILTER& f = v.WlpFilter;
  const SteadyModulation mod(Tables, v, released);
  SteadyState s{v.Wf, v.cWShiftFactor, v.WEnvelope, v.WVolumeModLFOValue, v.WVolumeVibLFOValue,
                v.WlpFilterMix, v.WFilterGain, v.WUseWlpFilterMix, v.WVolumeL, v.WVolumeR,
                partner ? partner->WVolumeL : 0.0f, partner ? partner->WVolumeR : 0.0f, f.c, f.r,
                f.history_0, f.history_1, f.history_01, f.history_11,
                v.WVibLFOTick, v.WModLFOTick, v.WVibLFO, v.WModLFO};
  // The first sample recomputes what the general loop does on every sample
  // (which may switch the filter on); afterwards only LFO changes do.
  if (mod.Active()) mod.Step(s);
  mod.Start(s);
  const bool filtered = !v.WWavBank && f.defined;
  // Positions from `low` to below `limit` (in whole samples) read inside the
  // sample: every value the interpolation takes, no loop end among them.
  int64_t limit = v.WDoLoop ? int64_t{v.WELoop} : static_cast<int64_t>(v.WSize) - 1;
  int64_t low = 1;
  if constexpr (kPerfect) {
    low = BandlimitedReach(v);
    limit -= low - 1;
  }
  const int from = n;
  bool ended = false;
  for (bool first = true; n < end; first = false) {
    const int64_t p = s.wf >> kPosShift;
    if (!first && p >= low && p < limit) {
      const int64_t limitWf = limit << kPosShift;
      int64_t k = end - n;
      if (!mod.Active() && s.step > 0) k = std::min<int64_t>(k, (limitWf - s.wf + s.step - 1) / s.step);
      const int kk = static_cast<int>(k);
      const auto inside = [&]<bool kF, bool kP, bool kM>() {
        return SteadyInside<kStereo, kPerfect, kF, kP, kM>(s, mod, v.Wave, kP ? partner->Wave : nullptr, n, kk, limitWf, outL,
                                                 outR);
      };
      const bool withPartner = !kStereo && partner;
      if (mod.Active()) {
        if (withPartner) n += filtered ? inside.template operator()<true, true, true>() : inside.template operator()<false, true, true>();
        else n += filtered ? inside.template operator()<true, false, true>() : inside.template operator()<false, false, true>();
      } else {
        if (withPartner) n += filtered ? inside.template operator()<true, true, false>() : inside.template operator()<false, true, false>();
        else n += filtered ? inside.template operator()<true, false, false>() : inside.template operator()<false, false, false>();
      }
      continue;
    }
    // The first sample, or one at the start, at the loop end or at the end
    // of the sample.
    if (!first && mod.Active()) mod.Step(s);
    v.Wf = s.wf;
    int64_t pp, next, prev;
    if (!Position(v, pp, next, prev)) {
      ended = true;
      break;
    }
    s.wf = v.Wf;
    const float V = s.env * s.modV * s.vibV;
    const auto one = [&](const WNoteWaveRec& src, int chan, float& h0, float& h1) {
      float x;
      if constexpr (kPerfect) {
        x = static_cast<float>(Bandlimited<kStereo>(Tables, src, v, s.wf, pp, next, chan)) * V;
      } else {
        x = static_cast<float>(Quadratic<kStereo>(src, s.wf, prev, pp, next, chan)) * V;
      }
      if (filtered) x = FilterStep(s.mixIn ? x * s.mix : x, s.c, s.r, h0, h1, s.gain);
      return x;
    };
    if constexpr (kStereo) {
      const float l = one(v, 0, s.h0, s.h1);
      const float r = one(v, 1, s.h01, s.h11);
      outL[n] += l * s.volL;
      outR[n] += r * s.volR;
    } else {
      const float x = one(v, 0, s.h0, s.h1);
      if (s.volL > 0) outL[n] += x * s.volL;
      if (s.volR > 0) outR[n] += x * s.volR;
      if (partner) {
        const float y = one(*partner, 0, s.h01, s.h11);
        if (s.qVolL > 0) outL[n] += y * s.qVolL;
        if (s.qVolR > 0) outR[n] += y * s.qVolR;
      }
    }
    s.wf += s.step;
    ++n;
  }
  // The counters ran down once per sample begun, the ended one included.
  const uint32_t done = static_cast<uint32_t>(n - from);
  const uint32_t begun = done + (ended ? 1 : 0);
  v.Wf = s.wf;
  f.history_0 = s.h0, f.history_1 = s.h1, f.history_01 = s.h01, f.history_11 = s.h11;
  if (released) v.WEnvRelease -= std::min(v.WEnvRelease, begun);
  if (counting) v.cWEnvStepCtr = static_cast<uint16_t>(v.cWEnvStepCtr - begun);
  if (modCounter) *modCounter = static_cast<uint16_t>(*modCounter - begun);
  if (mod.vibOn) {
    v.WVibLFOTick = s.vibTick;
    v.WVibLFO = s.vibVal;
    v.WVolumeVibLFOValue = s.vibV;
  } else if (const int64_t vibSteps = int64_t{c} + begun - std::max<int64_t>(c, v.WdelayVibLFO); vibSteps > 0) {
    // A vibrato that reaches nothing still keeps its phase.
    v.WVibLFO = Tables.LFO[LfoAdvance(v.WVibLFOTick, v.WVibLFOfactor, vibSteps)];
  }
  if (mod.modOn) {
    v.WModLFOTick = s.modTick;
    v.WModLFO = s.modVal;
    v.WVolumeModLFOValue = s.modV;
  }
  v.WCount += done;
  return ended;
}

template <bool kStereo, bool kPerfect>
bool TRender::RenderVoiceT(WNoteWaveRec& v, int from, int to, bool wheelZero) {
  const TEngineTables& T = Tables;
  const size_t ch = static_cast<size_t>(v.WChnl & 31);
  // The buffers never overlap the voice record: saying so lets the compiler
  // keep the voice's fields in registers across the stores.
  float* __restrict outL = chnlBufL[ch].data();
  float* __restrict outR = chnlBufR[ch].data();
  const float* __restrict wheel = CModWheel0[ch].data();
  WNoteWaveRec* partner = v.WWavBank ? nullptr : v.WleftLink;

  for (int n = from; n < to; ++n) {
    if (SteadyRuns) {
      if (const int run = SteadySamples(v, n, to, wheelZero); run > 0 && !AbortRender.load(std::memory_order_relaxed)) {
        if (RenderSteadyT<kStereo, kPerfect>(v, n, n + run, outL, outR)) return true;
        n += run;
        if (n >= to) break;
      }
    }
    // 1. Volume envelope.
    if (v.WKeyState == KEY_UP || v.WKeyState == KEY_CUT) {
      if (v.WEnvRelease > 0) --v.WEnvRelease;
      if (v.WEnvRelease == 0 || v.WEnvelope < MinWEnv) return true;
      if (v.WEnvReleaseLin) {
        v.WEnvelope -= v.WEnvReleaseDec;
      } else if (v.cWEnvStepCtr > 0) {
        --v.cWEnvStepCtr;
      } else {
        if (++v.WVolEnvIx > kEnvSteps - 1) return true;
        v.WEnvelope = T.VolEnvCurve[v.WVolEnvIx];
        v.cWEnvStepCtr = v.cWEnvReleaseStep;
      }
      if (v.WEnvelope < MinWEnv) return true;
    } else if (v.WCount >= v.WDelayVolEnv) {
      const uint32_t c = v.WCount;
      if (c < v.WEnvAttack) {
        v.WEnvelope += v.WEnvAttDelta;
      } else if (c == v.WEnvAttack) {
        v.WEnvelope = 1;
        v.WVolEnvIx = 0;
        v.cWEnvStepCtr = v.cWEnvDecayStep;
      } else if (c > v.WEnvHold && v.WHasEnvDecay) {
        if (v.WEnvelope < MinWEnv) return true;
        if (v.WEnvelope <= v.WSustainLevel) {
          v.WHasEnvDecay = false;
        } else if (v.WEnvDecayLin) {
          v.WEnvelope -= v.WEnvDecayDec;
          if (v.WEnvelope < MinWEnv) return true;
        } else if (v.cWEnvStepCtr > 0) {
          --v.cWEnvStepCtr;
        } else {
          if (++v.WVolEnvIx > kEnvSteps - 1) return true;
          v.WEnvelope = T.VolEnvCurve[v.WVolEnvIx];
          v.cWEnvStepCtr = v.cWEnvDecayStep;
        }
      }
    }

    bool pitchChanged = false, cutoffChanged = false;
    const bool released = v.WKeyState == KEY_UP || v.WKeyState == KEY_CUT;
    // 2. Modulation envelope.
    if (v.WNeedModEnv) {
      if (released) {
        if (v.WModEnv > 0) {
          if (v.WModEnvReleaseLin) {
            v.WModEnv -= v.WModEnvReleaseDec;
          } else if (v.cWModEnvReleaseStepCtr > 0) {
            --v.cWModEnvReleaseStepCtr;
          } else {
            if (v.WModEnvIx < kEnvSteps - 1) ++v.WModEnvIx;
            v.WModEnv = T.ModEnvDecayCurve[v.WModEnvIx];
            v.cWModEnvReleaseStepCtr = v.cWModEnvReleaseStep;
          }
          if (v.WModEnv < 0) v.WModEnv = 0;
        }
      } else if (v.WCount >= v.WModEnvDelay) {
        if (v.WCount < v.WModEnvAttack) {
          if (v.WModEnvAttackLin) {
            v.WModEnv += v.WModEnvAttackInc;
          } else if (v.cWModEnvAttackStepCtr > 0) {
            --v.cWModEnvAttackStepCtr;
          } else if (v.WModEnvIx < kEnvSteps - 1) {
            ++v.WModEnvIx;
            v.WModEnv = T.ModEnvAttackCurve[v.WModEnvIx];
            v.cWModEnvAttackStepCtr = v.cWModEnvAttackStep;
          }
        } else if (v.WCount == v.WModEnvAttack) {
          v.WModEnv = 1;
          v.WModEnvIx = 0;
        } else if (v.WCount > v.WModEnvHold && v.WModEnv > v.WModEnvSustainLevel) {
          if (v.cWModEnvDecayStepCtr > 0) {
            --v.cWModEnvDecayStepCtr;
          } else if (v.WModEnvIx < kEnvSteps - 1) {
            ++v.WModEnvIx;
            v.WModEnv = T.ModEnvDecayCurve[v.WModEnvIx];
            v.cWModEnvDecayStepCtr = v.cWModEnvDecayStep;
          }
        }
      }
      if (v.WModEnvToFilterFcNotZero && !released) cutoffChanged = true;
      if (v.WModEnvToPitchNotZero) pitchChanged = true;
    }

    // 3. Vibrato LFO.
    if (v.WCount >= v.WdelayVibLFO) {
      const uint32_t i = LfoStep(v.WVibLFOTick, v.WVibLFOfactor);
      const float value = T.LFO[i];
      if (v.WVibLFOToPitchNotZero) pitchChanged = true;
      if (value != v.WVibLFO && v.WVibLFOToVol != 0)
        v.WVolumeVibLFOValue = v.WVibLFOVolumeTable ? v.WVibLFOVolumeTable[i] : std::pow(1.011579454f, value * v.WVibLFOToVol);
      v.WVibLFO = value;
    }
    // 4. Modulation LFO.
    if (v.WNeedModLFO && v.WCount >= v.WdelayModLFO) {
      const uint32_t i = LfoStep(v.WModLFOTick, v.WModLFOfactor);
      const float value = T.LFO[i];
      if (v.WModLFOToPitchNotZero) pitchChanged = true;
      if (value != v.WModLFO) {
        if (v.WModLFOToFilterFcNotZero) cutoffChanged = true;
        if (v.WVolumeModLFONotZero)
          v.WVolumeModLFOValue =
              v.WModLFOVolumeTable ? v.WModLFOVolumeTable[i] : std::pow(1.011579454f, value * v.WModLFOToVolume);
      }
      v.WModLFO = value;
    }

    // 5. Pitch.
    double H = v.WShiftFactorPW;
    const float m = wheel[n];
    if (m != 0) H *= m * v.WVibLFO + 1;
    if (pitchChanged) {
      const double J = v.WModEnv * v.WModEnvToPitch + v.WVibLFO * v.WVibLFOToPitch + v.WModLFO * v.WModLFOToPitch;
      if (J != 0) H *= PitchFactor(v, J);
    }
    if (H != v.WShiftFactorOld) {
      v.cWShiftFactor = static_cast<uint32_t>(RoundToLongLong(H * 32768));
      v.WShiftFactorOld = H;
      if constexpr (kPerfect) BandlimitedStep(v, H);
    }

    // 6. Cutoff.
    if (v.WlpFilterMix == 0) {
      v.WlpFilter.defined = false;
    } else if (cutoffChanged) {
      const int f = std::clamp(static_cast<int>(RoundToLong(v.WModLFO * v.WModLFOToFilterFc + v.WModEnv * v.WModEnvToFilterFc)) +
                                   v.WFilterFc,
                               kFilterCentsMin, static_cast<int>(v.WFilterFcMax));
      const float w = T.Omega(f);
      if (w != v.WFilterFreq) {
        v.WFilterFreq = w;
        if (!v.WlpFilter.defined && f < kFilterCentsMax) v.WlpFilter.defined = true;
        if (v.WlpFilter.defined) {
          v.WlpFilter.c = v.WFilter_c[f - kFilterCentsMin];
          v.WlpFilter.r = v.WFilter_r[f - kFilterCentsMin];
        }
      }
    }

    // 7. Position.
    int64_t p, next, prev;
    if (!Position(v, p, next, prev)) return true;

    // 8. Gain.
    const float V = v.WEnvelope * v.WVolumeModLFOValue * v.WVolumeVibLFOValue;
    if (AbortRender.load(std::memory_order_relaxed)) return false;

    // 9-11. Value, filter, mix.
    const auto read = [&](const WNoteWaveRec& src, const WNoteWaveRec& loop, int64_t wf, int64_t pp, int64_t nn,
                          int64_t pv, int chan) {
      if constexpr (kPerfect) return Bandlimited<kStereo>(T, src, loop, wf, pp, nn, chan);
      return Quadratic<kStereo>(src, wf, pv, pp, nn, chan);
    };
    const bool filtered = !v.WWavBank && v.WlpFilter.defined;
    if constexpr (kStereo) {
      float l = static_cast<float>(read(v, v, v.Wf, p, next, prev, 0)) * V;
      float r = static_cast<float>(read(v, v, v.Wf, p, next, prev, 1)) * V;
      if (filtered) {
        l = Filter(v.WlpFilter, v.WUseWlpFilterMix ? l * v.WlpFilterMix : l, false, v.WFilterGain);
        r = Filter(v.WlpFilter, v.WUseWlpFilterMix ? r * v.WlpFilterMix : r, true, v.WFilterGain);
      }
      outL[n] += l * v.WVolumeL;
      outR[n] += r * v.WVolumeR;
    } else {
      float x = static_cast<float>(read(v, v, v.Wf, p, next, prev, 0)) * V;
      if (filtered) x = Filter(v.WlpFilter, v.WUseWlpFilterMix ? x * v.WlpFilterMix : x, false, v.WFilterGain);
      if (v.WVolumeL > 0) outL[n] += x * v.WVolumeL;
      if (v.WVolumeR > 0) outR[n] += x * v.WVolumeR;

      // 12. The partner of a stereo pair.
      if (partner) {
        WNoteWaveRec& q = *partner;
        int64_t qp = p, qn = next, qv = prev;
        int64_t qwf = v.Wf;
        if (v.WleftLinkLoopPoints) {
          if (q.WDoLoop) {
            Position(q, qp, qn, qv);
          } else {
            qp = q.Wf >> kPosShift;
            qn = qp + 1;
            qv = qp > 0 ? qp - 1 : 0;
          }
          qwf = q.Wf;
          // Its own length bounds its own reading.
          const int64_t last = static_cast<int64_t>(q.WSize) - 1;
          qp = std::clamp<int64_t>(qp, 0, std::max<int64_t>(last, 0));
          qn = std::clamp<int64_t>(qn, 0, std::max<int64_t>(last, 0));
          qv = std::clamp<int64_t>(qv, 0, std::max<int64_t>(last, 0));
        }
        float y = static_cast<float>(read(q, v.WleftLinkLoopPoints ? q : v, qwf, qp, qn, qv, 0)) * V;
        if (filtered) y = Filter(v.WlpFilter, v.WUseWlpFilterMix ? y * v.WlpFilterMix : y, true, v.WFilterGain);
        if (q.WVolumeL > 0) outL[n] += y * q.WVolumeL;
        if (q.WVolumeR > 0) outR[n] += y * q.WVolumeR;
        if (v.WleftLinkLoopPoints) {
          q.Wf += v.cWShiftFactor;
          ++q.WCount;
        }
      }
    }

    // 13. Advance.
    ++v.WCount;
    v.Wf += v.cWShiftFactor;
  }
  return false;
}

void TRender::ResetVoice(WNoteWaveRec& v) {
  v.WKeyState = KEY_DOWN;
  v.WCount = 0;
  v.Wf = v.Wf0;
  v.WModEnv = v.WModLFO = v.WVibLFO = 0;
  v.WModEnvIx = 0;
  v.WVolEnvIx = 0;
  v.WModLFOTick = v.WVibLFOTick = 0;
  v.WEnvelope = 0;
  v.cWEnvStepCtr = 0;
  v.WHasEnvDecay = v.WHasEnvDecay0;
  v.WEnvRelease = v.WEnvRelease0;
  v.cWEnvReleaseStep = v.cWEnvReleaseStep0;
  v.WEnvReleaseLin = v.cWEnvReleaseStep < 3;
  v.WEnvReleaseDec = v.WEnvReleaseDec0;
  v.cWModEnvReleaseStepCtr = v.cWModEnvReleaseStep;
  v.cWModEnvDecayStepCtr = v.cWModEnvDecayStep;
  v.WDoLoop = (v.WLoopType & 1) != 0 && !v.WplaySampleToEnd;
  v.WPitchShiftFactor = 0;
  v.WShiftFactorPW = v.WShiftFactor0;
  v.cWShiftFactor = static_cast<uint32_t>(std::llrint(v.WShiftFactor0 * 32768));
  v.WVolumeModLFOValue = v.WVolumeVibLFOValue = 1;
  v.WShiftFactorOld = 1000000;
  v.WMute = false;
  v.WlpFilter.defined = v.WFilter_c && v.WFilterFc >= kFilterCentsMin && v.WFilterFc < kFilterCentsMax;
  v.WlpFilter.history_0 = v.WlpFilter.history_1 = v.WlpFilter.history_01 = v.WlpFilter.history_11 = 0;
  if (v.WlpFilter.defined) {
    v.WlpFilter.c = v.WFilter_c[v.WFilterFc - kFilterCentsMin];
    v.WlpFilter.r = v.WFilter_r[v.WFilterFc - kFilterCentsMin];
  }
  if (v.WleftLink) {
    v.WleftLink->WKeyState = KEY_DOWN;
    v.WleftLink->WCount = 0;
    v.WleftLink->Wf = v.WleftLink->Wf0;
  }
}

bool TRender::AddVoice(WNoteWaveRec* v) {
  if (LastNote >= kMaxVoices - 1) return false;
  NoteInfo[static_cast<size_t>(++LastNote)] = v;
  v->WInSlot = true;
  return true;
}

void TRender::CompactSlots() {
  while (LastNote >= 0 && !NoteInfo[static_cast<size_t>(LastNote)]) --LastNote;
  for (int i = 0; i < LastNote; ++i) {
    if (NoteInfo[static_cast<size_t>(i)]) continue;
    NoteInfo[static_cast<size_t>(i)] = NoteInfo[static_cast<size_t>(LastNote)];
    NoteInfo[static_cast<size_t>(LastNote)] = nullptr;
    while (LastNote >= 0 && !NoteInfo[static_cast<size_t>(LastNote)]) --LastNote;
  }
}

bool TRender::ProcessNoteInfo(int from, int to) {
  bool ended = false;
  // Whether each channel's wheel rests at zero over the span, found once
  // for all its voices.
  std::array<int8_t, kChannels> wheelZero;
  wheelZero.fill(-1);
  for (int i = 0; i <= LastNote; ++i) {
    WNoteWaveRec* v = NoteInfo[static_cast<size_t>(i)];
    if (!v) continue;
    // A voice without sample data has nothing to play: its slot is freed.
    int8_t& zero = wheelZero[static_cast<size_t>(v->WChnl & 31)];
    if (zero < 0) {
      const float* wheel = CModWheel0[static_cast<size_t>(v->WChnl & 31)].data();
      zero = std::all_of(wheel + from, wheel + to, [](float m) { return m == 0; });
    }
    if (!v->Wave || RenderVoice(*v, from, to, zero != 0)) {
      RetireVoice(v);
      NoteInfo[static_cast<size_t>(i)] = nullptr;
      ended = true;
    }
    if (AbortRender.load(std::memory_order_relaxed)) break;
  }
  if (ended) CompactSlots();
  return ended;
}

} // namespace tonalith
