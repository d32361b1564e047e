/*
 * Converts arrangement values between their ini text forms and numbers: integers, decimals, comma
 * lists, sound program lists, pan spread, effect settings and volume and tempo automation points.
 * Every reader returns nothing for malformed or out-of-range text instead of a partial value, so
 * callers keep their defaults. Every writer emits the form its reader accepts. Decimals are also
 * read with a comma separator, as written under other locales.
 */
#include "app/arrangement_format.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "app/settings_keys.h"
#include "sequence/common.h"

namespace tonalith {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::vector<std::string> SplitAt(std::string_view text, char sep) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (;;) {
    const size_t cut = text.find(sep, pos);
    out.emplace_back(text.substr(pos, cut == std::string_view::npos ? std::string_view::npos : cut - pos));
    if (cut == std::string_view::npos) return out;
    pos = cut + 1;
  }
}

// The time of an automation point: at most 9 digits.
std::optional<uint32_t> PointTime(std::string_view text) {
  text = Trim(text);
  size_t n = 0;
  while (n < text.size() && n < 9 && std::isdigit(static_cast<unsigned char>(text[n]))) ++n;
  if (n == 0) return std::nullopt;
  uint32_t t = 0;
  std::from_chars(text.data(), text.data() + n, t);
  return t;
}

} // namespace

int ArrVersionOfProgram() {
  const std::string text = ArrVersionText();
  // The text is always the decimal form of an int of at least kArrNewestFormat, so the fallback is
  // used only when it exceeds ParseArrVersion's limit.
  return ParseArrVersion(text).value_or(kArrNewestFormat);
}

std::string ArrVersionText() {
  // The version text d.ddd without its first "." ("1.711" gives "1711").
  std::string v = GetVersionInfo().substr(0, 5);
  if (const auto dot = v.find('.'); dot != std::string::npos) v.erase(dot, 1);
  // Unparsable version text gives 0, which the max below turns into kArrNewestFormat.
  const int own = static_cast<int>(ParseInt(v).value_or(0));
  return std::to_string(std::max(own, kArrNewestFormat));
}

std::optional<int> ParseArrVersion(std::string_view text) {
  const auto v = ParseInt(text);
  // Negative values and values over six digits are not versions.
  if (!v || *v < 0 || *v > 999999) return std::nullopt;
  return static_cast<int>(*v);
}

// Quotes group an item and protect commas and spaces inside it, whitespace outside quotes is
// dropped, and empty unquoted items are skipped. For example, a, "" ,b c gives "a", "" and "bc".
std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> out;
  std::string item;
  bool quoted = false;
  char quote = 0;
  bool grouped = false;  // the item had quotes, so an empty text still counts
  for (char c : text) {
    if (quoted) {
      if (c == quote)
        quoted = false;
      else
        item += c;
      continue;
    }
    if (c == '"' || c == '\'') {
      quoted = true;
      quote = c;
      grouped = true;
    } else if (c == ',') {
      if (!item.empty() || grouped) out.push_back(item);
      item.clear();
      grouped = false;
    } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      item += c;
    }
  }
  if (!item.empty() || grouped) out.push_back(item);
  return out;
}

