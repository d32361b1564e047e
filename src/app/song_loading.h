#pragma once
#include <string>

namespace tonalith {

class TPresetFinder;

// The default SoundFont for this run only (`--bank FILE`), in place of the
// one the settings name; empty restores the settings' choice. Takes effect
// at the next LoadSong.
void SetRunDefaultBank(const std::string& path);

// Opens the default SoundFont (the run's or the settings' choice) now, so a
// bad one stops a command before any work; false with the reason.
bool OpenDefaultBank(std::string& error);

// Opens a song the way the program does without an arrangement: read
// unattended (warnings to stderr, mixed tracks split), the default tempo
// when the file has none, the tracks analysed and numbered in file order,
// and every program entry given its sound: the default SoundFont with its
// overrides and the user banks of the settings, or a bank file named like
// the song when there is one. False with the reader's message in `error`
// when the file cannot be read. `tempoInFile` tells whether the file named
// a tempo.
//
// An arrangement file (".sfarr") in place of the song opens the song it
// names with everything it keeps (Arrangement() then names it in
// ArrFileName); nothing on disk is changed by that.
bool LoadSong(const std::string& path, std::string& error, bool* tempoInFile = nullptr);

// "New MIDI file": an unsaved song named "New unsaved file.mid" with a
// tempo track and `tracks` (1..32) empty MIDI tracks on channels 0, 1, ...,
// each with the default SoundFont's first program. False with the reason.
bool NewSong(int tracks, std::string& error);

// The preset lookup a run's engine uses (TRender::PresetFinder), over the
// same sound assignment as LoadSong.
TPresetFinder& EnginePresetFinder();

} // namespace tonalith
