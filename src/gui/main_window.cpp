/*
 * Builds and runs the main window: a tab control of pages, the menus, and the play toolbar. The
 * pages are the tracks list, synth panel and on-screen piano on one split page, the information
 * log, and placeholder labels for the rest. Playback goes through control_, which takes panel_ and
 * this window as its host. Songs come in through OpenFile or NewMidiFile and are shown by
 * SongShown. Song runs, keyboard runs (live_) and MIDI input (midiInput_) all start here, and
 * PlayStateChanged follows each change to refresh the buttons and start or stop the poll timer.
 * Settings are read or written only when an ini path exists.
 */
#include "gui/main_window.h"

#include <algorithm>

#include <QAbstractSpinBox>
#include <algorithm>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/arrangement.h"
#include "app/program_caption.h"
#include "app/run_settings.h"
#include "app/settings_store.h"
#include "app/song_loading.h"
#include "app/sound_assignment.h"
#include "app/user_level.h"
#include "engine/render.h"
#include "gui/colour_schemes.h"
#include "gui/info_log.h"
#include "gui/output_dialog.h"
#include "gui/piano_keyboard.h"
#include "gui/player_panel_widget.h"
#include "gui/setup_dialog.h"
#include "gui/tracks_view.h"
#include "platform/ask.h"
#include "platform/audio_output.h"
#include "platform/desktop_integration.h"
#include "platform/file_system.h"
#include "platform/midi_ports.h"
#include "sequence/common.h"
#include "sequence/midi_io.h"

namespace tonalith::gui {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

bool HaveSettings() { return !IniPath().empty(); }

// "&4 Plug && Play" without its mnemonic marks.
QString PlainCaption(const char* caption) {
  QString s = caption;
  // Doubled ampersands are parked on a \x01 placeholder so that removing the single ones does not
  // eat them; they are then restored as one literal &.
  s.replace("&&", "\x01").remove('&').replace('\x01', '&');
  return s;
}

// The open dialog's filter list; its first entry takes both songs and arrangements.
constexpr const char* kMidiFilter =
    "MIDI files and arrangements (*.mid *.midi *.kar *.rmi *.sfarr);;MIDI files (*.mid *.midi *.kar *.rmi);;"
    "Arrangements (*.sfarr);;All files (*)";

} // namespace

TMainForm::TMainForm(QWidget* parent)
    : QMainWindow(parent), panel_(Arrangement().Panel), control_(panel_, *this), live_(EnginePresetFinder()) {
  setWindowTitle("Tonalith");
  setAcceptDrops(true);
  status1_ = new QLabel(this);
  status2_ = new QLabel(this);
  BuildPages();
  BuildMenus();
  status1_->setMinimumWidth(200);
  statusBar()->addWidget(status1_);
  statusBar()->addWidget(status2_, 1);
  // The run's events are handed on as they are heard, 30 times a second or
  // more; the engine never waits for this timer.
  timer_ = new QTimer(this);
  // 25 ms means 40 polls a second.
  timer_->setInterval(25);
  connect(timer_, &QTimer::timeout, this, &TMainForm::PollRun);
  // Follow the track: the focused track's row stays selected on the tracks
  // page while rows are rebuilt under it.
  followTimer_ = new QTimer(this);
  followTimer_->setInterval(200);
  connect(followTimer_, &QTimer::timeout, this, [this] {
    // Clamping keeps a stale selection in range: with 5 tracks, a SelectedTrack of 0 selects row 1
    // and a SelectedTrack of 9 selects row 5.
    if (pages_->currentIndex() == pgPlugAndPlay && NumTracks > 0)
      tracks_->SelectTrack(std::clamp(Arrangement().SelectedTrack, 1, NumTracks));
  });
  followTimer_->start();
  // ReadSettings needs the pages, tray action and recent menu built above. ApplyView then uses the
  // level and layout it read, and PlayStateChanged sets the buttons for the idle state.
  ReadSettings();
  ApplyView();
  PlayStateChanged();
  // The application-wide filter lets eventFilter see key presses for every widget, as well as the
  // application's activation.
  qApp->installEventFilter(this);
}

TMainForm::~TMainForm() {
  // A run still going ends before the widgets it reports to.
  midiInput_.SwitchOff();
  live_.Stop();
  if (control_.CurrentRender()) control_.PlayStop();
}