std::optional<int64_t> ParseInt(std::string_view text) {
  text = Trim(text);
  // A leading "+" is accepted here because from_chars takes only a "-" sign; the whole trimmed
  // text must be consumed, so "+12" gives 12 and "12x" gives nothing.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<double> ParseDecimal(std::string_view text) {
  std::string s(Trim(text));
  if (!s.empty() && s[0] == '+') s.erase(0, 1);
  // Files written where the decimal separator is a comma.
  std::replace(s.begin(), s.end(), ',', '.');
  if (s.empty()) return std::nullopt;
  double d = 0;
  // The fixed format refuses exponents such as "1e3", and the isfinite check refuses any infinity
  // or NaN, so only plain decimals like "1,5" (read as 1.5) pass.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d, std::chars_format::fixed);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

std::string FormatDecimal(double value, int decimals) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  // A conversion failure yields "0" rather than an empty value.
  return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

// Takes the first "; "-separated item off `rest`, returning false only when nothing is left. For
// example, "C:\sf\a.sf2>0:5; 1:3" gives File "C:\sf\a.sf2" with Bank "0" and Preset "5", leaving
// "1:3", which the next call reads as numbers without a file.
bool TakeProgItem(std::string& rest, TProgItem& item) {
  item = TProgItem{};
  const std::string_view trimmed = Trim(rest);
  if (trimmed.empty()) {
    rest.clear();
    return false;
  }
  rest = std::string(trimmed);
  size_t itemEnd = rest.find(';');
  std::string_view text = std::string_view(rest).substr(0, itemEnd);
  // A file part: a Windows path ("X:\"), a path of ours, or anything before
  // a ">" (a bank and preset never hold one).
  const size_t gt = text.rfind('>');
  const bool hasFile = gt != std::string_view::npos || text.find(":\\") != std::string_view::npos ||
                       (!text.empty() && text[0] == '/');
  size_t numbersFrom = 0;
  if (hasFile) {
    item.HasFile = true;
    if (gt == std::string_view::npos) {
      // Only a file name: it takes the whole remaining text.
      item.File = rest;
      rest.clear();
    } else {
      item.File = std::string(text.substr(0, gt));
      numbersFrom = gt + 1;
    }
    // A ";" in a file name is written as "?".
    std::replace(item.File.begin(), item.File.end(), '?', ';');
    item.File = std::string(Trim(item.File));
    if (rest.empty()) return true;
  }
  const std::string_view numbers = text.substr(numbersFrom);
  // Without a ":" the item is still consumed and true is returned, but HasNumbers stays false.
  if (const size_t colon = numbers.find(':'); colon != std::string_view::npos) {
    item.HasNumbers = true;
    item.Bank = std::string(Trim(numbers.substr(0, colon)));
    item.Preset = std::string(Trim(numbers.substr(colon + 1)));
  }
  // The item and its "; " are used up either way.
  rest = itemEnd == std::string::npos ? std::string() : std::string(Trim(std::string_view(rest).substr(itemEnd + 1)));
  return true;
}

std::string FormatSf2Prog(const std::vector<TProgEntryOut>& entries) {
  std::string out;
  const std::string* previous = nullptr;
  for (const TProgEntryOut& e : entries) {
    if (!out.empty()) out += "; ";
    // A file is written only when it differs from the previous entry's, so {a,0,5},{a,1,3},{b,0,0}
    // gives "a>0:5; 1:3; b>0:0". TakeProgItem reads each number-only item without a file.
    if (!previous || *previous != e.File) {
      std::string file = e.File;
      std::replace(file.begin(), file.end(), ';', '?');
      out += file + ">";
    }
    previous = &e.File;
    out += std::to_string(e.Bank) + ":" + std::to_string(e.Preset);
  }
  return out;
}

std::string FormatExtras(const std::vector<int>& fields) {
  std::string out;
  // Every field gets a trailing comma, so {1,2} gives "1,2,".
  for (int f : fields) out += std::to_string(f) + ",";
  return out;
}

std::string FormatPanSpread(const TPanSpreadValue& v) {
  return std::to_string(v.Type) + "," + std::to_string(v.Left) + "," + std::to_string(v.Right) + "," +
         (v.NoPan ? "1" : "0");
}

std::optional<TPanSpreadValue> ParsePanSpread(std::string_view text) {
  const std::vector<std::string> f = SplitList(text);
  if (f.size() < 4) return std::nullopt;
  const auto type = ParseInt(f[0]), left = ParseInt(f[1]), right = ParseInt(f[2]);
  // Type must be 0 to 2 and both widths 0 to 200; fields past the fourth are ignored.
  if (!type || !left || !right || *type < 0 || *type > 2 || *left < 0 || *left > 200 || *right < 0 || *right > 200)
    return std::nullopt;
  TPanSpreadValue v;
  v.Type = static_cast<int>(*type);
  v.Left = static_cast<int>(*left);
  v.Right = static_cast<int>(*right);
  v.NoPan = Trim(f[3]) == "1";
  return v;
}

std::optional<TEffectValue> ParseEffectValue(std::string_view text) {
  TEffectValue v;
  const std::vector<std::string> f = SplitAt(text, '?');
  // Six "?" fields are read as file, checked, program, replace, left and top. Any other count
  // falls through to the older form.
  if (f.size() == 6) {
    const auto program = ParseInt(f[2]), left = ParseInt(f[4]), top = ParseInt(f[5]);
    if (f[0].empty() || !program || !left || !top) return std::nullopt;
    v.File = f[0];
    v.Checked = Trim(f[1]) == "1";
    // Clamping keeps the 64-bit parse inside int, so the narrowing casts cannot wrap.
    v.Program = static_cast<int>(std::clamp<int64_t>(*program, 0, 0x7FFFFFFF));
    v.Replace = Trim(f[3]) == "1";
    v.Left = static_cast<int>(std::clamp<int64_t>(*left, -0x7FFFFFFF, 0x7FFFFFFF));
    v.Top = static_cast<int>(std::clamp<int64_t>(*top, -0x7FFFFFFF, 0x7FFFFFFF));
    return v;
  }
  // Older form: file "?" checked ['"' program] ["^" replace] [";" x "," y].
  const size_t q = text.find('?');
  if (q == std::string_view::npos || q == 0 || q + 1 >= text.size()) return std::nullopt;
  v.File = std::string(text.substr(0, q));
  std::string_view rest = text.substr(q + 1);
  v.Checked = rest[0] == '1';
  rest.remove_prefix(1);
  // Reads an optional "-" and the digits after it, advancing `s`. A lone "-" or no digits gives
  // nothing.
  const auto number = [&](std::string_view& s) -> std::optional<int64_t> {
    size_t n = 0;
    if (n < s.size() && s[n] == '-') ++n;
    while (n < s.size() && std::isdigit(static_cast<unsigned char>(s[n]))) ++n;
    const auto value = ParseInt(s.substr(0, n));
    s.remove_prefix(n);
    return value;
  };
  if (!rest.empty() && rest[0] == '"') {
    rest.remove_prefix(1);
    const auto program = number(rest);
    if (!program) return std::nullopt;
    v.Program = static_cast<int>(std::clamp<int64_t>(*program, 0, 0x7FFFFFFF));
  }
  if (!rest.empty() && rest[0] == '^') {
    if (rest.size() < 2) return std::nullopt;
    v.Replace = rest[1] == '1';
    rest.remove_prefix(2);
  }
  if (!rest.empty() && rest[0] == ';') {
    rest.remove_prefix(1);
    const auto x = number(rest);
    if (!x || rest.empty() || rest[0] != ',') return std::nullopt;
    rest.remove_prefix(1);
    const auto y = number(rest);
    if (!y) return std::nullopt;
    v.Left = static_cast<int>(std::clamp<int64_t>(*x, -0x7FFFFFFF, 0x7FFFFFFF));
    v.Top = static_cast<int>(std::clamp<int64_t>(*y, -0x7FFFFFFF, 0x7FFFFFFF));
  }
  // Any text left after the recognised parts makes the whole value invalid.
  if (!Trim(rest).empty()) return std::nullopt;
  return v;
}

std::optional<TAutoPar> ParseVolumePoint(std::string_view text) {
  const size_t semi = text.find(';');
  if (semi == std::string_view::npos) return std::nullopt;
  const auto value = ParseInt(text.substr(0, semi));
  const auto time = PointTime(text.substr(semi + 1));
  // The text is "value;time" with the value from 0 to 300, so "100;480" gives time 480 and value
  // 100.
  if (!value || !time || *value < 0 || *value > 300) return std::nullopt;
  return TAutoPar{*time, static_cast<int32_t>(*value)};
}

std::optional<TAutoPar> ParseTempoPoint(std::string_view text) {
  const size_t semi = text.find(';');
  if (semi == std::string_view::npos) return std::nullopt;
  const auto factor = ParseDecimal(text.substr(0, semi));
  const auto time = PointTime(text.substr(semi + 1));
  // The 1e-9 margin lets "0.1" pass even if the parsed value lands just below it. The factor is
  // stored as its float bit pattern in the integer Value.
  if (!factor || !time || *factor < 0.1 - 1e-9 || *factor > 100) return std::nullopt;
  return TAutoPar{*time, FloatToBits(static_cast<float>(*factor))};
}

std::string FormatVolumePoint(const TAutoPar& p) { return std::to_string(p.Value) + ";" + std::to_string(p.Time); }

std::string FormatTempoPoint(const TAutoPar& p) {
  // Two places, as the format always had; a factor typed with a third one
  // keeps it.
  const double f = BitsToFloat(p.Value);
  const long milli = std::lround(f * 1000);
  // For example, 1.25 gives 1250 thousandths, a multiple of ten, so "1.25" is written, while 1.125
  // gives 1125 and is written as "1.125".
  return FormatDecimal(f, milli % 10 != 0 ? 3 : 2) + ";" + std::to_string(p.Time);
}

} // namespace tonalith
