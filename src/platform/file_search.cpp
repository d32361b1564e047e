/*
 * Locates files whose recorded path is gone. It lists the mount points of storage file systems,
 * strips the drive-like head of a path (a Windows drive letter, a removable-media label, a /mnt
 * entry or the deepest mount point), then looks for the remainder, ignoring case, under each
 * mount. It also gathers the user's XDG folders, home and media mounts as roots for a
 * breadth-first search by bare file name, bounded by folder count and depth.
 */
#include "platform/file_search.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <set>
#include <string_view>

#include "platform/file_system.h"
#include "platform/path_resolver.h"

namespace tonalith {
namespace {

namespace fs = std::filesystem;

// Kernel and memory file systems hold no user files.
constexpr std::string_view kNotStorage[] = {
    "proc",     "sysfs",     "devtmpfs", "devpts",   "tmpfs",      "cgroup",     "cgroup2",  "securityfs",
    "pstore",   "bpf",       "debugfs",  "tracefs",  "configfs",   "fusectl",    "mqueue",   "hugetlbfs",
    "autofs",   "binfmt_misc", "efivarfs", "rpc_pipefs", "nsfs",   "ramfs",      "squashfs", "overlay",
    "nfsd",     "selinuxfs", "fuse.gvfsd-fuse", "fuse.portal",
};

// /proc/self/mounts writes blanks, tabs, newlines and backslashes as octal
// escapes.
std::string Unescape(std::string_view s) {
  // An escape counts only when all three octal digits lie inside the string.
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isdigit(static_cast<unsigned char>(s[i + 2])) && std::isdigit(static_cast<unsigned char>(s[i + 3]))) {
      // Three octal digits make one byte: "\040" gives 0*64 + 4*8 + 0 = 32, a blank.
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Splits on both slash kinds and drops empty pieces, so "//a/b/" gives {"a", "b"}.
std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : path) {
    if (c == '/' || c == '\\') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

// Joins from index `from` with no leading slash; a `from` past the end gives an empty string.
std::string Join(const std::vector<std::string>& parts, size_t from) {
  std::string out;
  for (size_t i = from; i < parts.size(); ++i) {
    if (!out.empty()) out += '/';
    out += parts[i];
  }
  return out;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Home() {
  const char* h = std::getenv("HOME");
  // An empty HOME counts as unset.
  return h && *h ? std::string(h) : std::string();
}

} // namespace

std::vector<std::string> MountedFileSystems() {
  std::vector<std::string> out;
  std::ifstream in("/proc/self/mounts");
  std::string line;
  while (std::getline(in, line)) {
    const auto a = line.find(' ');
    if (a == std::string::npos) continue;
    const auto b = line.find(' ', a + 1);
    if (b == std::string::npos) continue;
    const auto c = line.find(' ', b + 1);
    // Fields are device, mount point and type, separated by blanks; only the mount point is
    // unescaped.
    const std::string point = Unescape(std::string_view(line).substr(a + 1, b - a - 1));
    // When no blank follows the type, the type runs to the end of the line.
    const std::string type = line.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1);
    if (std::find(std::begin(kNotStorage), std::end(kNotStorage), type) != std::end(kNotStorage)) continue;
    if (point.rfind("/proc", 0) == 0 || point.rfind("/sys", 0) == 0 || point.rfind("/dev", 0) == 0) continue;
    // A point mounted more than once is listed once, where it first appears.
    if (std::find(out.begin(), out.end(), point) == out.end()) out.push_back(point);
  }
  return out;
}

std::string PathBelowDrive(const std::string& path) {
  // "C:\Music\a.mid" and "C:/Music/a.mid".
  if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
      (path[2] == '\\' || path[2] == '/'))
    return Join(Components(path.substr(3)), 0);
  const std::vector<std::string> parts = Components(path);
  // A relative path has no drive part, so all of its components are kept.
  if (path.empty() || path[0] != '/') return Join(parts, 0);
  // Removable media: the volume's label is the drive.
  if (parts.size() >= 4 && parts[0] == "run" && parts[1] == "media") return Join(parts, 4);
  if (parts.size() >= 3 && parts[0] == "media") {
    // /media/USER/LABEL (the desktop's automounter) when USER is this user
    // or a plain folder of users' media, else /media/LABEL.
    const std::vector<std::string> mounts = MountedFileSystems();
    const std::string second = "/media/" + parts[1];
    // With HOME /home/alice, /media/alice/STICK/a.mid keeps "a.mid". When /media/NAME is itself a
    // mount point, it counts as the label, so two components are dropped instead.
    const bool perUser = parts.size() >= 4 && (parts[1] == ExtractFileName(Home()) ||
                                               (IsFolder(second) && std::find(mounts.begin(), mounts.end(), second) == mounts.end()));
    return Join(parts, perUser ? 3 : 2);
  }
  // /mnt/disk/Music/a.mid keeps "Music/a.mid".
  if (parts.size() >= 2 && parts[0] == "mnt") return Join(parts, 2);
  // Otherwise the deepest mount point the path lies under.
  size_t best = 0;
  for (const std::string& m : MountedFileSystems()) {
    const std::vector<std::string> mp = Components(m);
    // Needs at least one component left after the mount point; with a mount at /home,
    // /home/a/b.mid keeps "a/b.mid". The root mount has no components and keeps the whole path.
    if (mp.size() > best && mp.size() < parts.size() && std::equal(mp.begin(), mp.end(), parts.begin())) best = mp.size();
  }
  return Join(parts, best);
}

std::string FindOnOtherDrives(const std::string& path) {
  const std::string rest = PathBelowDrive(path);
  if (rest.empty()) return {};
  // Windows does not tell names apart by case; the disk's copy may.
  for (const std::string& m : MountedFileSystems()) {
    const std::string candidate = FindFileNoCase(rest, m);
    // Skips a match that is the path the caller already had.
    if (!candidate.empty() && candidate != path) return candidate;
  }
  return {};
}

std::string XdgUserDir(const std::string& key, const std::string& fallback) {
  const std::string var = "XDG_" + key + "_DIR";
  // The environment variable wins over user-dirs.dirs.
  if (const char* v = std::getenv(var.c_str()); v && *v) return v;
  const std::string home = Home();
  if (home.empty()) return {};
  std::string config;
  if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && *c)
    config = c;
  else
    config = home + "/.config";
  std::ifstream in(config + "/user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(var + "=", 0) != 0) continue;
    std::string value = line.substr(var.size() + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // Five characters is the length of "$HOME".
    if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
    // Only absolute values are taken; other matching lines are passed over and later ones are
    // still read.
    if (!value.empty() && value[0] == '/') return value;
  }
  return fallback.empty() ? home : JoinPath(home, fallback);
}

std::vector<std::string> UserSearchRoots() {
  std::vector<std::string> roots;
  const auto add = [&](const std::string& folder) {
    // Keeps only existing folders and the first copy of each, so the order of the calls below is
    // the search priority.
    if (IsFolder(folder) && std::find(roots.begin(), roots.end(), folder) == roots.end()) roots.push_back(folder);
  };
  add(XdgUserDir("MUSIC", "Music"));
  add(XdgUserDir("DOCUMENTS", "Documents"));
  add(XdgUserDir("DOWNLOAD", "Downloads"));
  add(XdgUserDir("DESKTOP", "Desktop"));
  add(Home());
  for (const std::string& m : MountedFileSystems())
    if (m.rfind("/media/", 0) == 0 || m.rfind("/run/media/", 0) == 0 || m.rfind("/mnt/", 0) == 0) add(m);
  return roots;
}

std::string FindFileByName(const std::string& name, const std::vector<std::string>& roots,
                           const TSearchBounds& bounds) {
  // Only a bare leaf name is matched; a name containing a slash finds nothing.
  if (name.empty() || name.find('/') != std::string::npos) return {};
  const std::string wanted = Lower(name);
  std::set<std::string> seen;
  struct TFolder {
    std::string path;
    int depth;
  };
  std::deque<TFolder> queue;
  for (const std::string& r : roots) queue.push_back({r, 0});
  int read = 0;
  // MaxFolders counts folders actually listed, not folders queued.
  while (!queue.empty() && read < bounds.MaxFolders) {
    const TFolder folder = queue.front();
    queue.pop_front();
    std::error_code ec;
    const std::string canonical = fs::canonical(folder.path, ec).string();
    // Canonical paths stop a folder reached by two routes from being listed twice; a folder that
    // cannot be resolved is skipped.
    if (ec || !seen.insert(canonical).second) continue;
    ++read;
    // With skip_permission_denied, an unreadable folder gives an empty listing rather than an
    // error.
    fs::directory_iterator it(folder.path, fs::directory_options::skip_permission_denied, ec);
    if (ec) continue;
    // increment(ec) reports errors instead of throwing, and an error ends this folder's listing.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::directory_entry& e = *it;
      const std::string leaf = e.path().filename().string();
      std::error_code sec;
      if (e.is_symlink(sec)) {
        // A link to a file counts; a link to a folder is not followed.
        if (Lower(leaf) == wanted && FileExists(e.path().string())) return e.path().string();
        continue;
      }
      if (e.is_directory(sec)) {
        // Hidden folders are skipped. Roots are depth 0, so a MaxDepth of 2 reaches their
        // grandchildren.
        if (leaf.empty() || leaf[0] == '.' || folder.depth + 1 > bounds.MaxDepth) continue;
        queue.push_back({e.path().string(), folder.depth + 1});
      } else if (e.is_regular_file(sec) && Lower(leaf) == wanted) {
        return e.path().string();
      }
    }
  }
  return {};
}

} // namespace tonalith