void TMainForm::BuildPages() {
  pages_ = new QTabWidget(this);
  // Pages are added in index order, so a tab's index equals its page constant. setCurrentIndex and
  // setTabVisible calls throughout the class rely on this.
  for (int p = 0; p < kPageCount; ++p) {
    QWidget* page = nullptr;
    if (p == pgPlugAndPlay) {
      auto* split = new QSplitter(Qt::Vertical);
      tracks_ = new TTracksView(split);
      synth_ = new TSynthForm(panel_, control_, split);
      keyboard_ = new TPianoKeyboard(split);
      split->addWidget(tracks_);
      split->addWidget(synth_);
      split->addWidget(keyboard_);
      // Only the tracks list takes extra space when the splitter grows; the synth panel and the
      // keyboard keep their size.
      split->setStretchFactor(0, 3);
      split->setStretchFactor(1, 0);
      split->setStretchFactor(2, 0);
      page = split;
    } else if (p == pgInfo) {
      info_ = new QPlainTextEdit;
      info_->setReadOnly(true);
      // Beyond 5000 lines, the oldest lines are dropped.
      info_->setMaximumBlockCount(5000);
      // The log is parented to the page and installs itself as the diagnostics outlet, so info
      // lines from here on appear on this page.
      log_ = new TInfoLog(info_);
      page = info_;
    } else {
      // Pages whose editors this program does not have yet show their name.
      auto* label = new QLabel(PlainCaption(kPageCaptions[static_cast<size_t>(p)]));
      label->setAlignment(Qt::AlignCenter);
      label->setEnabled(false);
      page = label;
    }
    pageWidgets_[static_cast<size_t>(p)] = page;
    pages_->addTab(page, kPageCaptions[static_cast<size_t>(p)]);
  }
  setCentralWidget(pages_);
  connect(pages_, &QTabWidget::currentChanged, this, [this](int page) {
    if (page == pgPlugAndPlay) UpdateTracksInfoGrid();
    if (page == pgInfo) status1_->clear();
  });
  // A line that arrives while another page is shown turns the Info tab red; the handler below
  // clears the colour once Info is selected.
  connect(log_, &TInfoLog::LineAdded, this, [this] {
    if (pages_->currentIndex() != pgInfo) pages_->tabBar()->setTabTextColor(pgInfo, Qt::red);
  });
  connect(pages_, &QTabWidget::currentChanged, this, [this](int page) {
    if (page == pgInfo) pages_->tabBar()->setTabTextColor(pgInfo, QColor());
  });

  connect(synth_, &TSynthForm::PlayClicked, this, [this] { PlayClicked(ptSpeakers); });
  connect(synth_, &TSynthForm::StopClicked, this, &TMainForm::Stop);
  connect(synth_, &TSynthForm::PauseClicked, this, &TMainForm::PauseContinue);
  connect(synth_, &TSynthForm::ArrangementChanged, this, [this] { ArrHasChanged(true); });
  connect(synth_, &TSynthForm::StatusText, status1_, &QLabel::setText);

  connect(tracks_, &TTracksView::PlayChecked, this, [this](int track, bool play, Qt::KeyboardModifiers mods) {
    std::vector<int> tracks{track};
    // With Ctrl or Shift held, the change also applies to every selected row, so one checkbox
    // click can switch a whole selection.
    if (mods & (Qt::ControlModifier | Qt::ShiftModifier))
      for (QTreeWidgetItem* item : tracks_->selectedItems()) tracks.push_back(item->data(tcTrack, TTracksView::kTrackRole).toInt());
    for (int t : tracks) {
      // Track numbers run from 1 to NumTracks; anything else is skipped.
      if (t < 1 || t > NumTracks) continue;
      Tracks[static_cast<size_t>(t)].Play = play;
      // Turning Play on also makes the track Active; turning it off leaves Active as it was.
      Tracks[static_cast<size_t>(t)].Active = play || Tracks[static_cast<size_t>(t)].Active;
      // During a run the change is posted to the render, so it is heard without restarting.
      if (TRender* r = control_.CurrentRender()) r->PostTrackPlay(t, play);
    }
    UpdateTracksInfoGrid();
    ArrHasChanged(true);
  });
  connect(tracks_, &TTracksView::TrackDoubleClicked, this, [this](int track) {
    if (track < 1 || track > NumTracks) return;
    TrackInfoRec& tr = Tracks[static_cast<size_t>(track)];
    // A double click toggles Play only and leaves Active untouched.
    tr.Play = !tr.Play;
    if (TRender* r = control_.CurrentRender()) r->PostTrackPlay(track, tr.Play);
    UpdateTracksInfoGrid();
    ArrHasChanged(true);
  });
  connect(keyboard_, &TPianoKeyboard::NoteOn, this, [this](int key, int velocity) { KeyboardNote(key, velocity); });
  connect(keyboard_, &TPianoKeyboard::NoteOff, this, [this](int key) { KeyboardNote(key, 0); });
  // The keyboard run reports the keys it plays to the piano and its preset changes to the grid.
  live_.KeyShown = [this](int, int key, bool down) { keyboard_->SetKeyDown(key, down); };
  live_.PresetShown = [this](int) { UpdateTracksInfoGrid(); };
  // Only the first dropped file is opened.
  connect(tracks_, &TTracksView::FilesDropped, this, [this](const QStringList& files) { OpenFile(files.first()); });
  // The bank commands of the tracks list; of them only the live reset so far.
  tracks_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(tracks_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QMenu menu(this);
    menu.addAction("Reset all bank assignments (live mode)", this, &TMainForm::ResetAllBanks);
    menu.exec(tracks_->viewport()->mapToGlobal(at));
  });
}

void TMainForm::ResetAllBanks() {
  // The reset needs MIDI input on and a successful ResetBanks; otherwise only the explanation is
  // shown and the grid is left alone.
  if (!midiInput_.On() || !live_.ResetBanks()) {
    ShowMessage(DlgType::Information,
                "This function can be used when playing Live from\nMidi Input to reset all Bank assignment");
    return;
  }
  UpdateTracksInfoGrid();
}

