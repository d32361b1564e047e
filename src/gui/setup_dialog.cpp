/*
 * Builds a six-page Setup dialog whose controls all edit one `TSetupValues` copy (`values_`),
 * loaded from the settings store when the dialog is constructed. Each control writes its change
 * into `values_` through a lambda. A few choices are also written to the store at once through
 * `WriteImmediate`; the rest are saved only when OK runs `SaveSetupValues`. While `ShowValues` or
 * `ShowMidiInputs` fill the controls, `showing_` is set so the immediate writes, device selections
 * and scale handlers skip their work. The Tuning page can change the open arrangement's scale and
 * emits `ArrangementChanged`, and Reset or Restore emit `RestartRequested` and close without
 * saving.
 */
#include "gui/setup_dialog.h"

#include <algorithm>

#include <QCoreApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/arrangement.h"
#include "app/tuning_scale_edit.h"
#include "app/tuning_scales.h"
#include "platform/ask.h"
#include "platform/file_system.h"
#include "platform/diagnostics.h"

namespace tonalith::gui {
namespace {

// Uses QString::fromStdString, which reads the bytes as UTF-8.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Index is the root key 0..11; the root-key combo adds these in order, so its current index is the
// stored key.
constexpr const char* kKeyNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// Page step 1 makes a click on the groove move one unit; callers may override it, as the metronome
// slider does with 10.
QSlider* Slider(const char* name, int min, int max) {
  auto* s = new QSlider(Qt::Horizontal);
  s->setObjectName(name);
  s->setRange(min, max);
  s->setPageStep(1);
  s->setTickPosition(QSlider::TicksBelow);
  s->setMinimumWidth(180);
  return s;
}

// Items are added in vector order, so row i stands for element i; the device handlers pass the row
// straight on as that index.
QListWidget* List(const char* name, const std::vector<std::string>& items) {
  auto* l = new QListWidget;
  l->setObjectName(name);
  for (const std::string& s : items) l->addItem(Q(s));
  return l;
}

} // namespace

// Members are initialised in declaration order, so `store_` opens IniPath() after `location_` and
// `devices_` are set. Languages are gathered before loading, and the pages are built after it,
// because `Check` and `List` take their initial state from `values_` at build time.
TSetupForm1::TSetupForm1(const TSettingsLocation& location, TSetupDevices devices, QWidget* parent)
    : QDialog(parent), location_(location), devices_(std::move(devices)), store_(IniPath()) {
  setObjectName("SetupForm1");
  setWindowTitle(kSetupCaption);
  values_.Languages = AvailableLanguages(ProgramFolder(), QCoreApplication::applicationFilePath().toStdString());
  // When loading fails, the error is shown only after the controls are filled (see the end of the
  // constructor).
  loaded_ = LoadSetupValues(store_, devices_, values_);
  scaleFile_ = TuningScalesPath();

  pages_ = new QTabWidget(this);
  pages_->addTab(BuildGeneralPage(), "General");
  pages_->addTab(BuildSoundPage(), "Sound");
  pages_->addTab(BuildDevicesPage(), "Devices");
  pages_->addTab(BuildTuningPage(), "Tuning");
  pages_->addTab(BuildFoldersPage(), "Folders");
  pages_->addTab(BuildSettingsFilePage(), "Settings file");

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  // OK goes to the overridden `accept`, which saves first and keeps the dialog open if saving
  // fails.
  buttons->button(QDialogButtonBox::Ok)->setObjectName("btnOK");
  connect(buttons, &QDialogButtonBox::accepted, this, &TSetupForm1::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pages_);
  layout->addWidget(buttons);

  // Combos, sliders, radios and lists get their state here rather than at build time, under the
  // `showing_` guard.
  ShowValues();
  if (!loaded_) ShowMessage(DlgType::Error, kMsgCannotAccess);
}

// `value` points into `values_`, which lives as long as the dialog. The box is checked before the
// connection exists, so that first setChecked does not call the lambda.
QCheckBox* TSetupForm1::Check(const char* name, const char* caption, bool* value) {
  auto* c = new QCheckBox(caption);
  c->setObjectName(name);
  c->setChecked(*value);
  connect(c, &QCheckBox::toggled, this, [value](bool on) { *value = on; });
  return c;
}

// Qt calls slots in connection order, so the base overload's lambda stores the new state before
// this one writes it. On a failed write the message is shown, but `values_` keeps the new state.
QCheckBox* TSetupForm1::Check(const char* name, const char* caption, bool* value, TImmediate immediate) {
  QCheckBox* c = Check(name, caption, value);
  connect(c, &QCheckBox::toggled, this, [this, immediate] {
    if (!showing_ && !WriteImmediate(store_, values_, immediate)) ShowMessage(DlgType::Error, kMsgCannotSave);
  });
  return c;
}

QWidget* TSetupForm1::BuildGeneralPage() {
  TSetupValues& v = values_;
  auto* page = new QWidget;
  auto* l = new QVBoxLayout(page);
  l->addWidget(Check("cbOpenLastFile", "Always open last midi or arrangement when starting up", &v.OpenLastFile,
                     TImmediate::OpenLastFile));
  l->addWidget(Check("cbReadArrFile", "Always read the Arrangement file when opening a MIDI file", &v.ReadArrFileAlso,
                     TImmediate::ReadArrFileAlso));
  l->addWidget(Check("cbAskToSave", "Always ask to save changed Arrangement files when exiting or opening another file",
                     &v.AskToSave));
  l->addWidget(Check("cbChannelBase",
                     "Display channel numbers 1..16, AND program numbers 1..128, instead of 0..15 and 0..127",
                     &v.ChannelBase1));
  l->addWidget(Check("cbAssignToAll", "Assign chosen SoundFont to all selected tracks", &v.AssignToAll));
  l->addWidget(Check("cbAssignVSTi", "Automatically assign the VST instrument to all tracks with the same Midi Channel",
                     &v.AssignVstiToAll));
  l->addWidget(Check("cbBankConfirm", "Ask for confirmation before using banks", &v.BankConfirm, TImmediate::BankConfirm));
  l->addWidget(Check("cbRetainExtracted", "Retain sfArk-extracted Sf2 files for later use", &v.RetainExtracted));
  l->addWidget(Check("cbROMWarning", "Warn about ROM samples in SoundFonts", &v.RomWarning));
  l->addWidget(Check("cbTrackMarkers", "Always create Track Markers in Piano Roll", &v.CreateTrackMarkers));
  l->addWidget(Check("cbHomeKey", "Use HOME key and not SPACEBAR to start/stop playback (for screen readers like JAWS)",
                     &v.UseHomeKey));

  auto* bars = new QHBoxLayout;
  // The spin box and this box work together: a count below 1 unchecks the box, and that toggle
  // clears CheckEmptyBars through the Check lambda.
  cbCheckEmptyBars_ = Check("cbCheckEmptyBars", "Check for empty bars (no events at all)", &v.CheckEmptyBars);
  bars->addWidget(cbCheckEmptyBars_);
  bars->addSpacing(16);
  bars->addWidget(new QLabel("Largest number of empty bars allowed:"));
  spedEmptyBars_ = new QSpinBox;
  spedEmptyBars_->setObjectName("spedEmptyBars");
  spedEmptyBars_->setRange(0, 999);
  connect(spedEmptyBars_, &QSpinBox::valueChanged, this, [this](int n) {
    values_.MaxEmptyBars = n;
    if (n < 1) cbCheckEmptyBars_->setChecked(false);
  });
  bars->addWidget(spedEmptyBars_);
  bars->addStretch();
  l->addLayout(bars);

  auto* choices = new QHBoxLayout;
  auto* scroll = new QGroupBox("When playing, scroll Piano Roll to:");
  auto* sl = new QVBoxLayout(scroll);
  const char* scrollCaptions[3] = {"Nothing", "Beat", "Bar"};
  // Radio i stores i as PianorollScroll (0 Nothing, 1 Beat, 2 Bar); only the radio turning on
  // writes, so the one turning off cannot overwrite it.
  for (int i = 0; i < 3; ++i) {
    rbScroll_[static_cast<size_t>(i)] = new QRadioButton(scrollCaptions[i]);
    sl->addWidget(rbScroll_[static_cast<size_t>(i)]);
    connect(rbScroll_[static_cast<size_t>(i)], &QRadioButton::toggled, this, [this, i](bool on) {
      if (on) values_.PianorollScroll = i;
    });
  }
  choices->addWidget(scroll);
  auto* dbl = new QGroupBox("Double-click on track");
  auto* dl = new QVBoxLayout(dbl);
  const char* dblCaptions[2] = {"Will change the mute status", "Will change the solo status"};
  // Stores 0 for mute and 1 for solo, again only from the radio that turns on.
  for (int i = 0; i < 2; ++i) {
    rbDoubleClick_[static_cast<size_t>(i)] = new QRadioButton(dblCaptions[i]);
    dl->addWidget(rbDoubleClick_[static_cast<size_t>(i)]);
    connect(rbDoubleClick_[static_cast<size_t>(i)], &QRadioButton::toggled, this, [this, i](bool on) {
      if (on) values_.TrackDoubleClick = i;
    });
  }
  choices->addWidget(dbl);
  l->addLayout(choices);

  auto* view = new QGroupBox("View");
  auto* vl = new QVBoxLayout(view);
  vl->addWidget(Check("cbShowHints", "Show popup hints", &v.ShowHints, TImmediate::ShowHints));
  vl->addWidget(Check("cbMinimizeToTray", "Always minimize main window to an icon in the Taskbar Notification Area",
                      &v.MinimizeToTray, TImmediate::MinimizeToTray));
  vl->addWidget(Check("cbShowMenuIcons", "Show menu icons (switch of for some screen readers)", &v.ShowMenuIcons,
                      TImmediate::ShowMenuIcons));
  vl->addWidget(Check("cbShowPlayControls", "Show Play Controls in other panes than Tracks", &v.ShowPlayControls,
                      TImmediate::ShowPlayControls));
  auto* lang = new QHBoxLayout;
  lang->addWidget(new QLabel("Language:"));
  cbLanguage_ = new QComboBox;
  cbLanguage_->setObjectName("cbLanguage");
  // Item data is the language Id, which can differ from the combo index; ShowValues finds the
  // index with findData.
  for (const TLanguage& language : values_.Languages) cbLanguage_->addItem(Q(language.Name), language.Id);
  connect(cbLanguage_, &QComboBox::currentIndexChanged, this, [this](int i) {
    // Index -1 means no item is current; while showing_, the choice is neither stored nor written.
    if (i < 0 || showing_) return;
    values_.Language = cbLanguage_->itemData(i).toInt();
    if (!WriteImmediate(store_, values_, TImmediate::Language)) ShowMessage(DlgType::Error, kMsgCannotSave);
  });
  lang->addWidget(cbLanguage_);
  lang->addStretch();
  vl->addLayout(lang);
  l->addWidget(view);

  auto* editor = new QGroupBox("External MIDI Editor");
  auto* el = new QHBoxLayout(editor);
  edMidiEditor_ = new QLineEdit;
  edMidiEditor_->setObjectName("edMidiEditor");
  edMidiEditor_->setReadOnly(true);
  el->addWidget(edMidiEditor_, 1);
  auto* select = new QPushButton("Select");
  connect(select, &QPushButton::clicked, this, [this] {
    // The dialog opens at the current path; Cancel returns an empty string and leaves everything
    // unchanged.
    const QString file = QFileDialog::getOpenFileName(this, "External MIDI Editor", edMidiEditor_->text(),
                                                      "Executable files (*)");
    if (file.isEmpty()) return;
    values_.ExternalMidiEditor = file.toStdString();
    edMidiEditor_->setText(file);
    if (!WriteImmediate(store_, values_, TImmediate::ExternalMidiEditor)) ShowMessage(DlgType::Error, kMsgCannotSave);
  });
  el->addWidget(select);
  el->addWidget(Check("cbRelMidiEditor", "Relative to disk drive", &v.RelativeMidiEditor));
  l->addWidget(editor);
  l->addStretch();
  return page;
}

QWidget* TSetupForm1::BuildSoundPage() {
  TSetupValues& v = values_;
  auto* page = new QWidget;
  auto* l = new QVBoxLayout(page);
  auto* form = new QFormLayout;
  cbSampleRate_ = new QComboBox;
  cbSampleRate_->setObjectName("cbSampleRate");
  // Five rates; the combo index is stored as SampleRateIndex, and SampleRateOfIndex maps it back,
  // as GetsamplesPerSec does.
  for (int i = 0; i < 5; ++i) cbSampleRate_->addItem(QString("%1 Hz").arg(SampleRateOfIndex(i)));
  connect(cbSampleRate_, &QComboBox::currentIndexChanged, this, [this](int i) { values_.SampleRateIndex = i; });
  form->addRow("Render output sample rate", cbSampleRate_);
  cbPolyphony_ = new QComboBox;
  cbPolyphony_->setObjectName("cbPolyphony");
  for (const std::string& p : PolyphonyChoices()) cbPolyphony_->addItem(Q(p));
  // Polyphony is kept as the chosen text, not as an index.
  connect(cbPolyphony_, &QComboBox::currentTextChanged, this, [this](const QString& t) { values_.MaxPolyphony = t.toStdString(); });
  form->addRow("Maximum polyphony:", cbPolyphony_);

  auto* volume = new QHBoxLayout;
  // The slider value, -12..12, is stored as OutputVolume.
  tbVolume_ = Slider("tbVolume", -12, 12);
  lblVolume_ = new QLabel;
  lblVolume_->setMinimumWidth(60);
  auto* presets = new QToolButton;
  presets->setText("Presets");
  presets->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(presets);
  // Presets only move the slider; its valueChanged handler stores the value and updates the
  // caption.
  menu->addAction("SB Live!", this, [this] { tbVolume_->setValue(0); });
  menu->addAction("Old Tonalith", this, [this] { tbVolume_->setValue(7); });
  presets->setMenu(menu);
  connect(tbVolume_, &QSlider::valueChanged, this, [this](int db) {
    values_.OutputVolume = db;
    lblVolume_->setText(Q(OutputVolumeCaption(db)));
  });
  volume->addWidget(tbVolume_);
  volume->addWidget(lblVolume_);
  volume->addWidget(presets);
  form->addRow("Main output volume", volume);

  auto* metronome = new QHBoxLayout;
  // Range 0..100 with page step and ticks every 10.
  tbMetronome_ = Slider("tbMetronome", 0, 100);
  tbMetronome_->setPageStep(10);
  tbMetronome_->setTickInterval(10);
  lblMetronome_ = new QLabel;
  lblMetronome_->setMinimumWidth(60);
  connect(tbMetronome_, &QSlider::valueChanged, this, [this](int p) {
    values_.MetronomeVolume = p;
    lblMetronome_->setText(Q(MetronomeCaption(p)));
  });
  metronome->addWidget(tbMetronome_);
  metronome->addWidget(lblMetronome_);
  form->addRow("Metronome volume", metronome);
  l->addLayout(form);

  l->addWidget(Check("cbOneNoteForAll", "All NOTE ON and OFF events turn off all old notes of the same value", &v.OneNoteForAll));
  auto* cut = new QHBoxLayout;
  // The toggle runs Check's lambda first, so ShowCutShort already reads the new CutShort. The
  // slider, 0..10, is stored as CutShortSlider.
  cbCutShort_ = Check("cbCutShort", "Cut notes short - cut short time:", &v.CutShort);
  tbCutShort_ = Slider("tbCutShort", 0, 10);
  lblCutShort_ = new QLabel;
  lblCutShort_->setObjectName("lblCutShort");
  lblCutShort_->setMinimumWidth(60);
  connect(cbCutShort_, &QCheckBox::toggled, this, [this] { ShowCutShort(); });
  connect(tbCutShort_, &QSlider::valueChanged, this, [this](int pos) {
    values_.CutShortSlider = pos;
    ShowCutShort();
  });
  cut->addWidget(cbCutShort_);
  cut->addWidget(tbCutShort_);
  cut->addWidget(lblCutShort_);
  cut->addStretch();
  l->addLayout(cut);
  l->addWidget(Check("cbSBLiveEnv", "Use SoundBlaster Live!/Audigy scheme for envelope hold, decay and release",
                     &v.SbLiveEnvLimits));
  l->addWidget(Check("cbUsePlaybackVolumes", "Left and right playback volumes also scale file output", &v.UsePlaybackVolumes));

  auto* buffers = new QGroupBox("Playback buffers");
  // The whole group is kept so SetPlaying can disable buffer size and count together.
  buffers_ = buffers;
  auto* bl = new QFormLayout(buffers);
  cbBufferSize_ = new QComboBox;
  cbBufferSize_->setObjectName("cbBufferSize");
  // The combo index is stored as BufferSizeIndex, in the order BufferSamples returns.
  for (int n : BufferSamples()) cbBufferSize_->addItem(QString("%1 samples").arg(n));
  connect(cbBufferSize_, &QComboBox::currentIndexChanged, this, [this](int i) { values_.BufferSizeIndex = i; });
  bl->addRow("Buffer size", cbBufferSize_);
  spedBufferNumber_ = new QSpinBox;
  spedBufferNumber_->setObjectName("spedBufferNumber");
  // Between 2 and 8 buffers.
  spedBufferNumber_->setRange(2, 8);
  connect(spedBufferNumber_, &QSpinBox::valueChanged, this, [this](int n) { values_.BufferNumber = n; });
  bl->addRow("Number of buffers", spedBufferNumber_);
  l->addWidget(buffers);
  l->addStretch();
  return page;
}

QWidget* TSetupForm1::BuildDevicesPage() {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  const auto box = [](const char* title, QWidget* w) {
    auto* g = new QGroupBox(title);
    (new QVBoxLayout(g))->addWidget(w);
    return g;
  };
  // The row is the device index in AudioOutputCaptions order; row -1, meaning no current row, is
  // ignored.
  lbAudioOut_ = List("lbAudioOut", AudioOutputCaptions(devices_));
  connect(lbAudioOut_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (!showing_ && row >= 0) SelectAudioOutput(values_, devices_, row);
  });
  lbAudioIn_ = List("lbAudioIn", AudioInputCaptions(devices_));
  connect(lbAudioIn_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (!showing_ && row >= 0) SelectAudioInput(values_, devices_, row);
  });
  // Filled later by ShowMidiInputs: row 0 is "[NONE]" and row r is port r-1.
  lbMidiIn_ = List("lbMidiIn", {});
  lbMidiIn_->setSelectionMode(QAbstractItemView::MultiSelection);
  connect(lbMidiIn_, &QListWidget::itemSelectionChanged, this, [this] {
    if (showing_) return;
    // In the order the user picked them: the first is slot 1.
    std::vector<int> chosen;
    // "[NONE]" ends every port.
    if (lbMidiIn_->item(0)->isSelected()) {
      // Choosing "[NONE]" passes an empty list, so no port stays chosen.
      SelectMidiInputs(values_, chosen);
      ShowMidiInputs();
      return;
    }
    // Ports already chosen that are still selected keep their slots first; port -1 marks an empty
    // slot.
    for (int port : {values_.MidiInputPort0, values_.MidiInputPort1})
      if (port >= 0 && lbMidiIn_->item(port + 1)->isSelected()) chosen.push_back(port);
    // Newly selected rows follow in row order, skipping ports already kept.
    for (int row = 1; row < lbMidiIn_->count(); ++row)
      if (lbMidiIn_->item(row)->isSelected() && std::find(chosen.begin(), chosen.end(), row - 1) == chosen.end())
        chosen.push_back(row - 1);
    // With ports 0 and 2 stored and row 4 (port 3) newly selected, chosen is [0, 2, 3] and is cut
    // to [0, 2]. ShowMidiInputs then deselects row 4.
    if (chosen.size() > 2) chosen.resize(2);
    SelectMidiInputs(values_, chosen);
    ShowMidiInputs();
  });
  auto* midiOut = new QPlainTextEdit;
  midiOut->setObjectName("memoMidiOut");
  midiOut->setReadOnly(true);
  // Outputs are only listed here; there is nothing to choose.
  for (const std::string& s : devices_.MidiOutputs) midiOut->appendPlainText(Q(s));
  grid->addWidget(box("Audio output", lbAudioOut_), 0, 0);
  grid->addWidget(box("Audio input", lbAudioIn_), 0, 1);
  grid->addWidget(box("MIDI input (select up to two ports)", lbMidiIn_), 1, 0);
  grid->addWidget(box("MIDI output", midiOut), 1, 1);

  auto* asio = new QHBoxLayout;
  QCheckBox* useAsio = Check("cbUseASIO", "Use ASIO", &values_.UseAsio);
  auto* drivers = new QComboBox;
  drivers->setObjectName("cbASIODriver");
  for (const std::string& d : devices_.AsioDrivers) drivers->addItem(Q(d));
  // AsioPort counts from 1, so it is the combo index plus 1, and AsioPort 0 sets index -1, meaning
  // no selection. The connection comes after this call, so the initial setting is not written
  // back.
  drivers->setCurrentIndex(values_.AsioPort - 1);
  connect(drivers, &QComboBox::currentIndexChanged, this, [this](int i) { values_.AsioPort = i + 1; });
  // Without drivers there is nothing to choose; the stored choice is kept.
  useAsio->setEnabled(!devices_.AsioDrivers.empty());
  drivers->setEnabled(!devices_.AsioDrivers.empty());
  asio->addWidget(useAsio);
  asio->addWidget(drivers, 1);
  // Row 2 spans both columns of the grid.
  grid->addLayout(asio, 2, 0, 1, 2);
  return page;
}

