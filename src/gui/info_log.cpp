#include "gui/info_log.h"

#include <QMetaObject>
#include <QPlainTextEdit>
#include <cstdio>
#include <cstdlib>

namespace tonalith::gui {

TInfoLog::TInfoLog(QPlainTextEdit* page) : QObject(page), page_(page) {
  debug_ = std::getenv("TONALITH_DEBUG") != nullptr;
  previous_ = SetDiagnosticsOutlet(this);
}

TInfoLog::~TInfoLog() { SetDiagnosticsOutlet(previous_); }

void TInfoLog::InfoLine(const std::string& text) {
  const QString line = QString::fromStdString(text);
  // Queued, so that a line from the engine's thread reaches the page on the
  // user interface's thread.
  QMetaObject::invokeMethod(
      this,
      [this, line] {
        if (!page_) return;
        page_->appendPlainText(line);
        emit LineAdded();
      },
      Qt::QueuedConnection);
}

void TInfoLog::DebugLine(const std::string& text) {
  if (debug_) std::fprintf(stderr, "%s\n", text.c_str());
}

} // namespace tonalith::gui