void TMainForm::BuildMenus() {
  QMenu* file = menuBar()->addMenu("&File");
  QAction* open = file->addAction(style()->standardIcon(QStyle::SP_DialogOpenButton), "&Open...", this, [this] { OpenSong(); });
  open->setShortcut(QKeySequence::Open);
  recentMenu_ = file->addMenu("Most recent");
  actNewMidi_ = file->addAction("New MIDI file", this, &TMainForm::NewMidiFile);
  actSaveMidi_ = file->addAction("Save MIDI file", this, [this] { SaveMidi(false); });
  actSaveMidi_->setShortcut(QKeySequence::Save);
  // Saving is enabled later by MidiHasChanged, or by SongShown for a new song.
  actSaveMidi_->setEnabled(false);
  file->addAction("Save MIDI file as...", this, [this] { SaveMidi(true); });
  file->addAction("Re-load MIDI file", this, &TMainForm::ReloadMidi);
  file->addAction("Open MIDI in external editor", this, [this] {
    std::string message;
    if (!Arrangement().MidiFileName.empty() && !OpenInExternalEditor(Arrangement().MidiFileName, message))
      ShowMessage(DlgType::Error, message);
  });
  file->addSeparator();
  file->addAction("Make Tonalith the program for MIDI files", this, [] {
    std::string error;
    if (AssociateFileTypes(error))
      ShowMessage(DlgType::Information, "MIDI files and arrangements now open in Tonalith.");
    else
      ShowMessage(DlgType::Error, "MIDI files could not be given to Tonalith: " + error);
  });
  file->addSeparator();
  QAction* setup = file->addAction("Setup...", this, &TMainForm::ShowSetup);
  setup->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  file->addSeparator();
  file->addAction("E&xit", this, &QWidget::close)->setShortcut(QKeySequence::Quit);

  QMenu* play = menuBar()->addMenu("&Play");
  actSpeakers_ = play->addAction(style()->standardIcon(QStyle::SP_MediaPlay), "Play to &Speakers", this, [this] { PlayClicked(ptSpeakers); });
  actFile_ = play->addAction(style()->standardIcon(QStyle::SP_DriveHDIcon), "Play to File (&Write)", this, [this] { PlayClicked(ptFile); });
  actBoth_ = play->addAction(style()->standardIcon(QStyle::SP_MediaVolume), "Play to &Both", this, [this] { PlayClicked(ptBoth); });
  play->addSeparator();
  actStop_ = play->addAction(style()->standardIcon(QStyle::SP_MediaStop), "Stop", this, &TMainForm::Stop);
  actPause_ = play->addAction(style()->standardIcon(QStyle::SP_MediaPause), "Pause (Shortcut: Pause/Break)", this,
                              &TMainForm::PauseContinue);
  actPause_->setShortcut(QKeySequence(Qt::Key_Pause));
  play->addSeparator();
  actMidiInput_ = play->addAction("Activate &Midi Input", this, &TMainForm::MidiInputClicked);

  QMenu* view = menuBar()->addMenu("&View");
  auto* levels = new QActionGroup(this);
  for (int l = 0; l < 3; ++l) {
    // Captions are trimmed of any surrounding whitespace.
    QAction* a = view->addAction(QString(kLevelCaptions[static_cast<size_t>(l)]).trimmed(), this, [this, l] { SetUserLevel(l); });
    a->setCheckable(true);
    levels->addAction(a);
    levelActions_[static_cast<size_t>(l)] = a;
  }
  view->addSeparator();
  auto* layouts = new QActionGroup(this);
  for (int i = 0; i < 2; ++i) {
    // Action 0 is lyWithPanes and action 1 is lyAllInOne, the same order ApplyView uses to check
    // one of them.
    const int layout = i == 0 ? lyWithPanes : lyAllInOne;
    QAction* a = view->addAction(LayoutCaption(layout), this, [this, layout] { SetLayout(layout); });
    a->setCheckable(true);
    layouts->addAction(a);
    layoutActions_[static_cast<size_t>(i)] = a;
  }
  view->addSeparator();
  QMenu* schemes = view->addMenu("Color scheme");
  auto* schemeGroup = new QActionGroup(this);
  for (int i = 0; i < static_cast<int>(kColourSchemeNames.size()); ++i) {
    QAction* a = schemes->addAction(kColourSchemeNames[static_cast<size_t>(i)], this, [this, i] {
      SetColourScheme(i);
      // The scheme is stored at once; the tray option below is stored the same way when it is
      // toggled.
      if (HaveSettings()) Settings().WriteInteger("Options", "Color scheme", scheme_);
    });
    a->setCheckable(true);
    schemeGroup->addAction(a);
    schemeActions_[static_cast<size_t>(i)] = a;
  }
  actTray_ = view->addAction("Minimize to the Notification Area", this, [this](bool on) {
    if (HaveSettings()) Settings().WriteBool("Options", "Minimize To Tray", on);
  });
  actTray_->setCheckable(true);
  actTray_->setEnabled(QSystemTrayIcon::isSystemTrayAvailable());

  // The three play buttons; each stops its own run.
  QToolBar* bar = addToolBar("Play");
  bar->setObjectName("PlayToolBar");
  bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  bar->addAction(open);
  bar->addSeparator();
  // The toolbar buttons copy only the icon, not the action. This lets PlayStateChanged relabel
  // each button as "Stop playing" without touching the menu entries.
  const auto button = [bar](QAction* a, const QString& text) {
    auto* b = new QToolButton(bar);
    b->setText(text);
    b->setIcon(a->icon());
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bar->addWidget(b);
    return b;
  };
  btnSpeakers_ = button(actSpeakers_, "Play to Speakers");
  btnFile_ = button(actFile_, "Play to File");
  btnBoth_ = button(actBoth_, "Play to Both");
  connect(btnSpeakers_, &QToolButton::clicked, this, [this] { PlayClicked(ptSpeakers); });
  connect(btnFile_, &QToolButton::clicked, this, [this] { PlayClicked(ptFile); });
  connect(btnBoth_, &QToolButton::clicked, this, [this] { PlayClicked(ptBoth); });
  bar->addSeparator();
  btnRecord_ = new QToolButton(bar);
  btnRecord_->setText(TMidiInputMode::Caption(false));
  btnRecord_->setObjectName("btnRecord");
  bar->addWidget(btnRecord_);
  connect(btnRecord_, &QToolButton::clicked, this, &TMainForm::MidiInputClicked);
}