QWidget* TSetupForm1::BuildTuningPage() {
  auto* page = new QWidget;
  // The whole page is kept so SetPlaying can disable all tuning controls at once.
  scaleBox_ = page;
  auto* l = new QHBoxLayout(page);
  lbScales_ = List("lbScales", TuningScaleNames(scaleFile_));
  lbScales_->setMaximumWidth(260);
  l->addWidget(lbScales_);

  auto* right = new QVBoxLayout;
  auto* top = new QFormLayout;
  edScaleName_ = new QLineEdit;
  edScaleName_->setObjectName("edScaleName");
  top->addRow("Scale name", edScaleName_);
  cbRootKey_ = new QComboBox;
  cbRootKey_->setObjectName("cbRootKey");
  for (const char* k : kKeyNames) cbRootKey_->addItem(k);
  top->addRow("Root key", cbRootKey_);
  right->addLayout(top);

  auto* grid = new QGridLayout;
  // Keys are laid out in two columns of six, each with a label, a spin box and a factor label. For
  // example, key 7 (G) goes to row 1, columns 3 to 5.
  for (int k = 0; k < 12; ++k) {
    auto* spin = new QSpinBox;
    spin->setObjectName(QString("spedCents%1").arg(k));
    // Offsets run from -128 to 127 cents; each change updates that key's factor caption.
    spin->setRange(-128, 127);
    spin->setSuffix(" cents");
    auto* factor = new QLabel;
    connect(spin, &QSpinBox::valueChanged, factor, [factor](int cents) { factor->setText(Q(CentsFactorCaption(cents))); });
    grid->addWidget(new QLabel(kKeyNames[k]), k % 6, (k / 6) * 3);
    grid->addWidget(spin, k % 6, (k / 6) * 3 + 1);
    grid->addWidget(factor, k % 6, (k / 6) * 3 + 2);
    spedCents_[static_cast<size_t>(k)] = spin;
    lblFactor_[static_cast<size_t>(k)] = factor;
  }
  right->addLayout(grid);

  auto* buttons = new QHBoxLayout;
  btnSaveScale_ = new QPushButton("Save");
  btnDeleteScale_ = new QPushButton("Delete");
  btnMakeDefault_ = new QPushButton("Make Default");
  buttons->addWidget(btnSaveScale_);
  buttons->addWidget(btnDeleteScale_);
  buttons->addWidget(btnMakeDefault_);
  buttons->addStretch();
  right->addLayout(buttons);
  lblDefaultScale_ = new QLabel;
  lblDefaultScale_->setObjectName("lblDefaultScale");
  right->addWidget(lblDefaultScale_);
  right->addStretch();
  l->addLayout(right, 1);

  // Shared by scale and root-key changes. The cent boxes are refreshed first; the open song is
  // changed only if its scale or root actually differs.
  const auto scaleChosen = [this] {
    if (showing_) return;
    ShowScale();
    // The scale list is the open song's scale.
    TArrangement& a = Arrangement();
    QListWidgetItem* item = lbScales_->currentItem();
    // Equal temperament is stored as an empty name, as is having no current item.
    const std::string name = item && item->text() != kEqualTemperament ? item->text().toStdString() : std::string();
    // Without an open MIDI file nothing is stored, and an unchanged choice emits nothing.
    if (a.MidiFileName.empty() || (a.TuningScale == name && a.TuningRootKey == cbRootKey_->currentIndex())) return;
    a.TuningScale = name;
    a.TuningRootKey = cbRootKey_->currentIndex();
    emit ArrangementChanged();
  };
  connect(lbScales_, &QListWidget::currentRowChanged, this, scaleChosen);
  connect(cbRootKey_, &QComboBox::currentIndexChanged, this, scaleChosen);
  connect(btnSaveScale_, &QPushButton::clicked, this, [this] {
    // The name is trimmed. If SaveTuningScale fails, the list and the path are left as they were.
    const std::string name = edScaleName_->text().trimmed().toStdString();
    std::array<int, 12> shown{};
    for (size_t k = 0; k < 12; ++k) shown[k] = spedCents_[k]->value();
    if (!SaveTuningScale(name, cbRootKey_->currentIndex(), shown)) return;
    scaleFile_ = TuningScalesPath();
    // A new name rebuilds the list under showing_, so clearing and refilling it runs no
    // scaleChosen. Selecting the new item afterwards, with showing_ off, does run it.
    if (lbScales_->findItems(Q(name), Qt::MatchExactly).isEmpty()) {
      showing_ = true;
      lbScales_->clear();
      for (const std::string& s : TuningScaleNames(scaleFile_)) lbScales_->addItem(Q(s));
      showing_ = false;
      const auto found = lbScales_->findItems(Q(name), Qt::MatchExactly);
      if (!found.isEmpty()) lbScales_->setCurrentItem(found.first());
    }
  });
  connect(btnDeleteScale_, &QPushButton::clicked, this, [this] {
    QListWidgetItem* item = lbScales_->currentItem();
    // The list row is removed only after the scale file has deleted the scale; takeItem hands the
    // item over, so it is deleted here.
    if (!item || !DeleteTuningScale(item->text().toStdString())) return;
    scaleFile_ = TuningScalesPath();
    delete lbScales_->takeItem(lbScales_->row(item));
  });
  connect(btnMakeDefault_, &QPushButton::clicked, this, [this] {
    QListWidgetItem* item = lbScales_->currentItem();
    // The default is kept only in values_ and is saved with OK. Equal temperament, or no current
    // item, becomes an empty name.
    values_.DefaultScale = item && item->text() != kEqualTemperament ? item->text().toStdString() : std::string();
    values_.DefaultRootKey = cbRootKey_->currentIndex();
    lblDefaultScale_->setText("Default scale: " + (item ? item->text() : QString(kEqualTemperament)));
  });
  return page;
}

