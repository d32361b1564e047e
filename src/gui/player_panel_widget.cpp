/*
 * Builds the player panel's four group boxes (transport, play range, loop and tempo, volume) and
 * wires each control to a TPlayerPanel call, after which the affected widgets reread the panel's
 * values. LoadValues pushes every value into the controls while loading_ is set, so the handlers
 * that would write back to the panel return early. RangeShown, BarBeatShown and the engine-driven
 * part of Refresh use signal blockers instead, because they also run outside LoadValues. Refresh
 * shows progress, meters, tempo texts and button states, and AfterChange emits ArrangementChanged
 * only when the panel's flag says the arrangement changed.
 */
#include "gui/player_panel_widget.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "app/playback_control.h"
#include "app/player_panel.h"
#include "gui/level_meter.h"
#include "gui/range_handles.h"
#include "sequence/midi_io.h"

namespace tonalith::gui {
namespace {

// The icon comes from the parent's style, so parent must not be null. Text stays beside the icon;
// the jump buttons pass empty text and show only the icon.
QToolButton* Button(QWidget* parent, const QString& text, QStyle::StandardPixmap icon, const QString& tip) {
  auto* b = new QToolButton(parent);
  b->setText(text);
  b->setIcon(parent->style()->standardIcon(icon));
  b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  b->setToolTip(tip);
  return b;
}

// fromStdString reads the bytes as UTF-8, so the panel's texts must be UTF-8.
QString Q(const std::string& s) { return QString::fromStdString(s); }

} // namespace

// The stretch factors 3:2:2:1 split the width between transport, range, loop/tempo and volume.
TSynthForm::TSynthForm(TPlayerPanel& panel, TPlaybackControl& control, QWidget* parent)
    : QWidget(parent), panel_(panel), control_(control) {
  auto* top = new QHBoxLayout(this);
  top->setContentsMargins(4, 4, 4, 4);
  top->addWidget(BuildTransport(), 3);
  top->addWidget(BuildRange(), 2);
  top->addWidget(BuildLoopAndTempo(), 2);
  top->addWidget(BuildVolume(), 1);
  // LoadValues has to come after all four Build calls: it dereferences every control pointer, and
  // those are only set there.
  LoadValues();
}

QWidget* TSynthForm::BuildTransport() {
  auto* box = new QGroupBox("Player", this);
  auto* g = new QGridLayout(box);
  // Play, Pause and Stop are kept as members because Refresh and the public accessors use them;
  // the jump and marker buttons stay local since only their lambdas need them.
  btnPlay_ = Button(box, "Play", QStyle::SP_MediaPlay, "Play to the speakers (SPACE)");
  btnPause_ = Button(box, "Pause", QStyle::SP_MediaPause, "Pause (Shortcut: Pause/Break)");
  btnStop_ = Button(box, "Stop", QStyle::SP_MediaStop, "Stop playing");
  auto* btnStart = Button(box, "", QStyle::SP_MediaSkipBackward, "Back to start");
  auto* btnBack = Button(box, "", QStyle::SP_MediaSeekBackward, "Backward to previous bar (CTRL: 10 bars)");
  auto* btnForward = Button(box, "", QStyle::SP_MediaSeekForward, "Forward to next bar (CTRL: 10 bars)");
  auto* btnNext = Button(box, "", QStyle::SP_MediaSkipForward, "Jump to next marker");
  auto* btnMarker = Button(box, "Mark", QStyle::SP_DialogApplyButton, "Create marker at song position");
  connect(btnPlay_, &QToolButton::clicked, this, &TSynthForm::PlayClicked);
  connect(btnPause_, &QToolButton::clicked, this, &TSynthForm::PauseClicked);
  connect(btnStop_, &QToolButton::clicked, this, &TSynthForm::StopClicked);
  connect(btnStart, &QToolButton::clicked, this, [this] { panel_.JumpTo(panel_.BackToStartTarget()); });
  // The modifier is read when the button is clicked, not when it is connected: Ctrl held jumps 10
  // bars, otherwise 1.
  const auto bars = [] { return (QApplication::keyboardModifiers() & Qt::ControlModifier) ? 10 : 1; };
  connect(btnBack, &QToolButton::clicked, this, [this, bars] { panel_.JumpTo(BackwardBarsTarget(panel_.HeardTick, bars())); });
  connect(btnForward, &QToolButton::clicked, this, [this, bars] {
    const auto to = ForwardBarsTarget(panel_.HeardTick, bars());
    // The status text needs a target, an engine and at least one beat per bar; JumpTo runs either
    // way. Bar = tick / (PPQN * BeatsPerBar) + 1, e.g. PPQN 480 and 4 beats: tick 3840 gives 3840
    // / 1920 + 1 = bar 3. The max with 1 keeps a zero PPQN from dividing by zero.
    if (to && panel_.Engine() && MidiIO.BeatsPerBar >= 1)
      emit StatusText(QString("Forward to bar %1").arg(*to / std::max(1, MidiIO.PPQN * MidiIO.BeatsPerBar) + 1));
    panel_.JumpTo(to);
  });
  connect(btnNext, &QToolButton::clicked, this, [this] { panel_.JumpTo(panel_.NextMarkerTarget(panel_.HeardTick)); });
  connect(btnMarker, &QToolButton::clicked, this, [this] {
    const std::string name = panel_.AddMarkerNow();
    // An empty name means no marker was made, so nothing is shown or refreshed.
    if (name.empty()) return;
    emit StatusText(Q(name));
    // RangeShown refills the marker combo boxes, so the new marker can be picked at once.
    RangeShown();
    AfterChange();
  });
  auto* row = new QHBoxLayout;
  for (QToolButton* b : {btnPlay_, btnPause_, btnStop_}) row->addWidget(b);
  row->addSpacing(8);
  for (QToolButton* b : {btnStart, btnBack, btnForward, btnNext, btnMarker}) row->addWidget(b);
  row->addStretch();
  g->addLayout(row, 0, 0, 1, 4);

  progress_ = new QProgressBar(box);
  // 0..1000 gives tenths of a percent; Refresh multiplies ProgressPercent by 10 to match.
  progress_->setRange(0, 1000);
  progress_->setTextVisible(false);
  progress_->setFixedHeight(12);
  auto* bar = new QVBoxLayout;
  bar->setSpacing(0);
  bar->addWidget(progress_);
  handles_ = new TRangeHandles(panel_, box);
  bar->addWidget(handles_);
  g->addLayout(bar, 1, 0, 1, 4);
  // While dragging, only the bar/beat spins and the range text follow the handle. Refilling the
  // marker lists, the length and the arrangement check wait for Released.
  connect(handles_, &TRangeHandles::Dragged, this, [this] {
    BarBeatShown();
    laRange_->setText(Q(panel_.RangeText()));
  });
  connect(handles_, &TRangeHandles::Released, this, [this] {
    BarBeatShown();
    RangeShown();
    AfterChange();
  });
  stRenderInfo_ = new QLabel(" ", box);
  laLength_ = new QLabel(box);
  g->addWidget(stRenderInfo_, 2, 0, 1, 3);
  g->addWidget(laLength_, 2, 3, Qt::AlignRight);

  // The view is given the panel's two level objects; Refresh repaints it through update().
  meter_ = new TLevelMeterView(panel_.LevelL, panel_.LevelR, box);
  laLmax_ = new QLabel("0%", box);
  laRmax_ = new QLabel("0%", box);
  g->addWidget(new QLabel("Level", box), 3, 0);
  g->addWidget(meter_, 3, 1, 1, 2);
  auto* maxima = new QVBoxLayout;
  maxima->addWidget(laLmax_);
  maxima->addWidget(laRmax_);
  g->addLayout(maxima, 3, 3);
  voices_ = new QProgressBar(box);
  // 50 is only the starting maximum; Refresh replaces it with VoiceMeterMax.
  voices_->setRange(0, 50);
  voices_->setTextVisible(false);
  voices_->setFixedHeight(10);
  laVoices_ = new QLabel("0", box);
  laVoices_->setToolTip("The run's highest voice count");
  g->addWidget(new QLabel("Voices", box), 4, 0);
  g->addWidget(voices_, 4, 1, 1, 2);
  g->addWidget(laVoices_, 4, 3);
  cbMetronome_ = new QCheckBox("Metronome", box);
  // This handler has no loading_ check, so LoadValues' setChecked calls SetMetronome with the
  // panel's own value.
  connect(cbMetronome_, &QCheckBox::toggled, this, [this](bool on) { panel_.SetMetronome(on); });
  g->addWidget(cbMetronome_, 5, 0, 1, 2);
  g->setColumnStretch(1, 1);
  return box;
}

QWidget* TSynthForm::BuildRange() {
  auto* box = new QGroupBox("Play range", this);
  auto* g = new QGridLayout(box);
  rbMarkers_ = new QRadioButton("Markers", box);
  rbBarBeat_ = new QRadioButton("Bar/Beat", box);
  g->addWidget(rbMarkers_, 0, 0);
  g->addWidget(rbBarBeat_, 0, 1, 1, 2);
  // Only rbMarkers_ is connected. The two radio buttons share a parent, so they exclude each
  // other, and its on/off state alone gives the mode.
  connect(rbMarkers_, &QRadioButton::toggled, this, [this](bool on) {
    if (loading_) return;
    panel_.UseMarkers(on);
    RangeShown();
    AfterChange();
  });
  cbStartMarker_ = new QComboBox(box);
  cbStopMarker_ = new QComboBox(box);
  g->addWidget(new QLabel("Start", box), 1, 0);
  g->addWidget(cbStartMarker_, 1, 1, 1, 2);
  g->addWidget(new QLabel("Stop", box), 2, 0);
  g->addWidget(cbStopMarker_, 2, 1, 1, 2);
  // textActivated fires only on a user's choice, not on setCurrentText or clear, so these handlers
  // need no loading_ check.
  connect(cbStartMarker_, &QComboBox::textActivated, this, [this](const QString& t) {
    panel_.ChooseStartMarker(t.toStdString());
    RangeShown();
    AfterChange();
  });
  connect(cbStopMarker_, &QComboBox::textActivated, this, [this](const QString& t) {
    panel_.ChooseStopMarker(t.toStdString());
    RangeShown();
    AfterChange();
  });
  const auto spin = [box](int min, int max) {
    auto* s = new QSpinBox(box);
    s->setRange(min, max);
    return s;
  };
  edStartBar_ = spin(1, 32767);
  edStartBeat_ = spin(1, 16);
  // The stop bar's minimum 0 shows as "End" through the special value text. The stop beat also
  // allows 0 for that case.
  edStopBar_ = spin(0, 32767);
  edStopBeat_ = spin(0, 16);
  edStopBar_->setSpecialValueText("End");
  edStopBar_->setToolTip("Stop bar (End: the song's end)");
  g->addWidget(new QLabel("Bar.Beat from", box), 3, 0);
  g->addWidget(edStartBar_, 3, 1);
  g->addWidget(edStartBeat_, 3, 2);
  g->addWidget(new QLabel("to", box), 4, 0);
  g->addWidget(edStopBar_, 4, 1);
  g->addWidget(edStopBeat_, 4, 2);
  // One handler serves both spins of a pair and reads both, so changing either one sends the whole
  // bar.beat pair.
  const auto startChanged = [this] {
    if (loading_) return;
    panel_.SetStartBarBeat(edStartBar_->value(), edStartBeat_->value());
    RangeShown();
    AfterChange();
  };
  const auto stopChanged = [this] {
    if (loading_) return;
    // A stop beat of 0 is sent as 1, so an "End" bar with beat 0 still passes a beat of at least
    // 1.
    panel_.SetStopBarBeat(edStopBar_->value(), std::max(1, edStopBeat_->value()));
    RangeShown();
    AfterChange();
  };
  connect(edStartBar_, &QSpinBox::valueChanged, this, startChanged);
  connect(edStartBeat_, &QSpinBox::valueChanged, this, startChanged);
  connect(edStopBar_, &QSpinBox::valueChanged, this, stopChanged);
  connect(edStopBeat_, &QSpinBox::valueChanged, this, stopChanged);
  laRange_ = new QLabel(box);
  g->addWidget(laRange_, 5, 0, 1, 3);
  g->setRowStretch(6, 1);
  return box;
}

QWidget* TSynthForm::BuildLoopAndTempo() {
  auto* box = new QGroupBox("Loop and tempo", this);
  auto* g = new QGridLayout(box);
  cbLoop_ = new QCheckBox("Loop", box);
  udNumLoops_ = new QSpinBox(box);
  udNumLoops_->setRange(0, 99);
  // With wrapping, stepping past 99 returns to 0, which shows as "(oo)".
  udNumLoops_->setWrapping(true);
  udNumLoops_->setSpecialValueText("(oo)");
  cbLoopContinue_ = new QCheckBox("After loop - continue to end", box);
  cbLoopStartPos_ = new QCheckBox("Before loop - start from beginning", box);
  g->addWidget(cbLoop_, 0, 0);
  g->addWidget(udNumLoops_, 0, 1);
  g->addWidget(cbLoopContinue_, 1, 0, 1, 3);
  g->addWidget(cbLoopStartPos_, 2, 0, 1, 3);
  connect(cbLoop_, &QCheckBox::toggled, this, [this](bool on) {
    if (loading_) return;
    panel_.SetLoop(on);
    // SetLoop is followed by a full LoadValues, so any other value it changes in the panel is
    // shown too.
    LoadValues();
    AfterChange();
  });
  connect(udNumLoops_, &QSpinBox::valueChanged, this, [this](int n) {
    if (loading_) return;
    panel_.SetLoopCount(n);
    udNumLoops_->setToolTip(Q(panel_.LoopCountHint()));
    // Whether "continue to end" can be ticked is decided by the panel after each new loop count.
    cbLoopContinue_->setEnabled(panel_.ContinueAfterLoopEnabled());
    AfterChange();
  });
  connect(cbLoopContinue_, &QCheckBox::toggled, this, [this](bool on) {
    if (loading_) return;
    panel_.SetContinueAfterLoop(on);
    AfterChange();
  });
  connect(cbLoopStartPos_, &QCheckBox::toggled, this, [this](bool on) {
    if (loading_) return;
    panel_.SetStartLoopFromBeginning(on);
    AfterChange();
  });

  edBPM_ = new QDoubleSpinBox(box);
  // The tempo factor runs from 0.1 to 100 with two decimals, in steps of 0.01.
  edBPM_->setRange(0.1, 100);
  edBPM_->setSingleStep(0.01);
  edBPM_->setDecimals(2);
  edBPM_->setToolTip("Tempo factor");
  cbFreeze_ = new QCheckBox("Freeze", box);
  cbFreeze_->setToolTip("Freeze this value as a default for ALL files");
  stBPM_ = new QLabel(box);
  stFBPM_ = new QLabel(box);
  stBPM_->setToolTip("The song's tempo (bpm)");
  stFBPM_->setToolTip("The tempo played (bpm)");
  g->addWidget(new QLabel("Tempo x", box), 3, 0);
  g->addWidget(edBPM_, 3, 1);
  g->addWidget(cbFreeze_, 3, 2);
  auto* bpm = new QHBoxLayout;
  bpm->addWidget(new QLabel("bpm", box));
  bpm->addWidget(stBPM_);
  bpm->addWidget(new QLabel("→", box));
  bpm->addWidget(stFBPM_);
  bpm->addStretch();
  g->addLayout(bpm, 4, 0, 1, 3);
  connect(edBPM_, &QDoubleSpinBox::valueChanged, this, [this](double f) {
    if (loading_) return;
    // Only a factor the panel accepts goes on to GetSongLengthSec, the Refresh of the tempo texts
    // and the arrangement check.
    if (!panel_.SetTempoFactor(f)) return;
    panel_.GetSongLengthSec();
    Refresh();
    AfterChange();
  });
  connect(cbFreeze_, &QCheckBox::toggled, this, [this](bool on) { panel_.SetFreeze(on); });
  btnBPMAuto_ = new QToolButton(box);
  btnBPMAuto_->setText("Auto");
  btnBPMAuto_->setToolTip("Tempo automation");
  btnBPMAuto_->setPopupMode(QToolButton::InstantPopup);
  // AutomationMenu(false) is the tempo menu; the volume box passes true.
  btnBPMAuto_->setMenu(AutomationMenu(false));
  g->addWidget(btnBPMAuto_, 5, 0);
  g->setRowStretch(6, 1);
  return box;
}

QWidget* TSynthForm::BuildVolume() {
  auto* box = new QGroupBox("Volume", this);
  auto* g = new QGridLayout(box);
  const auto slider = [box] {
    auto* s = new QSlider(Qt::Vertical, box);
    // 0..150 with a page step of 5; the label texts come from panel_.VolumeText.
    s->setRange(0, 150);
    s->setPageStep(5);
    s->setMinimumHeight(90);
    return s;
  };
  tbVolL_ = slider();
  tbVolR_ = slider();
  laVolL_ = new QLabel(box);
  laVolR_ = new QLabel(box);
  g->addWidget(new QLabel("L", box), 0, 0, Qt::AlignHCenter);
  g->addWidget(new QLabel("R", box), 0, 1, Qt::AlignHCenter);
  g->addWidget(tbVolL_, 1, 0, Qt::AlignHCenter);
  g->addWidget(tbVolR_, 1, 1, Qt::AlignHCenter);
  g->addWidget(laVolL_, 2, 0);
  g->addWidget(laVolR_, 2, 1);
  btnSyncVolLR_ = new QToolButton(box);
  btnSyncVolLR_->setText("Sync");
  btnSyncVolLR_->setCheckable(true);
  btnVolAuto_ = new QToolButton(box);
  btnVolAuto_->setText("Auto");
  btnVolAuto_->setToolTip("Volume automation");
  btnVolAuto_->setPopupMode(QToolButton::InstantPopup);
  btnVolAuto_->setMenu(AutomationMenu(true));
  g->addWidget(btnSyncVolLR_, 3, 0);
  g->addWidget(btnVolAuto_, 3, 1);
  // After SetVolume, LoadValues rereads both sliders, so any change the panel made to the other
  // channel (as with Sync) is shown. The other slider's valueChanged during that reload hits the
  // loading_ check, so there is no loop.
  const auto moved = [this](bool left, int position) {
    if (loading_) return;
    panel_.SetVolume(left, position);
    LoadValues();
    AfterChange();
  };
  connect(tbVolL_, &QSlider::valueChanged, this, [moved](int p) { moved(true, p); });
  connect(tbVolR_, &QSlider::valueChanged, this, [moved](int p) { moved(false, p); });
  // setChecked in LoadValues also fires toggled; the loading_ check drops that call.
  connect(btnSyncVolLR_, &QToolButton::toggled, this, [this](bool down) {
    if (loading_) return;
    panel_.PressSync(down);
    LoadValues();
    AfterChange();
  });
  return box;
}

QMenu* TSynthForm::AutomationMenu(bool volume) {
  // The menu is owned by the form. Only "use" and "record" are checkable; "erase" and "save" are
  // plain actions.
  auto* menu = new QMenu(this);
  auto* use = menu->addAction("Use existing automation while playing");
  auto* record = menu->addAction("Record a new automation (while playing)");
  auto* erase = menu->addAction("Erase existing from the arrangement file");
  auto* save = menu->addAction("Save new automation in arrangement file");
  use->setCheckable(true);
  record->setCheckable(true);
  // The state is read each time the menu opens, so check marks and enabled items match the panel's
  // current VolAuto or BPMAuto.
  connect(menu, &QMenu::aboutToShow, this, [this, volume, use, record, erase, save] {
    const TAutomationState& a = volume ? panel_.VolAuto : panel_.BPMAuto;
    use->setChecked(a.Use);
    use->setEnabled(a.UseEnabled);
    record->setChecked(a.Record);
    erase->setEnabled(a.EraseEnabled);
    save->setEnabled(a.SaveEnabled);
  });
  connect(use, &QAction::triggered, this, [this, volume](bool on) { panel_.UseAutomation(volume, on); });
  connect(record, &QAction::triggered, this, [this, volume](bool on) { panel_.RecordAutomation(volume, on); });
  connect(erase, &QAction::triggered, this, [this, volume] {
    panel_.EraseAutomation(volume);
    AfterChange();
  });
  // Save does not call the panel; it only emits ArrangementChanged for the owner to handle.
  connect(save, &QAction::triggered, this, [this] { emit ArrangementChanged(); });
  return menu;
}

// Rebuilds both marker lists from the panel, then selects the stored names. For these non-editable
// combos, setCurrentText with a name missing from the list leaves the first item selected. The
// blockers keep clear and addItem from sending index signals.
void TSynthForm::RangeShown() {
  const QSignalBlocker b1(cbStartMarker_), b2(cbStopMarker_);
  const TPlayerPanelValues& v = panel_.Values();
  cbStartMarker_->clear();
  for (const TPosition& p : panel_.StartMarkers()) cbStartMarker_->addItem(Q(p.Text));
  cbStartMarker_->setCurrentText(Q(v.StartMarker));
  cbStopMarker_->clear();
  for (const TPosition& p : panel_.StopMarkers()) cbStopMarker_->addItem(Q(p.Text));
  cbStopMarker_->setCurrentText(Q(v.StopMarker));
  laRange_->setText(Q(panel_.RangeText()));
  laLength_->setText(Q(panel_.SongLengthText()));
  handles_->update();
}

// Blocked because setValue fires valueChanged. When this runs from a drag, loading_ is false, so
// startChanged and stopChanged would otherwise write the values back to the panel.
void TSynthForm::BarBeatShown() {
  const QSignalBlocker b1(edStartBar_), b2(edStartBeat_), b3(edStopBar_), b4(edStopBeat_);
  const TPlayerPanelValues& v = panel_.Values();
  edStartBar_->setValue(v.StartBar);
  edStartBeat_->setValue(v.StartBeat);
  edStopBar_->setValue(v.StopBar);
  edStopBeat_->setValue(v.StopBeat);
}

void TSynthForm::LoadValues() {
  loading_ = true;
  const TPlayerPanelValues& v = panel_.Values();
  rbMarkers_->setChecked(v.UseMarkers);
  rbBarBeat_->setChecked(!v.UseMarkers);
  for (QWidget* w : {static_cast<QWidget*>(cbStartMarker_), static_cast<QWidget*>(cbStopMarker_)}) w->setEnabled(v.UseMarkers);
  for (QSpinBox* s : {edStartBar_, edStartBeat_, edStopBar_, edStopBeat_}) s->setEnabled(!v.UseMarkers);
  // Maxima are set before BarBeatShown so the new values are not clamped by old limits. For
  // example, StartBar 40 with an old maximum of 32 would show 32.
  edStartBar_->setMaximum(panel_.StartBarMax);
  edStartBeat_->setMaximum(panel_.BeatMax);
  edStopBar_->setMaximum(panel_.StopBarMax);
  edStopBeat_->setMaximum(panel_.BeatMax);
  BarBeatShown();
  cbLoop_->setChecked(v.Loop);
  udNumLoops_->setValue(v.LoopCount);
  udNumLoops_->setToolTip(Q(panel_.LoopCountHint()));
  cbLoopContinue_->setChecked(v.LoopContinue);
  cbLoopContinue_->setEnabled(panel_.ContinueAfterLoopEnabled());
  cbLoopStartPos_->setChecked(v.LoopStartPos);
  edBPM_->setValue(v.TempoFactor);
  cbFreeze_->setChecked(panel_.Freeze);
  tbVolL_->setValue(v.VolumeLeft);
  tbVolR_->setValue(v.VolumeRight);
  btnSyncVolLR_->setChecked(v.SyncVolLR);
  laVolL_->setText(Q(panel_.VolumeText(true)));
  laVolR_->setText(Q(panel_.VolumeText(false)));
  cbMetronome_->setChecked(panel_.Metronome);
  RangeShown();
  // loading_ is cleared before Refresh, which relies on blockers rather than the flag.
  loading_ = false;
  Refresh();
}

void TSynthForm::Refresh() {
  // A run counts as running while the control has a current render.
  const bool running = control_.CurrentRender() != nullptr;
  // When no run is going, the bar keeps its last value. While running, ProgressPercent 37.46 gives
  // lround(374.6) = 375 of 1000.
  progress_->setValue(running ? static_cast<int>(std::lround(panel_.ProgressPercent * 10)) : progress_->value());
  stRenderInfo_->setText(panel_.ProgressText.empty() ? QString(" ") : Q(panel_.ProgressText));
  stBPM_->setText(Q(panel_.TempoText()));
  stFBPM_->setText(Q(panel_.TempoFactorText()));
  laLmax_->setText(Q(panel_.LevelL.RunMaxText()));
  laRmax_->setText(Q(panel_.LevelR.RunMaxText()));
  // The maximum stays at least 1 so the bar has a range, and the value is capped at VoiceMeterMax.
  // For example, 60 voices with a maximum of 50 shows a full bar.
  voices_->setMaximum(std::max(1, panel_.VoiceMeterMax));
  voices_->setValue(std::min(panel_.VoiceMeter, panel_.VoiceMeterMax));
  laVoices_->setText(QString::number(panel_.MostVoices));
  btnPause_->setChecked(control_.Paused);
  // While paused, the same button reads "Continue"; Pause and Stop are enabled only while a run
  // exists.
  btnPause_->setText(control_.Paused ? "Continue" : "Pause");
  btnPause_->setEnabled(running);
  btnStop_->setEnabled(running);
  // During a run the automation buttons are off; "REC" shows a recording.
  for (auto [button, state] : {std::pair{btnVolAuto_, &panel_.VolAuto}, std::pair{btnBPMAuto_, &panel_.BPMAuto}}) {
    button->setEnabled(!running);
    button->setText(state->Recording ? "REC" : "Auto");
    button->setStyleSheet(state->Recording ? "color: red" : "");
  }
  // The blockers keep these setValue calls from reaching the slider and tempo handlers, which
  // would send the values back to the panel and check for arrangement changes.
  if (running && control_.CurrentRender()) {
    // Automation replayed by the engine moves the controls.
    const QSignalBlocker b1(tbVolL_), b2(tbVolR_), b3(edBPM_);
    const TPlayerPanelValues& v = panel_.Values();
    tbVolL_->setValue(v.VolumeLeft);
    tbVolR_->setValue(v.VolumeRight);
    edBPM_->setValue(v.TempoFactor);
  }
  // Repaints the level meter from the panel's level objects.
  meter_->update();
}

// Runs after each user change, so the owner hears about it only when the panel set
// ArrangementChanged.
void TSynthForm::AfterChange() {
  if (panel_.ArrangementChanged) emit ArrangementChanged();
}

} // namespace tonalith::gui
