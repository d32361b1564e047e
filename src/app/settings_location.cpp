/*
 * Picks the settings file for this run and carries out the Setup dialog's file operations on it.
 * LocateSettingsFile chooses among the --config file, a program-folder copy named by the pointer
 * file, the configuration folder's file and, as a last resort, the program folder. At start-up it
 * also writes to the chosen file to test it. StartSettings stores the result in a function-local
 * static, so StartedSettingsLocation holds only empty fields until StartSettings succeeds. The
 * other operations work on that location, on the pointer file and on the backup kept beside the
 * settings file, taking a folder lock around each load-and-write or replacement.
 */
#include "app/settings_location.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "app/settings_store.h"
#include "platform/ask.h"
#include "platform/atomic_file.h"
#include "platform/diagnostics.h"
#include "platform/file_system.h"
#include "platform/ini_file.h"

namespace tonalith {
namespace fs = std::filesystem;
namespace {

// Falls back to the unchanged text when fs::absolute fails; lexical_normal folds "." and ".."
// without touching the disk, so "/a/b/../c.ini" gives "/a/c.ini".
std::string Absolute(const std::string& path) {
  std::error_code ec;
  const fs::path p = fs::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

// Two names of one file: compared after resolving links and "..".
bool SamePath(const std::string& a, const std::string& b) {
  // An empty name never matches, so a missing pointer can never select the local copy.
  if (a.empty() || b.empty()) return false;
  std::error_code ea, eb;
  const fs::path ca = fs::weakly_canonical(a, ea);
  const fs::path cb = fs::weakly_canonical(b, eb);
  // When either name cannot be resolved, both are compared as absolute, normalized text instead.
  if (ea || eb) return Absolute(a) == Absolute(b);
  return ca == cb;
}

std::string PointerPath(const std::string& configFolder) {
  return configFolder.empty() ? std::string() : JoinPath(configFolder, kSettingsPointerFileName);
}

// Keeps only the first line: "/opt/t/Tonalith.ini\r\n" gives "/opt/t/Tonalith.ini". Gives an empty
// string when the folder is unknown or the file is unreadable.
std::string ReadPointer(const std::string& configFolder) {
  std::string text;
  const std::string path = PointerPath(configFolder);
  if (path.empty() || !ReadWholeFile(path, text)) return {};
  const auto end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  return text;
}

// Creates and removes a file of our own in the folder. A fixed probe name
// could delete a file of the user's that happens to bear it.
bool FolderWritable(const std::string& folder) {
  // mkstemp fills in the six X's and creates the file exclusively, and it edits the buffer in
  // place, hence name.data().
  std::string name = JoinPath(folder, ".tonalith-write-test-XXXXXX");
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return false;
  // The literal is 20 bytes without its terminator (10 + 10). Only a full write counts as
  // writable.
  const bool ok = ::write(fd, "[Options]\nRunning=1\n", 20) == 20;
  ::close(fd);
  ::unlink(name.c_str());
  return ok;
}

// The first file of the folder with the extension, by name.
std::string FirstFileWithExt(const std::string& folder, const std::string& ext) {
  // A listing error ends the loop quietly with whatever was found. min_element picks the smallest
  // full path, so the choice does not depend on the directory's listing order.
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && LowCaseFileExt(it->path().filename().string()) == ext)
      found.push_back(it->path().string());
  if (found.empty()) return {};
  return *std::min_element(found.begin(), found.end());
}

// Filled only by StartSettings; before that every field is empty or false.
TSettingsLocation& StartedLocation() {
  static TSettingsLocation location;
  return location;
}

} // namespace

std::string UserConfigFolder() {
  // Only an absolute XDG_CONFIG_HOME counts; a relative one is to be ignored.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return JoinPath(xdg, "Tonalith");
  // HOME wins over the password database entry. The result is empty when neither gives a folder.
  std::string home;
  if (const char* h = std::getenv("HOME"); h && *h)
    home = h;
  else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
    home = pw->pw_dir;
  if (home.empty()) return {};
  return JoinPath(JoinPath(home, ".config"), "Tonalith");
}

TSettingsPlaces DefaultSettingsPlaces(const std::string& configOverride) {
  return {ProgramFolder(), UserConfigFolder(), configOverride};
}

bool NoGoodINI(const std::string& iniPath, const std::string& programFolder) {
  // Checked before loading, because UpdateFile may create the file; only a newly made file gets
  // the song and bank.
  const bool existed = FileExists(iniPath);
  // The lock spans the whole load, modify and write sequence.
  TFolderLock lock(ExtractFileDir(iniPath));
  TIniFile ini;
  if (!ini.LoadFromFile(iniPath)) return true;
  ini.WriteBool("Options", "Running", true);
  if (!existed && !programFolder.empty()) {
    // A new file starts with the demonstration song and bank shipped beside
    // the program, when there are any; an empty value would hide the built-in
    // default bank.
    const std::string song = FirstFileWithExt(programFolder, ".mid");
    const std::string bank = FirstFileWithExt(programFolder, ".sf2");
    if (!song.empty()) ini.WriteString("Files", "Last", song);
    if (!bank.empty()) ini.WriteString("Files", "Default SoundFont", bank);
  }
  std::string error;
  if (!ini.UpdateFile(&error)) {
    ods("Settings write test failed: " + error);
    return true;
  }
  return false;
}

bool LocateSettingsFile(const TSettingsPlaces& places, TSettingsLocation& loc, bool writeTest) {
  // Reset first, so no field survives from an earlier call.
  loc = TSettingsLocation{};
  loc.ProgramFolder = places.ProgramFolder;

  std::error_code ec;
  // A folder that is neither present nor creatable leaves AppDataFolder empty, which disables the
  // pointer file and AppDataIniPath.
  if (!places.ConfigFolder.empty() && (fs::is_directory(places.ConfigFolder, ec) || fs::create_directories(places.ConfigFolder, ec)))
    loc.AppDataFolder = places.ConfigFolder;
  if (!loc.AppDataFolder.empty()) loc.AppDataIniPath = JoinPath(loc.AppDataFolder, kSettingsFileName);
  const std::string localPath = places.ProgramFolder.empty() ? std::string() : JoinPath(places.ProgramFolder, kSettingsFileName);
  if (FileExists(localPath)) loc.LocalCopyPath = localPath;
  if (writeTest && !places.ProgramFolder.empty()) loc.ProgramFolderWritable = FolderWritable(places.ProgramFolder);

  // --config skips the pointer entirely, so a stale pointer is not removed and LocalCopyInUse
  // stays false.
  if (!places.ConfigOverride.empty()) {
    loc.IniPath = Absolute(places.ConfigOverride);
    loc.Overridden = true;
  } else {
    // A pointer to a file that is gone is stale: forget it.
    std::string pointer = ReadPointer(loc.AppDataFolder);
    if (!pointer.empty() && !FileExists(pointer)) {
      ::unlink(PointerPath(loc.AppDataFolder).c_str());
      pointer.clear();
    }
    // Order of choice: a pointer naming the existing local copy, then the configuration folder's
    // file, then the program folder (only if writable when testing), otherwise failure.
    loc.LocalCopyInUse = !loc.LocalCopyPath.empty() && SamePath(pointer, loc.LocalCopyPath);
    if (loc.LocalCopyInUse) {
      loc.IniPath = loc.LocalCopyPath;
    } else if (!loc.AppDataIniPath.empty()) {
      loc.IniPath = loc.AppDataIniPath;
    } else if (!localPath.empty() && (!writeTest || loc.ProgramFolderWritable)) {
      // No configuration folder to be had: the program folder is the only
      // place left.
      loc.IniPath = localPath;
      loc.LocalCopyPath = localPath;
      loc.LocalCopyInUse = true;
    } else {
      return false;
    }
  }
  // Recorded before NoGoodINI, which may create the file.
  loc.FileExisted = FileExists(loc.IniPath);
  ods("INIFILE = " + loc.IniPath);
  if (!writeTest) return true;
  return !NoGoodINI(loc.IniPath, loc.ProgramFolder);
}

bool StartSettings(const TSettingsPlaces& places, TSettingsLocation& location) {
  if (!LocateSettingsFile(places, location, true)) {
    ShowMessage(DlgType::Error, kMsgCannotContinue);
    return false;
  }
  // The global path is set only after the file passed its test.
  SetIniPath(location.IniPath);
  StartedLocation() = location;
  return true;
}

const TSettingsLocation& StartedSettingsLocation() { return StartedLocation(); }

// "/x/Tonalith.ini" gives "/x/Tonalith_ini.bak"; "/x/noext" gives "/x/noext.bak"; "/x/.ini" keeps
// its leading dot and gives "/x/.ini.bak".
std::string SettingsBackupPath(const std::string& iniPath) {
  const std::string folder = ExtractFileDir(iniPath);
  std::string name = ExtractFileName(iniPath);
  const auto dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name[dot] = '_';
  return JoinPath(folder, name + ".bak");
}

bool ResetSettingsFile(const TSettingsLocation& location, std::string* error) {
  const std::string backup = SettingsBackupPath(location.IniPath);
  TFolderLock lock(ExtractFileDir(location.IniPath));
  // rename() replaces an older backup in the same step, so the settings
  // exist under one of the two names at every moment.
  if (!FileExists(location.IniPath) || ::rename(location.IniPath.c_str(), backup.c_str()) != 0) {
    // Existence is checked again to choose the message: a missing file or a failed rename.
    if (error) *error = FileExists(location.IniPath) ? "cannot rename to " + backup : location.IniPath + " does not exist";
    return false;
  }
  return true;
}

TRestoreResult RestoreSettingsFile(const TSettingsLocation& location, std::string* restoredTo, std::string* error) {
  std::string target = location.IniPath;
  std::string backup = SettingsBackupPath(target);
  // The configuration folder's file is tried only when the current path has neither a backup nor a
  // settings file.
  if (!FileExists(backup) && !FileExists(target) && !location.AppDataIniPath.empty()) {
    target = location.AppDataIniPath;
    backup = SettingsBackupPath(target);
  }
  if (!FileExists(backup)) return TRestoreResult::NoBackup;
  TFolderLock lock(ExtractFileDir(target));
  if (!CopyFileAtomic(backup, target, error)) return TRestoreResult::Failed;
  if (restoredTo) *restoredTo = target;
  return TRestoreResult::Restored;
}

bool WriteSettingsChoice(const TSettingsLocation& location, bool useLocalCopy) {
  // Without a configuration folder there is nowhere to keep the pointer.
  if (location.AppDataFolder.empty()) return false;
  // The pointer may name the program folder's file before any copy exists there; the trailing
  // newline is cut off again by ReadPointer.
  const std::string target = useLocalCopy ? JoinPath(location.ProgramFolder, kSettingsFileName) : location.AppDataIniPath;
  return WriteFileAtomic(PointerPath(location.AppDataFolder), target + "\n");
}

bool CopyAppDataToLocal(TSettingsLocation& location) {
  const std::string folder = location.ProgramFolder;
  const std::string target = JoinPath(folder, kSettingsFileName);
  if (location.AppDataIniPath.empty() || !CopyFileAtomic(location.AppDataIniPath, target)) {
    ShowMessage(DlgType::Error, kMsgCopyFailed + JoinPath(folder, ""));
    return false;
  }
  // Records the new copy but leaves LocalCopyInUse unchanged; only the pointer decides that at the
  // next start.
  location.LocalCopyPath = target;
  ShowMessage(DlgType::Information, kMsgCopied + JoinPath(folder, ""));
  return true;
}

bool CopyLocalToAppData(TSettingsLocation& location) {
  const std::string folder = location.AppDataFolder;
  // Fails without a known local copy or a configuration folder; the location itself is left
  // unchanged.
  if (location.LocalCopyPath.empty() || folder.empty() || !CopyFileAtomic(location.LocalCopyPath, location.AppDataIniPath)) {
    ShowMessage(DlgType::Error, kMsgCopyFailed + JoinPath(folder, ""));
    return false;
  }
  ShowMessage(DlgType::Information, kMsgCopied + JoinPath(folder, ""));
  return true;
}

bool AskResetSettings(const TSettingsLocation& location) {
  // Cancel leaves the file untouched and asks for no restart.
  if (Ask().Question(DlgType::Confirmation, kMsgAskReset, mbOK | mbCancel, mrCancel) != mrOk) return false;
  std::string error;
  if (!ResetSettingsFile(location, &error)) {
    ods("Reset: " + error);
    ShowMessage(DlgType::Error, kMsgResetFailed);
    return false;
  }
  return true;
}

bool AskRestoreSettings(const TSettingsLocation& location) {
  if (Ask().Question(DlgType::Confirmation, kMsgAskRestore, mbOK | mbCancel, mrCancel) != mrOk) return false;
  std::string error;
  switch (RestoreSettingsFile(location, nullptr, &error)) {
    case TRestoreResult::Restored:
      return true;
    // A missing backup returns false without any message.
    case TRestoreResult::NoBackup:
      return false;
    case TRestoreResult::Failed:
      ods("Restore: " + error);
      ShowMessage(DlgType::Error, kMsgRestoreFailed);
      return false;
  }
  // Reached only by a value outside the enumeration.
  return false;
}

} // namespace tonalith