QWidget* TSetupForm1::BuildFoldersPage() {
  auto* page = new QWidget;
  auto* l = new QVBoxLayout(page);
  // `edit` and `relative` are references to the member pointers, so the lambda sets
  // edArrFolder_/cbRelArr_ or edTempFolder_/cbRelTemp_. `arrangements` picks the object names and
  // which folder SelectFolder changes.
  const auto folderRow = [this, l](const char* title, QLineEdit*& edit, QCheckBox*& relative, bool* value, bool arrangements) {
    auto* g = new QGroupBox(title);
    auto* gl = new QHBoxLayout(g);
    edit = new QLineEdit;
    edit->setObjectName(arrangements ? "edArrFolder" : "edTempFolder");
    edit->setReadOnly(true);
    gl->addWidget(edit, 1);
    auto* select = new QPushButton("Select");
    select->setObjectName(arrangements ? "btnSelArrPath" : "btnTempDataFolder");
    connect(select, &QPushButton::clicked, this, [this, arrangements] { SelectFolder(arrangements); });
    gl->addWidget(select);
    relative = Check(arrangements ? "cbRelArrFolder" : "cbRelTempFolder", "Relative to disk drive", value);
    // Check's lambda stores the flag first, so ShowFolders formats the caption with the new
    // setting.
    connect(relative, &QCheckBox::toggled, this, [this] { ShowFolders(); });
    gl->addWidget(relative);
    l->addWidget(g);
  };
  folderRow("SfArr folder", edArrFolder_, cbRelArr_, &values_.RelativeArrFolder, true);
  folderRow("Temp folder", edTempFolder_, cbRelTemp_, &values_.RelativeTempFolder, false);
  l->addWidget(Check("cbRelDefaultSf", "Default SoundFont relative to disk drive", &values_.RelativeDefaultSf));
  auto* vst = new QHBoxLayout;
  auto* effects = new QGroupBox("VST effect folders");
  (new QVBoxLayout(effects))->addWidget(List("lbVSTFolders", values_.VstFolders));
  auto* instruments = new QGroupBox("VST instrument folders");
  (new QVBoxLayout(instruments))->addWidget(List("lbVSTIFolders", values_.VstiFolders));
  vst->addWidget(effects);
  vst->addWidget(instruments);
  l->addLayout(vst, 1);
  return page;
}

