#pragma once
// The lookup tables the voices read: envelope curves, filter coefficients,
// the LFO cycle, the velocity curve and the interpolation filter. Built once
// per output rate, then only read.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace tonalith {

inline constexpr int kEnvSteps = 1500;
inline constexpr int kFilterCentsMin = 1548;
inline constexpr int kFilterCentsMax = 13508;
inline constexpr int kFilterEntries = kFilterCentsMax - kFilterCentsMin + 1;  // 11961
inline constexpr int kFilterRows = 26;
inline constexpr int kLfoSize = 2000;
inline constexpr int kSmallFilterSize = 1536;
inline constexpr int kSmallFilterScale = 13128;  // unity gain of the interpolation filter

using TFilterDataArr = std::array<float, kFilterEntries>;

struct TEngineTables {
  int SampleRate = 44100;
  std::array<float, kEnvSteps> VolEnvCurve{};
  std::array<float, kEnvSteps> ModEnvDecayCurve{};
  std::array<float, kEnvSteps> ModEnvAttackCurve{};
  TFilterDataArr FilterOmega{};
  std::array<TFilterDataArr, kFilterRows> FilterCTable{};
  std::array<TFilterDataArr, kFilterRows> FilterRTable{};
  std::array<float, kLfoSize> LFO{};
  std::array<float, 128> VelToVol{};
  std::array<int16_t, kSmallFilterSize> SmallFilterImp{};
  std::array<int16_t, kSmallFilterSize> SmallFilterImpD{};
  // The interpolation filter between its entries, at each of the 128 steps
  // the bandlimited loop reads: SmallFilterImp[t / 128] +
  // SmallFilterImpD[t / 128] * (t % 128) / 128 for t below kSmallFilterSize × 128.
  std::vector<int16_t> SmallFilterFine;

  float Omega(int cents) const { return FilterOmega[static_cast<size_t>(cents - kFilterCentsMin)]; }
};

// The tables for an output rate; built on first use and shared afterwards.
const TEngineTables& EngineTables(int sampleRate);

} // namespace tonalith
