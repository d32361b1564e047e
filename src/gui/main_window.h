#pragma once
// The main window (`TMainForm`): the eight pages, the user levels and
// layouts, the tracks list, the player panel, the play commands, the
// information log and the window's outside interfaces (command line, drag
// and drop, most-recent list). It owns the run's control; the song, the
// banks and the arrangement are the libraries'.
#include <QMainWindow>
#include <array>
#include <memory>

#include "app/midi_file_commands.h"
#include "app/playback_control.h"
#include "app/player_panel.h"
#include "app/recent_files.h"
#include "app/remote_commands.h"
#include "app/tracks_list.h"
#include "gui/dbus_service.h"
#include "gui/mpris.h"
#include "sequence/midi_io.h"
#include "app/arrangement.h"
#include "app/live_control.h"
#include "app/midi_input_mode.h"

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QSystemTrayIcon;
class QTabWidget;
class QTimer;
class QToolButton;

namespace tonalith::gui {

class TInfoLog;
class TPianoKeyboard;
class TSynthForm;
class TTracksView;

class TMainForm final : public QMainWindow,
                        public TPlaybackHost,
                        public TRemoteTarget,
                        public TMediaTarget,
                        public TMidiSaveHost {
  Q_OBJECT
 public:
  explicit TMainForm(QWidget* parent = nullptr);
  ~TMainForm() override;

  // Read-only views for the tests and for other programs.
  bool Playing() const override;
  QString TracksText() const;
  QString MidiFileName() const;
  int UserLevel() const { return level_; }
  int Layout() const { return layout_; }
  TTracksView* TracksList() const { return tracks_; }
  TSynthForm* PlayerPanel() const { return synth_; }
  TPianoKeyboard* Keyboard() const { return keyboard_; }
  QToolButton* MidiInputButton() const { return btnRecord_; }
  TLiveControl& Live() { return live_; }
  bool MidiInputOn() const { return midiInput_.On(); }
  QTabWidget* Pages() const { return pages_; }
  QPlainTextEdit* InfoPage() const { return info_; }
  TPlaybackControl& Control() { return control_; }
  bool IsPageShown(int page) const;
  // Offers the window to other programs on the session bus (the remote
  // commands and MPRIS); without a bus the program runs on its own.
  void StartBusServices();
  // Reset or Restore in the Setup dialog asked for a fresh start.
  bool RestartRequested() const { return restart_; }

 public slots:
  // Opens a song or an arrangement; false (with the reason shown) when it
  // cannot be opened.
  bool OpenFile(const QString& path);
  // "New MIDI file": asks for the number of tracks, then makes the song.
  void NewMidiFile();
  // "Reset all bank assignments (live mode)".
  void ResetAllBanks();
  // "ToSpeakers", "ToFile[:NAME]", "ToBoth[:NAME]" as other programs ask
  // for them; false for other data or before the window was shown.
  bool PlayTo(const QString& target);
  void Stop() override;
  void PauseContinue();
  void SetUserLevel(int level);
  void SetLayout(int layout);
  void SetActivePage(int page);
  void ArrHasChanged(bool yes);
  void MidiHasChanged(bool yes);
  // A song was opened or made: the window shows it.
  void SongShown(bool newSong);
  void ShowSetup();
  void SetColourScheme(int scheme);
  // "Save MIDI file" and "Save MIDI file as...".
  void SaveMidi(bool saveAs);
  // Reads the song again from disk, keeping its arrangement.
  void ReloadMidi();

 protected:
  void showEvent(QShowEvent* e) override;
  void changeEvent(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  // TPlaybackHost
  bool SongLoaded() override;
  bool OpenSong() override;
  bool ChooseOutput(TOutputChoices& choices) override;
  std::unique_ptr<TAudioOutput> OpenSoundCard(std::string& error) override;
  TPresetFinder& PresetFinder() override;
  void PlayStateChanged() override;
  void StatusText(const std::string& text) override;
  void ProcessMessages(int ms) override;

  // TRemoteTarget: what other programs ask for and tell the window to do.
  bool Ready() const override { return ready_; }
  void StopPlaying() override { Stop(); }
  void OpenSong(const std::string& path) override { OpenFile(QString::fromStdString(path)); }
  void Play(TPlayTarget target, const std::string& outputFile) override;
  void TrackMixChanged(int track, bool volume) override;
  void AssignPreset(int track, const std::string& bankFile, int bank, int preset) override;

  // TMediaTarget: media keys and the desktop's player panels.
  bool HasSong() const override { return !Arrangement().MidiFileName.empty() && NumTracks > 0; }
  bool Paused() const override { return control_.Paused; }
  void PlayPause() override;
  void Raise() override;
  void Quit() override { close(); }
  std::string Title() const override;
  std::string SongFile() const override { return Arrangement().MidiFileName; }
  double LengthSeconds() const override { return panel_.LengthSeconds(); }
  double PositionSeconds() const override { return panel_.HeardSeconds(); }

  // TMidiSaveHost
  TNewNameChoice ChooseForNewName(const std::string& newName) override;
  void ReopenOriginal(const std::string& arrangementOrSong) override;

  // The application became active: a song changed on disk is offered again.
  void CheckChangedOnDisk();
  void ShowInTray(bool yes);

  void BuildMenus();
  void BuildPages();
  void ReadSettings();
  void WriteSettings();
  void ApplyView();
  void SetProgramCaption();
  void UpdateTracksInfoGrid();
  void RebuildRecentMenu();
  void PollRun();
  void PlayClicked(TPlayTarget target);
  // `btnRecordClick`: MIDI input mode on or off.
  void MidiInputClicked();
  // A key of the on-screen keyboard (velocity 0: let go): the focused
  // track's preset on its channel, in the song's run when one plays, else
  // in a keyboard run started for it.
  void KeyboardNote(int key, int velocity);
  // Ends a keyboard run (a play command or the MIDI input switch comes).
  void EndKeyboardRun();
  void EndLiveRuns();
  TRunConfig LiveConfig() const;
  TTrackListOptions ListOptions() const;

  TPlayerPanel panel_;
  TPlaybackControl control_;
  TLiveControl live_;
  TMidiInputMode midiInput_{live_};
  TRecentFiles recent_;
  int level_ = 2;
  int layout_ = 0;
  std::string panes_ = "11111111";
  bool midiChanged_ = false;
  bool midiReadOnly_ = false;
  bool ready_ = false;  // shown once: other programs' commands are taken
  bool restart_ = false;
  int scheme_ = 0;
  TMidiReloadCheck reloadCheck_;

  QTabWidget* pages_ = nullptr;
  TTracksView* tracks_ = nullptr;
  TSynthForm* synth_ = nullptr;
  QPlainTextEdit* info_ = nullptr;
  TInfoLog* log_ = nullptr;
  QLabel* status1_ = nullptr;
  QLabel* status2_ = nullptr;
  QTimer* timer_ = nullptr;
  QMenu* recentMenu_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
  QTimer* followTimer_ = nullptr;
  std::array<QAction*, 5> schemeActions_{};
  QAction* actTray_ = nullptr;
  std::array<QAction*, 3> levelActions_{};
  std::array<QAction*, 2> layoutActions_{};
  QAction *actSpeakers_, *actFile_, *actBoth_, *actStop_, *actPause_, *actSaveMidi_;
  QToolButton *btnSpeakers_, *btnFile_, *btnBoth_;
  QToolButton* btnRecord_ = nullptr;
  QAction* actMidiInput_ = nullptr;
  QAction* actNewMidi_ = nullptr;
  TPianoKeyboard* keyboard_ = nullptr;
  std::array<QWidget*, 8> pageWidgets_{};
  std::unique_ptr<TRemoteService> service_;
  std::unique_ptr<TMpris> mpris_;
};

} // namespace tonalith::gui
