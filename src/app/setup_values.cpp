/*
 * Prepares the Setup dialog's values and writes them back to the settings file. ListSetupDevices
 * collects the device lists. LoadSetupValues then fills a TSetupValues from a single loaded copy
 * of the file, matching stored devices to those lists. While the dialog runs, it changes the
 * values through the Select functions and reads back the caption helpers. SaveSetupValues writes
 * most values in a single Modify, with ranges clamped. WriteImmediate, ChooseArrFolder and
 * ChooseTempFolder write their own keys straight away. The remaining functions convert between
 * stored numbers and list or slider positions.
 */
#include "app/setup_values.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "app/arrangement_folder.h"
#include "app/settings_keys.h"
#include "app/settings_location.h"
#include "app/settings_store.h"
#include "platform/ask.h"
#include "platform/audio_output.h"
#include "platform/diagnostics.h"
#include "platform/file_search.h"
#include "platform/file_system.h"
#include "platform/ini_file.h"
#include "platform/midi_ports.h"

namespace tonalith {
namespace fs = std::filesystem;
namespace {

constexpr const char* kOptions = "Options";
constexpr const char* kFiles = "Files";
// Index 2 (44100) is the fallback for both SampleRateOfIndex and SampleRateIndex, so an unknown
// rate and an unknown index both mean 44100.
constexpr std::array<int32_t, 5> kSampleRates{11025, 22050, 44100, 48000, 96000};

// Which list entry a stored device is: its name wins over its number, which
// the system may have changed; a number that no longer exists is the
// default entry.
int DeviceListIndex(const std::vector<std::string>& devices, int32_t port, const std::string& name) {
  // List entries are one more than device numbers, because entry 0 is the default entry. Example
  // with devices {A, B}: name "B" gives 2 whatever the port; name "C" with port 0 gives 1; name
  // "C" with port 5 gives 0.
  if (!name.empty())
    for (size_t i = 0; i < devices.size(); ++i)
      if (devices[i] == name) return static_cast<int>(i) + 1;
  return port >= 0 && port < static_cast<int32_t>(devices.size()) ? port + 1 : 0;
}

// Inverse of DeviceListIndex: entry 0 (the default) or an entry past the list gives an empty name.
std::string DeviceName(const std::vector<std::string>& devices, int listIndex) {
  return listIndex >= 1 && listIndex <= static_cast<int>(devices.size()) ? devices[static_cast<size_t>(listIndex - 1)]
                                                                         : std::string();
}

// -1 is the "no port" value used by the MIDI input fields.
int ValidPort(int32_t port, size_t count) { return port >= 0 && port < static_cast<int32_t>(count) ? port : -1; }

// The two MIDI input ports fitted to the devices present: one device leaves
// no second port, and a port is never used twice.
void FitMidiInputs(TSetupValues& v, size_t count) {
  v.MidiInputPort0 = ValidPort(v.MidiInputPort0, count);
  v.MidiInputPort1 = count < 2 ? -1 : ValidPort(v.MidiInputPort1, count);
  // Moves a valid second port into the first slot. Example with three devices and ports 5 and 2:
  // port 0 becomes -1, then the swap leaves ports 2 and -1.
  if (v.MidiInputPort0 < 0) std::swap(v.MidiInputPort0, v.MidiInputPort1);
  // Catches ports 1 and 1 on three devices; after the swap, both being -1 also ends here
  // harmlessly.
  if (v.MidiInputPort1 == v.MidiInputPort0) v.MidiInputPort1 = -1;
}

// Each key of the section is a folder and its value 1 means subfolders are included. A value that
// is not a number counts as 0.
std::vector<std::string> ShownVstFolders(const TIniFile& ini, const char* section) {
  std::vector<std::string> shown;
  for (const auto& [folder, value] : ini.ReadSectionValues(section))
    shown.push_back(VstFolderCaption(folder, TIniFile::ParseInteger(value).value_or(0) == 1));
  return shown;
}

// Returns false when any arrangement stayed where it was. A missing or empty source folder returns
// true, as there is nothing to move. An error while opening or stepping through the directory ends
// the loop.
bool MoveArrangementsBetween(const std::string& from, const std::string& to, int* moved) {
  std::error_code ec;
  if (from.empty() || !fs::is_directory(from, ec)) return true;
  bool ok = true;
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fe;
    // Only regular files whose lower-cased extension is .sfarr are moved.
    if (!it->is_regular_file(fe) || LowCaseFileExt(it->path().filename().string()) != ".sfarr") continue;
    const fs::path target = fs::path(to) / it->path().filename();
    // An arrangement of the same name in the new folder is the user's: kept.
    if (fs::exists(target, fe)) {
      Info("Arrangement " + it->path().string() + " not moved: " + target.string() + " exists");
      ok = false;
      continue;
    }
    // A rename is tried first; it fails across file systems, which sends the file to the copy
    // below.
    fs::rename(it->path(), target, fe);
    if (fe) {
      // Another file system: copy, then remove the original.
      fe.clear();
      fs::copy_file(it->path(), target, fe);
      // The original is removed only after a successful copy, so a failed copy leaves it in place.
      if (!fe) fs::remove(it->path(), fe);
    }
    if (fe) {
      Info("Arrangement " + it->path().string() + " not moved: " + fe.message());
      ok = false;
    } else if (moved) {
      ++*moved;
    }
  }
  return ok;
}

} // namespace

