#pragma once
// The user levels ("Editor Mode") and the layouts: which of the main
// window's eight pages show, and which commands a level offers.
#include <array>
#include <string>
#include <string_view>

namespace tonalith {

inline constexpr int kPageCount = 8;
// The pages' captions, ALT+1..8.
extern const std::array<const char*, kPageCount> kPageCaptions;
enum TPage : int { pgFiles = 0, pgPianoroll, pgMidiEvents, pgPlugAndPlay, pgPresetLayers, pgSplits, pgSampleData, pgInfo };

// The levels' captions in the View menu.
extern const std::array<const char*, 3> kLevelCaptions;
// The layouts ("Alt View") and their captions.
enum TLayout : int { lyWithPanes = 0, lyAllInOne = 3 };
const char* LayoutCaption(int layout);

struct TLevelView {
  std::array<bool, kPageCount> Pages{};
  bool SaveMidi = false;          // "Save Midi" shown
  bool KelvraEditor = false;      // "Open Kelvra SoundFont editor" shown
  bool TrackStructure = false;    // new MIDI track and delete track enabled
};

// What level `level` shows with the user's "Panes"; MIDI input mode hides
// the editors of pages 2 and 3.
TLevelView LevelView(int level, std::string_view panes, bool midiInput);
// The page to show after a level change hid the active one.
int PageAfterLevelChange(const TLevelView& view, int activePage);

} // namespace tonalith
