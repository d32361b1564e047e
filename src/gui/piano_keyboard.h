#pragma once
// The on-screen piano keyboard: mouse and computer keys strike its keys
// (velocity from the height of the click), and it shows the keys that
// sound. It only reports; the main window decides what plays.
#include <QWidget>
#include <bitset>

#include "app/piano_keys.h"

namespace tonalith::gui {

class TPianoKeyboard final : public QWidget {
  Q_OBJECT
 public:
  explicit TPianoKeyboard(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {900, 90}; }
  void SetKeyDown(int key, bool down);
  bool KeyDown(int key) const { return key >= 0 && key < 128 && down_[static_cast<size_t>(key)]; }
  TPianoLayout Layout() const;

 signals:
  void NoteOn(int key, int velocity);
  void NoteOff(int key);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  void Strike(int key, int velocity);
  void Release(int key);
  std::bitset<128> down_;
  std::bitset<128> held_;  // struck here, by mouse or key
  int mouseKey_ = -1;
};

} // namespace tonalith::gui
