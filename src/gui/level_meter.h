#pragma once
// A stereo level meter over the player panel's meters: green up to 80 % of
// full scale, lime up to 100 %, red above, a black line at the run's maximum.
#include <QWidget>

namespace tonalith {
struct TLevelMeter;
}

namespace tonalith::gui {

class TLevelMeterView final : public QWidget {
  Q_OBJECT
 public:
  TLevelMeterView(const TLevelMeter& left, const TLevelMeter& right, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {180, 22}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  const TLevelMeter& left_;
  const TLevelMeter& right_;
};

} // namespace tonalith::gui
