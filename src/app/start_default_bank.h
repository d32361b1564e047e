#pragma once
// The default SoundFont a start of the desktop program needs before it opens
// a song.

namespace tonalith {

// The bank file the settings name ("Files", "Default SoundFont") when it
// exists; otherwise the system's basic GM bank is offered, or, without one,
// the user chooses a bank file. The choice is stored. False when the user
// declined: the program then ends.
bool EnsureDefaultSoundFont();

} // namespace tonalith