void TMainForm::ReadSettings() {
  if (!HaveSettings()) return;
  TSettingsStore s = Settings();
  level_ = s.SettingInteger("Options", "Editor Mode");
  panes_ = s.Setting("Options", "Panes");
  layout_ = s.SettingInteger("Options", "Alt View");
  recent_.Load(s);
  RebuildRecentMenu();
  const QStringList coords = Q(s.Setting("Options", "Window coords")).split(',');
  // Coordinates are stored as y,x,width,height, the order WriteSettings uses: "120,40,1180,760"
  // puts the window at x 40, y 120. Any other number of fields falls back to 1180 by 760.
  if (coords.size() == 4) setGeometry(coords[1].toInt(), coords[0].toInt(), coords[2].toInt(), coords[3].toInt());
  else resize(1180, 760);
  // A window state of 2 means maximized, matching what WriteSettings stores.
  if (s.SettingInteger("Options", "Window state") == 2) setWindowState(Qt::WindowMaximized);
  const int page = s.SettingInteger("Options", "Current page");
  // The page is restored before ApplyView, which may move away from it if the level hides it.
  pages_->setCurrentIndex(page);
  SetColourScheme(s.SettingInteger("Options", "Color scheme"));
  actTray_->setChecked(s.SettingBool("Options", "Minimize To Tray"));
}

void TMainForm::WriteSettings() {
  if (!HaveSettings()) return;
  TSettingsStore s = Settings();
  // All the keys go through one Modify call; the recent list is saved separately afterwards.
  s.Modify([this](TIniFile& ini) {
    ini.WriteString("Options", "Panes", panes_);
    ini.WriteInteger("Options", "Alt View", layout_);
    ini.WriteInteger("Options", "Current page", pages_->currentIndex());
    ini.WriteInteger("Options", "Window state", isMaximized() ? 2 : 0);
    // Geometry is stored only in the normal state, so the saved size stays the one to restore to.
    if (!isMaximized() && !isMinimized())
      ini.WriteString("Options", "Window coords", Format("%d,%d,%d,%d", y(), x(), width(), height()));
    const TArrangement& a = Arrangement();
    // The arrangement is preferred over the MIDI file as the file to reopen; if that file does not
    // exist, the old value is kept.
    const std::string& last = a.ArrFileName.empty() ? a.MidiFileName : a.ArrFileName;
    if (FileExists(last)) ini.WriteString("Files", "Last", last);
    ini.WriteInteger("Files", "Track", tracks_->FocusedTrack());
  });
  recent_.Save(s);
}

bool TMainForm::IsPageShown(int page) const { return pages_->isTabVisible(page); }

void TMainForm::ApplyView() {
  // LevelView decides which pages are shown and whether Save MIDI is visible. PageAfterLevelChange
  // then chooses the page to show from the new view and the page that was active before.
  const TLevelView view = LevelView(level_, panes_, false);
  const int active = pages_->currentIndex();
  for (int p = 0; p < kPageCount; ++p) pages_->setTabVisible(p, view.Pages[static_cast<size_t>(p)]);
  pages_->setCurrentIndex(PageAfterLevelChange(view, active));
  actSaveMidi_->setVisible(view.SaveMidi);
  // level_ is clamped here as well because it can come straight from the settings file.
  levelActions_[static_cast<size_t>(std::clamp(level_, 0, 2))]->setChecked(true);
  layoutActions_[layout_ == lyAllInOne ? 1 : 0]->setChecked(true);
  // All in one: the tracks and the player without the page control.
  pages_->tabBar()->setVisible(layout_ != lyAllInOne);
  // With the tab bar hidden, the tracks page is the only page that can be reached, so it is made
  // current.
  if (layout_ == lyAllInOne) pages_->setCurrentIndex(pgPlugAndPlay);
  SetProgramCaption();
}

void TMainForm::SetUserLevel(int level) {
  // Out-of-range levels are clamped to 0..2 and stored immediately.
  level_ = std::clamp(level, 0, 2);
  if (HaveSettings()) Settings().WriteInteger("Options", "Editor Mode", level_);
  ApplyView();
}

void TMainForm::SetLayout(int layout) {
  // Any value other than lyAllInOne means lyWithPanes. The layout is stored only by WriteSettings
  // when the window closes.
  layout_ = layout == lyAllInOne ? lyAllInOne : lyWithPanes;
  ApplyView();
}

void TMainForm::SetActivePage(int page) {
  // An out-of-range page is ignored. A page the level hides is made visible before it is selected.
  if (page < 0 || page >= kPageCount) return;
  pages_->setTabVisible(page, true);
  pages_->setCurrentIndex(page);
}

void TMainForm::SetProgramCaption() {
  const TArrangement& a = Arrangement();
  TCaptionState s;
  s.Level = level_;
  s.AllInOne = layout_ == lyAllInOne;
  s.Version = GetVersionInfo();
  s.ExeName = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toStdString();
  s.MidiFileName = a.MidiFileName;
  s.ArrFileName = a.ArrFileName;
  s.MidiChanged = midiChanged_;
  s.MidiReadOnly = midiReadOnly_;
  s.ArrChanged = a.ArrChanged;
  const std::string caption = ProgramCaption(s);
  // An empty caption from ProgramCaption falls back to the program name.
  setWindowTitle(caption.empty() ? QString("Tonalith") : Q(caption));
}

void TMainForm::ArrHasChanged(bool yes) {
  TArrangement& a = Arrangement();
  // Ignored while a file is opening, when there is no song, or when the flag already equals yes,
  // so the caption is rebuilt only on a real change.
  if (a.OpeningFile || a.MidiFileName.empty() || a.ArrChanged == yes) return;
  a.ArrChanged = yes;
  SetProgramCaption();
}

void TMainForm::MidiHasChanged(bool yes) {
  if (Arrangement().OpeningFile || Arrangement().MidiFileName.empty()) return;
  // For a read-only file, Save stays disabled even when the song has changed.
  actSaveMidi_->setEnabled(yes && !midiReadOnly_);
  midiChanged_ = yes;
  SetProgramCaption();
}

