/*
 * Checks conversions between a stored TColor, its TRgb parts, a 0xRRGGBB value and eight-digit hex
 * text, in both directions for each case, plus hex parsing and system colours. The stored value
 * keeps red in its lowest byte: 0x00FF8000 splits into red 0, green 0x80 and blue 0xFF, so its
 * RRGGBB value is 0x0080FF.
 */
#include "app/colour.h"

#include <gtest/gtest.h>

namespace tonalith {
namespace {

TEST(Colour, StoredValuesAndTheirParts) {
  struct Case {
    TColor stored;
    TRgb rgb;
    uint32_t rgbValue;  // 0xRRGGBB
    const char* hex;
  };
  const Case cases[] = {
      {255, {255, 0, 0}, 0xFF0000, "000000FF"},         // the lyrics' default red
      {0, {0, 0, 0}, 0x000000, "00000000"},             // black
      {0x00FF8000, {0, 128, 255}, 0x0080FF, "00FF8000"},
      {0x00123456, {0x56, 0x34, 0x12}, 0x563412, "00123456"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ColorToRgb(c.stored), c.rgb) << c.hex;
    EXPECT_EQ(RgbToColor(c.rgb), c.stored) << c.hex;
    EXPECT_EQ(ColorToRgbValue(c.stored), c.rgbValue) << c.hex;
    EXPECT_EQ(RgbValueToColor(c.rgbValue), c.stored) << c.hex;
    EXPECT_EQ(ColorToHexText(c.stored), c.hex);
    EXPECT_EQ(HexTextToColor(c.hex), std::optional<TColor>(c.stored)) << c.hex;
  }
}

TEST(Colour, HexTextsAndSystemColours) {
  // Parsing accepts lowercase digits, a "$" or "0x" prefix and fewer than eight digits; empty
  // text, non-hex text and nine digits give nullopt.
  EXPECT_EQ(HexTextToColor("ff"), std::optional<TColor>(255));
  EXPECT_EQ(HexTextToColor("$0000FF00"), std::optional<TColor>(0xFF00));
  EXPECT_EQ(HexTextToColor("0x10"), std::optional<TColor>(16));
  EXPECT_EQ(HexTextToColor(""), std::nullopt);
  EXPECT_EQ(HexTextToColor("green"), std::nullopt);
  EXPECT_EQ(HexTextToColor("123456789"), std::nullopt);

  const TColor windowText = static_cast<TColor>(0xFF000008);
  EXPECT_TRUE(IsSystemColor(windowText));
  EXPECT_EQ(ColorToRgb(windowText), (TRgb{0, 0, 0}));
  EXPECT_EQ(ColorToRgb(static_cast<TColor>(0xFF000005)), (TRgb{255, 255, 255}));
  EXPECT_EQ(ColorToRgb(static_cast<TColor>(0xFF00001F), TRgb{1, 2, 3}), (TRgb{1, 2, 3}));
}

} // namespace
} // namespace tonalith
