// The desktop program's main window under QT_QPA_PLATFORM=offscreen: a real
// song opened with a private settings file, its tracks list against
// `tonalith-cli info --json`, a run on the null device, the user levels and
// the window caption.
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QRadioButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <unistd.h>

#include "app/arrangement.h"
#include "app/settings_store.h"
#include "app/tracks_list.h"
#include "app/user_level.h"
#include "gui/main_window.h"
#include "gui/piano_keyboard.h"
#include "gui/player_panel_widget.h"
#include "gui/range_handles.h"
#include "gui/tracks_view.h"
#include "sequence/common.h"
#include "sequence/midi_io.h"

using namespace tonalith;
using tonalith::gui::TMainForm;

namespace {

const QString kSong = "/usr/share/games/openttd/baseset/openmsx/keep_on_rolling.mid";
const QString kBank = "/usr/share/sounds/sf2/TimGM6mb.sf2";

} // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  QString ini_;

  QString CopySong(const QString& name) {
    const QString to = dir_.filePath(name);
    QFile::remove(to);
    if (!QFile::copy(kSong, to)) return {};
    QFile(to).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return to;
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    QVERIFY(QFileInfo::exists(kSong));
    QVERIFY(QFileInfo::exists(kBank));
    InitCommon();
    ini_ = dir_.filePath("Tonalith.ini");
    QFile f(ini_);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QDir().mkpath(dir_.filePath("arr"));
    f.write(QString("[Files]\nDefault SoundFont=%1\nSfArr folder=%2/\nTemp folder=%3/\n"
                    "[Options]\nAudioOutputPortName=null\nEditor Mode=1\nIgn2=1\nMidiInputPort0=-1\nMidiInputPort1=-1\n")
                .arg(kBank, dir_.filePath("arr"), dir_.path())
                .toUtf8());
    f.close();
    SetIniPath(ini_.toStdString());
  }

  // The tracks list shows what `tonalith-cli info --json` reports of the song.
  void tracksListAgreesWithInfo() {
    QProcess cli;
    cli.start(TONALITH_CLI, {"--config", ini_, "info", kSong, "--json"});
    QVERIFY(cli.waitForFinished(60000));
    QCOMPARE(cli.exitCode(), 0);
    const QJsonObject info = QJsonDocument::fromJson(cli.readAllStandardOutput()).object();
    const QJsonArray tracks = info["tracks"].toArray();
    QVERIFY(tracks.size() > 3);

    TMainForm w;
    w.show();
    QVERIFY(w.OpenFile(kSong));
    QTreeWidget* list = w.TracksList();
    QCOMPARE(list->topLevelItemCount(), tracks.size());
    QCOMPARE(list->headerItem()->text(tcSound), QString("SF2 File / VSTI / Midi OUT"));
    int checkedSounds = 0;
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
      const QTreeWidgetItem* item = list->topLevelItem(row);
      const QJsonObject t = tracks[row].toObject();
      QCOMPARE(item->text(tcTrack), QString::number(t["number"].toInt()));
      QCOMPARE(item->text(tcName), t["name"].toString());
      const int channel = t["channel"].toInt();
      QCOMPARE(item->text(tcChannel), channel < 0 ? QString() : QString::number(channel));
      QCOMPARE(item->checkState(tcTrack) == Qt::Checked, t["play"].toBool());
      const QJsonArray programs = t["programs"].toArray();
      if (channel < 0 || t["notes"].toInt() == 0 || programs.isEmpty()) {
        QCOMPARE(item->text(tcSound), QString("N/A"));
        continue;
      }
      // The current entry is the first one before anything plays.
      const QJsonObject p = programs[0].toObject();
      const int program = p["requested"].toString().section(':', 1).toInt();
      const bool drum = channel == 9 || channel == 25 || p["requested"].toString().startsWith("128:");
      QString text = QString::asprintf("%.3d=", program) +
                     QString::fromStdString(drum ? DrumPatch(program) : GMProgramName(program));
      QVERIFY2(item->text(tcProgram) == text || item->text(tcProgram) == "(" + text + ")",
               qPrintable(item->text(tcProgram) + " vs " + text));
      QCOMPARE(item->text(tcSound), QFileInfo(p["file"].toString()).fileName());
      QCOMPARE(item->text(tcPreset), p["preset"].toString());
      QCOMPARE(item->text(tcBank), p["resolved"].toString().section(':', 0, 0));
      ++checkedSounds;
    }
    QVERIFY(checkedSounds >= 3);
    QCOMPARE(w.TracksText().section('|', 0, 0).toInt(), tracks.size());
  }

  // Play to the speakers on the null device: the progress moves and the
  // activity bars show; Stop ends the run.
  void playOnNullDeviceAndStop() {
    TMainForm w;
    w.show();
    QVERIFY(w.OpenFile(kSong));
    QVERIFY(!w.Playing());
    QVERIFY(w.PlayTo("ToSpeakers"));
    QVERIFY(w.Playing());
    QCOMPARE(w.TracksList()->headerItem()->text(tcSize), QString("Notes"));
    QProgressBar* progress = w.PlayerPanel()->ProgressBar();
    QTRY_VERIFY_WITH_TIMEOUT(progress->value() > 0, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(w.PlayerPanel()->RenderInfo()->text().contains("Bar"), 5000);
    bool active = false;
    for (int i = 0; i < 100 && !active; ++i) {
      QTest::qWait(30);
      for (int row = 0; row < w.TracksList()->topLevelItemCount(); ++row)
        active = active || w.TracksList()->topLevelItem(row)->data(tcName, gui::TTracksView::kActivityRole).toDouble() > 0;
    }
    QVERIFY(active);
    const int reached = progress->value();
    QTest::qWait(300);
    QVERIFY(progress->value() >= reached);
    w.Stop();
    QVERIFY(!w.Playing());
    QVERIFY(w.Control().CurrentRender() == nullptr);
    QCOMPARE(w.TracksList()->headerItem()->text(tcSize), QString("Size"));
    // Requests that name no target are refused.
    QVERIFY(!w.PlayTo("ToNowhere"));
    QVERIFY(!w.Playing());
  }

  // The on-screen keyboard: a click lower on a key strikes it harder, the
  // computer's keys play too; the first key starts a keyboard run on the
  // focused track's sound, and a play command ends it.
  void keyboardPlaysAndGivesWayToASong() {
    TMainForm w;
    w.resize(1180, 760);
    w.show();
    QVERIFY(w.OpenFile(kSong));
    w.TracksList()->SelectTrack(2);
    gui::TPianoKeyboard* kb = w.Keyboard();
    QSignalSpy on(kb, &gui::TPianoKeyboard::NoteOn), off(kb, &gui::TPianoKeyboard::NoteOff);
    const TPianoLayout l = kb->Layout();
    const int c4 = 60;
    const int x = static_cast<int>(KeyLeft(l, c4) + KeyWidth(l, c4) / 2);
    QTest::mousePress(kb, Qt::LeftButton, {}, QPoint(x, kb->height() - 2));
    QCOMPARE(on.count(), 1);
    QCOMPARE(on[0][0].toInt(), c4);
    QVERIFY(on[0][1].toInt() > 120);
    QVERIFY(kb->KeyDown(c4));
    QVERIFY(w.Live().Running());
    QTest::mouseRelease(kb, Qt::LeftButton, {}, QPoint(x, kb->height() - 2));
    QCOMPARE(off.count(), 1);
    QVERIFY(!kb->KeyDown(c4));
    QTest::mousePress(kb, Qt::LeftButton, {}, QPoint(x, kb->height() * 3 / 4));
    QTest::mouseRelease(kb, Qt::LeftButton, {}, QPoint(x, kb->height() * 3 / 4));
    QVERIFY(on[1][1].toInt() < on[0][1].toInt());
    kb->setFocus();
    QTest::keyPress(kb, Qt::Key_S, Qt::NoModifier);  // "s": C#4
    QCOMPARE(on.last()[0].toInt(), 61);
    QCOMPARE(on.last()[1].toInt(), 100);
    QTest::keyRelease(kb, Qt::Key_S, Qt::NoModifier);
    QCOMPARE(off.last()[0].toInt(), 61);
    QVERIFY(w.PlayTo("ToSpeakers"));
    QVERIFY(!w.Live().Running());
    w.Stop();
    // Without an input port in the settings the MIDI input switch stays off.
    QCOMPARE(w.MidiInputButton()->text(), QString("Turn Midi Input ON"));
    w.MidiInputButton()->click();
    QVERIFY(!w.MidiInputOn());
    QCOMPARE(w.MidiInputButton()->text(), QString("Turn Midi Input ON"));
  }

  // The user levels show and hide pages as the settings' "Panes" say.
  void userLevelsShowAndHidePages() {
    TMainForm w;
    struct TCase {
      int level;
      std::array<bool, kPageCount> shown;
    };
    const TCase cases[] = {
        {0, {true, false, false, true, false, false, false, true}},
        {1, {true, true, true, true, true, true, true, true}},
        {2, {true, true, true, true, false, false, false, true}},
    };
    for (const TCase& c : cases) {
      w.SetActivePage(pgSampleData);
      w.SetUserLevel(c.level);
      for (int p = 0; p < kPageCount; ++p)
        QVERIFY2(w.IsPageShown(p) == c.shown[static_cast<size_t>(p)], qPrintable(QString("level %1 page %2").arg(c.level).arg(p + 1)));
      // A hidden active page gives way to the first.
      QCOMPARE(w.Pages()->currentIndex(), c.shown[pgSampleData] ? int(pgSampleData) : int(pgFiles));
      QCOMPARE(Settings().SettingInteger("Options", "Editor Mode"), c.level);
    }
    w.SetUserLevel(1);
  }

  // "New MIDI file" asks for the number of tracks and makes an unsaved song
  // with a tempo track; a range handle dragged in Bar/Beat mode moves the
  // range's start.
  void newMidiFileAndRangeHandles() {
    TMainForm w;
    w.resize(1200, 800);
    w.show();
    QTimer::singleShot(0, [] {
      auto* ask = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
      QVERIFY(ask);
      QCOMPARE(ask->labelText(), QString("Initial number of tracks (tempo track will be added)"));
      ask->setIntValue(3);
      ask->accept();
    });
    w.NewMidiFile();
    QCOMPARE(NumTracks, 4);
    QCOMPARE(QString::fromStdString(Tracks[1].TrName), QString("METADATA"));
    QVERIFY2(w.windowTitle().endsWith("] - New unsaved file.mid*"), qPrintable(w.windowTitle()));

    QVERIFY(w.OpenFile(CopySong("handles_song.mid")));
    QRadioButton* barBeat = nullptr;
    for (QRadioButton* b : w.findChildren<QRadioButton*>())
      if (b->text() == "Bar/Beat") barBeat = b;
    QVERIFY(barBeat);
    barBeat->click();
    auto* handles = w.findChild<gui::TRangeHandles*>();
    QVERIFY(handles);
    QTRY_VERIFY(handles->isVisible());
    const int y = handles->height() / 2;
    QTest::mousePress(handles, Qt::LeftButton, {}, QPoint(handles->HandleX(true), y));
    QTest::mouseMove(handles, QPoint(handles->width() / 2, y));
    QTest::mouseRelease(handles, Qt::LeftButton, {}, QPoint(handles->width() / 2, y));
    QVERIFY2(Arrangement().Panel.StartBar > 1, qPrintable(QString::number(Arrangement().Panel.StartBar)));
    QVERIFY(std::abs(handles->HandleX(true) - handles->width() / 2) < 20);
  }

  // The caption: level, version, the song's name, "*" for a changed song,
  // " {ReadOnly}" for one that cannot be written, and the arrangement part.
  void captionFollowsChanges() {
    const QString song = CopySong("caption_song.mid");
    QVERIFY(!song.isEmpty());
    TMainForm w;
    QVERIFY(w.OpenFile(song));
    const QString head = QString("Tonalith [Expert View, Version %1").arg(QString::fromStdString(GetVersionInfo()));
    QVERIFY2(w.windowTitle().startsWith(head), qPrintable(w.windowTitle()));
    QVERIFY2(w.windowTitle().endsWith("] - caption_song.mid"), qPrintable(w.windowTitle()));
    w.MidiHasChanged(true);
    QVERIFY2(w.windowTitle().endsWith("] - caption_song.mid*"), qPrintable(w.windowTitle()));
    w.ArrHasChanged(true);
    QVERIFY2(w.windowTitle().endsWith("] - New Arrangement* (caption_song.mid*)"), qPrintable(w.windowTitle()));
    w.SetUserLevel(0);
    QVERIFY2(w.windowTitle().startsWith("Tonalith [Just playing, Version "), qPrintable(w.windowTitle()));
    w.SetUserLevel(1);
    Arrangement().ArrChanged = false;

    QVERIFY(QFile(song).setPermissions(QFile::ReadOwner | QFile::ReadGroup));
    QVERIFY(w.OpenFile(song));
    w.MidiHasChanged(true);
    QVERIFY2(w.windowTitle().endsWith("] - caption_song.mid {ReadOnly}"), qPrintable(w.windowTitle()));
  }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