// Audio output names come from ListAudioOutputs; the MIDI lists are taken as given.
TSetupDevices ListSetupDevices() {
  TSetupDevices d;
  for (const TAudioDeviceInfo& o : ListAudioOutputs()) d.AudioOutputs.push_back(o.Name);
  d.MidiInputs = ListMidiInputs();
  d.MidiOutputs = ListMidiOutputs();
  return d;
}

// Migration runs first so that values under older key names are read under the current ones. All
// reads come from one loaded copy, so every value reflects the same state of the file. Returns
// false only when Load fails, that is when the file exists but cannot be read.
bool LoadSetupValues(TSettingsStore& store, const TSetupDevices& devices, TSetupValues& v) {
  ods("INIFILEX = " + store.Path());
  if (store.Exists()) store.Migrate();
  TIniFile ini;
  if (!store.Load(ini)) return false;
  const auto B = [&](const char* section, const char* key) { return ReadSettingBool(ini, section, key); };
  const auto I = [&](const char* key) { return ReadSettingInteger(ini, kOptions, key); };
  const auto S = [&](const char* section, const char* key) { return ReadSetting(ini, section, key); };

  // The engine's keys first.
  v.SampleRateIndex = SampleRateIndex(I("Output sample rate"));
  v.MaxPolyphony = S(kOptions, "Max polyphony");
  v.LowPassFilterType = I("Low Pass filter type");
  v.OutputVolume = I("Output volume adjustment");
  v.SbLiveEnvLimits = B(kOptions, "Use SBLive Env Limits");
  // The sign of the stored time is the on/off switch. For example, 0.09 gives CutShort true and
  // slider (0.09-0.015)/0.025 = 3, while -0.09 gives the same slider switched off.
  const float cut = ReadSettingFloat(ini, kOptions, "Note Cut Short Time");
  v.CutShort = cut > 0;
  v.CutShortSlider = CutShortSliderOf(std::fabs(cut));
  v.OneNoteForAll = B(kOptions, "One note for all");

  v.OpenLastFile = B(kOptions, "Open last file");
  // Stored as a number; any positive value means channels count from 1.
  v.ChannelBase1 = I("Midi Channel Base") > 0;
  v.RetainExtracted = B(kOptions, "Retain extracted files");
  v.AssignToAll = B(kOptions, "Assign To All");
  v.AssignVstiToAll = B(kOptions, "Assign VSTi to all");
  v.CreateTrackMarkers = B(kOptions, "Create Track Markers");
  v.ExternalMidiEditor = S(kOptions, "External MIDI Editor");
  v.AskToSave = B(kOptions, "Ask to save");
  v.RomWarning = B(kOptions, "ROM Warning");
  v.PianorollScroll = I("Pianoroll scroll");
  v.UseHomeKey = B(kOptions, "Use HOME Key");
  v.MaxEmptyBars = I("MaxNum Empty Bars");
  // The empty-bar check stays off unless at least one bar is allowed; StoreSetupValues applies the
  // same rule.
  v.CheckEmptyBars = B(kOptions, "Check Empty Bars") && v.MaxEmptyBars >= 1;
  v.Language = I("Language");
  v.MetronomeVolume = I("Metronome volume");
  v.TrackDoubleClick = I("Track double click");
  v.ShowHints = B(kOptions, "Show hints");
  v.MinimizeToTray = B(kOptions, "Minimize To Tray");
  v.ShowMenuIcons = B(kOptions, "Show Menu Icons");
  v.ShowPlayControls = B("Play Controls", "Show");
  v.BankConfirm = B("Default banks", "Bank confirm");
  v.ReadArrFileAlso = B(kFiles, "Read Arr File also");
  v.BufferSizeIndex = I("Small Buffer Size");
  v.BufferNumber = I("Small Buffer Number");
  v.UsePlaybackVolumes = B(kOptions, "Use Playback Volumes");
  v.UseAsio = B(kOptions, "UseASIOOutput");
  v.AsioPort = I("ASIOOutputPort");
  v.DefaultScale = S(kOptions, "Default Tuning Scale");
  v.DefaultRootKey = I("Default Tuning root key");

  v.AudioOutputName = S(kOptions, "AudioOutputPortName");
  // With no outputs present, StoreSetupValues writes port -2 instead of a device number.
  v.AudioOutputNone = devices.AudioOutputs.empty();
  v.AudioOutputIndex = DeviceListIndex(devices.AudioOutputs, I("AudioOutputPort"), v.AudioOutputName);
  // A device known by its number only gets its name, which survives a
  // renumbering; a stored name that matches nothing (a device unplugged for
  // now, or "null") stays as the user chose it.
  if (v.AudioOutputName.empty()) v.AudioOutputName = DeviceName(devices.AudioOutputs, v.AudioOutputIndex);
  v.AudioInputName = S(kOptions, "AudioInputPortName");
  v.AudioInputIndex = DeviceListIndex(devices.AudioInputs, I("AudioInputPort"), v.AudioInputName);
  if (v.AudioInputName.empty()) v.AudioInputName = DeviceName(devices.AudioInputs, v.AudioInputIndex);
  v.MidiInputPort0 = I("MidiInputPort0");
  v.MidiInputPort1 = I("MidiInputPort1");
  // Fitted now, so the dialog never shows a port for a device that is gone.
  FitMidiInputs(v, devices.MidiInputs.size());

  v.RelativeArrFolder = B(kFiles, "Use relative SfArr folder");
  v.RelativeTempFolder = B(kFiles, "Use relative Temp folder");
  v.RelativeMidiEditor = B(kFiles, "Use relative Midi Editor");
  v.RelativeDefaultSf = B(kFiles, "Use relative Default SoundFont");
  v.ArrFolder = S(kFiles, "SfArr folder");
  v.TempFolder = S(kFiles, "Temp folder");
  v.VstFolders = ShownVstFolders(ini, "VST Folders");
  // The VSTi list falls back to the VST folders when its section is missing or has no keys.
  v.VstiFolders = ini.SectionExists("VSTI Folders") && !ini.ReadSection("VSTI Folders").empty()
                      ? ShownVstFolders(ini, "VSTI Folders")
                      : v.VstFolders;

  // Restore is offered only when a file exists at the backup path derived from this settings file.
  v.RestoreEnabled = FileExists(SettingsBackupPath(store.Path()));
  return true;
}

