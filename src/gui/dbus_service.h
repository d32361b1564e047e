#pragma once
// The session-bus service other programs use to ask a running Tonalith and
// tell it what to do, and the hand-over of a second start to the first.
#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>

#include "app/remote_commands.h"

namespace tonalith {

inline constexpr char kRemoteServiceName[] = "org.tonalith.Tonalith";
inline constexpr char kRemoteObjectPath[] = "/org/tonalith/Tonalith";
inline constexpr char kRemoteInterface[] = "org.tonalith.Tonalith";

class TRemoteService : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.tonalith.Tonalith")

 public:
  explicit TRemoteService(TRemoteTarget& target, QObject* parent = nullptr);
  ~TRemoteService() override;
  // Takes the service name on `bus`; false (with `error`) when there is no
  // bus or another instance holds the name. The program then runs without
  // the service.
  bool Register(const QDBusConnection& bus, QString* error = nullptr);

 public Q_SLOTS:
  QString Request(const QString& item);
  bool Execute(const QString& topic, const QString& data);

 private:
  bool CallerAllowed();
  TRemoteTarget& target_;
  QDBusConnection bus_;
  bool registered_ = false;
};

// A second start: when another instance holds the service on `bus`, hands it
// `file` (made absolute; none only brings it to the front) and returns true.
bool HandOverToRunningInstance(const QString& file, const QDBusConnection& bus);

} // namespace tonalith
