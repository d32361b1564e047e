/*
 * Exports Request and Execute as slots on the session bus. Each call first checks the caller's
 * user id, then goes to the shared remote-command functions against a TRemoteTarget. Register must
 * succeed before bus callers reach the object, and the destructor releases the path and name only
 * when it did. HandOverToRunningInstance is the client side: it finds the registered name, sends
 * the file as an Execute call and asks the running player to raise its window.
 */
#include "gui/dbus_service.h"

#include <unistd.h>

#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QFileInfo>

namespace tonalith {

TRemoteService::TRemoteService(TRemoteTarget& target, QObject* parent)
    : QObject(parent), target_(target), bus_(QString()) {}

TRemoteService::~TRemoteService() {
  if (!registered_) return;
  bus_.unregisterObject(kRemoteObjectPath);
  bus_.unregisterService(kRemoteServiceName);
}

bool TRemoteService::Register(const QDBusConnection& bus, QString* error) {
  const auto fail = [&](const QString& why) {
    if (error) *error = why;
    return false;
  };
  if (!bus.isConnected()) return fail(QStringLiteral("no session bus"));
  bus_ = bus;
  if (!bus_.registerObject(kRemoteObjectPath, this, QDBusConnection::ExportAllSlots))
    return fail(QStringLiteral("the object path is taken"));
  // When the name can't be taken, the object path is given back too. A failed Register then leaves
  // nothing registered, and the destructor, seeing registered_ false, has nothing to undo.
  if (!bus_.registerService(kRemoteServiceName)) {
    bus_.unregisterObject(kRemoteObjectPath);
    return fail(bus_.lastError().message().isEmpty() ? QStringLiteral("the service name is taken")
                                                     : bus_.lastError().message());
  }
  registered_ = true;
  return true;
}

bool TRemoteService::CallerAllowed() {
  // The session bus lets only its user in, but a bus opened to others must
  // not let them drive this program.
  if (!calledFromDBus()) return true;
  // Asks the bus daemon which uid owns the sender's name; an invalid reply counts as a refusal.
  const auto uid = connection().interface()->serviceUid(message().service());
  if (uid.isValid() && uid.value() == getuid()) return true;
  sendErrorReply(QDBusError::AccessDenied, QStringLiteral("only the user running Tonalith may control it"));
  return false;
}

QString TRemoteService::Request(const QString& item) {
  if (!CallerAllowed()) return {};
  const auto answer = RemoteRequest(target_, item.toStdString());
  // A missing answer reaches bus callers as "not ready" while the target isn't ready, and as an
  // unknown item otherwise. Direct calls just get an empty string.
  if (!answer) {
    if (calledFromDBus())
      sendErrorReply(QDBusError::InvalidArgs,
                     target_.Ready() ? QStringLiteral("unknown item \"%1\"").arg(item) : QStringLiteral("not ready"));
    return {};
  }
  return QString::fromStdString(*answer);
}

bool TRemoteService::Execute(const QString& topic, const QString& data) {
  if (!CallerAllowed()) return false;
  return RemoteExecute(target_, topic.toStdString(), data.toStdString());
}

bool HandOverToRunningInstance(const QString& file, const QDBusConnection& bus) {
  if (!bus.isConnected() || !bus.interface()->isServiceRegistered(kRemoteServiceName).value()) return false;
  if (!file.isEmpty()) {
    QDBusInterface other(kRemoteServiceName, kRemoteObjectPath, kRemoteInterface, bus);
    // Blocks until the other instance has answered the load, so the Raise below is sent only after
    // it.
    other.call(QDBus::Block, QStringLiteral("Execute"), QStringLiteral("LoadMidiFile"),
               QFileInfo(file).absoluteFilePath());
  }
  QDBusInterface player(QStringLiteral("org.mpris.MediaPlayer2.tonalith"), QStringLiteral("/org/mpris/MediaPlayer2"),
                        QStringLiteral("org.mpris.MediaPlayer2"), bus);
  player.call(QDBus::NoBlock, QStringLiteral("Raise"));
  return true;
}

} // namespace tonalith
