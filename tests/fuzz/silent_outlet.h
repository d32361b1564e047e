#pragma once
// Fuzz targets run millions of inputs: the diagnostics they provoke go nowhere.
#include <string>

#include "platform/diagnostics.h"

namespace tonalith::fuzz {

class TSilentOutlet final : public TDiagnosticsOutlet {
 public:
  void InfoLine(const std::string&) override {}
  void DebugLine(const std::string&) override {}
};

inline void Silence() {
  static TSilentOutlet silent;
  SetDiagnosticsOutlet(&silent);
}

} // namespace tonalith::fuzz
