/*
 * Finds the folders the program keeps files in and builds the arrangement index. Each folder comes
 * from the settings file when it names one, else from a fixed per-user default.
 * ResolveStoredFolder handles both forms of a stored path, and CanWriteIn additionally tests the
 * data folder. The index scans the arrangement folder recursively, reads each arrangement's "Midi
 * file" value and answers lookups from that list.
 */
#include "app/arrangement_folder.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "app/arrangement_format.h"
#include "app/settings_store.h"
#include "app/sound_file_search.h"
#include "banks/sfark_extractor.h"
#include "platform/diagnostics.h"
#include "platform/file_search.h"
#include "platform/file_system.h"
#include "platform/ini_file.h"

namespace tonalith {
namespace {

namespace fs = std::filesystem;

// Arrangements are small text files; anything far larger is not one.
constexpr std::uintmax_t kMaxArrFileSize = 16u << 20;

bool IsFolder(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

// create_directories reports failure through `ec`, so success is judged by whether the folder
// exists afterwards, which also covers a folder that already existed.
bool MakeFolder(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  return IsFolder(path);
}

std::string WithSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// A folder stored in the settings: with `relative`, the same path below
// its drive on whichever file system has it now; otherwise created when
// missing. Empty when no such folder results.
std::string ResolveStoredFolder(const std::string& stored, bool relative) {
  if (relative) {
    if (IsFolder(stored)) return WithSlash(stored);
    // The stored path may come from another machine or mount point, so only its part below the
    // drive is kept and tried under each mounted file system in turn; the first one that holds it
    // wins.
    const std::string rest = PathBelowDrive(stored);
    if (rest.empty()) return {};
    for (const std::string& m : MountedFileSystems())
      if (const std::string candidate = JoinPath(m, rest); IsFolder(candidate)) return WithSlash(candidate);
    return {};
  }
  return MakeFolder(stored) ? WithSlash(stored) : std::string();
}

// A file of our own can be made (and is removed again) in the folder.
bool CanWriteIn(const std::string& folder) {
  // mkstemp replaces the trailing XXXXXX in place, so the name needs a writable buffer and each
  // test gets a fresh file that cannot collide with an existing one.
  std::string name = JoinPath(folder, "sf-XXXXXX");
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return false;
  // Writing real bytes, not just creating the file, also catches a full or read-only file system;
  // the 17 bytes are the whole literal.
  const bool ok = ::write(fd, "[Options]\ntest=1\n", 17) == 17;
  ::close(fd);
  ::unlink(name.c_str());
  return ok;
}

} // namespace

std::string ResolveArrFolder(const std::string& iniPath) {
  std::string stored;
  bool relative = false;
  if (!iniPath.empty()) {
    const TSettingsStore settings(iniPath);
    stored = settings.Setting("Files", "SfArr folder");
    relative = settings.SettingBool("Files", "Use relative SfArr folder");
  }
  if (stored.empty()) {
    const std::string documents = XdgUserDir("DOCUMENTS", "Documents");
    if (documents.empty()) return {};
    const std::string folder = JoinPath(documents, "Tonalith");
    return MakeFolder(folder) ? WithSlash(folder) : std::string();
  }
  return ResolveStoredFolder(stored, relative);
}

std::string ResolveDataFolder(const std::string& iniPath) {
  if (!iniPath.empty()) {
    const TSettingsStore settings(iniPath);
    const std::string stored = settings.Setting("Files", "Temp folder");
    if (!stored.empty()) {
      const std::string folder = ResolveStoredFolder(stored, settings.SettingBool("Files", "Use relative Temp folder"));
      // ResolveStoredFolder always adds a trailing "/", which the data folder is returned without,
      // so "/data/tmp/" becomes "/data/tmp".
      if (!folder.empty() && CanWriteIn(folder)) return folder.substr(0, folder.size() - 1);
      Info("The data folder " + stored + " cannot be written; " + DefaultDataFolder() + " is used instead.");
    }
  }
  return DefaultDataFolder();
}

void TArrIndex::FindArrFiles(const std::string& arrFolder) {
  entries_.clear();
  // The index counts as built even when the folder is missing, so an empty result is not rescanned
  // on every lookup.
  built_ = true;
  if (!IsFolder(arrFolder)) return;
  std::vector<std::string> files;
  std::error_code ec;
  // Unreadable subfolders are skipped rather than ending the walk, and any other iteration error
  // stops it with whatever was found so far.
  fs::recursive_directory_iterator it(arrFolder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code sec;
    if (!it->is_regular_file(sec) || LowCaseFileExt(it->path().filename().string()) != kArrExtension) continue;
    if (it->file_size(sec) > kMaxArrFileSize) continue;
    files.push_back(it->path().string());
  }
  // Sorting fixes the path order, so when two arrangements name the same MIDI file FindArrFile
  // always returns the same one.
  std::sort(files.begin(), files.end());
  for (const std::string& f : files) {
    TIniFile ini;
    if (!ini.LoadFromFile(f)) continue;
    std::string midi = ini.ReadString("Arrangement", "Midi file", "");
    // An arrangement without a "Midi file" value, or whose MIDI file is gone, is left out of the
    // index.
    if (!midi.empty() && FileExists(midi)) entries_.push_back({f, std::move(midi)});
  }
}

std::string TArrIndex::FindArrFile(const std::string& midiFileName) const {
  for (const TArrIndexEntry& e : entries_)
    if (SameFileName(e.MidiFile, midiFileName)) return e.ArrFile;
  return {};
}

} // namespace tonalith
