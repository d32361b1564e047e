/*
 * Answers file-system questions with stat, access and readlink, and splits paths into folder, name
 * and extension at the last "/". Each query stats the path afresh and caches nothing; the only
 * state is the program folder, which is "." until SetProgramFolder is called.
 */
#include "platform/file_system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <filesystem>

namespace tonalith {
namespace {
// ProgramFolder hands out a reference to this string, so a later SetProgramFolder changes what
// earlier callers see.
std::string programFolder = ".";
}

bool FileExists(const std::string& name) {
  struct stat st {};
  return !name.empty() && ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string CanonicalPath(const std::string& path) {
  std::error_code ec;
  // weakly_canonical resolves the part of the path that exists and appends the rest lexically; on
  // error the input is returned unchanged.
  const std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::path(path), ec);
  return ec ? path : p.string();
}

std::string FileMissingText(const std::string& name) {
  struct stat st {};
  if (!name.empty() && ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return name + ": is a folder";
  return "File not found: " + name;
}

std::time_t MyFileAge(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return 0;
  return st.st_mtime;
}

// Read-only as the file says so (no write permission bits, which holds even
// for root) or as this user cannot write it.
bool IsReadOnlyFile(const std::string& name) {
  struct stat st {};
  // A path that is missing, or is not a regular file, is reported as not read-only.
  if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return (st.st_mode & 0222) == 0 || ::access(name.c_str(), W_OK) != 0;
}

int64_t FileSize(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

const std::string& ProgramFolder() { return programFolder; }
void SetProgramFolder(const std::string& folder) { programFolder = folder; }

std::string ExecutableFolder() {
  char buf[PATH_MAX];
  // readlink writes no terminator, so the string is built from the returned length n; failure or
  // an empty result gives ".".
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<size_t>(n));
  const auto slash = path.rfind('/');
  // "/usr/bin/app" gives "/usr/bin"; "/app" gives "/" rather than an empty string.
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::string LowCaseFileExt(const std::string& name) {
  const auto slash = name.rfind('/');
  const auto dot = name.rfind('.');
  // A dot in a folder name does not count: "/a.b/c" has no extension, while "x.TXT" gives ".txt".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = name.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

std::string ExtractFileDir(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // A file in the root, such as "/x", gives "/" rather than an empty folder.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string ExtractFileName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace tonalith
