// tonalith: the desktop program.
#include <QApplication>
#include <QCommandLineParser>
#include <QDBusConnection>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/settings_location.h"
#include "app/settings_store.h"
#include "app/start_default_bank.h"
#include "gui/dbus_service.h"
#include "gui/main_window.h"
#include "gui/qt_ask.h"
#include "platform/desktop_integration.h"
#include "platform/file_system.h"
#include "sequence/common.h"
#include "sequence/midi_io.h"

// Starts in a fixed order: command line, settings, hand-over to a running instance, default sound
// font, then the window. Usage errors exit with 2 and start-up failures with 1.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Tonalith");
  QApplication::setApplicationVersion(QString::fromStdString(tonalith::GetVersionInfo()));
  tonalith::InitCommon();

  QCommandLineParser parser;
  parser.setApplicationDescription("Plays MIDI files through Tonalith's own synthesizer.");
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addOption({"config", "Use FILE as the settings file.", "FILE"});
  // For the start-up benchmark: once the window and its song are drawn,
  // print "drawn N tracks" and quit.
  QCommandLineOption quitWhenShown("quit-when-shown");
  quitWhenShown.setFlags(QCommandLineOption::HiddenFromHelp);
  parser.addOption(quitWhenShown);
  parser.addPositionalArgument("file", "A MIDI file (.mid, .midi, .kar, .rmi) or an arrangement (.sfarr) to open.",
                               "[SONG]");
  parser.process(app);
  const QStringList files = parser.positionalArguments();
  if (files.size() > 1) {
    std::fprintf(stderr, "tonalith: only one song at a time\n");
    return 2;
  }
  const std::string configFile = parser.value("config").toStdString();
  // --config is refused when its value is empty or when the folder holding the named file is not
  // an existing directory.
  if (parser.isSet("config") && (configFile.empty() || !QFileInfo(QFileInfo(parser.value("config")).absolutePath()).isDir())) {
    std::fprintf(stderr, "tonalith: --config: the folder of %s does not exist\n", configFile.c_str());
    return 2;
  }

  tonalith::gui::TQtAsk ask;
  // Installed before StartSettings and the sound-font check, so that any question they raise goes
  // through this Qt helper.
  tonalith::SetAsk(&ask);
  tonalith::TSettingsLocation location;
  if (!tonalith::StartSettings(tonalith::DefaultSettingsPlaces(configFile), location)) return 1;

  // A second start hands its song to the program already running.
  if (tonalith::HandOverToRunningInstance(files.value(0), QDBusConnection::sessionBus())) return 0;

  if (!tonalith::EnsureDefaultSoundFont()) return 1;

  auto window = std::make_unique<tonalith::gui::TMainForm>();
  // From here on, dialogs from the helper are parented to the main window.
  ask.SetParent(window.get());
  window->StartBusServices();
  window->show();
  // The song opens once the window is up: the command line's, else the last
  // one when the settings say so.
  QString song = files.value(0);
  // The last file is reopened only when no song was named on the command line, the option is on,
  // and Shift is not held at start-up.
  if (song.isEmpty() && tonalith::Settings().SettingBool("Options", "Open last file") &&
      !(QApplication::queryKeyboardModifiers() & Qt::ShiftModifier)) {
    std::string last = tonalith::Settings().ReadString("Files", "Last", "");
    // A stored "-" counts as no last file.
    if (last == "-") last.clear();
    // A last file that no longer exists is reported and its key removed, so the warning does not
    // come back at the next start.
    if (!last.empty() && !tonalith::FileExists(last)) {
      tonalith::ShowMessage(tonalith::DlgType::Warning,
                            tonalith::Format("Last used file \"%s\" does not exist!", last.c_str()));
      tonalith::Settings().DeleteKey("Files", "Last");
      last.clear();
    }
    song = QString::fromStdString(last);
  }
  if (parser.isSet(quitWhenShown)) {
    // The zero-delay timer fires once the event loop runs. repaint and sync finish the drawing
    // before the track count is printed and the program quits.
    QTimer::singleShot(0, window.get(), [w = window.get(), song] {
      if (!song.isEmpty()) w->OpenFile(song);
      w->repaint();
      QGuiApplication::sync();
      std::printf("drawn %d tracks\n", tonalith::NumTracks);
      std::fflush(stdout);
      QApplication::quit();
    });
  } else if (!song.isEmpty()) {
    QTimer::singleShot(0, window.get(), [w = window.get(), song] { w->OpenFile(song); });
  }
  const int status = QApplication::exec();
  // The global helper pointer is cleared before ask and the window go out of scope.
  tonalith::SetAsk(nullptr);
  if (!window->RestartRequested()) return status;
  // The bus name goes with the window, so the new instance does not hand
  // itself over to this one.
  window.reset();
  // The new instance runs the same executable with the same --config, but without the song.
  std::vector<std::string> command{QCoreApplication::applicationFilePath().toStdString()};
  if (!configFile.empty()) command.insert(command.end(), {"--config", configFile});
  std::string error;
  // If the program cannot start again, the exit status is 1; otherwise this instance returns its
  // own event-loop status.
  if (!tonalith::StartProgram(command, "", error)) {
    std::fprintf(stderr, "tonalith: cannot start again: %s\n", error.c_str());
    return 1;
  }
  return status;
}
