#pragma once
// Finding a file that is no longer where a stored path says: the same path
// on another mounted file system (a disk that came back under another mount
// point, a Windows drive letter), and a search by name under the user's
// folders and the removable media, always within fixed bounds.
#include <string>
#include <vector>

namespace tonalith {

// Mount points of the machine's storage file systems (not /proc, /sys, /dev
// and the other kernel file systems), from /proc/self/mounts.
std::vector<std::string> MountedFileSystems();

// The part of a path below its "drive": after "X:\" for a Windows path;
// after /media/USER/LABEL, /run/media/USER/LABEL, /media/LABEL or /mnt/LABEL
// for removable media; otherwise after the mount point the path lies on.
// Separators become "/". Empty when nothing is left.
std::string PathBelowDrive(const std::string& path);

// The same path below every other mounted file system, its folders and name
// matched without regard to case where they are not found as written; the
// first existing regular file, or empty.
std::string FindOnOtherDrives(const std::string& path);

// A folder of the user's after the XDG rules: `key` is "DOCUMENTS", "MUSIC",
// "DOWNLOAD", "DESKTOP". $XDG_<key>_DIR, else the entry of
// $XDG_CONFIG_HOME/user-dirs.dirs, else $HOME + `fallback`. Empty without a
// home folder.
std::string XdgUserDir(const std::string& key, const std::string& fallback);

// Where a lost file is looked for by name: the user's music, documents,
// download and desktop folders, the home folder, and the removable media
// mounted under /media, /run/media and /mnt.
std::vector<std::string> UserSearchRoots();

struct TSearchBounds {
  int MaxDepth = 6;         // folder levels below a root
  int MaxFolders = 20000;   // folders read in all
};

// Breadth first under `roots` for a regular file called `name` (compared
// without regard to ASCII case). Hidden folders and symbolic links to
// folders are not entered; a folder is read once. Empty when not found
// within the bounds.
std::string FindFileByName(const std::string& name, const std::vector<std::string>& roots,
                           const TSearchBounds& bounds = {});

} // namespace tonalith