// Only changes `ini`; the caller does the read and write, as SaveSetupValues does through Modify.
// Options that WriteImmediate or the Choose functions write are not set here, apart from Language.
void StoreSetupValues(const TSetupValues& v, const TSetupDevices& devices, TIniFile& ini) {
  const auto B = [&](const char* key, bool value) { ini.WriteBool(kOptions, key, value); };
  const auto I = [&](const char* key, int32_t value) { ini.WriteInteger(kOptions, key, value); };
  // The list index minus one is the device number. With two devices, entry 0 gives -1 (default),
  // entry 2 gives 1, and entry 7 is clamped to 2 and also gives 1.
  I("AudioOutputPort", v.AudioOutputNone ? -2 : std::clamp(v.AudioOutputIndex, 0, static_cast<int>(devices.AudioOutputs.size())) - 1);
  ini.WriteString(kOptions, "AudioOutputPortName", v.AudioOutputName);
  I("AudioInputPort", std::clamp(v.AudioInputIndex, 0, static_cast<int>(devices.AudioInputs.size())) - 1);
  ini.WriteString(kOptions, "AudioInputPortName", v.AudioInputName);
  I("MidiInputPort0", v.MidiInputPort0);
  I("MidiInputPort1", v.MidiInputPort1);
  I("Midi Channel Base", v.ChannelBase1 ? 1 : 0);
  B("Retain extracted files", v.RetainExtracted);
  B("Assign To All", v.AssignToAll);
  B("Assign VSTi to all", v.AssignVstiToAll);
  B("Create Track Markers", v.CreateTrackMarkers);
  B("Ask to save", v.AskToSave);
  B("UseASIOOutput", v.UseAsio);
  I("ASIOOutputPort", v.AsioPort);
  // 0..4 matches the five entries of BufferSamples.
  I("Small Buffer Size", std::clamp(v.BufferSizeIndex, 0, 4));
  I("Small Buffer Number", std::clamp(v.BufferNumber, 2, 8));
  B("Use Playback Volumes", v.UsePlaybackVolumes);
  B("ROM Warning", v.RomWarning);
  I("Pianoroll scroll", std::clamp(v.PianorollScroll, 0, 2));
  B("Use HOME Key", v.UseHomeKey);
  I("MaxNum Empty Bars", v.MaxEmptyBars);
  B("Check Empty Bars", v.CheckEmptyBars && v.MaxEmptyBars >= 1);
  I("Language", v.Language);
  I("Metronome volume", std::clamp(v.MetronomeVolume, 0, 100));
  I("Track double click", std::clamp(v.TrackDoubleClick, 0, 1));
  ini.WriteString(kOptions, "Default Tuning Scale", v.DefaultScale);
  // A root key outside 0..11 is stored as 0.
  I("Default Tuning root key", v.DefaultRootKey >= 0 && v.DefaultRootKey < 12 ? v.DefaultRootKey : 0);
  // An index outside kSampleRates is stored as 44100.
  I("Output sample rate", SampleRateOfIndex(v.SampleRateIndex));
  const auto& poly = PolyphonyChoices();
  // A polyphony text that is not among PolyphonyChoices is stored as "512".
  ini.WriteString(kOptions, "Max polyphony",
                  std::find(poly.begin(), poly.end(), v.MaxPolyphony) != poly.end() ? v.MaxPolyphony : "512");
  B("One note for all", v.OneNoteForAll);
  // Stored as the integer FloatToBits gives for the signed time, which LoadSetupValues reads back
  // with ReadSettingFloat.
  I("Note Cut Short Time", CutShortBits(v.CutShortSlider, v.CutShort));
  I("Output volume adjustment", std::clamp(v.OutputVolume, -12, 12));
  B("Use SBLive Env Limits", v.SbLiveEnvLimits);
  ini.WriteBool(kFiles, "Use relative SfArr folder", v.RelativeArrFolder);
  ini.WriteBool(kFiles, "Use relative Temp folder", v.RelativeTempFolder);
  ini.WriteBool(kFiles, "Use relative Midi Editor", v.RelativeMidiEditor);
  ini.WriteBool(kFiles, "Use relative Default SoundFont", v.RelativeDefaultSf);
}