QWidget* TSetupForm1::BuildSettingsFilePage() {
  // The choices are worked out once from `location_` when the page is built.
  const TSettingsFileChoices c = SettingsFileChoices(location_);
  auto* page = new QWidget;
  auto* l = new QVBoxLayout(page);
  auto* files = new QGroupBox("Settings file (the choice takes effect at the next start)");
  auto* fl = new QGridLayout(files);
  rbAppData_ = new QRadioButton(Q("1: " + c.AppDataPath));
  rbAppData_->setObjectName("rbAppData");
  rbLocal_ = new QRadioButton(Q("2: " + c.LocalPath));
  rbLocal_->setObjectName("rbLocal");
  rbAppData_->setEnabled(c.AppDataEnabled);
  rbLocal_->setEnabled(c.LocalEnabled);
  (c.LocalSelected ? rbLocal_ : rbAppData_)->setChecked(true);
  values_.UseLocalCopy = c.LocalSelected;
  // Only rbLocal_ is connected; the two radios are exclusive, so it toggles on either change.
  connect(rbLocal_, &QRadioButton::toggled, this, [this](bool on) { values_.UseLocalCopy = on; });
  btnCopyAppDataToLocal_ = new QPushButton("Copy 1: to 2:");
  btnCopyLocalToAppData_ = new QPushButton("Copy 2: to 1:");
  btnCopyAppDataToLocal_->setEnabled(c.CopyToLocalEnabled);
  btnCopyLocalToAppData_->setEnabled(c.CopyToAppDataEnabled);
  // A successful copy to 2: makes the local radio and the reverse copy available. A failed copy
  // disables the local radio and this button.
  connect(btnCopyAppDataToLocal_, &QPushButton::clicked, this, [this] {
    const bool ok = CopyAppDataToLocal(location_);
    rbLocal_->setEnabled(ok);
    btnCopyAppDataToLocal_->setEnabled(ok);
    if (ok) btnCopyLocalToAppData_->setEnabled(true);
  });
  connect(btnCopyLocalToAppData_, &QPushButton::clicked, this, [this] {
    // Success or failure enables or disables the app-data radio and this button.
    const bool ok = CopyLocalToAppData(location_);
    rbAppData_->setEnabled(ok);
    btnCopyLocalToAppData_->setEnabled(ok);
  });
  fl->addWidget(rbAppData_, 0, 0);
  fl->addWidget(btnCopyAppDataToLocal_, 0, 1);
  fl->addWidget(rbLocal_, 1, 0);
  fl->addWidget(btnCopyLocalToAppData_, 1, 1);
  fl->setColumnStretch(0, 1);
  l->addWidget(files);

  auto* repair = new QGroupBox("Repair");
  auto* rl = new QHBoxLayout(repair);
  auto* reset = new QPushButton("Reset");
  reset->setObjectName("btnResetAll");
  btnRestoreAll_ = new QPushButton("Restore");
  btnRestoreAll_->setObjectName("btnRestoreAll");
  // Restore is available only when RestoreEnabled is set.
  btnRestoreAll_->setEnabled(values_.RestoreEnabled);
  // After confirmation the dialog closes with reject, so SaveSetupValues never runs and cannot
  // overwrite the replaced file.
  connect(reset, &QPushButton::clicked, this, [this] {
    if (!AskResetSettings(location_)) return;
    emit RestartRequested();
    reject();
  });
  connect(btnRestoreAll_, &QPushButton::clicked, this, [this] {
    if (!AskRestoreSettings(location_)) return;
    emit RestartRequested();
    reject();
  });
  rl->addWidget(reset);
  rl->addWidget(btnRestoreAll_);
  rl->addStretch();
  l->addWidget(repair);
  l->addWidget(new QLabel(Q("In use: " + location_.IniPath)));
  l->addStretch();
  return page;
}

