#pragma once
// Files that bank files name the Windows way: "\" between folders, and names
// that match the files on disk only without regard to case.
#include <string>

namespace tonalith {

// `name` with every "\" turned into "/" and, when it is relative, put under
// `baseFolder` (which may be empty: the current folder).
std::string NativePath(const std::string& name, const std::string& baseFolder);

// The existing file `name` stands for: NativePath of it, where every folder
// and the file name itself, when not found as spelled, is matched against
// the folder's entries without regard to ASCII case. Empty when there is no
// such file.
std::string FindFileNoCase(const std::string& name, const std::string& baseFolder);

} // namespace tonalith