TTrackListOptions TMainForm::ListOptions() const {
  TTrackListOptions o;
  // A channel base above zero makes the list number channels from 1.
  if (HaveSettings()) o.NumbersFrom1 = Settings().SettingInteger("Options", "Midi Channel Base") > 0;
  return o;
}

void TMainForm::UpdateTracksInfoGrid() {
  // The grid is not rebuilt in the middle of a load; SongShown builds it afresh once loading ends.
  if (Arrangement().OpeningFile) return;
  tracks_->UpdateRows(ListOptions());
}

void TMainForm::RebuildRecentMenu() {
  recentMenu_->clear();
  recentMenu_->addAction("Clear the history", this, [this] {
    recent_.Clear();
    RebuildRecentMenu();
  });
  recentMenu_->addSeparator();
  for (const std::string& f : recent_.Files) {
    // The path is captured by value, so the action stays valid after recent_ changes.
    QAction* a = recentMenu_->addAction(QFileInfo(Q(f)).fileName(), this, [this, f] { OpenFile(Q(f)); });
    a->setToolTip(Q(f));
  }
}

bool TMainForm::OpenFile(const QString& path) {
  if (path.isEmpty()) return false;
  // A running song is stopped before another one is loaded.
  if (control_.CurrentRender()) control_.PlayStop();
  // Relative paths are made absolute first, so the stored name does not depend on the working
  // folder.
  const std::string name = QFileInfo(path).absoluteFilePath().toStdString();
  if (!FileExists(name)) {
    ShowMessage(DlgType::Error, Format("File not found: %s", name.c_str()));
    return false;
  }
  std::string error;
  // The opening flag stays raised for the whole load and is lowered even when loading fails.
  panel_.OpeningFile = true;
  const bool ok = LoadSong(name, error);
  panel_.OpeningFile = false;
  if (!ok) {
    ShowMessage(DlgType::Error, ExtractFileName(name) + ": " + error);
    // The error is also written to the information log.
    Info(name + ": " + error);
    return false;
  }
  SongShown(false);
  return true;
}

void TMainForm::NewMidiFile() {
  // No new song can be started while a run is going.
  if (control_.CurrentRender()) return;
  bool ok = false;
  // The dialog defaults to 16 tracks within a range of 1 to 32; Cancel leaves the current song in
  // place.
  const int tracks = QInputDialog::getInt(this, "New MIDI file", "Initial number of tracks (tempo track will be added)",
                                          16, 1, 32, 1, &ok);
  if (!ok) return;
  std::string error;
  panel_.OpeningFile = true;
  ok = NewSong(tracks, error);
  panel_.OpeningFile = false;
  if (!ok) {
    ShowMessage(DlgType::Error, error);
    return;
  }
  SongShown(true);
}

void TMainForm::SongShown(bool newSong) {
  TArrangement& a = Arrangement();
  // The player panel is bound to the new arrangement's panel, whose tempo factor is then passed
  // through OpeningTempoFactor.
  panel_.Bind(a.Panel);
  a.Panel.TempoFactor = static_cast<float>(TPlayerPanel::OpeningTempoFactor(a.Panel.TempoFactor));
  panel_.GetSongLengthSec();
  // Changes made while loading do not count as edits.
  panel_.ArrangementChanged = false;
  a.ArrChanged = false;
  // A new song is unsaved until the user names it.
  midiChanged_ = newSong;
  // Only a loaded file can be read-only; a new song has no file yet.
  midiReadOnly_ = !newSong && IsReadOnlyFile(a.MidiFileName);
  actSaveMidi_->setEnabled(newSong);
  synth_->LoadValues();
  tracks_->CreateRows(ListOptions());
  tracks_->SelectTrack(a.SelectedTrack);
  // Only loaded songs enter the recent list, under their arrangement's name when they have one.
  // The menu is rebuilt only when Add reports a change.
  if (!newSong && recent_.Add(a.ArrFileName.empty() ? a.MidiFileName : a.ArrFileName)) RebuildRecentMenu();
  // In the all-in-one layout, the tracks page is already current.
  if (layout_ != lyAllInOne && IsPageShown(pgPlugAndPlay)) pages_->setCurrentIndex(pgPlugAndPlay);
  status1_->setText(QString("%1 tracks").arg(NumTracks));
  SetProgramCaption();
  PlayStateChanged();
}

// Runs the remote "Play" command on this window with the target text as its argument.
bool TMainForm::PlayTo(const QString& target) { return RemoteExecute(*this, "Play", target.toStdString()); }

void TMainForm::Play(TPlayTarget target, const std::string& outputFile) {
  // The output file name is preset only for targets that write a file.
  if (target == ptFile || target == ptBoth) control_.PresetOutputFileName = outputFile;
  EndLiveRuns();
  control_.PlayCommand(target);
}

void TMainForm::PlayClicked(TPlayTarget target) {
  EndLiveRuns();
  // Whether Ctrl is held is passed on to PlayCommand.
  control_.PlayCommand(target, QApplication::keyboardModifiers() & Qt::ControlModifier);
}

void TMainForm::EndLiveRuns() {
  // A song takes the sound card from the keyboard and from MIDI input,
  // whoever asked for it.
  EndKeyboardRun();
  // MidiInputClicked toggles, so it is called only when input is on; it also makes the tracks page
  // current.
  if (midiInput_.On()) MidiInputClicked();
}

TRunConfig TMainForm::LiveConfig() const {
  TRunConfig config = RunConfigFromSettings();
  // "Samples / buffer": 1024 to 4096 samples at 44.1 kHz; a sound card
  // with a shorter period (JACK's) shortens it.
  static const int kSizes[] = {1024, 1536, 2048, 3072, 4096};
  // Index 3 (3072) is the default without settings. At 48 kHz it gives 3072 × 48000 / 44100 = 3343
  // samples after integer division.
  const int index = HaveSettings() ? Settings().SettingInteger("Options", "Small Buffer Size") : 3;
  config.BlockSize = kSizes[std::clamp(index, 0, 4)] * config.OutputSampleRate / 44100;
  return config;
}

