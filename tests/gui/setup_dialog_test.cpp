// The Setup dialog under QT_QPA_PLATFORM=offscreen, on a settings file of
// the test's own: it shows the stored values, writes the immediate keys at
// once and the others on OK only, and the main window opens it.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/settings_keys.h"
#include "app/settings_location.h"
#include "app/settings_store.h"
#include "gui/main_window.h"
#include "gui/setup_dialog.h"
#include "platform/file_system.h"
#include "platform/ini_file.h"
#include "sequence/common.h"

using namespace tonalith;
using tonalith::gui::TSetupForm1;

// Each slot builds its own dialog on the one settings file that initTestCase writes, so a value
// checked in one slot can come from an earlier slot.
class SetupDialogTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  std::string ini_;
  TSettingsLocation location_;

  // Fixed device names keep list texts and indexes independent of the machine's sound hardware.
  static TSetupDevices Devices() {
    TSetupDevices d;
    d.AudioOutputs = {"alsa:Card A", "pulse:Card B"};
    d.MidiInputs = {"alsa:Keys", "alsa:Pads"};
    d.MidiOutputs = {"alsa:Synth"};
    return d;
  }

  // Reads the file afresh on each call, so checks see what the dialog has written to disk rather
  // than its own state.
  TIniFile File() const {
    TIniFile ini;
    ini.LoadFromFile(ini_);
    return ini;
  }

  template <typename T>
  static T* Child(QWidget* parent, const char* name) {
    // qFatal ends the whole test run when a control is not found, instead of a null dereference
    // later.
    T* w = parent->findChild<T*>(name);
    if (!w) qFatal("no control %s", name);
    return w;
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    // The user's own configuration folder stays untouched.
    qputenv("XDG_CONFIG_HOME", dir_.filePath("config").toUtf8());
    InitCommon();
    ini_ = dir_.filePath("Tonalith.ini").toStdString();
    TSettingsStore store(ini_);
    // The cut-short time is stored negative and the MIDI input under the single older key;
    // showsTheStoredValues checks how both are presented.
    QVERIFY(store.Modify([](TIniFile& ini) {
      ini.WriteInteger("Options", "Note Cut Short Time", FloatToBits(-0.115f));
      ini.WriteInteger("Options", "Output sample rate", 22050);
      ini.WriteString("Options", "AudioOutputPortName", "null");
      ini.WriteInteger("Options", "MidiInputPort", 1);  // an older file
    }));
    QVERIFY(StartSettings(DefaultSettingsPlaces(ini_), location_));
  }

  void showsTheStoredValues() {
    TSetupForm1 dialog(location_, Devices());
    QVERIFY(dialog.Loaded());
    QCOMPARE(dialog.windowTitle(), QString("Setup and Options"));
    // A negative stored time shows as an unchecked box, with the time itself, 115 ms, on the label
    // and slider position 4.
    QVERIFY(!Child<QCheckBox>(&dialog, "cbCutShort")->isChecked());
    QCOMPARE(Child<QSlider>(&dialog, "tbCutShort")->value(), 4);
    QCOMPARE(Child<QLabel>(&dialog, "lblCutShort")->text(), QString("115 ms"));
    QCOMPARE(Child<QComboBox>(&dialog, "cbSampleRate")->currentIndex(), 1);
    QCOMPARE(dialog.GetsamplesPerSec(), 22050);
    QListWidget* midi = Child<QListWidget>(&dialog, "lbMidiIn");
    // The older key's value 1 is the second entry of MidiInputs, Pads, shown as list item 2 with
    // the first slot range.
    QCOMPARE(midi->item(2)->text(), QString("alsa:Pads -> Slot 0..15"));
    QCOMPARE(Child<QListWidget>(&dialog, "lbAudioOut")->item(0)->text(), QString("Default output port"));
    QVERIFY(!Child<QPushButton>(&dialog, "btnRestoreAll")->isEnabled());
    // A file named on the command line: the file choices do not apply.
    QVERIFY(!Child<QWidget>(&dialog, "rbLocal")->isEnabled());
    // While playing, the sample rate and both port lists are locked, but the channel base can
    // still change.
    dialog.SetPlaying(true);
    QVERIFY(!Child<QComboBox>(&dialog, "cbSampleRate")->isEnabled());
    QVERIFY(!midi->isEnabled());
    QVERIFY(!Child<QListWidget>(&dialog, "lbAudioOut")->isEnabled());
    QVERIFY(Child<QCheckBox>(&dialog, "cbChannelBase")->isEnabled());
  }

  void immediateKeysAtOnceTheRestOnOk() {
    TSetupForm1 dialog(location_, Devices());
    QVERIFY(dialog.Loaded());
    Child<QCheckBox>(&dialog, "cbShowHints")->setChecked(false);
    Child<QCheckBox>(&dialog, "cbChannelBase")->setChecked(true);
    Child<QComboBox>(&dialog, "cbSampleRate")->setCurrentIndex(3);
    Child<QCheckBox>(&dialog, "cbCutShort")->setChecked(true);
    Child<QSlider>(&dialog, "tbCutShort")->setValue(6);
    QCOMPARE(Child<QLabel>(&dialog, "lblCutShort")->text(), QString("165 ms"));
    QListWidget* midi = Child<QListWidget>(&dialog, "lbMidiIn");
    midi->item(1)->setSelected(true);  // a second port
    QCOMPARE(midi->item(1)->text(), QString("alsa:Keys -> Slot 16..32"));

    // Before OK, only the immediate hint option is on disk, written to both sections; the channel
    // base is not there yet.
    TIniFile before = File();
    QCOMPARE(before.ReadString("Options", "Show hints", ""), std::string("0"));
    QCOMPARE(before.ReadString("PianoRoll", "Show hints", ""), std::string("0"));
    QVERIFY(!before.ValueExists("Options", "Midi Channel Base"));

    QTest::mouseClick(Child<QPushButton>(&dialog, "btnOK"), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    TIniFile after = File();
    // OK writes the rest: index 3 gives 48000, the checked box a positive 0.165, and Pads stays
    // first with Keys second, replacing the older single key.
    QCOMPARE(after.ReadString("Options", "Midi Channel Base", ""), std::string("1"));
    QCOMPARE(after.ReadString("Options", "Output sample rate", ""), std::string("48000"));
    QCOMPARE(after.ReadInteger("Options", "Note Cut Short Time", 0), FloatToBits(0.165f));
    QCOMPARE(after.ReadString("Options", "MidiInputPort0", ""), std::string("1"));
    QCOMPARE(after.ReadString("Options", "MidiInputPort1", ""), std::string("0"));
    QVERIFY(!after.ValueExists("Options", "MidiInputPort"));
    // The device the user never touched stays as chosen elsewhere.
    QCOMPARE(after.ReadString("Options", "AudioOutputPortName", ""), std::string("null"));
    // Nothing is written under the test's configuration folder, since the settings file was named
    // directly.
    QVERIFY(!FileExists(dir_.filePath("config/Tonalith/config-path").toStdString()));
  }

  void cancelWritesNothing() {
    TSetupForm1 dialog(location_, Devices());
    Child<QComboBox>(&dialog, "cbSampleRate")->setCurrentIndex(0);
    dialog.reject();
    // The 48000 checked here was written by the previous slot, which Qt Test runs first in
    // declaration order; choosing index 0 and rejecting leaves it.
    QCOMPARE(File().ReadString("Options", "Output sample rate", ""), std::string("48000"));
  }

  void theMainWindowOpensIt() {
    gui::TMainForm window;
    QAction* setup = nullptr;
    for (QAction* a : window.findChildren<QAction*>())
      if (a->text() == "Setup...") setup = a;
    QVERIFY(setup);
    QVERIFY(!setup->shortcut().isEmpty());
    bool shown = false;
    // The zero-delay timer can fire only in an event loop running inside trigger(); it looks for
    // the Setup dialog as the active modal widget and rejects it so trigger returns, leaving shown
    // false if none is active.
    QTimer::singleShot(0, [&shown] {
      if (auto* d = qobject_cast<TSetupForm1*>(QApplication::activeModalWidget())) {
        shown = true;
        d->reject();
      }
    });
    setup->trigger();
    QVERIFY(shown);
  }
};

QTEST_MAIN(SetupDialogTest)
#include "setup_dialog_test.moc"
