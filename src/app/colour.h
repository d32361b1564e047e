#pragma once
// Colours as the settings and arrangement files store them: 32-bit integers
// laid out 0x00BBGGRR (red in the low byte). Values with 0xFF in the high byte
// name a system colour by its index in the low byte instead.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tonalith {

using TColor = int32_t;

struct TRgb {
  uint8_t R = 0, G = 0, B = 0;
  friend bool operator==(const TRgb&, const TRgb&) = default;
};

constexpr TColor RgbToColor(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<TColor>(static_cast<uint32_t>(r) | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b) << 16);
}
constexpr TColor RgbToColor(TRgb c) { return RgbToColor(c.R, c.G, c.B); }

constexpr bool IsSystemColor(TColor c) { return (static_cast<uint32_t>(c) >> 24) == 0xFF; }

// The red, green and blue parts. A system colour gives the classic Windows
// value of that index where it is known, else `unknown`.
TRgb ColorToRgb(TColor c, TRgb unknown = {});

// 0xRRGGBB as the rest of the world (Qt, HTML) writes it, and back.
constexpr uint32_t ColorToRgbValue(TColor c) {
  const auto u = static_cast<uint32_t>(c);
  return (u & 0xFF) << 16 | (u & 0xFF00) | (u >> 16 & 0xFF);
}
constexpr TColor RgbValueToColor(uint32_t rgb) {
  return RgbToColor(static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb));
}

// Track colours are written as hexadecimal text without "$" (the same
// 0x00BBGGRR value, eight digits).
std::string ColorToHexText(TColor c);
// Reads such a text; a leading "$" or "0x" is accepted. Nothing when the text
// is not a hexadecimal number of at most eight digits.
std::optional<TColor> HexTextToColor(std::string_view text);

} // namespace tonalith
