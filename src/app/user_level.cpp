/*
 * Works out, from a user level, the user's "Panes" string and the MIDI input mode, which of the
 * main window's pages and commands are shown. It also picks the page to fall back to when the
 * active page becomes hidden.
 */
#include "app/user_level.h"

#include "app/settings_keys.h"

namespace tonalith {

const std::array<const char*, kPageCount> kPageCaptions = {
    "&1 Files / Folders", "&2 Pianoroll",      "&3 Midi events", "&4 Plug && Play",
    "&5 Preset layers",   "&6 Splits in layer", "&7 Sample data", "&8 Info"};

const std::array<const char*, 3> kLevelCaptions = {"Just playing", "Expert Wizard ", "Midi Guru"};

const char* LayoutCaption(int layout) {
  return layout == lyAllInOne ? "Simple, all-in-one" : "Default, with panes";
}

TLevelView LevelView(int level, std::string_view panes, bool midiInput) {
  TLevelView v;
  const std::string shown = EffectivePanes(level, panes);
  // Page p shows only when character p of the effective panes string is '1'; a shorter string
  // hides the remaining pages.
  for (int p = 0; p < kPageCount; ++p) v.Pages[static_cast<size_t>(p)] = p < static_cast<int>(shown.size()) && shown[static_cast<size_t>(p)] == '1';
  // Level 0 keeps pages 2 and 3 even in MIDI input mode.
  if (midiInput && level != 0) v.Pages[pgPianoroll] = v.Pages[pgMidiEvents] = false;
  v.SaveMidi = level != 0;
  v.KelvraEditor = level == 1;
  v.TrackStructure = level != 0;
  return v;
}

int PageAfterLevelChange(const TLevelView& view, int activePage) {
  // An out-of-range or hidden page falls back to the Files page.
  if (activePage >= 0 && activePage < kPageCount && view.Pages[static_cast<size_t>(activePage)]) return activePage;
  return pgFiles;
}

} // namespace tonalith