void TMainForm::EndKeyboardRun() {
  // Does nothing when there is no keyboard run or while MIDI input is on.
  if (!live_.Running() || midiInput_.On()) return;
  live_.Stop();
  PlayStateChanged();
}

void TMainForm::MidiInputClicked() {
  pages_->setCurrentIndex(pgPlugAndPlay);
  EndKeyboardRun();
  if (midiInput_.On()) {
    midiInput_.SwitchOff();
  } else if (!control_.CurrentRender()) {
    const auto ports = MidiInputPortsFromSettings(ListMidiInputs());
    if (ports.empty()) {
      status1_->setText("No MIDI input port is chosen in the settings");
    } else {
      std::string error;
      auto device = OpenSoundCard(error);
      // If the sound card fails to open, SwitchOn is skipped; an empty error falls back to a
      // generic message.
      if (!device || !midiInput_.SwitchOn(ports, LiveConfig(), std::move(device), error))
        ShowMessage(DlgType::Error, error.empty() ? "Could not start the rendering engine" : error);
    }
  }
  UpdateTracksInfoGrid();
  PlayStateChanged();
}

void TMainForm::KeyboardNote(int key, int velocity) {
  const int track = tracks_->FocusedTrack();
  // The focused track decides the channel and the preset. Without a valid track or channel, notes
  // go to channel 0 with no preset.
  const bool hasTrack = track >= 1 && track <= NumTracks && Tracks[static_cast<size_t>(track)].MidiChnl >= 0;
  const int channel = hasTrack ? Tracks[static_cast<size_t>(track)].MidiChnl : 0;
  TRender* r = control_.CurrentRender();
  // With nothing running, a note-on starts a keyboard run; a lone note-off is dropped.
  if (!r && !live_.Running()) {
    if (velocity == 0) return;
    TRunConfig config = LiveConfig();
    config.Mode = PlayKeyboard;
    std::string error;
    auto device = OpenSoundCard(error);
    if (!device || !live_.Start(config, std::move(device), error)) {
      status1_->setText(Q(error.empty() ? "Could not start the rendering engine" : error));
      return;
    }
    PlayStateChanged();
  }
  // During song playback, notes are played by the song's render instead of a live run.
  if (!r) r = live_.Render();
  if (velocity > 0)
    r->PostPlayOneNote(channel, key, velocity, hasTrack ? track : 0, hasTrack ? r->TrackPreset(track) : nullptr);
  else
    r->PostKeyOff(channel, key);
}

void TMainForm::Stop() { control_.PlayStop(); }

void TMainForm::PauseContinue() { control_.Pause(); }

bool TMainForm::Playing() const { return control_.CurrentRender() && control_.IsPlaying; }

QString TMainForm::TracksText() const { return Q(RemoteRequest(*this, "Tracks").value_or("")); }

QString TMainForm::MidiFileName() const { return Q(Arrangement().MidiFileName); }

// The track's new volume and pan are posted to a running render, and the arrangement is marked
// changed.
void TMainForm::TrackMixChanged(int track, bool /*volume*/) {
  tracks_->SelectTrack(track);
  const TrackInfoRec& tr = Tracks[static_cast<size_t>(track)];
  if (TRender* r = control_.CurrentRender()) r->PostVolumeTrack(track, tr.NewVol, tr.NewPan);
  ArrHasChanged(true);
}

void TMainForm::AssignPreset(int track, const std::string& bankFile, int bank, int preset) {
  // Sounds change only while nothing plays.
  if (control_.CurrentRender()) return;
  tracks_->SelectTrack(track);
  // The arrangement is marked changed only when Assign_Preset returns true, but the grid is
  // refreshed either way.
  if (SoundAssignment().Assign_Preset(track, -1, bank, preset, TUSEWHAT{uwGivenProgram}, false, bankFile))
    ArrHasChanged(true);
  UpdateTracksInfoGrid();
}

// --- TPlaybackHost ---

bool TMainForm::SongLoaded() { return !Arrangement().MidiFileName.empty() && NumTracks > 0; }

bool TMainForm::OpenSong() {
  QString folder;
  // The dialog opens in the folder used last time; the new folder is stored before the file is
  // opened.
  if (HaveSettings()) folder = Q(Settings().ReadString("Files", "MidiPath", ""));
  const QString name = QFileDialog::getOpenFileName(this, "Open", folder, kMidiFilter);
  if (name.isEmpty()) return false;
  if (HaveSettings()) Settings().WriteString("Files", "MidiPath", QFileInfo(name).absolutePath().toStdString());
  return OpenFile(name);
}

bool TMainForm::ChooseOutput(TOutputChoices& choices) { return ChooseOutputFile(this, choices); }

std::unique_ptr<TAudioOutput> TMainForm::OpenSoundCard(std::string& error) {
  // Without settings, an empty port name is passed to CreateAudioOutput.
  const std::string name = HaveSettings() ? Settings().Setting("Options", "AudioOutputPortName") : std::string();
  return CreateAudioOutput(name, &error);
}

TPresetFinder& TMainForm::PresetFinder() { return EnginePresetFinder(); }