// The settings are written before the location choice. If the choice fails, the settings already
// saved stay saved and false is still returned.
bool SaveSetupValues(TSettingsStore& store, const TSetupValues& values, const TSetupDevices& devices,
                     const TSettingsLocation& location) {
  std::string error;
  if (!store.Modify([&](TIniFile& ini) { StoreSetupValues(values, devices, ini); }, &error)) {
    ods("Setup: " + error);
    ShowMessage(DlgType::Error, kMsgCannotSave);
    return false;
  }
  // A file named on the command line is used whatever the choice says, and
  // its run must not redirect the user's normal settings.
  if (!location.Overridden && !WriteSettingsChoice(location, values.UseLocalCopy)) {
    ShowMessage(DlgType::Error, kMsgCannotSave);
    return false;
  }
  return true;
}

// Both paths are always filled, so the dialog can show them. With an overridden file, every
// enabled and selected flag keeps the value TSettingsFileChoices starts with.
TSettingsFileChoices SettingsFileChoices(const TSettingsLocation& loc) {
  TSettingsFileChoices c;
  c.AppDataPath = loc.AppDataIniPath;
  c.LocalPath = loc.ProgramFolder.empty() ? std::string() : JoinPath(loc.ProgramFolder, kSettingsFileName);
  if (loc.Overridden) return c;
  c.AppDataEnabled = !loc.AppDataIniPath.empty();
  c.LocalEnabled = loc.ProgramFolderWritable && !loc.LocalCopyPath.empty();
  c.LocalSelected = loc.LocalCopyInUse;
  c.CopyToLocalEnabled = loc.ProgramFolderWritable && !loc.AppDataIniPath.empty();
  c.CopyToAppDataEnabled = !loc.LocalCopyPath.empty() && !loc.AppDataIniPath.empty();
  return c;
}

