#pragma once
// The Setup dialog's values ("Setup and Options"): loaded from the settings
// file in one read, edited by the dialog's widgets, and written back on OK.
// Keys the dialog writes the moment their control changes go through
// WriteImmediate; the values the widgets show (sample rates, the volume
// factor, the cut-short time, buffer sizes, device captions) are computed
// here so that the widgets hold no rules of their own.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tonalith {

class TIniFile;
class TSettingsStore;
struct TSettingsLocation;

inline constexpr const char* kSetupCaption = "Setup and Options";
inline constexpr const char* kDefaultOutputPort = "Default output port";
inline constexpr const char* kDefaultInputPort = "Default input port";
inline constexpr const char* kNoMidiInput = "[NONE]";
inline constexpr const char* kSlot1Suffix = " -> Slot 0..15";
inline constexpr const char* kSlot2Suffix = " -> Slot 16..32";
inline constexpr const char* kMsgCouldNotSaveSettings = "Could not save the settings. Sorry.";
inline constexpr const char* kMsgMoveArrangements = "Move all arrangements from the previous folder?";
inline constexpr const char* kMsgScaleSaveFailed = "Could not save Scale Tuning file: \"%s\".\r\nPlease try again later.";

// The machine's devices as the dialog lists them.
struct TSetupDevices {
  std::vector<std::string> AudioOutputs;
  std::vector<std::string> AudioInputs;
  std::vector<std::string> MidiInputs;
  std::vector<std::string> MidiOutputs;
  std::vector<std::string> AsioDrivers;
};
// The devices of this machine, from the platform layer.
TSetupDevices ListSetupDevices();

struct TLanguage {
  int32_t Id;
  std::string Name;
};

struct TSetupValues {
  // General.
  bool OpenLastFile = true;
  bool ChannelBase1 = false;  // "Midi Channel Base" above 0
  bool RetainExtracted = true;
  bool AssignToAll = false;
  bool AssignVstiToAll = false;
  bool CreateTrackMarkers = true;
  std::string ExternalMidiEditor;
  bool AskToSave = true;
  bool RomWarning = true;
  int PianorollScroll = 1;  // nothing, beat, bar
  bool UseHomeKey = false;
  int MaxEmptyBars = 3;
  bool CheckEmptyBars = false;
  int32_t Language = 1033;
  int TrackDoubleClick = 0;  // mute, solo
  bool ShowHints = true;
  bool MinimizeToTray = false;
  bool ShowMenuIcons = true;
  bool ShowPlayControls = true;
  bool BankConfirm = true;
  bool ReadArrFileAlso = true;

  // Devices. The list indices count the "Default ..." (or "[NONE]") entry
  // first, so index 0 is port -1.
  int AudioOutputIndex = 0;
  std::string AudioOutputName;
  bool AudioOutputNone = false;  // the machine has no output device (port -2)
  int AudioInputIndex = 0;
  std::string AudioInputName;
  int MidiInputPort0 = -1, MidiInputPort1 = -1;  // device numbers, -1 none
  bool UseAsio = false;
  int AsioPort = 0;  // driver index + 1

  // Playing and rendering.
  int BufferSizeIndex = 3;  // into BufferSamples()
  int BufferNumber = 4;
  bool UsePlaybackVolumes = true;
  int MetronomeVolume = 50;
  int SampleRateIndex = 2;
  std::string MaxPolyphony = "512";
  bool OneNoteForAll = true;
  bool CutShort = true;
  int CutShortSlider = 0;  // 0..10
  int OutputVolume = 0;    // dB, -12..12
  bool SbLiveEnvLimits = false;
  int LowPassFilterType = 2;  // not in the dialog; kept for the song opening

  // Tuning: the default scale, and the open song's scale as the scale list
  // shows it.
  std::string DefaultScale;
  int DefaultRootKey = 0;

  // Folders.
  bool RelativeArrFolder = false, RelativeTempFolder = false, RelativeMidiEditor = false, RelativeDefaultSf = false;
  std::string ArrFolder, TempFolder;
  std::vector<std::string> VstFolders, VstiFolders;  // as shown

  // Settings file places: choice 2 is the copy beside the program.
  bool UseLocalCopy = false;
  bool RestoreEnabled = false;

  std::vector<TLanguage> Languages;
};

