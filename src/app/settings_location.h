#pragma once
// Where the settings file lives, the start-up write test, and the backup,
// reset, restore and copy operations of the Setup dialog.
//
// Normally the file is "Tonalith.ini" in the user's configuration folder
// ($XDG_CONFIG_HOME/Tonalith/, by default ~/.config/Tonalith/). A copy beside
// the executable ("portable" use) replaces it when the small pointer file in
// the configuration folder names that copy; the Setup dialog writes the
// pointer, and the choice takes effect at the next start. `--config FILE`
// names the file directly and bypasses both.
#include <string>

namespace tonalith {

inline constexpr const char* kSettingsFileName = "Tonalith.ini";
// In the configuration folder: one line, the full path of the settings file
// to use.
inline constexpr const char* kSettingsPointerFileName = "config-path";

inline constexpr const char* kMsgCannotContinue = "Tonalith cannot create a required file and cannot continue!";
inline constexpr const char* kMsgCannotAccess = "Cannot access the configuartion file!";
inline constexpr const char* kMsgCannotSave = "Cannot save settings to Tonalith.ini!";
inline constexpr const char* kMsgAskReset =
    "This function will try to rename the Tonalith Configuration Settings file\r\n"
    "to \"Tonalith_ini.bak\" and restart Tonalith with default settings.\r\n"
    "Use this function only if you believe that the Tonalith Configuration Settings\r\n"
    "are corrupt or invalid. Press OK now to perform this action or Cancel to skip it.";
inline constexpr const char* kMsgResetFailed = "Could not rename the Configuration Settings file.";
inline constexpr const char* kMsgAskRestore =
    "This function will try to restore the Tonalith Configuration Settings file\n"
    "from the backup file \"Tonalith_ini.bak\" and restart Tonalith with stored settings.\n"
    "Press OK now to perform this action or Cancel to skip it.";
inline constexpr const char* kMsgRestoreFailed = "Could not create the Configuration Settings file.";
inline constexpr const char* kMsgCopied = "Successfully copied Tonalith.ini to the folder ";
inline constexpr const char* kMsgCopyFailed = "Failed to copy Tonalith.ini to the folder ";

// The folders the search starts from.
struct TSettingsPlaces {
  std::string ProgramFolder;   // the executable's folder (the local copy's place)
  std::string ConfigFolder;    // the user's configuration folder + "Tonalith"; empty when unknown
  std::string ConfigOverride;  // --config FILE; empty when not given
};

// $XDG_CONFIG_HOME/Tonalith, else $HOME/.config/Tonalith; empty without a
// usable home folder.
std::string UserConfigFolder();
// The places of this process: ProgramFolder() and UserConfigFolder().
TSettingsPlaces DefaultSettingsPlaces(const std::string& configOverride = {});

struct TSettingsLocation {
  std::string IniPath;               // the settings file in use
  std::string ProgramFolder;
  std::string AppDataFolder;         // the configuration folder; empty when it cannot be had
  std::string AppDataIniPath;        // AppDataFolder + "Tonalith.ini"
  std::string LocalCopyPath;         // ProgramFolder + "Tonalith.ini" when that file exists
  bool LocalCopyInUse = false;
  bool ProgramFolderWritable = false;
  bool Overridden = false;           // named by --config
  bool FileExisted = false;          // the settings file existed before this start
};

// Finds the settings file. With `writeTest` (the program's start-up) the
// program folder is probed for writability and the file gets the write test;
// false then means it cannot be used. Without it (tonalith-cli) nothing is
// written but a stale pointer file is removed and the configuration folder is
// created; false means no place for the file could be found.
bool LocateSettingsFile(const TSettingsPlaces& places, TSettingsLocation& location, bool writeTest = true);

// Start-up: locates and tests the settings file and makes it IniPath. On
// failure shows "Tonalith cannot create a required file and cannot continue!"
// and returns false; the program must not go on.
bool StartSettings(const TSettingsPlaces& places, TSettingsLocation& location);
// What StartSettings found, for the Setup dialog's file choices and its
// Reset, Restore and copy buttons.
const TSettingsLocation& StartedSettingsLocation();

// The write test: writes "Running" in "Options"; a file created by it also
// gets "Last" and "Default SoundFont" in "Files" from the first song and the
// first SoundFont in the program folder, when there are any. True when the
// file cannot be written.
bool NoGoodINI(const std::string& iniPath, const std::string& programFolder);

// The backup beside a settings file: "Tonalith.ini" has "Tonalith_ini.bak",
// and a file named otherwise (--config) its own name with the extension's dot
// made "_" plus ".bak", so two settings files in one folder keep apart
// backups.
std::string SettingsBackupPath(const std::string& iniPath);

// Reset: the settings file becomes the backup (replacing an older backup in
// one step); the next start begins with default settings.
bool ResetSettingsFile(const TSettingsLocation& location, std::string* error = nullptr);

enum class TRestoreResult { Restored, NoBackup, Failed };
// Restore: the backup beside the settings file (or in the configuration folder
// when the settings file is missing) replaces the settings file. The backup
// is copied, never moved, and the settings file is replaced in one step.
TRestoreResult RestoreSettingsFile(const TSettingsLocation& location, std::string* restoredTo = nullptr,
                                   std::string* error = nullptr);

// The two copy buttons: configuration folder to program folder, and back.
// They show the success or failure message themselves.
bool CopyAppDataToLocal(TSettingsLocation& location);
bool CopyLocalToAppData(TSettingsLocation& location);

// Records which file the next start uses (the Setup dialog's choice).
bool WriteSettingsChoice(const TSettingsLocation& location, bool useLocalCopy);

// The Reset and Restore buttons: ask, act, report failures. True when the
// program should now restart.
bool AskResetSettings(const TSettingsLocation& location);
bool AskRestoreSettings(const TSettingsLocation& location);

} // namespace tonalith
