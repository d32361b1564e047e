#include "app/player_panel.h"

#include <cmath>

#include "sequence/midi_io.h"

namespace tonalith {
namespace {

int64_t TicksPerBar() { return int64_t{MidiIO.PPQN} * MidiIO.BeatsPerBar; }

} // namespace

std::optional<uint32_t> ForwardBarsTarget(uint32_t tick, int bars) {
  const int64_t b = TicksPerBar();
  if (b <= 0) return std::nullopt;
  const int64_t c = std::llrint(static_cast<double>(tick) / b) + bars;
  return static_cast<uint32_t>(std::min<int64_t>(c * b, UINT32_MAX));
}

std::optional<uint32_t> BackwardBarsTarget(uint32_t tick, int bars) {
  const int64_t b = TicksPerBar();
  if (b <= 0) return std::nullopt;
  int64_t c = std::llrint(static_cast<double>(tick) / b);
  if (c < 2) return std::nullopt;
  c = bars <= 1 ? c - 1 : (c < bars ? 0 : c - bars);
  return static_cast<uint32_t>(c * b);
}

} // namespace tonalith
