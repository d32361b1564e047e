#pragma once
// What the command line says on stderr: every line starts with
// "tonalith-cli: ", and a failure the log has already shown is not repeated.
#include <string>

namespace tonalith::cli {

// Sends the information log through the command line's prefix; until the
// program ends.
void InstallMessageOutlet();

// Prints one error or warning, unless the same text was printed already.
void Error(const std::string& text);

// A failure about a file: "FILE: why", unless `why` names the file itself.
std::string AboutFile(const std::string& file, const std::string& why);

// A name from a file, safe on a terminal: control characters (escape
// sequences, line breaks, bells) are shown as \xNN.
std::string Printable(const std::string& text);

} // namespace tonalith::cli
