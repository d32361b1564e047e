#pragma once
// The desktop's side of files: making Tonalith the program that opens MIDI
// files and arrangements for this user.
#include <string>
#include <vector>

namespace tonalith {

// Runs a program with these arguments (no shell in between) and waits for
// it; false with `error` when it could not start or did not succeed.
bool RunProgram(const std::vector<std::string>& argv, std::string& error);

// Starts a program with these arguments (no shell in between) in `folder`
// (empty: this process's) and leaves it running on its own; false with
// `error` when it could not start.
bool StartProgram(const std::vector<std::string>& argv, const std::string& folder, std::string& error);

// The MIME types the program opens.
const std::vector<std::string>& TonalithMimeTypes();

// Makes tonalith.desktop the default application of those types for this
// user (xdg-mime); false with the reason when that failed.
bool AssociateFileTypes(std::string& error);

} // namespace tonalith
