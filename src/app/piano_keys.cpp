/*
 * Computes the keyboard geometry from key numbers alone. White keys share the width evenly and
 * each black key straddles the boundary between two white keys. Hit tests, velocity and typing map
 * points and characters to keys. Nothing is cached: each call counts the white keys again from
 * FirstKey.
 */
#include "app/piano_keys.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tonalith {
namespace {

// White keys before `key` counted from `first`.
int WhitesBefore(int first, int key) {
  int n = 0;
  for (int k = first; k < key; ++k)
    if (!IsBlackKey(k)) ++n;
  return n;
}

double WhiteWidth(const TPianoLayout& l) { return l.Width / std::max(1, WhiteKeyCount(l)); }

} // namespace

bool IsBlackKey(int key) {
  // The double modulo keeps negative keys in 0..11; for example -1 gives 11.
  const int k = ((key % 12) + 12) % 12;
  return k == 1 || k == 3 || k == 6 || k == 8 || k == 10;
}

int WhiteKeyCount(const TPianoLayout& l) { return WhitesBefore(l.FirstKey, l.LastKey + 1); }

double KeyWidth(const TPianoLayout& l, int key) { return IsBlackKey(key) ? WhiteWidth(l) * 0.6 : WhiteWidth(l); }

double KeyLeft(const TPianoLayout& l, int key) {
  const double w = WhiteWidth(l);
  const double left = WhitesBefore(l.FirstKey, key) * w;
  // A black key is 0.6 white widths wide and starts 0.3 before the next white key, so it is
  // centred on the boundary. Example: white width 10 with FirstKey 36 puts key 37 at 7..13.
  return IsBlackKey(key) ? left - w * 0.3 : left;
}

int KeyAt(const TPianoLayout& l, double x, double y) {
  if (x < 0 || y < 0 || x >= l.Width || y >= l.Height) return -1;
  // Black keys are tested first, and only in the top two thirds, because they lie over the white
  // keys.
  if (y < l.Height * 2 / 3)
    for (int k = l.FirstKey; k <= l.LastKey; ++k)
      if (IsBlackKey(k) && x >= KeyLeft(l, k) && x < KeyLeft(l, k) + KeyWidth(l, k)) return k;
  // Otherwise the point falls on a white key, counted as x divided by the white width from the
  // left.
  const int white = static_cast<int>(x / WhiteWidth(l));
  int n = 0;
  for (int k = l.FirstKey; k <= l.LastKey; ++k) {
    if (IsBlackKey(k)) continue;
    if (n++ == white) return k;
  }
  return -1;
}

int VelocityAt(const TPianoLayout& l, double y) {
  if (l.Height <= 0) return 100;
  // Example: y at half the height gives 1 + round(63) = 64; y outside 0..Height is clamped.
  return std::clamp(1 + static_cast<int>(std::lround(126 * std::clamp(y / l.Height, 0.0, 1.0))), 1, 127);
}

int ComputerKeyNote(char c, int baseKey) {
  // A character's index in each string is its semitone above baseKey, so ',' and 'i' reach the C
  // an octave up.
  static const char* const kLower = "zsxdcvgbhnjm,";
  static const char* const kUpper = "q2w3er5t6y7ui";
  // strchr would match the terminating zero when c is 0, so 0 is refused first.
  if (c == 0) return -1;
  if (const char* p = std::strchr(kLower, c)) return baseKey + static_cast<int>(p - kLower);
  if (const char* p = std::strchr(kUpper, c)) return baseKey + 12 + static_cast<int>(p - kUpper);
  return -1;
}

} // namespace tonalith
