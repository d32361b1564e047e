#pragma once
// Small file-system queries the core needs.
#include <cstdint>
#include <ctime>
#include <string>

namespace tonalith {

bool FileExists(const std::string& name);
// Why a file the user named cannot be opened when FileExists says no:
// "File not found: NAME", or "NAME: is a folder".
std::string FileMissingText(const std::string& name);
// Modification time of the file (links followed); 0 when it does not exist.
std::time_t MyFileAge(const std::string& name);
// True when the file exists and this user cannot write it.
bool IsReadOnlyFile(const std::string& name);
// Size in bytes, or -1.
int64_t FileSize(const std::string& name);

// Folder of the running executable (set once by InitCommon).
const std::string& ProgramFolder();
void SetProgramFolder(const std::string& folder);
std::string ExecutableFolder();

// The path with links, "." and ".." resolved as far as it exists; the path
// itself when that fails. Two names of one file compare equal this way.
std::string CanonicalPath(const std::string& path);

std::string JoinPath(const std::string& folder, const std::string& name);
// The extension with its dot, lower-cased ASCII; empty when there is none.
std::string LowCaseFileExt(const std::string& name);
std::string ExtractFileName(const std::string& path);
// The folder part of a path ("." when it has none).
std::string ExtractFileDir(const std::string& path);

} // namespace tonalith