// Each case writes one key at once, as soon as the option changes.
bool WriteImmediate(TSettingsStore& store, TSetupValues& v, TImmediate which) {
  switch (which) {
    case TImmediate::OpenLastFile:
      return store.WriteBool(kOptions, "Open last file", v.OpenLastFile);
    case TImmediate::ShowHints:
      // Both sections are written in one Modify, so the two keys never disagree on disk.
      return store.Modify([&](TIniFile& ini) {
        ini.WriteBool(kOptions, "Show hints", v.ShowHints);
        ini.WriteBool("PianoRoll", "Show hints", v.ShowHints);
      });
    case TImmediate::MinimizeToTray:
      return store.WriteBool(kOptions, "Minimize To Tray", v.MinimizeToTray);
    case TImmediate::ShowMenuIcons:
      return store.WriteBool(kOptions, "Show Menu Icons", v.ShowMenuIcons);
    case TImmediate::ShowPlayControls:
      return store.WriteBool("Play Controls", "Show", v.ShowPlayControls);
    case TImmediate::BankConfirm:
      return store.WriteBool("Default banks", "Bank confirm", v.BankConfirm);
    case TImmediate::ReadArrFileAlso:
      return store.WriteBool(kFiles, "Read Arr File also", v.ReadArrFileAlso);
    case TImmediate::Language:
      return store.WriteInteger(kOptions, "Language", v.Language);
    case TImmediate::ExternalMidiEditor:
      return store.WriteString(kOptions, "External MIDI Editor", v.ExternalMidiEditor);
  }
  // Reached only by a value outside the listed cases.
  return false;
}

int32_t SampleRateOfIndex(int index) {
  return index >= 0 && index < static_cast<int>(kSampleRates.size()) ? kSampleRates[static_cast<size_t>(index)] : 44100;
}

int SampleRateIndex(int32_t rate) {
  const auto it = std::find(kSampleRates.begin(), kSampleRates.end(), rate);
  return static_cast<int>((it != kSampleRates.end() ? it : kSampleRates.begin() + 2) - kSampleRates.begin());
}