void TSetupForm1::ShowValues() {
  // showing_ blocks immediate writes and the list handlers. The plain value lambdas still run and
  // store what the controls end up showing.
  showing_ = true;
  const TSetupValues& v = values_;
  spedEmptyBars_->setValue(v.MaxEmptyBars);
  cbCheckEmptyBars_->setChecked(v.CheckEmptyBars);
  // Out-of-range values are clamped to a radio: a PianorollScroll of 5 checks Bar, whose handler
  // then stores 2.
  rbScroll_[static_cast<size_t>(std::clamp(v.PianorollScroll, 0, 2))]->setChecked(true);
  rbDoubleClick_[static_cast<size_t>(std::clamp(v.TrackDoubleClick, 0, 1))]->setChecked(true);
  const int language = cbLanguage_->findData(v.Language);
  // An unknown language falls back to the first item; under showing_ this does not change
  // values_.Language.
  cbLanguage_->setCurrentIndex(language >= 0 ? language : 0);
  edMidiEditor_->setText(Q(v.ExternalMidiEditor));
  cbSampleRate_->setCurrentIndex(v.SampleRateIndex);
  cbPolyphony_->setCurrentText(Q(v.MaxPolyphony));
  tbVolume_->setValue(v.OutputVolume);
  // A stored value equal to the slider's current value emits no valueChanged, so the caption is
  // set directly.
  lblVolume_->setText(Q(OutputVolumeCaption(v.OutputVolume)));
  tbMetronome_->setValue(v.MetronomeVolume);
  lblMetronome_->setText(Q(MetronomeCaption(v.MetronomeVolume)));
  tbCutShort_->setValue(v.CutShortSlider);
  cbBufferSize_->setCurrentIndex(v.BufferSizeIndex);
  spedBufferNumber_->setValue(v.BufferNumber);
  lbAudioOut_->setCurrentRow(v.AudioOutputIndex);
  lbAudioIn_->setCurrentRow(v.AudioInputIndex);

  // The open song's scale; without a song the default one.
  const TArrangement& a = Arrangement();
  const bool song = !a.MidiFileName.empty();
  const std::string scale = song ? a.TuningScale : v.DefaultScale;
  // An empty scale name means equal temperament. A name missing from the list also falls back to
  // the equal temperament item.
  const QString songScale = Q(scale.empty() ? std::string(kEqualTemperament) : scale);
  auto found = lbScales_->findItems(songScale, Qt::MatchExactly);
  if (found.isEmpty()) found = lbScales_->findItems(kEqualTemperament, Qt::MatchExactly);
  if (!found.isEmpty()) lbScales_->setCurrentItem(found.first());
  const int root = song ? a.TuningRootKey : v.DefaultRootKey;
  // A root outside 0..11 shows as C.
  cbRootKey_->setCurrentIndex(root >= 0 && root < 12 ? root : 0);
  lblDefaultScale_->setText("Default scale: " + (v.DefaultScale.empty() ? QString(kEqualTemperament) : Q(v.DefaultScale)));
  // The guard is cleared before the Show helpers; ShowScale comes last because it reads the scale
  // and root just set.
  showing_ = false;
  ShowCutShort();
  ShowMidiInputs();
  ShowFolders();
  ShowScale();
}

