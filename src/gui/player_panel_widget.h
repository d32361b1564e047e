#pragma once
// The player panel (`TSynthForm`): transport buttons, play range by markers
// or bar and beat, loops, tempo factor, playback volumes with Sync, the two
// automation menus, progress, level and voice meters, metronome, jumps and
// markers. Every change goes to the panel's logic; the widgets only show it.
#include <QWidget>

class QAction;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QMenu;
class QProgressBar;
class QRadioButton;
class QSlider;
class QSpinBox;
class QToolButton;

namespace tonalith {
class TPlayerPanel;
class TPlaybackControl;
}

namespace tonalith::gui {

class TLevelMeterView;
class TRangeHandles;

class TSynthForm final : public QWidget {
  Q_OBJECT
 public:
  TSynthForm(TPlayerPanel& panel, TPlaybackControl& control, QWidget* parent = nullptr);

  // A song was opened: the controls show its values.
  void LoadValues();
  // The timer's refresh while a run plays (and once after it ends).
  void Refresh();

  QProgressBar* ProgressBar() const { return progress_; }
  TRangeHandles* RangeHandles() const { return handles_; }
  QLabel* RenderInfo() const { return stRenderInfo_; }
  QToolButton* PlayButton() const { return btnPlay_; }
  QToolButton* PauseButton() const { return btnPause_; }
  QToolButton* StopButton() const { return btnStop_; }

 signals:
  void PlayClicked();   // the panel's play button (speakers)
  void StopClicked();
  void PauseClicked();
  void ArrangementChanged();
  void StatusText(const QString& text);

 private:
  QWidget* BuildRange();
  QWidget* BuildLoopAndTempo();
  QWidget* BuildVolume();
  QWidget* BuildTransport();
  QMenu* AutomationMenu(bool volume);
  void RangeShown();
  void BarBeatShown();
  void AfterChange();

  TPlayerPanel& panel_;
  TPlaybackControl& control_;
  bool loading_ = false;

  QToolButton *btnPlay_, *btnPause_, *btnStop_;
  QRadioButton *rbMarkers_, *rbBarBeat_;
  QComboBox *cbStartMarker_, *cbStopMarker_;
  QSpinBox *edStartBar_, *edStartBeat_, *edStopBar_, *edStopBeat_;
  QLabel* laRange_;
  QCheckBox *cbLoop_, *cbLoopContinue_, *cbLoopStartPos_;
  QSpinBox* udNumLoops_;
  QDoubleSpinBox* edBPM_;
  QCheckBox* cbFreeze_;
  QLabel *stBPM_, *stFBPM_;
  QSlider *tbVolL_, *tbVolR_;
  QLabel *laVolL_, *laVolR_;
  QToolButton* btnSyncVolLR_;
  QToolButton *btnVolAuto_, *btnBPMAuto_;
  QProgressBar* progress_;
  TRangeHandles* handles_;
  QLabel* stRenderInfo_;
  QLabel* laLength_;
  TLevelMeterView* meter_;
  QLabel *laLmax_, *laRmax_;
  QProgressBar* voices_;
  QLabel* laVoices_;
  QCheckBox* cbMetronome_;
};

} // namespace tonalith::gui