const std::array<int, 5>& BufferSamples() {
  static constexpr std::array<int, 5> kSamples{1024, 1536, 2048, 3072, 4096};
  return kSamples;
}

// Decibels to an amplitude factor: 6 gives 1.995, shown as "2.00 x"; -12 gives 0.25.
double OutputVolumeFactor(int db) { return std::pow(10.0, db / 20.0); }
std::string OutputVolumeCaption(int db) { return Format("%.2f x", OutputVolumeFactor(db)); }

// Slider 0..10 spans 15 ms to 265 ms in 25 ms steps; slider 3 is 0.09 s, shown as "90 ms".
float CutShortSeconds(int slider) { return 0.015f + 0.025f * static_cast<float>(std::clamp(slider, 0, 10)); }
std::string CutShortCaption(int slider) {
  return Format("%d ms", static_cast<int>(std::nearbyint(CutShortSeconds(slider) * 1000.0f)));
}
int32_t CutShortBits(int slider, bool on) {
  const float t = CutShortSeconds(slider);
  return FloatToBits(on ? t : -t);
}
int CutShortSliderOf(float seconds) {
  // Inverse of CutShortSeconds; a NaN or infinite time gives slider 0, and times beyond the range
  // are clamped to 0 or 10.
  const double pos = std::nearbyint((std::fabs(seconds) - 0.015) / 0.025);
  return std::isfinite(pos) ? static_cast<int>(std::clamp(pos, 0.0, 10.0)) : 0;
}

std::string MetronomeCaption(int percent) { return Format("%d %%", percent); }

const std::vector<std::string>& PolyphonyChoices() {
  static const std::vector<std::string> kChoices{"32", "50", "75", "100", "150", "200", "512"};
  return kChoices;
}

// Entry 0 is the "no input" entry, so device i appears at entry i + 1. A device selected as both
// ports gets only the first slot's suffix.
std::vector<std::string> MidiInputCaptions(const TSetupValues& v, const TSetupDevices& devices) {
  std::vector<std::string> captions{kNoMidiInput};
  for (size_t i = 0; i < devices.MidiInputs.size(); ++i) {
    std::string c = devices.MidiInputs[i];
    if (static_cast<int>(i) == v.MidiInputPort0) c += kSlot1Suffix;
    else if (static_cast<int>(i) == v.MidiInputPort1) c += kSlot2Suffix;
    captions.push_back(std::move(c));
  }
  return captions;
}

// `selected` holds device numbers in the order chosen; entries beyond the second are ignored.
void SelectMidiInputs(TSetupValues& v, const std::vector<int>& selected) {
  v.MidiInputPort0 = selected.size() > 0 ? selected[0] : -1;
  v.MidiInputPort1 = selected.size() > 1 ? selected[1] : -1;
}

std::vector<std::string> AudioOutputCaptions(const TSetupDevices& devices) {
  std::vector<std::string> c{kDefaultOutputPort};
  c.insert(c.end(), devices.AudioOutputs.begin(), devices.AudioOutputs.end());
  return c;
}

std::vector<std::string> AudioInputCaptions(const TSetupDevices& devices) {
  std::vector<std::string> c{kDefaultInputPort};
  c.insert(c.end(), devices.AudioInputs.begin(), devices.AudioInputs.end());
  return c;
}

// An index past the list is clamped to the last device, and 0 gives an empty name, meaning the
// default output.
void SelectAudioOutput(TSetupValues& v, const TSetupDevices& devices, int listIndex) {
  v.AudioOutputIndex = std::clamp(listIndex, 0, static_cast<int>(devices.AudioOutputs.size()));
  v.AudioOutputName = DeviceName(devices.AudioOutputs, v.AudioOutputIndex);
}

