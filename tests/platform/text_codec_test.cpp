/*
 * Checks the conversions between CP1252 and UTF-8. AnsiToUtf8 keeps input that is already valid
 * UTF-8 and otherwise converts every byte as CP1252. The cases with overlong, surrogate and
 * cut-off sequences must count as not UTF-8, so each of their bytes is converted on its own.
 */
#include "platform/text_codec.h"

#include <gtest/gtest.h>

namespace tonalith {
namespace {

struct CodecCase {
  const char* name;
  std::string input;
  std::string utf8;  // what AnsiToUtf8 must give
};

TEST(TextCodec, AnsiToUtf8KeepsUtf8AndConvertsCp1252) {
  const CodecCase cases[] = {
      {"ascii", "Piano 1", "Piano 1"},
      {"utf8 passes", "Caf\xC3\xA9 \xE2\x82\xAC", "Caf\xC3\xA9 \xE2\x82\xAC"},
      {"latin1 byte", "Caf\xE9", "Caf\xC3\xA9"},
      {"euro and quotes", "\x80 \x93x\x94", "\xE2\x82\xAC \xE2\x80\x9Cx\xE2\x80\x9D"},
      {"undefined byte keeps C1", "a\x81z", "a\xC2\x81z"},
      {"overlong is not utf8", "\xC0\x80", "\xC3\x80\xE2\x82\xAC"},
      {"surrogate is not utf8", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
      {"truncated sequence", "ab\xE2\x82", "ab\xC3\xA2\xE2\x80\x9A"},
  };
  for (const auto& c : cases) EXPECT_EQ(AnsiToUtf8(c.input), c.utf8) << c.name;
}

TEST(TextCodec, Cp1252RoundTripsThroughUtf8) {
  std::string all;
  // Every byte value but zero, so the round trip covers the whole code page, including positions
  // CP1252 leaves undefined.
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string utf8 = Cp1252ToUtf8(all);
  EXPECT_TRUE(IsValidUtf8(utf8));
  EXPECT_EQ(Utf8ToCp1252(utf8), all);
}

TEST(TextCodec, CharactersOutsideCp1252BecomeQuestionMarks) {
  // A character with no CP1252 form becomes a single question mark, while mappable characters
  // convert back to their one byte.
  EXPECT_EQ(Utf8ToCp1252("\xE6\x97\xA5 ok \xC3\xA9"), "? ok \xE9");
}

} // namespace
} // namespace tonalith