void TSetupForm1::ShowCutShort() {
  // The slider is enabled only when cutting short is on and its check box is enabled.
  tbCutShort_->setEnabled(values_.CutShort && cbCutShort_->isEnabled());
  lblCutShort_->setText(Q(CutShortCaption(values_.CutShortSlider)));
}

void TSetupForm1::ShowMidiInputs() {
  // The previous guard is restored rather than cleared, because the MIDI selection handler also
  // calls this.
  const bool was = showing_;
  showing_ = true;
  const std::vector<std::string> captions = MidiInputCaptions(values_, devices_);
  // The list is rebuilt only when the number of rows differs; otherwise captions are updated in
  // place.
  if (lbMidiIn_->count() != static_cast<int>(captions.size())) {
    lbMidiIn_->clear();
    for (const std::string& c : captions) lbMidiIn_->addItem(Q(c));
  }
  for (int row = 0; row < lbMidiIn_->count(); ++row) {
    QListWidgetItem* item = lbMidiIn_->item(row);
    item->setText(Q(captions[static_cast<size_t>(row)]));
    // The selection is set to match the two stored ports; row 0 is never selected here.
    item->setSelected(row > 0 && (row - 1 == values_.MidiInputPort0 || row - 1 == values_.MidiInputPort1));
  }
  showing_ = was;
}

