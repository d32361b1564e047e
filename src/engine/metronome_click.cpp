#include "engine/metronome_click.h"

#include <cmath>

namespace tonalith {

const std::vector<int16_t>& MetronomeClick() {
  static const std::vector<int16_t> click = [] {
    // 25 ms of a 2 kHz tone under a fast exponential decay: short enough
    // not to blur the beat, bright enough to cut through a mix.
    constexpr int kRate = 44100;
    constexpr int kLength = kRate / 40;
    std::vector<int16_t> s(kLength);
    for (int i = 0; i < kLength; ++i) {
      const double t = static_cast<double>(i) / kRate;
      const double v = std::sin(2 * M_PI * 2000 * t) * std::exp(-t * 180) * 24000;
      s[static_cast<size_t>(i)] = static_cast<int16_t>(std::lrint(v));
    }
    return s;
  }();
  return click;
}

} // namespace tonalith
