#pragma once
// The two play-range handles under the progress bar: the start (green) and
// the stop (red), each where its position lies in the song. In bar and beat
// mode they can be dragged; the panel's logic turns a position into a bar
// and beat.
#include <QWidget>

namespace tonalith {
class TPlayerPanel;
}

namespace tonalith::gui {

class TRangeHandles final : public QWidget {
  Q_OBJECT
 public:
  TRangeHandles(TPlayerPanel& panel, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {200, kHeight}; }

  // Where a handle stands, in pixels from the left edge.
  int HandleX(bool start) const;

 signals:
  void Dragged();   // the range edits changed while dragging
  void Released();  // the range was applied

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  static constexpr int kHeight = 9, kHalf = 5, kGap = 9;
  double ShareAt(int x) const;
  TPlayerPanel& panel_;
  int dragging_ = -1;  // 0: start, 1: stop, -1: none
  int dragX_ = 0;
};

} // namespace tonalith::gui
