/*
 * Draws two triangular handles whose x positions come from the panel's start and stop shares
 * (0..1) across the width minus a kHalf margin on each side. In bar/beat mode the left button
 * drags one of them. While a handle is dragged it is drawn at dragX_, and each move sends its
 * share to DragHandle. On release, ReleaseHandle runs and then Released is emitted.
 */
#include "gui/range_handles.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <algorithm>
#include <cmath>

#include "app/player_panel.h"

namespace tonalith::gui {

TRangeHandles::TRangeHandles(TPlayerPanel& panel, QWidget* parent) : QWidget(parent), panel_(panel) {
  setFixedHeight(kHeight);
  setToolTip("Play range: drag the handles in Bar/Beat mode");
}

// While a handle is dragged, its local x is used instead of the panel's share. For example, share
// 0.5 at width 210 gives 5 + lround(0.5 * 200) = 105.
int TRangeHandles::HandleX(bool start) const {
  if (dragging_ == (start ? 0 : 1)) return dragX_;
  const double share = start ? panel_.StartShare() : panel_.StopShare();
  return kHalf + static_cast<int>(std::lround(share * (width() - 2 * kHalf)));
}

// The inverse of HandleX, clamped to 0..1; at width 210, x 105 gives 100 / 200 = 0.5. The max with
// 1 avoids dividing by zero at widths of 10 or less.
double TRangeHandles::ShareAt(int x) const {
  return std::clamp(static_cast<double>(x - kHalf) / std::max(1, width() - 2 * kHalf), 0.0, 1.0);
}

void TRangeHandles::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Both handles are grayed when the widget is disabled or the range uses markers.
  const bool enabled = isEnabled() && !panel_.Values().UseMarkers;
  for (bool start : {true, false}) {
    const int x = HandleX(start);
    const QPolygon arrow({QPoint(x, 0), QPoint(x - kHalf, kHeight - 1), QPoint(x + kHalf, kHeight - 1)});
    QColor fill = start ? QColor(40, 160, 60) : QColor(200, 50, 40);
    if (!enabled) fill = palette().color(QPalette::Disabled, QPalette::WindowText);
    p.setPen(palette().color(QPalette::Shadow));
    p.setBrush(fill);
    p.drawPolygon(arrow);
  }
}

void TRangeHandles::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || panel_.Values().UseMarkers) return;
  const int x = static_cast<int>(e->position().x());
  const int toStart = std::abs(x - HandleX(true)), toStop = std::abs(x - HandleX(false));
  // A click more than kHalf + 2 = 7 pixels from both handles is ignored.
  if (std::min(toStart, toStop) > kHalf + 2) return;
  // Handles on one spot: the stop when the click is right of it.
  dragging_ = toStart < toStop || (toStart == toStop && x < HandleX(true)) ? 0 : 1;
  // Dragging starts at the handle's current spot, so the first paint doesn't jump.
  dragX_ = HandleX(dragging_ == 0);
}

void TRangeHandles::mouseMoveEvent(QMouseEvent* e) {
  if (dragging_ < 0) return;
  const bool start = dragging_ == 0;
  const int other = HandleX(!start);
  // Between the bar's ends, and never closer to the other handle than kGap.
  const int low = start ? kHalf : other + kGap, high = start ? other - kGap : width() - kHalf;
  // When the other handle leaves no room, the move is ignored.
  if (low > high) return;
  const int x = std::clamp(static_cast<int>(e->position().x()), low, high);
  if (x == dragX_) return;
  dragX_ = x;
  // Dragged is emitted only when the panel reports a change; the repaint happens either way.
  if (panel_.DragHandle(start, ShareAt(x))) emit Dragged();
  update();
}

void TRangeHandles::mouseReleaseEvent(QMouseEvent* e) {
  if (dragging_ < 0 || e->button() != Qt::LeftButton) return;
  const bool start = dragging_ == 0;
  // dragging_ is cleared first, so the repaint places the handle from the panel's share again.
  dragging_ = -1;
  panel_.ReleaseHandle(start);
  update();
  emit Released();
}

} // namespace tonalith::gui
