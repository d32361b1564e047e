#pragma once
// Questions and messages of the core as Qt message boxes, and the save
// choice as Qt's file dialog.
#include <QString>

#include "platform/ask.h"

class QWidget;

namespace tonalith::gui {

class TQtAsk final : public TAsk {
 public:
  explicit TQtAsk(QWidget* parent = nullptr) : parent_(parent) {}
  void SetParent(QWidget* parent) { parent_ = parent; }
  int Question(DlgType type, const std::string& text, unsigned buttons, int quiet) override;
  bool ChooseSaveFile(TSaveChoice& choice) override;
  bool ChooseOpenFile(TSaveChoice& choice) override;

 private:
  QWidget* parent_;
};

// "Description|*.a;*.b|Other|*.c" as Qt's filter list.
QString QtFilter(const std::string& filter);

} // namespace tonalith::gui
