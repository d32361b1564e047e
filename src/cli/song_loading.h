#pragma once
#include <string>

namespace tonalith::cli {

// Opens a song the way the program does without an arrangement: read
// unattended (warnings to stderr, mixed tracks split), the default tempo
// when the file has none, the tracks analysed and numbered in file order.
// False with the reader's message in `error` when the file cannot be read.
// `tempoInFile` tells whether the file named a tempo.
bool LoadSong(const std::string& path, std::string& error, bool* tempoInFile = nullptr);

} // namespace tonalith::cli
