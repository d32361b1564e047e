#pragma once
// Where effect plug-ins plug into the mix: the main chain on the mixed
// signal and sixteen bus chains that channels can be routed to. The plug-in
// host provides the processors; a chain without an active slot passes its
// signal through untouched.
#include <array>
#include <vector>

namespace tonalith {

class TEffectProcessor {
 public:
  virtual ~TEffectProcessor() = default;
  // Processes `n` samples of the two buffers in place (full scale 1.0);
  // false when the plug-in failed.
  virtual bool Process(float* left, float* right, int n) = 0;
};

// One effect slot of a chain.
struct TVSTEffectRec {
  TEffectProcessor* eff = nullptr;
  int xpos = 0, ypos = 0;  // editor window position
  bool chk = false;        // the slot is active
  bool replace = true;     // the plug-in replaces its output rather than adding to it
};

struct TEffectChains {
  std::vector<TVSTEffectRec> Main;
  std::array<std::vector<TVSTEffectRec>, 17> Bus;  // buses 1..16
  bool BypassAll = false;
};

} // namespace tonalith
