#pragma once
// MPRIS 2: media keys and the desktop's player panels start, pause and stop
// the song and show its title, length and position.
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include "app/remote_commands.h"

namespace tonalith {

inline constexpr char kMprisServiceName[] = "org.mpris.MediaPlayer2.tonalith";
inline constexpr char kMprisObjectPath[] = "/org/mpris/MediaPlayer2";

class TMpris;

class TMprisRoot : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
  Q_PROPERTY(bool CanQuit READ CanQuit)
  Q_PROPERTY(bool CanRaise READ CanRaise)
  Q_PROPERTY(bool HasTrackList READ HasTrackList)
  Q_PROPERTY(QString Identity READ Identity)
  Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
  Q_PROPERTY(QStringList SupportedUriSchemes READ SupportedUriSchemes)
  Q_PROPERTY(QStringList SupportedMimeTypes READ SupportedMimeTypes)

 public:
  TMprisRoot(TMpris* owner, TMediaTarget& target);
  bool CanQuit() const { return true; }
  bool CanRaise() const { return true; }
  bool HasTrackList() const { return false; }
  QString Identity() const { return QStringLiteral("Tonalith"); }
  QString DesktopEntry() const { return QStringLiteral("tonalith"); }
  QStringList SupportedUriSchemes() const { return {QStringLiteral("file")}; }
  QStringList SupportedMimeTypes() const;

 public Q_SLOTS:
  void Raise() { target_.Raise(); }
  void Quit() { target_.Quit(); }

 private:
  TMediaTarget& target_;
};

class TMprisPlayer : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
  Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
  Q_PROPERTY(double Rate READ Rate WRITE SetRate)
  Q_PROPERTY(double MinimumRate READ Rate)
  Q_PROPERTY(double MaximumRate READ Rate)
  Q_PROPERTY(QVariantMap Metadata READ Metadata)
  Q_PROPERTY(double Volume READ Volume WRITE SetVolume)
  Q_PROPERTY(qlonglong Position READ Position)
  Q_PROPERTY(bool CanGoNext READ CanGoNext)
  Q_PROPERTY(bool CanGoPrevious READ CanGoPrevious)
  Q_PROPERTY(bool CanPlay READ CanPlay)
  Q_PROPERTY(bool CanPause READ CanPause)
  Q_PROPERTY(bool CanSeek READ CanSeek)
  Q_PROPERTY(bool CanControl READ CanControl)

 public:
  TMprisPlayer(TMpris* owner, TMediaTarget& target);
  QString PlaybackStatus() const;
  // The speed is the player panel's; media controls only read it.
  double Rate() const { return 1.0; }
  void SetRate(double) {}
  QVariantMap Metadata() const;
  double Volume() const { return 1.0; }
  void SetVolume(double) {}
  qlonglong Position() const;
  bool CanGoNext() const { return true; }
  bool CanGoPrevious() const { return false; }
  bool CanPlay() const { return target_.HasSong(); }
  bool CanPause() const { return target_.HasSong(); }
  bool CanSeek() const { return false; }
  bool CanControl() const { return true; }

 public Q_SLOTS:
  void PlayPause() { target_.PlayPause(); }
  void Play();
  void Pause();
  void Stop() { target_.Stop(); }
  void Next() { target_.Next(); }
  void Previous() {}
  void Seek(qlonglong) {}
  void SetPosition(const QDBusObjectPath&, qlonglong) {}
  void OpenUri(const QString&) {}

 Q_SIGNALS:
  void Seeked(qlonglong position);

 private:
  TMediaTarget& target_;
};

// The object on the bus with both interfaces.
class TMpris : public QObject {
  Q_OBJECT
 public:
  explicit TMpris(TMediaTarget& target, QObject* parent = nullptr);
  ~TMpris() override;
  // False when there is no bus or the name is taken; the program goes on
  // without it.
  bool Register(const QDBusConnection& bus);
  // The player's state may have changed: tells the desktop what did.
  void Changed();

 private:
  TMprisPlayer* player_;
  QDBusConnection bus_;
  bool registered_ = false;
  QString lastStatus_;
  QVariantMap lastMetadata_;
};

} // namespace tonalith
