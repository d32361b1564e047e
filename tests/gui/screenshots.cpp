// Takes the README's screenshots (tools/screenshots runs this under Xvfb):
// the main window playing a song on the null device, and pages of the Setup
// dialog.
//   gui_screenshots SETTINGS SONG OUT_FOLDER
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTabWidget>
#include <QTest>
#include <cstdio>

#include "app/settings_location.h"
#include "app/settings_store.h"
#include "gui/main_window.h"
#include "gui/qt_ask.h"
#include "gui/setup_dialog.h"
#include "sequence/common.h"

int main(int argc, char** argv) {
  // QApplication comes first so it can take its own options out of argc and argv before the count
  // of three arguments is checked.
  QApplication app(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "Usage: gui_screenshots SETTINGS SONG OUT_FOLDER\n");
    return 2;
  }
  tonalith::InitCommon();
  tonalith::gui::TQtAsk ask;
  tonalith::SetAsk(&ask);
  tonalith::TSettingsLocation location;
  // Settings come from the file given as the first argument; without them the run ends with status
  // 1, as every failure below does, while bad usage gives 2.
  if (!tonalith::StartSettings(tonalith::DefaultSettingsPlaces(argv[1]), location)) return 1;
  const QDir out(argv[3]);
  tonalith::gui::TMainForm window;
  ask.SetParent(&window);
  window.resize(1280, 800);
  window.show();
  if (!QTest::qWaitForWindowExposed(&window) || !window.OpenFile(argv[2])) return 1;
  if (!window.PlayTo("ToSpeakers")) return 1;
  // Six seconds of playback on the null device pass before the window is grabbed.
  QTest::qWait(6000);
  bool ok = window.grab().save(out.filePath("main-window-playing.png"));
  window.Stop();

  tonalith::gui::TSetupForm1 setup(location, tonalith::ListSetupDevices(), &window);
  setup.show();
  if (!QTest::qWaitForWindowExposed(&setup)) return 1;
  const std::pair<int, const char*> pages[] = {
      {0, "setup-dialog.png"}, {1, "setup-dialog-sound.png"}, {3, "setup-dialog-tuning.png"}};
  for (const auto& [page, file] : pages) {
    setup.Pages()->setCurrentIndex(page);
    QTest::qWait(200);
    // Saving comes before && ok so a failed page does not skip the pages after it; page 2 is never
    // shot.
    ok = setup.grab().save(out.filePath(file)) && ok;
  }
  setup.reject();
  tonalith::SetAsk(nullptr);
  return ok ? 0 : 1;
}
