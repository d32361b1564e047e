/*
 * Turns the core's TAsk questions and file choices into Qt dialogs. Question maps the core's
 * button bits to QMessageBox standard buttons through one table, then maps the clicked button back
 * to the core's result code. The save choice uses a non-native QFileDialog so that an options
 * combo can go into its grid layout. QtFilter turns the core's pipe-separated filter into Qt's
 * ";;"-joined list.
 */
#include "gui/qt_ask.h"

#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>

namespace tonalith::gui {
namespace {

// Each row links a core button bit, its Qt standard button and the core result. The same table
// builds the buttons, picks the default and decodes the click.
struct TButtonMap {
  unsigned Ours;
  QMessageBox::StandardButton Qt;
  int Result;
};
constexpr TButtonMap kButtons[] = {
    {mbYes, QMessageBox::Yes, mrYes},          {mbNo, QMessageBox::No, mrNo},
    {mbOK, QMessageBox::Ok, mrOk},             {mbCancel, QMessageBox::Cancel, mrCancel},
    {mbAbort, QMessageBox::Abort, mrAbort},    {mbRetry, QMessageBox::Retry, mrRetry},
    {mbIgnore, QMessageBox::Ignore, mrIgnore}, {mbYesToAll, QMessageBox::YesToAll, mrYesToAll},
    {mbNoToAll, QMessageBox::NoToAll, mrNoToAll},
};

// The core writes "\r\n" where a line ends.
QString Text(const std::string& text) { return QString::fromStdString(text).replace("\r\n", "\n"); }

} // namespace

QString QtFilter(const std::string& filter) {
  const QStringList parts = QString::fromStdString(filter).split('|');
  QStringList out;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(';', ' ');
    out << parts[i].trimmed() + " (" + patterns + ")";
  }
  return out.join(";;");
}

// quiet is a result code. It picks the default button and is also the fallback answer.
int TQtAsk::Question(DlgType type, const std::string& text, unsigned buttons, int quiet) {
  QMessageBox box(parent_);
  box.setWindowTitle("Tonalith");
  box.setText(Text(text));
  switch (type) {
    case DlgType::Warning: box.setIcon(QMessageBox::Warning); break;
    case DlgType::Error: box.setIcon(QMessageBox::Critical); break;
    case DlgType::Information: box.setIcon(QMessageBox::Information); break;
    case DlgType::Confirmation: box.setIcon(QMessageBox::Question); break;
  }
  QMessageBox::StandardButtons shown;
  for (const TButtonMap& b : kButtons)
    if (buttons & b.Ours) shown |= b.Qt;
  // "All" has no standard twin.
  QPushButton* all = (buttons & mbAll) ? box.addButton("All", QMessageBox::AcceptRole) : nullptr;
  // With no buttons asked for, Ok is shown so the box can still be closed.
  if (shown == QMessageBox::NoButton && !all) shown = QMessageBox::Ok;
  box.setStandardButtons(shown);
  // The default button is the one whose result equals quiet, and only if that button was asked
  // for.
  for (const TButtonMap& b : kButtons)
    if (b.Result == quiet && (buttons & b.Ours)) box.setDefaultButton(b.Qt);
  box.exec();
  // "All" is checked first, since standardButton gives NoButton for a custom button.
  if (all && box.clickedButton() == all) return mrAll;
  const auto clicked = box.standardButton(box.clickedButton());
  for (const TButtonMap& b : kButtons)
    if (b.Qt == clicked) return b.Result;
  // Closed with Escape or the window's close box.
  return (buttons & mbCancel) ? mrCancel : (buttons & mbNo) ? mrNo : quiet;
}

// DontUseNativeDialog is needed because only Qt's own dialog has a layout the options combo can be
// added to. The qobject_cast still skips the combo if that layout is not a grid.
bool TQtAsk::ChooseSaveFile(TSaveChoice& choice) {
  QFileDialog dialog(parent_, QString::fromStdString(choice.Title), QString::fromStdString(choice.FileName),
                     QtFilter(choice.Filter));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  QComboBox* options = nullptr;
  if (!choice.Options.empty()) {
    // The choice beside the file name goes below the dialog's own rows.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
      options = new QComboBox(&dialog);
      for (const auto& o : choice.Options) options->addItem(QString::fromStdString(o));
      options->setCurrentIndex(choice.Option);
      options->setEnabled(choice.OptionEditable);
      const int row = grid->rowCount();
      grid->addWidget(new QLabel(QString::fromStdString(choice.OptionsCaption), &dialog), row, 0);
      grid->addWidget(options, row, 1);
    }
  }
  // When CanCancel is false, a cancel or an empty selection shows the dialog again until a file is
  // chosen.
  while (true) {
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
      if (choice.CanCancel) return false;
      continue;
    }
    choice.FileName = dialog.selectedFiles().first().toStdString();
    // The chosen option index is written back only if the combo was added.
    if (options) choice.Option = options->currentIndex();
    return true;
  }
}

// An empty name from getOpenFileName means the user cancelled. Options and CanCancel are not used
// here.
bool TQtAsk::ChooseOpenFile(TSaveChoice& choice) {
  const QString file = QFileDialog::getOpenFileName(parent_, QString::fromStdString(choice.Title),
                                                    QString::fromStdString(choice.FileName), QtFilter(choice.Filter));
  if (file.isEmpty()) return false;
  choice.FileName = file.toStdString();
  return true;
}

} // namespace tonalith::gui
