// The session-bus service and MPRIS on a private bus (the test runs under
// dbus-run-session), driving real runs of a short song on the null device.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTest>
#include <QThread>
#include <atomic>
#include <thread>

#include "app/arrangement.h"
#include "app/playback_control.h"
#include "app/player_panel.h"
#include "app/song_loading.h"
#include "data/midi_builder.h"
#include "data/temp_dir.h"
#include "gui/dbus_service.h"
#include "gui/mpris.h"
#include "platform/audio_output.h"
#include "platform/file_system.h"
#include "sequence/midi_io.h"

namespace tonalith {
namespace {

// The default bank for runs, set in initTestCase; the song and play tests need it installed.
const char* const kTimGM = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// A window without widgets: the remote commands and media controls act on
// the real playback control, runs go to the null device.
class Player : public TRemoteTarget, public TMediaTarget, public TPlaybackHost {
 public:
  // panel is declared before control, so it is constructed first and control gets a built panel;
  // swapping the two fields would hand control an unconstructed one.
  Player() : panel(Arrangement().Panel), control(panel, *this) {}
  // TRemoteTarget
  bool Ready() const override { return true; }
  bool Playing() const override { return control.IsPlaying; }
  void StopPlaying() override { control.PlayStop(); }
  // Each path is recorded before loading, so the hand-over test can check the call even if loading
  // fails; the load error is dropped.
  void OpenSong(const std::string& path) override {
    std::string error;
    opened.push_back(path);
    LoadSong(path, error);
  }
  // The output name is set before PlayCommand so the command writes to the requested file.
  void Play(TPlayTarget target, const std::string& out) override {
    control.PresetOutputFileName = out;
    control.PlayCommand(target);
  }
  void TrackMixChanged(int, bool) override {}
  void AssignPreset(int, const std::string&, int, int) override {}
  // TMediaTarget
  bool HasSong() const override { return NumTracks > 0; }
  bool Paused() const override { return control.Paused; }
  // Decides on IsPlaying alone: a running play is paused, anything else starts a run to the
  // speakers.
  void PlayPause() override {
    if (control.IsPlaying)
      control.Pause();
    else
      control.PlayCommand(ptSpeakers);
  }
  void Stop() override { control.PlayStop(); }
  std::string Title() const override { return ExtractFileName(Arrangement().MidiFileName); }
  std::string SongFile() const override { return Arrangement().MidiFileName; }
  // A fixed length of 4 seconds, which MPRIS reports as an mpris:length of 4000000 microseconds.
  double LengthSeconds() const override { return 4.0; }
  double PositionSeconds() const override { return 0.0; }
  // TPlaybackHost
  bool SongLoaded() override { return NumTracks > 0; }
  bool ChooseOutput(TOutputChoices&) override { return true; }
  // Every speakers run goes to the null device, so the test needs no sound card.
  std::unique_ptr<TAudioOutput> OpenSoundCard(std::string& error) override {
    return CreateAudioOutput("null", &error);
  }
  TPresetFinder& PresetFinder() override { return EnginePresetFinder(); }