// Loads every value from the settings file in one read (older key names are
// moved to their current ones first) and fits the stored devices to
// `devices`. False when the file exists but cannot be read; `values` then
// keeps its defaults.
bool LoadSetupValues(TSettingsStore& store, const TSetupDevices& devices, TSetupValues& values);
// The keys written on OK, into `ini`.
void StoreSetupValues(const TSetupValues& values, const TSetupDevices& devices, TIniFile& ini);
// OK: the keys in one write, then which settings file the next start uses.
// False (after showing "Cannot save settings to Tonalith.ini!") when the file
// could not be written.
bool SaveSetupValues(TSettingsStore& store, const TSetupValues& values, const TSetupDevices& devices,
                     const TSettingsLocation& location);

// The two settings-file choices and the copy buttons as the dialog shows
// them. A file named with --config is used whatever they say, so they are
// all off then.
struct TSettingsFileChoices {
  std::string AppDataPath, LocalPath;
  bool AppDataEnabled = false, LocalEnabled = false, LocalSelected = false;
  bool CopyToLocalEnabled = false, CopyToAppDataEnabled = false;
};
TSettingsFileChoices SettingsFileChoices(const TSettingsLocation& location);

// The controls that write their key at once.
enum class TImmediate {
  OpenLastFile,
  ShowHints,  // also "Show hints" of "PianoRoll"
  MinimizeToTray,
  ShowMenuIcons,
  ShowPlayControls,
  BankConfirm,
  ReadArrFileAlso,
  Language,
  ExternalMidiEditor,
};
// Sets the value in `values` and writes its key(s) now. False when the file
// could not be written.
bool WriteImmediate(TSettingsStore& store, TSetupValues& values, TImmediate which);

// --- Derived values ---
// 11025, 22050, 44100, 48000, 96000 by list index; 44100 for any other index.
int32_t SampleRateOfIndex(int index);
// The list index of a rate; 44100's for a rate not in the list.
int SampleRateIndex(int32_t rate);
// Samples per playback buffer by "Small Buffer Size".
const std::array<int, 5>& BufferSamples();
// 10^(dB / 20), and its caption "%f x".
double OutputVolumeFactor(int db);
std::string OutputVolumeCaption(int db);
// The cut-short time of a slider position (0.015 + 0.025 × position s), its
// caption "%d ms", the stored bit pattern (negative when cutting short is
// off), and the slider position of a stored time.
float CutShortSeconds(int slider);
std::string CutShortCaption(int slider);
int32_t CutShortBits(int slider, bool on);
int CutShortSliderOf(float seconds);
std::string MetronomeCaption(int percent);
// The Maximum polyphony choices.
const std::vector<std::string>& PolyphonyChoices();

// The MIDI input list's captions: "[NONE]" first, then each device, the
// selected ports with their slot suffix.
std::vector<std::string> MidiInputCaptions(const TSetupValues& values, const TSetupDevices& devices);
// The list's selection (device numbers in list order, "[NONE]" excluded)
// made ports: the first is slot 1, a second slot 2.
void SelectMidiInputs(TSetupValues& values, const std::vector<int>& selectedDevices);
// Output and input list entries: the "Default ..." entry, then the devices.
std::vector<std::string> AudioOutputCaptions(const TSetupDevices& devices);
std::vector<std::string> AudioInputCaptions(const TSetupDevices& devices);
void SelectAudioOutput(TSetupValues& values, const TSetupDevices& devices, int listIndex);
void SelectAudioInput(TSetupValues& values, const TSetupDevices& devices, int listIndex);

// "English (US)" first, then each language whose file lies in the program
// folder and is not older than the program file.
std::vector<TLanguage> AvailableLanguages(const std::string& programFolder, const std::string& programFile);
// "Tonalith.0407.wlx" for 1031.
std::string LanguageFileName(int32_t id);

// A folder as the dialog shows it: with "Relative to disk drive" as
// "[" + drive + "]" + the rest of the path.
std::string FolderCaption(const std::string& folder, bool relative);
// A VST folder entry: with subfolders shown with "/**/...".
std::string VstFolderCaption(const std::string& folder, bool subfolders);

// "Select" for the arrangement folder or the data folder: writes the key
// ("SfArr folder" or "Temp folder" of "Files"); with `moveArrangements`
// every ".sfarr" of the old arrangement folder moves to the new one first.
// False, after showing "Could not save the settings. Sorry.", when the key
// could not be written; `moved` counts the arrangements moved.
bool ChooseArrFolder(TSettingsStore& store, TSetupValues& values, const std::string& folder, bool moveArrangements,
                     int* moved = nullptr);
bool ChooseTempFolder(TSettingsStore& store, TSetupValues& values, const std::string& folder);

} // namespace tonalith