void TSetupForm1::ShowFolders() {
  edArrFolder_->setText(Q(FolderCaption(values_.ArrFolder, values_.RelativeArrFolder)));
  edTempFolder_->setText(Q(FolderCaption(values_.TempFolder, values_.RelativeTempFolder)));
}

void TSetupForm1::ShowScale() {
  QListWidgetItem* item = lbScales_->currentItem();
  // With no current item, equal temperament is shown.
  const std::string name = item ? item->text().toStdString() : std::string(kEqualTemperament);
  std::string why;
  // ShownScale gives the twelve offsets for the name and root and may fill `why`; that message is
  // shown only for editable scales.
  const std::array<int, 12> shown = ShownScale(scaleFile_, name, cbRootKey_->currentIndex(), &why);
  if (!why.empty() && ScaleEditable(name)) Info(why);
  for (size_t k = 0; k < 12; ++k) {
    spedCents_[k]->setValue(shown[k]);
    lblFactor_[k]->setText(Q(CentsFactorCaption(shown[k])));
    // Scales that are not editable show read-only offsets and cannot be deleted.
    spedCents_[k]->setReadOnly(!ScaleEditable(name));
  }
  edScaleName_->setText(Q(name));
  btnDeleteScale_->setEnabled(ScaleEditable(name));
  btnMakeDefault_->setToolTip(Q(name));
}

