/*
 * Builds the voices' lookup tables for one output rate and caches them by rate behind a mutex, so
 * each rate is built once and every later caller gets the same object. Build fills the tables in a
 * fixed order: the filter rows read FilterOmega, which is filled just before them, and the fine
 * interpolation table reads the coarse entries and their differences.
 */
#include "engine/engine_tables.h"

#include <cmath>
#include <map>
#include <mutex>

namespace tonalith {
namespace {

void BuildVolEnvCurve(TEngineTables& t) {
  // Exponential to -40 dB, then a straight line to 0.
  const float k = static_cast<float>(-std::log(0.00125)) / 1500.0f;
  t.VolEnvCurve[0] = 1.0f;
  int d = 1;
  for (; d < kEnvSteps - 1; ++d) {
    const float v = std::exp(-static_cast<float>(d) * k);
    if (v < 0.01f) break;
    t.VolEnvCurve[static_cast<size_t>(d)] = v;
  }
  const float e = std::exp(-static_cast<float>(d) * k);
  // The linear tail steps down by e/(1499 − d), which is e/465 for d = 1034, and clamps at zero.
  const float step = e / static_cast<float>(kEnvSteps - 1 - d);
  for (int b = d; b < kEnvSteps - 1; ++b) {
    const float v = t.VolEnvCurve[static_cast<size_t>(b - 1)] - step;
    t.VolEnvCurve[static_cast<size_t>(b)] = v < 0 ? 0 : v;
  }
  t.VolEnvCurve[kEnvSteps - 1] = 0.0f;
}

void BuildModEnvCurves(TEngineTables& t) {
  t.ModEnvDecayCurve[0] = 1.0f;
  for (int i = 1; i < kEnvSteps; ++i) {
    // The decay curve is quadratic, falling from 1 to 0 over 1499 steps: i = 750 gives about 0.25.
    const double x = 1.0 - i / 1499.0;
    t.ModEnvDecayCurve[static_cast<size_t>(i)] = static_cast<float>(x * x);
  }
  static constexpr double kPoints[][2] = {{0, 0},      {15, 0.075},  {20, 0.13},   {60, 0.34},   {90, 0.48},
                                          {120, 0.60}, {180, 0.73},  {330, 0.85},  {570, 0.92},  {1500, 1.0}};
  for (int i = 0; i < kEnvSteps - 1; ++i) {
    size_t k = 0;
    while (kPoints[k + 1][0] < i) ++k;
    const double x0 = kPoints[k][0], y0 = kPoints[k][1], x1 = kPoints[k + 1][0], y1 = kPoints[k + 1][1];
    t.ModEnvAttackCurve[static_cast<size_t>(i)] = static_cast<float>(y0 + (y1 - y0) * (i - x0) / (x1 - x0));
  }
  t.ModEnvAttackCurve[0] = 0.0f;
  t.ModEnvAttackCurve[kEnvSteps - 1] = 1.0f;
}

void BuildFilterTables(TEngineTables& t) {
  const float twoPiOverFs = static_cast<float>(2.0 * M_PI / t.SampleRate);
  // Entry j is j + 1548 cents above 8.176 Hz, which is about 20 Hz at j = 0. Each entry's omega is
  // 2π·hz/rate.
  for (int j = 0; j < kFilterEntries; ++j) {
    const long double hz = 8.176L * std::pow(2.0L, (j + kFilterCentsMin) / 1200.0L);
    t.FilterOmega[static_cast<size_t>(j)] = static_cast<float>(hz) * twoPiOverFs;
  }
  for (int q = 0; q < kFilterRows; ++q) {
    // Each row raises Q by 1.012^10, about 1.127, starting from 1 in row 0.
    const float Q = static_cast<float>(std::pow(1.012, 10.0 * q));
    for (int j = 0; j < kFilterEntries; ++j) {
      const float w = t.FilterOmega[static_cast<size_t>(j)];
      const float k = 1.0f - w / (w + 2.0f * (Q + 0.5f / (1.0f + w)) - 2.0f);
      t.FilterRTable[static_cast<size_t>(q)][static_cast<size_t>(j)] = k * k;
      t.FilterCTable[static_cast<size_t>(q)][static_cast<size_t>(j)] = k * k + 1.0f - 2.0f * k * std::cos(w);
    }
  }
}

double BesselI0(double x) {
  // This sums the power series ((x/2)^k/k!)², stopping once a term is below 1e-12 of the sum or
  // after 49 terms.
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 50; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
    if (term < 1e-12 * sum) break;
  }
  return sum;
}

// One wing of a Kaiser-windowed sinc low-pass, 256 points per input sample,
// zero crossings every 284.44 points (a cutoff of 0.9 of Nyquist), peak 32767:
// the shape whose unity-gain scale is 13128.
void BuildSmallFilter(TEngineTables& t) {
  constexpr double kSpacing = 256.0 / 0.9;
  constexpr double kBeta = 8.5;
  const double i0beta = BesselI0(kBeta);
  for (int i = 0; i < kSmallFilterSize; ++i) {
    const double x = i / kSpacing;
    const double sinc = i == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
    const double r = static_cast<double>(i) / kSmallFilterSize;
    const double window = BesselI0(kBeta * std::sqrt(1.0 - r * r)) / i0beta;
    t.SmallFilterImp[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(32767.0 * sinc * window));
  }
  for (int i = 0; i < kSmallFilterSize - 1; ++i)
    t.SmallFilterImpD[static_cast<size_t>(i)] =
        static_cast<int16_t>(t.SmallFilterImp[static_cast<size_t>(i) + 1] - t.SmallFilterImp[static_cast<size_t>(i)]);
  // The last difference is zero, so the fine table's final 128 steps stay at the last entry.
  t.SmallFilterImpD[kSmallFilterSize - 1] = 0;
  // Every value lies between two neighbouring entries, so 16 bits hold it.
  t.SmallFilterFine.resize(size_t{kSmallFilterSize} * 128);
  for (size_t x = 0; x < t.SmallFilterFine.size(); ++x) {
    const int32_t a = static_cast<int32_t>(x & 127);
    // For x = 300 this takes entry 2 plus 44/128 of its difference, using integer division.
    t.SmallFilterFine[x] = static_cast<int16_t>(t.SmallFilterImp[x / 128] + t.SmallFilterImpD[x / 128] * a / 128);
  }
}

std::unique_ptr<TEngineTables> Build(int sampleRate) {
  auto t = std::make_unique<TEngineTables>();
  t->SampleRate = sampleRate;
  BuildVolEnvCurve(*t);
  BuildModEnvCurves(*t);
  BuildFilterTables(*t);
  BuildSmallFilter(*t);
  // The LFO holds one sine cycle over 1999 entries.
  for (int i = 0; i < kLfoSize; ++i) t->LFO[static_cast<size_t>(i)] = static_cast<float>(std::sin(2.0 * i * M_PI / 1999.0));
  // Velocity 0 gives 1 and 127 gives 0 (127² = 16129). Velocity 64 gives about 0.746.
  for (int j = 0; j < 128; ++j) t->VelToVol[static_cast<size_t>(j)] = static_cast<float>(1.0 - j * j / 16129.0);
  return t;
}

} // namespace

const TEngineTables& EngineTables(int sampleRate) {
  static std::mutex mutex;
  static std::map<int, std::unique_ptr<TEngineTables>> cache;
  std::lock_guard lock(mutex);
  // The lock spans the build, so concurrent first calls build only once. No entry is ever erased,
  // so returned references stay valid.
  auto& slot = cache[sampleRate];
  if (!slot) slot = Build(sampleRate);
  return *slot;
}

} // namespace tonalith
