#pragma once
// The information log: the Info page shows every line; debug lines go to
// stderr only when TONALITH_DEBUG is set. Lines may come from any thread.
#include <QObject>
#include <QPointer>

#include "platform/diagnostics.h"

class QPlainTextEdit;

namespace tonalith::gui {

class TInfoLog final : public QObject, public TDiagnosticsOutlet {
  Q_OBJECT
 public:
  explicit TInfoLog(QPlainTextEdit* page);
  ~TInfoLog() override;
  void InfoLine(const std::string& text) override;
  void DebugLine(const std::string& text) override;

 signals:
  // A line arrived (the page's tab is highlighted).
  void LineAdded();

 private:
  QPointer<QPlainTextEdit> page_;
  TDiagnosticsOutlet* previous_ = nullptr;
  bool debug_ = false;
};

} // namespace tonalith::gui