void TSetupForm1::SelectFolder(bool arrangements) {
  const std::string current = arrangements ? values_.ArrFolder : values_.TempFolder;
  const QString folder = QFileDialog::getExistingDirectory(
      this, arrangements ? "Folder for arrangement files" : "Folder for application data", Q(current));
  // Cancel returns an empty string; choosing the same folder also does nothing.
  if (folder.isEmpty() || folder.toStdString() == current) return;
  if (arrangements) {
    // Asks whether to move the existing arrangement files; No is the default answer.
    const bool move = Ask().Question(DlgType::Confirmation, kMsgMoveArrangements, mbYes | mbNo, mrNo) == mrYes;
    ChooseArrFolder(store_, values_, folder.toStdString(), move);
  } else {
    ChooseTempFolder(store_, values_, folder.toStdString());
  }
  ShowFolders();
}

// The whole tuning page and the buffer group are among the five widgets turned off while playing.
void TSetupForm1::SetPlaying(bool playing) {
  for (QWidget* w : std::initializer_list<QWidget*>{cbSampleRate_, scaleBox_, lbMidiIn_, lbAudioOut_, buffers_})
    w->setEnabled(!playing);
}

// Uses the same mapping as the sample-rate combo's captions.
int32_t TSetupForm1::GetsamplesPerSec() const { return SampleRateOfIndex(values_.SampleRateIndex); }

void TSetupForm1::accept() {
  // If saving fails, the dialog stays open; no message is shown here.
  if (!SaveSetupValues(store_, values_, devices_, location_)) return;
  QDialog::accept();
}

} // namespace tonalith::gui
