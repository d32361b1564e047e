/*
 * Makes sure the desktop program starts with a default SoundFont. An existing configured file is
 * kept; otherwise the user accepts the system's basic GM bank or picks a file, and the choice is
 * written to the settings.
 */
#include "app/start_default_bank.h"

#include <string>

#include "app/settings_keys.h"
#include "app/settings_store.h"
#include "platform/ask.h"
#include "platform/diagnostics.h"
#include "platform/file_system.h"

namespace tonalith {

bool EnsureDefaultSoundFont() {
  // Without a settings file nothing can be stored: the system's bank is used
  // as the command line uses it.
  if (IniPath().empty()) return true;
  if (FileExists(Settings().Setting("Files", "Default SoundFont"))) return true;
  std::string chosen;
  const std::string fallback = FallbackSoundFont();
  // The system bank is offered first, and the file dialog is used only when that bank is absent.
  if (FileExists(fallback)) {
    if (Ask().Question(DlgType::Confirmation,
                       Format("The very small and basic GM SoundFont \"%s\" will be used as the default SoundFont. "
                              "\r\nLater you can go to Files menu to switch to a SoundFont of your choice.\r\nPress OK "
                              "now to accept or Cancel to exit.",
                              fallback.c_str()),
                       mbOK | mbCancel, mrOk) != mrOk)
      return false;
    chosen = fallback;
  } else {
    if (Ask().Question(DlgType::Confirmation, "Press OK to select a Default SoundFont now or press Cancel to exit.",
                       mbOK | mbCancel, mrOk) != mrOk)
      return false;
    TSaveChoice choice;
    choice.Title = "Default SoundFont";
    choice.Filter =
        "All supported files|*.sf2;*.404;*.gig;*.dls;*.wav;*.sfark;*.pat;*.sfgrp;*.sfz|SoundFont files only "
        "(*.sf2)|*.sf2|All files |*.*";
    // Cancelling the dialog or choosing a file that does not exist ends the start just as Cancel
    // does.
    if (!Ask().ChooseOpenFile(choice) || !FileExists(choice.FileName)) return false;
    chosen = choice.FileName;
  }
  // The setting is stored only after a choice, so a declined start writes nothing.
  Settings().WriteString("Files", "Default SoundFont", chosen);
  return true;
}

} // namespace tonalith
