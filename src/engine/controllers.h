#pragma once
// The smoothed channel controllers: a value that glides to a new target over
// a number of samples instead of jumping (which would click).
#include <array>
#include <cstdint>

namespace tonalith {

struct TController {
  float Val = 0;
  float Delta = 0;   // subtracted per sample while gliding
  float TargetVal = 0;  // where a glide ends, exactly
  uint8_t Target = 0;
  bool NewVal = false;
  bool Init = true;  // the next setting is immediate
  int16_t MaxIx = 0;
  int16_t Ix = 0;
  uint32_t When = 0;
};
using TControllers = std::array<TController, 32>;

struct TPanController {
  float Val = 0;  // -0.5 .. +0.49
  float Delta = 0;
  float TargetVal = 0;
  float LeftGain = 0.5f;
  float RightGain = 0.5f;
  uint8_t Target = 64;
  bool NewVal = false;
  bool Init = true;
  int16_t MaxIx = 0;
  int16_t Ix = 0;
};

} // namespace tonalith
