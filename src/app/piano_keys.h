#pragma once
// The on-screen piano keyboard's geometry and its keys, apart from any
// widget: which key lies under a point, how hard a click at a height
// strikes it, and which computer key plays which note.
#include <cstdint>

namespace tonalith {

struct TPianoLayout {
  int FirstKey = 36, LastKey = 96;  // C2 .. C7
  double Width = 0, Height = 0;     // of the whole keyboard
};

bool IsBlackKey(int key);
// The white keys from FirstKey to LastKey.
int WhiteKeyCount(const TPianoLayout& l);
// The key's rectangle: left edge and width; black keys are two thirds of
// the height and lie on top.
double KeyLeft(const TPianoLayout& l, int key);
double KeyWidth(const TPianoLayout& l, int key);
// The key under (x, y), -1 outside.
int KeyAt(const TPianoLayout& l, double x, double y);
// A click strikes harder the further down the key it lands: 1 at the top
// edge, 127 at the bottom.
int VelocityAt(const TPianoLayout& l, double y);
// The two rows of a computer keyboard as a piano, from `baseKey` (a C):
// "zsxdcvgbhnjm," one octave and "q2w3er5t6y7ui" the next. -1 for other keys.
int ComputerKeyNote(char c, int baseKey);

} // namespace tonalith
