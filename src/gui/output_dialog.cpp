/*
 * Shows Qt's save dialog with an extra pane of options below it and returns the user's choice in
 * `choices`. Only formats whose encoder is available are offered. `formats` and `filters` are
 * parallel lists, so the index of a filter gives its format. Picking another file type runs
 * `OutputFormatChosen`, which may change the name and the sample format, and switches between the
 * bit-rate box and the WAV box. On accept the choice is built in a copy and written back only
 * after `ConfirmOutputChoice` agrees; a refusal reopens the dialog.
 */
#include "gui/output_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QRadioButton>
#include <QVBoxLayout>
#include <vector>

#include "encoders/encoder.h"

namespace tonalith::gui {
namespace {

struct TFormatEntry {
  TOutputFileFormat Format;
  const char* Filter;
};
// The file-type list in its order; formats whose codec is missing are left out.
constexpr TFormatEntry kFormats[] = {
    {ofWAV, "Wave files (wav) (*.wav)"},         {ofMP3, "MP3 files (mp3) (*.mp3)"},
    {ofOGG, "OggVorbis files (ogg) (*.ogg)"},    {ofFLAC, "FLAC files (flac) (*.flac)"},
    {ofAPE, "Monkey's Audio files (ape) (*.ape)"}, {ofWMA, "Windows Media Audio (wma) (*.wma)"},
};
constexpr int kBitRates[] = {64, 96, 128, 196, 256, 320};

bool Compressed(TOutputFileFormat f) { return f == ofMP3 || f == ofOGG || f == ofWMA; }

} // namespace

bool ChooseOutputFile(QWidget* parent, TOutputChoices& choices) {
  QFileDialog dialog(parent, "Save audio (and select file format)");
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // The pane is inserted into the dialog's own grid layout, which exists only in Qt's non-native
  // dialog.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  std::vector<TOutputFileFormat> formats;
  QStringList filters;
  for (const TFormatEntry& e : kFormats)
    if (EncoderAvailable(e.Format)) {
      formats.push_back(e.Format);
      filters << e.Filter;
    }
  dialog.setNameFilters(filters);
  const QString proposed = QString::fromStdString(choices.FileName);
  dialog.setDirectory(QFileInfo(proposed).absolutePath());
  dialog.selectFile(QFileInfo(proposed).fileName());
  // Selects the filter of the proposed format; if that encoder is missing, the dialog keeps its
  // first filter.
  for (size_t i = 0; i < formats.size(); ++i)
    if (formats[i] == choices.Format) dialog.selectNameFilter(filters[static_cast<qsizetype>(i)]);

  // The separate-files pane.
  auto* pane = new QGroupBox(&dialog);
  auto* paneLayout = new QGridLayout(pane);
  auto* cbSeparateChannels = new QCheckBox("Separate channels into separate files", pane);
  auto* cbLongFileName = new QCheckBox("Add SoundFont name and Preset/Prog name to output file names", pane);
  auto* cbOverwrite = new QCheckBox("Overwrite existing files", pane);
  cbSeparateChannels->setChecked(choices.SeparateChannels);
  cbLongFileName->setChecked(choices.LongFileNames);
  // Long names only apply to separate files, so this box follows the separate-channels box through
  // the connection below.
  cbLongFileName->setEnabled(choices.SeparateChannels);
  cbOverwrite->setChecked(choices.Overwrite);
  QObject::connect(cbSeparateChannels, &QCheckBox::toggled, cbLongFileName, &QWidget::setEnabled);
  auto* rateBox = new QGroupBox(" Select compression quality = nominal bitrate ", pane);
  auto* cbBitRate = new QComboBox(rateBox);
  (new QVBoxLayout(rateBox))->addWidget(cbBitRate);
  for (int r : kBitRates) {
    cbBitRate->addItem(QString("%1 kbs").arg(r), r);
    // The proposed rate is preselected only if it is one of the listed rates; otherwise the first,
    // 64 kbs, stays selected.
    if (r == choices.BitRate) cbBitRate->setCurrentIndex(cbBitRate->count() - 1);
  }
  auto* wavBox = new QGroupBox("Uncompressed WAV file format", pane);
  auto* wavLayout = new QVBoxLayout(wavBox);
  auto* bits = new QButtonGroup(wavBox);
  const char* bitTexts[] = {"16 bit integer (WITH optional clipping)", "24 bit integer (WITH optional clipping)",
                            "32 bit floating point (WITHOUT any clipping)"};
  for (int i = 0; i < 3; ++i) {
    auto* rb = new QRadioButton(bitTexts[i], wavBox);
    // The button ids 0 to 2 are used directly as `TOutputBitFormat` values, so the order of the
    // texts must follow that enum.
    bits->addButton(rb, i);
    wavLayout->addWidget(rb);
  }
  bits->button(static_cast<int>(choices.Bits))->setChecked(true);
  paneLayout->addWidget(cbSeparateChannels, 0, 0);
  paneLayout->addWidget(cbLongFileName, 1, 0);
  paneLayout->addWidget(cbOverwrite, 2, 0);
  paneLayout->addWidget(rateBox, 0, 1, 3, 1);
  paneLayout->addWidget(wavBox, 0, 2, 3, 1);
  // Adds the pane as a new bottom row of the dialog's grid, spanning all its columns.
  if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) grid->addWidget(pane, grid->rowCount(), 0, 1, -1);

