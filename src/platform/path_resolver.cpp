/*
 * Turns stored file names, which may use backslashes, into native paths, and finds files whose
 * on-disk spelling differs only in case. NativePath converts separators and joins relative names
 * to the base folder. FindFileNoCase tries the path as given, then rebuilds it one component at a
 * time, keeping each component that exists and otherwise replacing it with a case-insensitive
 * match from its folder.
 */
#include "platform/path_resolver.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "platform/file_system.h"

namespace tonalith {
namespace {

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The entry of `folder` spelled like `want` but for case; the first in
// sorted order when several are, so the choice does not depend on the disk.
std::string MatchEntry(const std::string& folder, const std::string& want) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return {};
  std::vector<std::string> found;
  while (const dirent* e = ::readdir(dir))
    if (::strcasecmp(e->d_name, want.c_str()) == 0) found.emplace_back(e->d_name);
  ::closedir(dir);
  if (found.empty()) return {};
  // Byte order decides among several matches, so "README" wins over "Readme".
  return *std::min_element(found.begin(), found.end());
}

} // namespace

std::string NativePath(const std::string& name, const std::string& baseFolder) {
  std::string path = name;
  std::replace(path.begin(), path.end(), '\\', '/');
  // Absolute names, and any name when there is no base folder, come back with only separators
  // converted.
  if (path.empty() || path[0] == '/' || baseFolder.empty()) return path;
  return JoinPath(baseFolder, path);
}

std::string FindFileNoCase(const std::string& name, const std::string& baseFolder) {
  const std::string path = NativePath(name, baseFolder);
  if (path.empty()) return {};
  if (FileExists(path)) return path;

  // Keeps the leading slash of an absolute path.
  std::string at = path[0] == '/' ? "/" : "";
  size_t pos = 0;
  // Using <= lets the component after the last slash be handled. A trailing slash yields an empty
  // component, which is skipped.
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    const std::string part = path.substr(pos, slash - pos);
    pos = slash + 1;
    // Empty components (from "//") and "." are dropped; ".." is kept as spelled and never matched.
    if (part.empty() || part == ".") continue;
    std::string next = at.empty() || at.back() == '/' ? at + part : at + "/" + part;
    // For example, "Songs/intro.WAV" on a disk holding "songs/Intro.wav": "Songs" does not exist
    // and becomes "songs", then "songs/intro.WAV" does not exist and becomes "songs/Intro.wav".
    if (part != ".." && !Exists(next)) {
      const std::string entry = MatchEntry(at, part);
      if (entry.empty()) return {};
      next = at.empty() || at.back() == '/' ? at + entry : at + "/" + entry;
    }
    at = next;
  }
  // The rebuilt path must still pass FileExists; otherwise the result is empty.
  return FileExists(at) ? at : std::string();
}

} // namespace tonalith