  TPlayerPanel panel;
  mutable TPlaybackControl control;
  // Paths passed to OpenSong, in call order.
  std::vector<std::string> opened;
};

// Runs `work` on a thread of its own with a connection of its own (another
// program on the bus) while this thread serves the calls.
template <typename Work>
void AsAnotherProgram(Work work) {
  // Written by the worker thread and polled by this one, so it must be atomic.
  std::atomic<bool> done{false};
  std::thread other([&] {
    {
      // A separately named connection gives the worker its own bus name, so its calls travel over
      // the bus as another program's would.
      QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "other");
      // The inner block destroys this connection object before disconnectFromBus drops the named
      // connection.
      work(bus);
    }
    QDBusConnection::disconnectFromBus("other");
    done = true;
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  other.join();
}

class DBusService : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Builds a 96-tick song: each note starts 24 ticks after the previous NoteOff and lasts 72
  // ticks, so notes fall one quarter apart, eight piano notes 60 to 67 on channel 0 and eight drum
  // notes 36 on channel 9.
  void initTestCase() {
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under dbus-run-session");
    TrackBuilder piano, drums;
    piano.Text(0, 3, "Piano").Program(0, 0, 0);
    drums.Text(0, 3, "Drums");
    for (int b = 0; b < 8; ++b) {
      piano.NoteOn(b == 0 ? 0 : 24, 0, 60 + b, 100).NoteOff(72, 0, 60 + b);
      drums.NoteOn(b == 0 ? 0 : 24, 9, 36, 100).NoteOff(72, 9, 36);
    }
    piano.End();
    drums.End();
    song = testdata::WriteFile(dir.File("song.mid"), testdata::SmfBuilder(1, 96).Add(piano).Add(drums).Build());
    SetRunDefaultBank(kTimGM);
    std::string error;
    QVERIFY2(LoadSong(song, error), error.c_str());
    // The services are registered only after the song loads, so the first request already sees its
    // two tracks.
    service = std::make_unique<TRemoteService>(player);
    QString why;
    QVERIFY2(service->Register(QDBusConnection::sessionBus(), &why), qPrintable(why));
    mpris = std::make_unique<TMpris>(player);
    QVERIFY(mpris->Register(QDBusConnection::sessionBus()));
  }

  // Any run is stopped before the services go; both are reset while player is still alive.
  void cleanupTestCase() {
    player.control.PlayStop();
    mpris.reset();
    service.reset();
  }

  void requestsAnswerAsBefore() {
    AsAnotherProgram([](QDBusConnection& bus) {
      QDBusInterface tonalith(kRemoteServiceName, kRemoteObjectPath, kRemoteInterface, bus);
      QDBusReply<QString> tracks = tonalith.call(QStringLiteral("Request"), QStringLiteral("Tracks"));
      QVERIFY(tracks.isValid());
      // The reply is the track count, then channel and name per track, each followed by a bar.
      QCOMPARE(tracks.value(), QStringLiteral("2|0, Piano|9, Drums|"));
      QDBusReply<QString> playing = tonalith.call(QStringLiteral("Request"), QStringLiteral("Playing"));
      // "N" means no run is going.
      QCOMPARE(playing.value(), QStringLiteral("N"));
      QDBusReply<QString> other = tonalith.call(QStringLiteral("Request"), QStringLiteral("Colour"));
      // An unknown request comes back as an InvalidArgs error, not as a reply.
      QVERIFY(!other.isValid());
      QCOMPARE(other.error().type(), QDBusError::InvalidArgs);
    });
  }

  void playToAnOggFileBesideTheSong() {
    const QString ogg = QString::fromStdString(dir.File("song.ogg"));
    // The old file is removed first, so the size check can only pass for a file this run wrote.
    QFile::remove(ogg);
    AsAnotherProgram([](QDBusConnection& bus) {
      QDBusInterface tonalith(kRemoteServiceName, kRemoteObjectPath, kRemoteInterface, bus);
      QDBusReply<bool> taken =
          tonalith.call(QStringLiteral("Execute"), QStringLiteral("Play"), QStringLiteral("ToFile:*.ogg"));
      QVERIFY(taken.isValid());
      QVERIFY(taken.value());
    });
    QElapsedTimer t;
    t.start();
    // Poll drives the file run until no render is left, giving up after 60 seconds.
    while (player.control.CurrentRender() && t.elapsed() < 60000) {
      player.control.Poll();
      QTest::qWait(20);
    }
    QVERIFY(!player.control.CurrentRender());
    QVERIFY2(QFileInfo(ogg).size() > 1000, qPrintable(ogg));
    // Exactly one file came out of the run.
    QCOMPARE(player.control.FilesWritten.size(), size_t{1});
  }

  void aSecondStartHandsItsFileOver() {
    // A second song with one track holding one note, different from song.mid.
    const std::string other = testdata::WriteFile(dir.File("other.mid"), testdata::SmfBuilder(1, 96)
                                                                              .Add(TrackBuilder().NoteOn(0, 0, 60, 100)
                                                                                       .NoteOff(96, 0, 60)
                                                                                       .End())
                                                                              .Build());
    bool handed = false;
    AsAnotherProgram([&](QDBusConnection& bus) {
      // Called from the other connection, as a second start of the program would do.
      handed = HandOverToRunningInstance(QString::fromStdString(other), bus);
    });
    QVERIFY(handed);
    // OpenSong was called once, with exactly that path.
    QCOMPARE(player.opened, std::vector<std::string>{other});
    QCOMPARE(Arrangement().MidiFileName, other);
    // Back to the two-track song for the rest.
    std::string error;
    // The song is reloaded because the metadata check expects the title song.mid.
    QVERIFY(LoadSong(song, error));
  }

  void mediaControlsPlayPauseAndStop() {
    // Reads PlaybackStatus through the standard Properties Get call, from another connection each
    // time.
    const auto status = [] {
      QString s;
      AsAnotherProgram([&](QDBusConnection& bus) {
        QDBusInterface props(kMprisServiceName, kMprisObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                             bus);
        QDBusReply<QDBusVariant> r = props.call(QStringLiteral("Get"), QStringLiteral("org.mpris.MediaPlayer2.Player"),
                                                QStringLiteral("PlaybackStatus"));
        s = r.value().variant().toString();
      });
      return s;
    };
    const auto press = [](const char* method) {
      AsAnotherProgram([&](QDBusConnection& bus) {
        QDBusInterface player(kMprisServiceName, kMprisObjectPath, QStringLiteral("org.mpris.MediaPlayer2.Player"),
                              bus);
        // Only checks that a reply, not an error, came back.
        QVERIFY(player.call(QString::fromLatin1(method)).type() == QDBusMessage::ReplyMessage);
      });
    };
    // The expected sequence is Stopped, Playing after the first press, Paused after the second,
    // Stopped after Stop.
    QCOMPARE(status(), QStringLiteral("Stopped"));
    press("PlayPause");
    QVERIFY(player.control.IsPlaying);
    QCOMPARE(status(), QStringLiteral("Playing"));
    press("PlayPause");
    QCOMPARE(status(), QStringLiteral("Paused"));
    press("Stop");
    QVERIFY(!player.control.IsPlaying);
    QCOMPARE(status(), QStringLiteral("Stopped"));
    // Metadata names the song.
    AsAnotherProgram([](QDBusConnection& bus) {
      QDBusInterface props(kMprisServiceName, kMprisObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"), bus);
      QDBusReply<QDBusVariant> r = props.call(QStringLiteral("Get"), QStringLiteral("org.mpris.MediaPlayer2.Player"),
                                              QStringLiteral("Metadata"));
      QVERIFY(r.isValid());
      // Metadata arrives as a QDBusArgument holding a dictionary, which is read out into a
      // QVariantMap.
      const QDBusArgument arg = r.value().variant().value<QDBusArgument>();
      QVariantMap m;
      arg >> m;
      QCOMPARE(m.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("song.mid"));
      // LengthSeconds of 4.0 reported in microseconds.
      QCOMPARE(m.value(QStringLiteral("mpris:length")).toLongLong(), 4000000LL);
    });
  }

 private:
  using TrackBuilder = testdata::TrackBuilder;
  // Fields are destroyed in reverse order, so mpris and service, which were given player, go
  // before player itself.
  testdata::TempDir dir;
  std::string song;
  Player player;
  std::unique_ptr<TRemoteService> service;
  std::unique_ptr<TMpris> mpris;
};

} // namespace
} // namespace tonalith

// Runs the test under a QCoreApplication without a GUI; the moc include supplies the Q_OBJECT code
// for the class defined in this file.
QTEST_GUILESS_MAIN(tonalith::DBusService)
#include "dbus_service_test.moc"
