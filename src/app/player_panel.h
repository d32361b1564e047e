#pragma once
// The player's transport logic, apart from any widget.
#include <cstdint>
#include <optional>

namespace tonalith {

// Where "Forward to next bar" and "Backward to previous bar" go from the
// play position `tick` (`bars` is 1, or 10 with CTRL held): a bar line, or
// nothing when the song has no bars or there is no bar line to go back to.
std::optional<uint32_t> ForwardBarsTarget(uint32_t tick, int bars);
std::optional<uint32_t> BackwardBarsTarget(uint32_t tick, int bars);

} // namespace tonalith
