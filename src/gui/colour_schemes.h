#pragma once
// The window's colour schemes ("Color scheme" 0..4) as Qt palettes.
#include <QPalette>
#include <array>

namespace tonalith::gui {

inline constexpr std::array<const char*, 5> kColourSchemeNames{"Tonalith Green", "Windows Standard", "Sky Blues",
                                                                "Silver Lining", "Even Greener"};

// The palette of a scheme; "Windows Standard" is the desktop's own, passed in
// as `standard`.
QPalette SchemePalette(int scheme, const QPalette& standard);

} // namespace tonalith::gui
