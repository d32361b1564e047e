/*
 * Puts the window's player state on the session bus under the two MPRIS interfaces. `TMpris` is
 * the registered object and owns both adaptors, which read and drive the same `TMediaTarget`.
 * `Register` must succeed before anything is sent. After that, `Changed` compares the present
 * status and metadata with the last values sent and emits one PropertiesChanged signal holding
 * only what differs.
 */
#include "gui/mpris.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFileInfo>
#include <QUrl>
#include <cmath>

namespace tonalith {

TMprisRoot::TMprisRoot(TMpris* owner, TMediaTarget& target) : QDBusAbstractAdaptor(owner), target_(target) {}

QStringList TMprisRoot::SupportedMimeTypes() const {
  return {QStringLiteral("audio/midi"), QStringLiteral("audio/x-midi"), QStringLiteral("application/x-tonalith-arrangement")};
}

TMprisPlayer::TMprisPlayer(TMpris* owner, TMediaTarget& target) : QDBusAbstractAdaptor(owner), target_(target) {}

QString TMprisPlayer::PlaybackStatus() const {
  // With no run the status is Stopped whatever `Paused` says; Paused or Playing is reported only
  // while a run exists.
  if (!target_.Playing()) return QStringLiteral("Stopped");
  return target_.Paused() ? QStringLiteral("Paused") : QStringLiteral("Playing");
}

QVariantMap TMprisPlayer::Metadata() const {
  // With no song the map is empty, so unloading a song also counts as a metadata change in
  // `Changed`.
  if (!target_.HasSong()) return {};
  QVariantMap m;
  m.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath("/org/tonalith/Tonalith/song")));
  // MPRIS lengths are microseconds, rounded to the nearest: 2.5 s gives 2500000.
  m.insert(QStringLiteral("mpris:length"), static_cast<qlonglong>(std::llround(target_.LengthSeconds() * 1e6)));
  m.insert(QStringLiteral("xesam:title"), QString::fromStdString(target_.Title()));
  // The path is made absolute first, so a relative song name still gives a full file URL.
  m.insert(QStringLiteral("xesam:url"),
           QUrl::fromLocalFile(QFileInfo(QString::fromStdString(target_.SongFile())).absoluteFilePath()).toString());
  return m;
}

qlonglong TMprisPlayer::Position() const {
  return target_.Playing() ? static_cast<qlonglong>(std::llround(target_.PositionSeconds() * 1e6)) : 0;
}

void TMprisPlayer::Play() {
  // Both Play and Pause go through the one `PlayPause` toggle, so each checks the state first and
  // toggles only when that moves the player the asked way.
  if (!target_.Playing() || target_.Paused()) target_.PlayPause();
}

void TMprisPlayer::Pause() {
  if (target_.Playing() && !target_.Paused()) target_.PlayPause();
}

// `bus_` starts unconnected and is set only by `Register`. The adaptors are children of this
// object and go with it; `player_` is kept for `Changed`.
TMpris::TMpris(TMediaTarget& target, QObject* parent) : QObject(parent), bus_(QString()) {
  new TMprisRoot(this, target);
  player_ = new TMprisPlayer(this, target);
}

TMpris::~TMpris() {
  if (!registered_) return;
  bus_.unregisterObject(kMprisObjectPath);
  bus_.unregisterService(kMprisServiceName);
}

bool TMpris::Register(const QDBusConnection& bus) {
  if (!bus.isConnected()) return false;
  bus_ = bus;
  if (!bus_.registerObject(kMprisObjectPath, this)) return false;
  // If the name cannot be taken, the object is removed again, so no half registration stays on the
  // bus.
  if (!bus_.registerService(kMprisServiceName)) {
    bus_.unregisterObject(kMprisObjectPath);
    return false;
  }
  registered_ = true;
  // Taking the present values as the baseline makes the first `Changed` report only real changes.
  lastStatus_ = player_->PlaybackStatus();
  lastMetadata_ = player_->Metadata();
  return true;
}

void TMpris::Changed() {
  if (!registered_) return;
  QVariantMap changed;
  const QString status = player_->PlaybackStatus();
  if (status != lastStatus_) changed.insert(QStringLiteral("PlaybackStatus"), lastStatus_ = status);
  const QVariantMap metadata = player_->Metadata();
  if (metadata != lastMetadata_) {
    changed.insert(QStringLiteral("Metadata"), lastMetadata_ = metadata);
    // CanPlay and CanPause follow `HasSong`, which also decides whether metadata is empty, so they
    // are resent whenever the metadata changes.
    changed.insert(QStringLiteral("CanPlay"), player_->CanPlay());
    changed.insert(QStringLiteral("CanPause"), player_->CanPause());
  }
  if (changed.isEmpty()) return;
  QDBusMessage signal = QDBusMessage::createSignal(kMprisObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                   QStringLiteral("PropertiesChanged"));
  // PropertiesChanged arguments: the interface name, the changed values and an empty list of
  // invalidated names.
  signal << QStringLiteral("org.mpris.MediaPlayer2.Player") << changed << QStringList();
  bus_.send(signal);
}

} // namespace tonalith
