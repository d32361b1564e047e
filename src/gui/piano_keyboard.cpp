/*
 * An on-screen piano that plays notes from the mouse and the computer keyboard and shows which
 * keys are down. `held_` marks the keys this widget struck, so each press gives exactly one
 * `NoteOn` and one `NoteOff`. `down_` is only the drawn state, changed through `SetKeyDown`.
 * Geometry comes from `TPianoLayout` helpers working on the widget's current size.
 */
#include "gui/piano_keyboard.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace tonalith::gui {
namespace {

constexpr int kComputerBase = 60;  // "z" plays middle C

} // namespace

TPianoKeyboard::TPianoKeyboard(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setMinimumHeight(60);
  setToolTip("Click a key (lower on the key plays louder) or type z s x d c … and q 2 w 3 e …");
}

TPianoLayout TPianoKeyboard::Layout() const {
  TPianoLayout l;
  l.Width = width();
  l.Height = height();
  return l;
}

void TPianoKeyboard::SetKeyDown(int key, bool down) {
  // Keys outside 0–127 are ignored, and an unchanged state skips the repaint.
  if (key < 0 || key > 127 || down_[static_cast<size_t>(key)] == down) return;
  down_[static_cast<size_t>(key)] = down;
  update();
}

void TPianoKeyboard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const TPianoLayout l = Layout();
  const QColor pressed = palette().color(QPalette::Highlight);
  // White keys are drawn first, then black keys over the white keys they overlap.
  for (bool black : {false, true})
    for (int k = l.FirstKey; k <= l.LastKey; ++k) {
      if (IsBlackKey(k) != black) continue;
      // Black keys are two thirds of the height. White keys are one pixel short, so their bottom
      // border stays visible.
      const QRectF r(KeyLeft(l, k), 0, KeyWidth(l, k), black ? l.Height * 2 / 3 : l.Height - 1);
      p.setPen(Qt::black);
      p.setBrush(KeyDown(k) ? pressed : black ? Qt::black : Qt::white);
      p.drawRect(r);
      if (!black && k % 12 == 0) {
        p.setPen(Qt::darkGray);
        // Only C keys are labelled; `k / 12 - 1` names the octave, so key 60 shows C4.
        p.drawText(r.adjusted(0, 0, 0, -3), Qt::AlignHCenter | Qt::AlignBottom, QString("C%1").arg(k / 12 - 1));
      }
    }
}

void TPianoKeyboard::Strike(int key, int velocity) {
  // A key already held, say by the mouse and by a typed key at once, is not struck a second time.
  if (key < 0 || key > 127 || held_[static_cast<size_t>(key)]) return;
  held_[static_cast<size_t>(key)] = true;
  SetKeyDown(key, true);
  emit NoteOn(key, velocity);
}

void TPianoKeyboard::Release(int key) {
  if (key < 0 || key > 127 || !held_[static_cast<size_t>(key)]) return;
  held_[static_cast<size_t>(key)] = false;
  SetKeyDown(key, false);
  emit NoteOff(key);
}

void TPianoKeyboard::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const TPianoLayout l = Layout();
  mouseKey_ = KeyAt(l, e->position().x(), e->position().y());
  Strike(mouseKey_, VelocityAt(l, e->position().y()));
}

void TPianoKeyboard::mouseMoveEvent(QMouseEvent* e) {
  if (!(e->buttons() & Qt::LeftButton)) return;
  const TPianoLayout l = Layout();
  const int key = KeyAt(l, e->position().x(), e->position().y());
  // Moving within the same key plays nothing new.
  if (key == mouseKey_) return;
  // Dragging across the keys plays each in turn.
  Release(mouseKey_);
  mouseKey_ = key;
  Strike(key, VelocityAt(l, e->position().y()));
}

void TPianoKeyboard::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  // `mouseKey_` becomes -1, which `Release` ignores, so a later stray release does nothing.
  Release(mouseKey_);
  mouseKey_ = -1;
}

void TPianoKeyboard::keyPressEvent(QKeyEvent* e) {
  const QString t = e->text().toLower();
  // Only one-character key texts are mapped, with `kComputerBase` as the base note; other keys go
  // to `QWidget`.
  const int key = t.size() == 1 ? ComputerKeyNote(t[0].toLatin1(), kComputerBase) : -1;
  if (key < 0) return QWidget::keyPressEvent(e);
  // Auto-repeat is skipped so a held key sounds once; the release handler does the same.
  if (!e->isAutoRepeat()) Strike(key, 100);
}

void TPianoKeyboard::keyReleaseEvent(QKeyEvent* e) {
  const QString t = e->text().toLower();
  const int key = t.size() == 1 ? ComputerKeyNote(t[0].toLatin1(), kComputerBase) : -1;
  if (key < 0) return QWidget::keyReleaseEvent(e);
  if (!e->isAutoRepeat()) Release(key);
}

void TPianoKeyboard::focusOutEvent(QFocusEvent* e) {
  // A key let go while another window had the keyboard never comes back.
  for (int k = 0; k < 128; ++k)
    if (held_[static_cast<size_t>(k)] && k != mouseKey_) Release(k);
  QWidget::focusOutEvent(e);
}

} // namespace tonalith::gui