  // Captures locals by reference; it runs only inside `exec()`, while they live. Before
  // `OutputFormatChosen`, it copies the checked sample format and the typed name into `choices`,
  // so the rule sees the present state. Afterwards it shows what the rule left: the sample format,
  // which box is enabled and the file name.
  const auto formatChanged = [&](const QString& filter) {
    const qsizetype i = filters.indexOf(filter);
    if (i < 0) return;
    choices.Bits = static_cast<TOutputBitFormat>(bits->checkedId());
    // With nothing selected yet, the proposed name is used.
    choices.FileName = dialog.selectedFiles().value(0, proposed).toStdString();
    OutputFormatChosen(choices, formats[static_cast<size_t>(i)]);
    bits->button(static_cast<int>(choices.Bits))->setChecked(true);
    rateBox->setEnabled(Compressed(choices.Format));
    wavBox->setEnabled(!Compressed(choices.Format));
    dialog.selectFile(QFileInfo(QString::fromStdString(choices.FileName)).fileName());
  };
  QObject::connect(&dialog, &QFileDialog::filterSelected, formatChanged);
  rateBox->setEnabled(Compressed(choices.Format));
  wavBox->setEnabled(!Compressed(choices.Format));

  // Returns false when the dialog is cancelled or accepted with no file.
  while (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
    TOutputChoices chosen = choices;
    chosen.FileName = dialog.selectedFiles().first().toStdString();
    // A filter not in the list keeps the proposed format.
    const qsizetype i = filters.indexOf(dialog.selectedNameFilter());
    if (i >= 0) chosen.Format = formats[static_cast<size_t>(i)];
    chosen.SeparateChannels = cbSeparateChannels->isChecked();
    chosen.LongFileNames = cbLongFileName->isChecked();
    chosen.Overwrite = cbOverwrite->isChecked();
    chosen.BitRate = static_cast<uint16_t>(cbBitRate->currentData().toInt());
    // Compressed formats always store `obf16`, whatever radio button is checked.
    chosen.Bits = Compressed(chosen.Format) ? obf16 : static_cast<TOutputBitFormat>(bits->checkedId());
    if (!ConfirmOutputChoice(chosen)) continue;  // "Overwrite existing file?" answered No
    // Only a confirmed choice reaches `choices`, so after a No the next round starts again from
    // the proposal.
    choices = chosen;
    return true;
  }
  return false;
}

} // namespace tonalith::gui
