#pragma once
// The Setup dialog (`TSetupForm1`, "Setup and Options"): shows and edits the
// values of app/setup_values.h; every rule lives there.
#include <QDialog>
#include <array>

#include "app/settings_location.h"
#include "app/settings_store.h"
#include "app/setup_values.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QWidget;

namespace tonalith::gui {

class TSetupForm1 final : public QDialog {
  Q_OBJECT
 public:
  // Loads the settings file at IniPath; `location` gives the file choices.
  TSetupForm1(const TSettingsLocation& location, TSetupDevices devices, QWidget* parent = nullptr);

  // False when the settings file could not be read (the controls then show
  // the defaults).
  bool Loaded() const { return loaded_; }
  // While a run plays, the controls whose change needs a new run are off.
  void SetPlaying(bool playing);
  const TSetupValues& Values() const { return values_; }
  QTabWidget* Pages() const { return pages_; }
  // The output sample rate of the dialog's choice.
  int32_t GetsamplesPerSec() const;

 signals:
  // The open song's tuning scale changed.
  void ArrangementChanged();
  // Reset or Restore replaced the settings file: the program should start
  // anew.
  void RestartRequested();

 public slots:
  void accept() override;

 private:
  QWidget* BuildGeneralPage();
  QWidget* BuildSoundPage();
  QWidget* BuildDevicesPage();
  QWidget* BuildTuningPage();
  QWidget* BuildFoldersPage();
  QWidget* BuildSettingsFilePage();
  void ShowValues();
  QCheckBox* Check(const char* name, const char* caption, bool* value, TImmediate immediate);
  QCheckBox* Check(const char* name, const char* caption, bool* value);
  void ShowScale();
  void ShowCutShort();
  void ShowMidiInputs();
  void ShowFolders();
  void SelectFolder(bool arrangements);

  TSettingsLocation location_;
  TSetupDevices devices_;
  TSettingsStore store_;
  TSetupValues values_;
  bool loaded_ = false;
  bool showing_ = false;  // controls being filled: no writes
  std::string scaleFile_;

  QTabWidget* pages_ = nullptr;
  QComboBox *cbSampleRate_ = nullptr, *cbPolyphony_ = nullptr, *cbBufferSize_ = nullptr, *cbLanguage_ = nullptr;
  QSpinBox *spedBufferNumber_ = nullptr, *spedEmptyBars_ = nullptr;
  QSlider *tbCutShort_ = nullptr, *tbVolume_ = nullptr, *tbMetronome_ = nullptr;
  QLabel *lblCutShort_ = nullptr, *lblVolume_ = nullptr, *lblMetronome_ = nullptr;
  QCheckBox *cbCutShort_ = nullptr, *cbCheckEmptyBars_ = nullptr;
  std::array<QRadioButton*, 3> rbScroll_{};
  std::array<QRadioButton*, 2> rbDoubleClick_{};
  QLineEdit* edMidiEditor_ = nullptr;
  QListWidget *lbAudioOut_ = nullptr, *lbAudioIn_ = nullptr, *lbMidiIn_ = nullptr;
  QWidget* buffers_ = nullptr;
  QWidget* scaleBox_ = nullptr;
  QListWidget* lbScales_ = nullptr;
  QComboBox* cbRootKey_ = nullptr;
  QLineEdit* edScaleName_ = nullptr;
  std::array<QSpinBox*, 12> spedCents_{};
  std::array<QLabel*, 12> lblFactor_{};
  QPushButton *btnSaveScale_ = nullptr, *btnDeleteScale_ = nullptr, *btnMakeDefault_ = nullptr;
  QLabel* lblDefaultScale_ = nullptr;
  QLineEdit *edArrFolder_ = nullptr, *edTempFolder_ = nullptr;
  QCheckBox *cbRelArr_ = nullptr, *cbRelTemp_ = nullptr;
  QRadioButton *rbAppData_ = nullptr, *rbLocal_ = nullptr;
  QPushButton *btnCopyAppDataToLocal_ = nullptr, *btnCopyLocalToAppData_ = nullptr, *btnRestoreAll_ = nullptr;
};

} // namespace tonalith::gui