void TMainForm::PlayStateChanged() {
  const bool running = control_.CurrentRender() != nullptr;
  const TPlayTarget target = control_.PlayTarget;
  // The button of the running target stops it; the others wait.
  const auto show = [&](QToolButton* b, QAction* a, TPlayTarget t, const char* text) {
    // The dry-run target counts as the speakers button's run. For example, while playing to File,
    // that button reads "Stop playing" and stays enabled, the Speakers and Both buttons are
    // disabled, and all three menu actions are off.
    const bool mine = running && (target == t || (t == ptSpeakers && target == ptDryRun));
    b->setText(mine ? "Stop playing" : text);
    b->setIcon(style()->standardIcon(mine ? QStyle::SP_MediaStop : t == ptFile ? QStyle::SP_DriveHDIcon
                                                             : t == ptBoth ? QStyle::SP_MediaVolume
                                                                           : QStyle::SP_MediaPlay));
    b->setEnabled(!running || mine);
    a->setEnabled(!running);
  };
  show(btnSpeakers_, actSpeakers_, ptSpeakers, "Play to Speakers");
  show(btnFile_, actFile_, ptFile, "Play to File");
  show(btnBoth_, actBoth_, ptBoth, "Play to Both");
  actStop_->setEnabled(running);
  actPause_->setEnabled(running);
  // The record button follows the MIDI input state and is disabled during a song run.
  btnRecord_->setText(TMidiInputMode::Caption(midiInput_.On()));
  btnRecord_->setEnabled(!running);
  actMidiInput_->setEnabled(!running && !midiInput_.On());
  actNewMidi_->setEnabled(!running);
  tracks_->SetRunning(running || midiInput_.On());
  // The poll timer runs while a song or keyboard run exists. When both have ended, the activity
  // bars are cleared and the controller's last error, if any, is shown.
  if (running || live_.Running()) {
    if (!timer_->isActive()) timer_->start();
  } else {
    timer_->stop();
    tracks_->ShowActivity({});
    if (!control_.LastError().empty()) status1_->setText(Q(control_.LastError()));
  }
  synth_->Refresh();
  // The MPRIS object exists only when its registration succeeded.
  if (mpris_) mpris_->Changed();
}

void TMainForm::StatusText(const std::string& text) { status1_->setText(Q(text)); }

void TMainForm::StartBusServices() {
  const QDBusConnection bus = QDBusConnection::sessionBus();
  service_ = std::make_unique<TRemoteService>(*this);
  QString why;
  // A failed registration is logged and the service is dropped; the window works without it.
  if (!service_->Register(bus, &why)) {
    Info("The session-bus service is not offered: " + why.toStdString());
    service_.reset();
  }
  mpris_ = std::make_unique<TMpris>(*this);
  if (!mpris_->Register(bus)) mpris_.reset();
}

void TMainForm::PlayPause() {
  // Toggles pause during a run; otherwise starts playing to the speakers.
  if (control_.CurrentRender())
    PauseContinue();
  else
    control_.PlayCommand(ptSpeakers);
}

void TMainForm::Raise() {
  if (isMinimized()) showNormal();
  raise();
  activateWindow();
}

std::string TMainForm::Title() const { return ExtractFileName(Arrangement().MidiFileName); }

void TMainForm::ProcessMessages(int ms) {
  // Handles pending events for up to ms milliseconds, then sleeps for ms more.
  QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
  QThread::msleep(static_cast<unsigned long>(ms));
}

void TMainForm::PollRun() {
  // Both runs are polled first; everything after the check applies only while a song render
  // exists.
  live_.Poll();
  control_.Poll();
  if (!control_.CurrentRender()) return;
  control_.Show_TrackActivity(0);
  // Index 0 stays at zero so that shares lines up with the 1-based track numbers.
  std::vector<double> shares(static_cast<size_t>(NumTracks) + 1, 0.0);
  for (int t = 1; t <= NumTracks; ++t) shares[static_cast<size_t>(t)] = control_.Shown[static_cast<size_t>(t)].Activity;
  tracks_->ShowActivity(shares);
  status2_->setText(Q(panel_.ProgressText));
  if (tray_ && tray_->isVisible()) tray_->setToolTip("Tonalith: " + Q(panel_.ProgressText));
  synth_->Refresh();
}

// --- window events ---

void TMainForm::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  // CheckChangedOnDisk does nothing until the window has been shown.
  ready_ = true;
}

void TMainForm::closeEvent(QCloseEvent* e) {
  TArrangement& a = Arrangement();
  // A changed arrangement is saved automatically unless KeepFiles is set. If saving fails, the
  // close is cancelled and the window stays open.
  if (SongLoaded() && a.ArrChanged && !a.KeepFiles && !a.SaveArr(TArrSaver::Auto)) {
    e->ignore();
    return;
  }
  if (control_.CurrentRender()) control_.PlayStop();
  // A restart after Reset begins with the default settings.
  if (!restart_) WriteSettings();
  e->accept();
}

void TMainForm::ShowSetup() {
  TSetupForm1 dialog(StartedSettingsLocation(), ListSetupDevices(), this);
  dialog.SetPlaying(control_.CurrentRender() != nullptr);
  // Arrangement changes and a restart request made in the dialog are recorded while it is open.
  connect(&dialog, &TSetupForm1::ArrangementChanged, this, [this] { ArrHasChanged(true); });
  connect(&dialog, &TSetupForm1::RestartRequested, this, [this] { restart_ = true; });
  dialog.exec();
  // A restart closes the window. If the close is refused, for example because the arrangement
  // could not be saved, the request is dropped.
  if (restart_ && !close()) restart_ = false;
  UpdateTracksInfoGrid();
}