void SelectAudioInput(TSetupValues& v, const TSetupDevices& devices, int listIndex) {
  v.AudioInputIndex = std::clamp(listIndex, 0, static_cast<int>(devices.AudioInputs.size()));
  v.AudioInputName = DeviceName(devices.AudioInputs, v.AudioInputIndex);
}

// The low 16 bits of the id become four upper-case hex digits: 1031 gives "Tonalith.0407.wlx".
std::string LanguageFileName(int32_t id) { return Format("Tonalith.%.4X.wlx", static_cast<unsigned>(id) & 0xFFFFu); }

std::vector<TLanguage> AvailableLanguages(const std::string& programFolder, const std::string& programFile) {
  static const TLanguage kOffered[] = {
      {1031, "German (Germany)"},        {1040, "Italian (Italy)"},
      {1036, "French (France)"},         {1043, "Dutch (Netherlands)"},
      {2067, "Dutch (Belgium)"},         {1046, "Português (Brasil)"},
      {1053, "Swedish (Sweden)"},        {1049, "Russian"},
      {3082, "Spanish (Spain, Internationl)"}, {1034, "Spanish (Spain, Traditional)"},
  };
  // English is always offered first; the others are offered only when their file exists and is not
  // older than the program file. An empty programFile gives age 0, which any existing file passes.
  std::vector<TLanguage> languages{{1033, "English (US)"}};
  const std::time_t programAge = programFile.empty() ? 0 : MyFileAge(programFile);
  for (const TLanguage& l : kOffered) {
    const std::string file = JoinPath(programFolder, LanguageFileName(l.Id));
    if (FileExists(file) && MyFileAge(file) >= programAge) languages.push_back(l);
  }
  return languages;
}

std::string FolderCaption(const std::string& folder, bool relative) {
  // For a relative folder, the drive part is shown in brackets. If PathBelowDrive gives
  // "Music/Arr" for "D:/Music/Arr", the drive "D:/" is trimmed to "D:" and the result is
  // "[D:]/Music/Arr".
  if (!relative || folder.empty()) return folder;
  const std::string rest = PathBelowDrive(folder);
  // No drive part found, or nothing below it: the folder is shown unchanged.
  if (rest.empty() || rest.size() >= folder.size()) return folder;
  std::string drive = folder.substr(0, folder.size() - rest.size());
  while (drive.size() > 1 && (drive.back() == '/' || drive.back() == '\\')) drive.pop_back();
  return "[" + drive + "]" + (rest.front() == '/' ? rest : "/" + rest);
}

std::string VstFolderCaption(const std::string& folder, bool subfolders) {
  return subfolders ? JoinPath(folder, "**/...") : folder;
}

bool ChooseArrFolder(TSettingsStore& store, TSetupValues& v, const std::string& folder, bool moveArrangements,
                     int* moved) {
  // Arrangements are moved from the folder in use before the new folder is saved. Comparing with
  // and without a trailing slash skips moving a folder into itself. The new folder is saved even
  // when some arrangements stayed behind; each of those is reported by MoveArrangementsBetween.
  if (moved) *moved = 0;
  // The folder in use, which may be the default one or another drive's.
  const std::string previous = ResolveArrFolder(store.Path());
  if (moveArrangements && !previous.empty() && fs::path(previous) != fs::path(folder) &&
      fs::path(previous) != fs::path(folder + "/"))
    MoveArrangementsBetween(previous, folder, moved);
  if (!store.WriteString(kFiles, "SfArr folder", folder)) {
    ShowMessage(DlgType::Error, kMsgCouldNotSaveSettings);
    return false;
  }
  v.ArrFolder = folder;
  return true;
}

bool ChooseTempFolder(TSettingsStore& store, TSetupValues& v, const std::string& folder) {
  // v.TempFolder changes only after the file was saved, so the dialog never shows a folder the
  // file does not hold.
  if (!store.WriteString(kFiles, "Temp folder", folder)) {
    ShowMessage(DlgType::Error, kMsgCouldNotSaveSettings);
    return false;
  }
  v.TempFolder = folder;
  return true;
}

} // namespace tonalith
