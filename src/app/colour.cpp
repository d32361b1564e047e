/*
 * Converts stored colour integers into red, green and blue parts, and to and from eight-digit
 * hexadecimal text.
 */
#include "app/colour.h"

#include <charconv>
#include <cstdio>

namespace tonalith {

TRgb ColorToRgb(TColor c, TRgb unknown) {
  if (!IsSystemColor(c)) {
    const auto u = static_cast<uint32_t>(c);
    // The low byte is red: 0x00336699 gives R=0x99, G=0x66, B=0x33.
    return {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16)};
  }
  // The system colours a colour box offers, with their default values.
  switch (c & 0xFF) {
    case 5:   // window background
    case 14:  // highlighted text
      return {255, 255, 255};
    case 8:   // window text
    case 18:  // button text
      return {0, 0, 0};
    case 13:  // highlight
      return {0, 120, 215};
    case 15:  // button face
      return {240, 240, 240};
    case 17:  // grey text
      return {109, 109, 109};
    default:
      // Any other system index gives the caller's fallback.
      return unknown;
  }
}

std::string ColorToHexText(TColor c) {
  char buf[16];
  // Always eight uppercase digits; a system colour such as 0xFF000005 is written as FF000005.
  std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(c));
  return buf;
}

std::optional<TColor> HexTextToColor(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // Only one prefix is stripped. A bare "0x" is too short to count as a prefix, so it stays and
  // then fails the digit check.
  if (!text.empty() && text.front() == '$')
    text.remove_prefix(1);
  else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    text.remove_prefix(2);
  // More than eight digits cannot fit in 32 bits.
  if (text.empty() || text.size() > 8) return std::nullopt;
  uint32_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // Values above 0x7FFFFFFF, such as system colours, become negative TColor values.
  return static_cast<TColor>(v);
}

} // namespace tonalith
