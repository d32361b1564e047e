#pragma once
// The save dialog of a file run: Qt's file dialog with the separate-files
// pane (separate channels, long names, overwrite, bit rate, WAV sample
// format). The rules of its choices are the playback control's.
#include "app/playback_control.h"

class QWidget;

namespace tonalith::gui {

// False when cancelled; `choices` holds the proposal and gets the choice.
bool ChooseOutputFile(QWidget* parent, TOutputChoices& choices);

} // namespace tonalith::gui