bool TMainForm::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::ApplicationActivate && watched == qApp) {
    // After the user's dialogs are gone: a question now would come before them.
    QTimer::singleShot(0, this, &TMainForm::CheckChangedOnDisk);
    return false;
  }
  // The window sees keys before its controls: SPACE (or HOME) starts and
  // stops playing wherever the focus is, except in fields that take text.
  if (e->type() != QEvent::KeyPress) return QMainWindow::eventFilter(watched, e);
  auto* key = static_cast<QKeyEvent*>(e);
  auto* w = qobject_cast<QWidget*>(watched);
  // Only key presses without modifiers aimed at this window's widgets are considered.
  if (!w || w->window() != this || key->modifiers() != Qt::NoModifier) return false;
  if (qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractSpinBox*>(w)) return false;
  const bool useHome = HaveSettings() && Settings().SettingBool("Options", "Use HOME Key");
  // With "Use HOME Key" set, Home takes the place of Space.
  if (key->key() != (useHome ? Qt::Key_Home : Qt::Key_Space)) return false;
  // Auto-repeat is swallowed without toggling again, so holding the key does not start and stop
  // playing over and over.
  if (!key->isAutoRepeat()) PlayClicked(ptSpeakers);
  return true;
}

void TMainForm::changeEvent(QEvent* e) {
  QMainWindow::changeEvent(e);
  // Hiding to the tray is queued until the state change has been handled.
  if (e->type() == QEvent::WindowStateChange && isMinimized() && actTray_->isChecked() &&
      QSystemTrayIcon::isSystemTrayAvailable())
    QTimer::singleShot(0, this, [this] { ShowInTray(true); });
}

void TMainForm::ShowInTray(bool yes) {
  // The tray icon is created once, on first use.
  if (!tray_) {
    tray_ = new QSystemTrayIcon(QIcon::fromTheme("tonalith", windowIcon()), this);
    tray_->setToolTip("Tonalith");
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
      // A click or double click hides a visible window to the tray and brings a hidden one back.
      if (why == QSystemTrayIcon::DoubleClick || why == QSystemTrayIcon::Trigger) ShowInTray(isVisible());
    });
  }
  if (yes) {
    hide();
    tray_->show();
  } else {
    tray_->hide();
    showNormal();
    Raise();
  }
}

void TMainForm::SetColourScheme(int scheme) {
  scheme_ = std::clamp(scheme, 0, static_cast<int>(kColourSchemeNames.size()) - 1);
  // The standard palette is captured on the first call, before any scheme is applied, so every
  // scheme starts from it rather than from the scheme before.
  static const QPalette standard = QApplication::palette();
  QApplication::setPalette(SchemePalette(scheme_, standard));
  schemeActions_[static_cast<size_t>(scheme_)]->setChecked(true);
}

void TMainForm::SaveMidi(bool saveAs) {
  if (control_.CurrentRender()) return;
  // Without a file name, saving starts a new song instead.
  if (Arrangement().MidiFileName.empty()) {
    NewMidiFile();
    return;
  }
  if (!SaveMidiFile(saveAs, *this)) return;
  // The read-only state is checked again because Save As may have moved the song to another file.
  midiReadOnly_ = IsReadOnlyFile(Arrangement().MidiFileName);
  MidiHasChanged(false);
  if (recent_.Add(Arrangement().ArrFileName.empty() ? Arrangement().MidiFileName : Arrangement().ArrFileName))
    RebuildRecentMenu();
  SetProgramCaption();
}

TNewNameChoice TMainForm::ChooseForNewName(const std::string& newName) {
  QDialog dialog(this);
  dialog.setWindowTitle(Q(newName));
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(new QLabel("You have saved the MIDI file under a new file name. You have now three choices:"));
  auto* group = new QGroupBox("Pleas choose one of");
  auto* rows = new QVBoxLayout(group);
  const std::array<QRadioButton*, 3> choices{new QRadioButton("Link the existing Arrangement to the new file"),
                                             new QRadioButton("Leave the link to the old original file (no change)"),
                                             new QRadioButton("Create a new Arrangement for the new file")};
  for (QRadioButton* b : choices) rows->addWidget(b);
  // The middle choice, keeping the old link, is preselected. It is also the result when the dialog
  // is closed without another choice.
  choices[1]->setChecked(true);
  layout->addWidget(group);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
  connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  layout->addWidget(buttons);
  dialog.exec();
  if (choices[0]->isChecked()) return TNewNameChoice::LinkArrangement;
  if (choices[2]->isChecked()) return TNewNameChoice::NewArrangement;
  return TNewNameChoice::KeepOldLink;
}

void TMainForm::ReopenOriginal(const std::string& arrangementOrSong) { OpenFile(Q(arrangementOrSong)); }

void TMainForm::ReloadMidi() {
  TArrangement& a = Arrangement();
  if (a.MidiFileName.empty() || control_.CurrentRender()) return;
  // The arrangement is saved first, so the reload keeps its edits.
  a.SaveArr(TArrSaver::Auto);
  // Reopens the arrangement when there is one, else the MIDI file.
  const std::string name = a.ArrFileName.empty() ? a.MidiFileName : a.ArrFileName;
  if (OpenFile(Q(name))) status1_->setText(a.ArrFileName.empty() ? "Re-loaded MIDI file!" : "Re-loaded MIDI file (and arrangement)!");
}

void TMainForm::CheckChangedOnDisk() {
  // The check is skipped before the first show, during a run, and while a modal dialog is open.
  if (!ready_ || control_.CurrentRender() || QApplication::activeModalWidget()) return;
  if (reloadCheck_.ShouldReload()) ReloadMidi();
}

void TMainForm::dragEnterEvent(QDragEnterEvent* e) {
  if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

// Only the first local file among the dropped URLs is opened; any other URLs are ignored.
void TMainForm::dropEvent(QDropEvent* e) {
  for (const QUrl& url : e->mimeData()->urls())
    if (url.isLocalFile()) {
      e->acceptProposedAction();
      OpenFile(url.toLocalFile());
      return;
    }
}

} // namespace tonalith::gui
