/*
 * Turns a scheme number into a Qt palette by copying one entry of a fixed five-entry colour table
 * over the roles of the given standard palette. Entry 1 is empty, and it and any number outside
 * 0..4 give the standard palette back unchanged. Roles not set here keep the standard's colours.
 */
#include "gui/colour_schemes.h"

namespace tonalith::gui {
namespace {

// One scheme's colours: text fills every text role of the normal groups, and window also fills the
// disabled Base.
struct TScheme {
  QColor window, base, alternate, button, highlight, text;
};

// Light backgrounds with dark text in every scheme, so every control stays
// readable whatever the desktop's theme.
constexpr std::array<TScheme, 5> kSchemes{{
    {QColor(0xd8, 0xe8, 0xd0), QColor(0xf2, 0xf8, 0xee), QColor(0xe4, 0xf0, 0xdc), QColor(0xc4, 0xdc, 0xb8),
     QColor(0x3c, 0x7a, 0x3a), QColor(0x10, 0x20, 0x10)},
    {},
    {QColor(0xd6, 0xe6, 0xf4), QColor(0xf0, 0xf6, 0xfc), QColor(0xe0, 0xec, 0xf8), QColor(0xbc, 0xd4, 0xec),
     QColor(0x2a, 0x5f, 0xa8), QColor(0x0c, 0x18, 0x2c)},
    {QColor(0xe2, 0xe2, 0xe6), QColor(0xf8, 0xf8, 0xfa), QColor(0xec, 0xec, 0xf0), QColor(0xcc, 0xcc, 0xd2),
     QColor(0x5a, 0x62, 0x78), QColor(0x18, 0x18, 0x1c)},
    {QColor(0xb8, 0xdc, 0xa8), QColor(0xe6, 0xf4, 0xde), QColor(0xd2, 0xea, 0xc6), QColor(0xa0, 0xd0, 0x8c),
     QColor(0x1e, 0x6e, 0x1c), QColor(0x08, 0x1c, 0x08)},
}};

} // namespace

QPalette SchemePalette(int scheme, const QPalette& standard) {
  // An out-of-range number such as -1 or 5 returns the standard palette instead of indexing past
  // the table; 1 does too, because its entry is empty.
  if (scheme < 0 || scheme >= static_cast<int>(kSchemes.size()) || scheme == 1) return standard;
  const TScheme& s = kSchemes[static_cast<size_t>(scheme)];
  QPalette p = standard;
  p.setColor(QPalette::Window, s.window);
  p.setColor(QPalette::Base, s.base);
  p.setColor(QPalette::AlternateBase, s.alternate);
  p.setColor(QPalette::Button, s.button);
  p.setColor(QPalette::Highlight, s.highlight);
  // Highlighted text is white in every scheme and sits on that scheme's own highlight.
  p.setColor(QPalette::HighlightedText, Qt::white);
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText})
    p.setColor(role, s.text);
  p.setColor(QPalette::ToolTipBase, s.base);
  // Setting a colour sets it for every group: disabled controls must still
  // look disabled.
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, QColor(0x80, 0x80, 0x80));
  p.setColor(QPalette::Disabled, QPalette::Base, s.window);
  return p;
}

} // namespace tonalith::gui
