/*
 * Draws a stereo level meter as two horizontal bars, left channel over right. The bars read the
 * TLevelMeter objects the view holds by reference at each repaint. paintEvent splits the widget's
 * height, and PaintBar fills each bar zone by zone, then draws the run-maximum line and a grey
 * frame.
 */
#include "gui/level_meter.h"

#include <QPainter>
#include <algorithm>

#include "app/player_panel.h"

namespace tonalith::gui {
namespace {

// The meter spans 300 % of full scale.
constexpr double kSpan = 98301;

void PaintBar(QPainter& p, const QRect& r, const TLevelMeter& m) {
  p.fillRect(r, Qt::white);
  // Maps a level linearly across the bar and caps it at kSpan. With a 180-pixel bar, a Peak of
  // 32767 lands 60 pixels in, and anything at or above kSpan fills the whole width.
  const auto x = [&](double level) { return r.left() + static_cast<int>(std::min(level, kSpan) / kSpan * r.width()); };
  const int level = x(m.Peak);
  const int green = x(26213), lime = x(32767);
  p.fillRect(QRect(QPoint(r.left(), r.top()), QPoint(std::min(level, green), r.bottom())), QColor(0, 160, 0));
  if (level > green) p.fillRect(QRect(QPoint(green, r.top()), QPoint(std::min(level, lime), r.bottom())), QColor(120, 230, 0));
  if (level > lime) p.fillRect(QRect(QPoint(lime, r.top()), QPoint(level, r.bottom())), QColor(220, 0, 0));
  if (m.RunMax > 0) {
    p.setPen(Qt::black);
    p.drawLine(x(m.RunMax), r.top(), x(m.RunMax), r.bottom());
  }
  p.setPen(QColor(160, 160, 160));
  p.drawRect(r.adjusted(0, 0, -1, -1));
}

} // namespace

TLevelMeterView::TLevelMeterView(const TLevelMeter& left, const TLevelMeter& right, QWidget* parent)
    : QWidget(parent), left_(left), right_(right) {
  setMinimumSize(120, 16);
  setToolTip("Level: green up to 80 %, lime up to 100 % of full scale, red above; the line marks the run's maximum");
}

void TLevelMeterView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Each bar gets half of the height less a 2-pixel gap, so a 22-pixel-tall widget gives two bars
  // 10 pixels high.
  const int h = (height() - 2) / 2;
  PaintBar(p, QRect(0, 0, width(), h), left_);
  PaintBar(p, QRect(0, h + 2, width(), h), right_);
}

} // namespace tonalith::gui
