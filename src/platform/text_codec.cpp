/*
 * Converts texts between UTF-8 and Windows code page 1252. A validating UTF-8 decoder decides
 * whether bytes already are UTF-8. The kHigh table maps 0x80..0x9F in both directions, and every
 * other CP1252 byte equals its own code point. AnsiToUtf8 keeps valid UTF-8 and otherwise decodes
 * byte by byte, so it cannot fail. The way back decodes UTF-8 and searches kHigh for characters
 * outside Latin-1, setting a flag when one had to become '?'.
 */
#include "platform/text_codec.h"

#include <cstdint>

namespace tonalith {
namespace {

// 0x80..0x9F of CP1252; 0 marks the five bytes the code page leaves undefined,
// which map to the C1 control of the same value like Windows does.
constexpr char16_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Encodes by range in 1 to 4 bytes; e.g. U+20AC is below 0x10000, so it takes three bytes:
// 0xE0|0x2, 0x80|0x02, 0x80|0x2C, giving E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when invalid
// (overlong forms, surrogates and values above U+10FFFF are invalid).
size_t DecodeUtf8(std::string_view s, size_t i, char32_t& cp) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  size_t len;
  char32_t min;
  // The lead byte fixes the length and the smallest value that length may carry; the check against
  // min after the loop refuses, e.g., C0 80 (value 0 in two bytes) as overlong.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid, so no byte past the end is read.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<uint8_t>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

} // namespace

bool IsValidUtf8(std::string_view s) {
  // Stops at the first sequence that does not decode; an empty text counts as valid.
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    const size_t n = DecodeUtf8(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string Cp1252ToUtf8(std::string_view s) {
  std::string out;
  // Bytes 0x80..0xFF grow to two or three UTF-8 bytes, so the output may exceed this reserve.
  out.reserve(s.size() + s.size() / 2);
  for (char c : s) {
    const auto b = static_cast<uint8_t>(c);
    char32_t cp = b;
    // 0x80..0x9F go through kHigh unless the entry is 0, in which case the byte stays a C1
    // control. 0xA0..0xFF equal their code point, e.g. 0xE9 becomes U+00E9, written C3 A9.
    if (b >= 0x80 && b < 0xA0 && kHigh[b - 0x80] != 0) cp = kHigh[b - 0x80];
    AppendUtf8(out, cp);
  }
  return out;
}

std::string AnsiToUtf8(std::string_view s) {
  // A CP1252 text whose bytes happen to form valid UTF-8 is kept as UTF-8.
  if (IsValidUtf8(s)) return std::string(s);
  return Cp1252ToUtf8(s);
}

namespace {

// Converts; `lossless` turns false when a character had to become '?'.
std::string ToCp1252(std::string_view s, bool& lossless) {
  lossless = true;
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = DecodeUtf8(s, i, cp);
    if (n == 0) {  // not UTF-8 after all: keep the byte as it is
      out.push_back(s[i]);
      ++i;
      continue;
    }
    i += n;
    // ASCII and U+00A0..U+00FF need no table: the byte is the code point.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      out.push_back(static_cast<char>(cp));
      continue;
    }
    char mapped = '?';
    for (int k = 0; k < 32; ++k) {
      // An undefined slot matches the C1 control 0x80 + k, so such a control from Cp1252ToUtf8
      // turns back into the same byte.
      const char32_t t = kHigh[k] != 0 ? kHigh[k] : static_cast<char32_t>(0x80 + k);
      if (t == cp) {
        mapped = static_cast<char>(0x80 + k);
        break;
      }
    }
    if (mapped == '?') lossless = false;
    out.push_back(mapped);
  }
  return out;
}

} // namespace

std::string Utf8ToCp1252(std::string_view s) {
  bool lossless;
  return ToCp1252(s, lossless);
}

bool TryUtf8ToCp1252(std::string_view s, std::string& out) {
  bool lossless;
  std::string converted = ToCp1252(s, lossless);
  // Converting into a local first is what leaves `out` as it was on loss.
  if (!lossless) return false;
  out = std::move(converted);
  return true;
}

} // namespace tonalith
