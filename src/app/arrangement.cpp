/*
 * Loads and saves arrangement files, which are INI files tied to a MIDI file or to live MIDI
 * input. One TArrangement, reached through Arrangement(), lazily resolves the arrangement folder
 * and an index of its files; ArrangementOf uses both to find a MIDI file's arrangement, accepting
 * only one whose "Midi file" key matches. SaveArr decides whether and where to save, asking the
 * user through Ask(). SaveArrTo and WriteArrangement load the existing file, StoreArrangement
 * overwrites its sections from the global Tracks, NumTracks and MidiIO and from Panel, and the
 * file is written back.
 */
#include "app/arrangement.h"

#include <algorithm>

#include "app/arrangement_format.h"
#include "app/settings_keys.h"
#include "app/settings_store.h"
#include "app/sound_assignment.h"
#include "app/sound_file_search.h"
#include "banks/sound_pool.h"
#include "platform/ask.h"
#include "platform/diagnostics.h"
#include "platform/file_search.h"
#include "platform/file_system.h"
#include "platform/ini_file.h"
#include "sequence/midi_io.h"

namespace tonalith {
namespace {

constexpr const char* kFileSection = "File";
constexpr const char* kArrSection = "Arrangement";

constexpr const char* kMsgNoArrFile =
    "The Arrangement for this Midi file has changed.\r\nCurrently there is no Arrangement file.\r\n"
    "Do you want to create one now?";
constexpr const char* kMsgCannotOpenForWriting = "Cannot open Arrangement file for writing!";
constexpr const char* kMsgCannotWrite = "Could not write to file. Please try again later!";

// TrackKey(3, "extras") gives "Track 3 extras".
std::string TrackKey(int number, const char* suffix) { return "Track " + std::to_string(number) + " " + suffix; }

// The number a track's keys carry: its file number.
int KeyNumber(int t) {
  // A track with no positive OrigTrack falls back to its slot: slot 5 with OrigTrack 0 gives 5.
  const int n = Tracks[static_cast<size_t>(t)].OrigTrack;
  return n > 0 ? n : t;
}

// The file name a program entry is known by: the file the user chose, else
// the loaded file's, else the default SoundFont's.
std::string EntryFileName(const TProgsRec& e, const std::string& defName) {
  if (!e.Sf2Orig.empty()) return e.Sf2Orig;
  // A sfArk name, when set, is preferred over the loaded file's own name.
  if (e.Sf2) return e.Sf2->SfArkFileName.empty() ? e.Sf2->FileName : e.Sf2->SfArkFileName;
  return defName;
}

// {1,0,1} with leadingComma gives ",1,0,1", and an empty list gives "," or "".
std::string JoinNumbers(const std::vector<int>& values, bool leadingComma) {
  std::string out = leadingComma ? "," : "";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(values[i]);
  }
  return out;
}

std::string BarBeat(int bar, int beat) { return std::to_string(bar) + "," + std::to_string(beat); }

// Without a settings file, the fallback is used instead of reading Settings().
bool SettingBoolOr(const char* section, const char* key, bool fallback) {
  return IniPath().empty() ? fallback : Settings().SettingBool(section, key);
}

// Eighteen section names: the two main ones, then "VST Bus1 Effects" through "VST Bus16 Effects".
std::vector<std::string> BusSections() {
  std::vector<std::string> names = {"VST Effects", "VST Main Bus Effects"};
  for (int b = 1; b <= 16; ++b) names.push_back(Format("VST Bus%d Effects", b));
  return names;
}

} // namespace

std::vector<std::string> TArrangementHost::SearchRoots() { return UserSearchRoots(); }

TArrangement::TArrangement(TSoundAssignment& assignment) : assignment_(assignment) {}

// A single shared instance, bound to the global SoundAssignment().
TArrangement& Arrangement() {
  static TArrangement arrangement(SoundAssignment());
  return arrangement;
}

// With no host set, a default-constructed host stands in.
TArrangementHost& TArrangement::Host() {
  static TArrangementHost headless;
  return host_ ? *host_ : headless;
}

// Resolved once; an empty result is cached too, so the notice is printed only once.
const std::string& TArrangement::ArrFolder() {
  if (!arrFolderResolved_) {
    arrFolder_ = ResolveArrFolder(IniPath());
    arrFolderResolved_ = true;
    if (arrFolder_.empty()) Info("There is no usable folder for arrangement files.");
  }
  return arrFolder_;
}

// A trailing slash is added so folder + name concatenation works. The index is cleared so the next
// Index() rescans the new folder.
void TArrangement::SetArrFolder(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  arrFolder_ = std::move(folder);
  arrFolderResolved_ = true;
  index_.Clear();
}

const TArrIndex& TArrangement::Index() {
  if (!index_.Built()) index_.FindArrFiles(ArrFolder());
  return index_;
}

// Rescans unconditionally, unlike Index(), which builds only when the index is unbuilt.
void TArrangement::FindArrFiles() { index_.FindArrFiles(ArrFolder()); }

std::string TArrangement::FindArrFile(const std::string& midiFileName) { return Index().FindArrFile(midiFileName); }

// Tries the folder file named after the MIDI stem first: "/songs/a.mid" gives ArrFolder() + "a" +
// kArrExtension. It then tries the indexed match. Either is accepted only if it exists, loads, and
// its "Midi file" key names the same file; otherwise the result is empty.
std::string TArrangement::ArrangementOf(const std::string& midiFileName) {
  const auto belongs = [&](const std::string& arr) {
    TIniFile ini;
    return FileExists(arr) && ini.LoadFromFile(arr) &&
           SameFileName(ini.ReadString(kArrSection, "Midi file", ""), midiFileName);
  };
  std::string name = ExtractFileName(midiFileName);
  // Only the last extension is dropped, so "x.y.mid" becomes "x.y".
  if (const auto dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);
  if (!ArrFolder().empty()) {
    const std::string beside = ArrFolder() + name + kArrExtension;
    if (belongs(beside)) return beside;
  }
  const std::string indexed = FindArrFile(midiFileName);
  return !indexed.empty() && belongs(indexed) ? indexed : std::string();
}

void TArrangement::ResetValues() {
  Panel = TPlayerPanelValues{};
  PianoRoll = TPianoRollValues{};
  TuningScale.clear();
  TuningRootKey = 0;
  MixerState = 0;
  // Selects track 1 when there are fewer than two tracks, else track 2.
  SelectedTrack = NumTracks < 2 ? 1 : 2;
  MidiChnlToVSTBus.fill(0);
  KeptVstSections.clear();
  KeptVsti.clear();
  KeptMidiOutPort.clear();
  ArrFileName.clear();
  ArrChanged = false;
  MidiInputArrangement = false;
  ArrVersion = 0;
}

void TArrangement::UseDefaultTuning() {
  // Without a settings file, the tuning is cleared to an empty scale and root key 0.
  TuningScale = IniPath().empty() ? std::string() : Settings().Setting("Options", "Default Tuning Scale");
  TuningRootKey = IniPath().empty() ? 0 : Settings().SettingInteger("Options", "Default Tuning root key");
}

// Each non-empty list replaces its whole section with a Count key and points keyed "0", "1", and
// so on. An empty list leaves any existing section untouched.
void TArrangement::saveVolAuto(TIniFile& ini) const {
  const std::pair<const char*, const TAutoParArr*> lists[] = {{"MainVolL Auto", &Panel.VolAutoL},
                                                              {"MainVolR Auto", &Panel.VolAutoR}};
  for (const auto& [section, list] : lists) {
    if (list->empty()) continue;
    std::vector<std::pair<std::string, std::string>> values = {{"Count", std::to_string(list->size())}};
    for (size_t i = 0; i < list->size(); ++i) values.emplace_back(std::to_string(i), FormatVolumePoint((*list)[i]));
    ini.ReplaceSection(section, values);
  }
}

void TArrangement::saveBPMAuto(TIniFile& ini) const {
  // As with volume, an empty tempo list leaves the file's existing "BPM Auto" section in place.
  if (Panel.BPMAuto.empty()) return;
  std::vector<std::pair<std::string, std::string>> values = {{"Count", std::to_string(Panel.BPMAuto.size())}};
  for (size_t i = 0; i < Panel.BPMAuto.size(); ++i)
    values.emplace_back(std::to_string(i), FormatTempoPoint(Panel.BPMAuto[i]));
  ini.ReplaceSection("BPM Auto", values);
}

void TArrangement::SaveTrackProgData(TIniFile& ini, int t, const std::vector<std::string>& ports) const {
  const TrackInfoRec& tr = Tracks[static_cast<size_t>(t)];
  const int n = KeyNumber(t);
  const std::string num = std::to_string(n);
  // The pitch method is written only for tracks that have a MIDI channel.
  if (tr.MidiChnl >= 0) ini.WriteBool("Pitch Shifting Method", "Track" + num, tr.PerfectPitch);
  ini.WriteBool(kArrSection, TrackKey(n, "LockPresetLive"), tr.LockPresetLive);
  // Deletes the other three sound-source keys so only the one just written remains. If no source
  // branch below matches, old keys stay as they were.
  const auto only = [&](const char* keep) {
    for (const char* k : {"VSTi", "MIDIOutPort", "Sf2 Prog", "Audio Data"})
      if (std::string_view(k) != keep) ini.DeleteKey(kArrSection, TrackKey(n, k));
  };
  std::string port;
  // MidiOutPort is a 1-based index into ports; when it is out of range, the port kept from the
  // loaded file is used, if any.
  if (tr.MidiOutPort >= 1 && static_cast<size_t>(tr.MidiOutPort) <= ports.size())
    port = ports[static_cast<size_t>(tr.MidiOutPort - 1)];
  else if (const auto kept = KeptMidiOutPort.find(n); kept != KeptMidiOutPort.end())
    port = kept->second;
  // Precedence: kept VSTi, then MIDI out port, then audio data, then SoundFont programs.
  if (const auto vsti = KeptVsti.find(n); vsti != KeptVsti.end()) {
    ini.WriteString(kArrSection, TrackKey(n, "VSTi"), vsti->second);
    only("VSTi");
  } else if (!port.empty()) {
    ini.WriteString(kArrSection, TrackKey(n, "MIDIOutPort"), port);
    only("MIDIOutPort");
  } else if (tr.AudioData) {
    ini.WriteString(kArrSection, TrackKey(n, "Audio Data"), tr.AudioData->FileName);
    only("Audio Data");
  } else if (tr.MidiChnl >= 0 && !tr.Progs.empty()) {
    const std::string defName = assignment_.DefSf2FileName();
    std::vector<TProgEntryOut> entries;
    for (const TProgsRec& e : tr.Progs) entries.push_back({EntryFileName(e, defName), e.ArrBank, e.ArrPreset});
    ini.WriteString(kArrSection, TrackKey(n, "Sf2 Prog"), FormatSf2Prog(entries));
    only("Sf2 Prog");
  }
  // -1 means the channel equals the track's default and is not overridden.
  const int chnlOverride = tr.MidiChnl != tr.DefMidiChnl ? tr.MidiChnl : -1;
  ini.WriteString(kArrSection, TrackKey(n, "extras"),
                  FormatExtras({tr.NewVol, tr.NewPan, tr.Transpose, tr.VelDyn, tr.Groove, tr.EnvMode, chnlOverride,
                                tr.LPFIlterAmount, tr.LPFIlterType}));
  // Only tracks after the MIDI tracks with a parent in 1..NumTracks record it, by the parent's
  // file number; otherwise any old key is removed.
  if (t > NumMidiTracks && tr.ParentTrack >= 1 && tr.ParentTrack <= NumTracks)
    ini.WriteInteger(kArrSection, TrackKey(n, "parent"), KeyNumber(tr.ParentTrack));
  else
    ini.DeleteKey(kArrSection, TrackKey(n, "parent"));
  ini.WriteString("Track names", num, tr.TrName);
  ini.WriteBool(kArrSection, TrackKey(n, "Ignore Bank Numbers"), tr.IgnoreBanks);
  ini.WriteString("Pan spread", "Track " + num,
                  FormatPanSpread({tr.PanSpreadType, tr.PanSpreadAmountLeft, tr.PanSpreadAmountRight, tr.PanSpreadNoPan}));
}

void TArrangement::StoreArrangement(TIniFile& ini, bool midiInput, TArrPart part) {
  // Saving just one automation part writes only that part and nothing else.
  if (part == TArrPart::VolumeAutomation) return saveVolAuto(ini);
  if (part == TArrPart::TempoAutomation) return saveBPMAuto(ini);

  const int numTracks = std::clamp(NumTracks, 0, kMaxTracks);
  // After the MIDI tracks come the layers, then the audio tracks; a slot
  // whose layer could not be made still counts, so that the slots keep
  // their numbers.
  int layers = 0, audio = 0;
  // Every slot past NumMidiTracks counts as either audio or layer, so an empty slot counts as a
  // layer.
  for (int t = NumMidiTracks + 1; t <= numTracks; ++t) {
    if (Tracks[static_cast<size_t>(t)].AudioData)
      ++audio;
    else
      ++layers;
  }

  // The file's version and kind.
  ini.WriteString(kFileSection, "Version", ArrVersionText());
  if (midiInput) {
    ini.WriteBool(kFileSection, "For live input only", true);
    ini.WriteBool(kFileSection, "Start immediately", false);
  } else {
    ini.DeleteKey(kFileSection, "For live input only");
    ini.WriteInteger(kFileSection, "Split tracks", MidiIO.DoSplitTracks);
    ini.WriteBool(kFileSection, "Rearrange split tracks", MidiIO.Rearrange);
    ini.WriteInteger(kArrSection, "Num Audio Tracks", audio);
  }
  // Tracks: layers, the song, mute and activation by file number, order.
  ini.WriteInteger(kArrSection, "Num Layer Tracks", layers);
  // The "Midi file" key is skipped for live-input arrangements and for new, unsaved MIDI files.
  if (!MidiFileName.empty() && !MidiInputArrangement && !MidiIO.NewUnsavedFile)
    ini.WriteString(kArrSection, "Midi file", MidiFileName);
  std::vector<int> play, active, order;
  // Play and Active are indexed by file number, not slot. With slots holding file numbers 2,1,
  // entry 1 comes from slot 2. A number no track carries gets 0.
  for (int number = 1; number <= numTracks; ++number) {
    int at = 0;
    for (int t = 1; t <= numTracks && !at; ++t)
      if (KeyNumber(t) == number) at = t;
    play.push_back(at && Tracks[static_cast<size_t>(at)].Play ? 1 : 0);
    active.push_back(at && Tracks[static_cast<size_t>(at)].Active ? 1 : 0);
  }
  for (int t = 1; t <= numTracks; ++t) order.push_back(KeyNumber(t));
  ini.WriteString(kArrSection, "Play Tracks", JoinNumbers(play, true));
  ini.WriteString(kArrSection, "Active Tracks", JoinNumbers(active, true));
  ini.WriteString(kArrSection, "Tracks order", JoinNumbers(order, false));
  // Effect buses of the channels; keys of older versions go.
  ini.WriteString(kArrSection, "MidiChnl to VSTBus",
                  JoinNumbers(std::vector<int>(MidiChnlToVSTBus.begin(), MidiChnlToVSTBus.end()), false));
  // Removes the per-channel keys "0".."31" and "MidiChnl 0".."31", which the single list above
  // replaces.
  for (int c = 0; c < 32; ++c) {
    ini.DeleteKey(kArrSection, std::to_string(c));
    ini.DeleteKey(kArrSection, "MidiChnl " + std::to_string(c));
  }
  // Every track.
  const std::vector<std::string> ports = Host().MidiOutPorts();
  for (int t = 1; t <= numTracks; ++t) SaveTrackProgData(ini, t, ports);

  // Main volume and the mixer.
  ini.WriteInteger(kArrSection, "Left Volume", Panel.VolumeLeft * 2);
  ini.WriteInteger(kArrSection, "Right Volume", Panel.VolumeRight * 2);
  ini.WriteInteger(kArrSection, "Mixer state", MixerState);
  // Effect chains: as the file had them until a plug-in host plays them.
  for (const std::string& section : BusSections()) {
    const bool kept = std::any_of(KeptVstSections.begin(), KeptVstSections.end(),
                                  [&](const TKeptSection& k) { return TIniFile::SameName(k.Name, section); });
    if (kept) continue;
    if (section == "VST Effects")
      ini.ReplaceSection(section, {{"Bypass all", "0"}});
    else
      ini.EraseSection(section);
  }
  for (const TKeptSection& kept : KeptVstSections) ini.ReplaceSection(kept.Name, kept.Values);
  // Markers, the piano roll, the play region.
  std::vector<std::pair<std::string, std::string>> markers;
  for (const TPosition& m : Panel.Markers) markers.emplace_back(m.Text, std::to_string(m.When));
  markers.emplace_back("Start at", Panel.StartMarker);
  markers.emplace_back("Stop at", Panel.StopMarker);
  ini.ReplaceSection("Pianoroll Markers", markers);
  ini.WriteString("Pianoroll", "Melodic scale", PianoRoll.MelodicScale);
  ini.WriteInteger("Pianoroll", "Key signature", PianoRoll.KeySignature);
  if (PianoRoll.HorizontalPosition >= 0) ini.WriteInteger("Pianoroll", "Horizontal position", PianoRoll.HorizontalPosition);
  if (PianoRoll.VerticalPosition >= 0) ini.WriteInteger("Pianoroll", "Vertical position", PianoRoll.VerticalPosition);
  int stopBar = Panel.StopBar, stopBeat = Panel.StopBeat;
  // With no stop bar set, the stop position is taken from the last event's bar and beat, clamped
  // at tick 0.
  if (stopBar <= 0) MidiIO.GetBarBeat(std::max(0, MidiIO.lastEventWhen), stopBar, stopBeat);
  ini.WriteBool("Play region", "Use markers", Panel.UseMarkers);
  ini.WriteString("Play region", "Start at", BarBeat(Panel.StartBar, Panel.StartBeat));
  ini.WriteString("Play region", "Stop at", BarBeat(stopBar, stopBeat));
  ini.WriteBool("Play region", "Loop", Panel.Loop);
  ini.WriteInteger("Play region", "Loop count", Panel.LoopCount);
  ini.WriteBool("Play region", "Loop continue", Panel.LoopContinue);
  ini.WriteBool("Play region", "Loop start pos", Panel.LoopStartPos);
  // Tuning, tempo factor, automation, final decay, focus.
  if (TuningScale.empty())
    ini.DeleteKey(kArrSection, "Tuning scale");
  else
    ini.WriteString(kArrSection, "Tuning scale", TuningScale);
  ini.WriteInteger(kArrSection, "Tuning root key", TuningRootKey);
  // The tempo factor is stored as the integer from FloatToBits.
  ini.WriteInteger(kArrSection, "BMP factor", FloatToBits(Panel.TempoFactor));
  // A whole save also writes both automation lists.
  saveVolAuto(ini);
  saveBPMAuto(ini);
  ini.WriteInteger(kArrSection, "Final decay time", Panel.FinalDecay);
  if (SelectedTrack >= 1) ini.WriteInteger(kArrSection, "Selected track", SelectedTrack);
  if (midiInput) ini.WriteInteger(kFileSection, "Num tracks", numTracks);
}

bool TArrangement::WriteArrangement(const std::string& fileName, bool midiInput, TArrPart part, std::string& error) {
  TIniFile ini;
  // Loading first keeps keys this code never touches. A load failure reports "cannot read", which
  // SaveArrTo maps to the open-for-writing message.
  if (!ini.LoadFromFile(fileName)) {
    error = "cannot read " + fileName;
    return false;
  }
  StoreArrangement(ini, midiInput, part);
  return ini.SaveToFile(fileName, &error);
}

bool TArrangement::SaveArrTo(const std::string& fileName, bool midiInput, TArrPart part) {
  std::string why;
  if (!WriteArrangement(fileName, midiInput, part, why)) {
    // The error text's prefix chooses between the two dialog messages; the full reason goes to
    // Info.
    const bool opening = why.rfind("cannot create", 0) == 0 || why.rfind("cannot read", 0) == 0;
    ShowMessage(DlgType::Error, opening ? kMsgCannotOpenForWriting : kMsgCannotWrite);
    Info(fileName + ": " + why);
    return false;
  }
  // The recorded flags clear unless only the other automation part was saved; ArrChanged clears
  // only on a whole save.
  if (part != TArrPart::TempoAutomation) Panel.VolAutoRecorded = false;
  if (part != TArrPart::VolumeAutomation) Panel.BPMAutoRecorded = false;
  if (part == TArrPart::Whole) ArrChanged = false;
  return true;
}

// Returns false only when the user cancels. Declined dialogs, skipped cases and failed writes all
// return true.
bool TArrangement::SaveArr(TArrSaver sender) {
  const bool midiInputRequest = sender == TArrSaver::SaveForMidiInput;
  if (NumTracks <= 0) return true;
  if (!midiInputRequest && !MidiInputArrangement && MidiFileName.empty()) return true;

  const bool hasFile = !ArrFileName.empty() && FileExists(ArrFileName);
  if (sender == TArrSaver::Auto) {
    if (!ArrChanged) return true;
    if (hasFile) {
      if (!SettingBoolOr("Options", "Ask to save", true)) return true;
    } else {
      // Once the user answers No to all, later automatic saves skip files that don't exist yet,
      // for the life of this object.
      if (noToAllNewFile_) return true;
      const int answer =
          Ask().Question(DlgType::Information, kMsgNoArrFile, mbYes | mbNo | mbCancel | mbNoToAll, mrNo);
      // No to all on the new-file question is remembered only in this object; on the overwrite
      // question it turns off "Ask to save" in the settings.
      if (answer == mrNoToAll) noToAllNewFile_ = true;
      if (answer == mrCancel) return false;
      if (answer != mrYes) return true;
    }
  }

  assignment_.Pool().Update(false);
  if (!KeepFiles && !IniPath().empty()) {
    // Records the arrangement, else an existing MIDI file, as the last opened file, unless
    // KeepFiles is set or there is no settings file.
    const std::string last = !ArrFileName.empty() ? ArrFileName : FileExists(MidiFileName) ? MidiFileName : "";
    if (!last.empty()) Settings().WriteString("Files", "Last", last);
  }

  std::string stem = ExtractFileName(MidiFileName);
  if (const auto dot = stem.rfind('.'); dot != std::string::npos) stem.erase(dot);
  // The default target is the current arrangement file, else the folder file named after the MIDI
  // stem.
  std::string target = !ArrFileName.empty() ? ArrFileName : ArrFolder() + stem + kArrExtension;
  if (sender == TArrSaver::SaveAs || sender == TArrSaver::SaveArrangementAs || midiInputRequest) {
    TSaveChoice choice;
    choice.Title = "Save arrangement";
    choice.Filter = "Arrangement files|*.sfarr";
    // The first live-input save of a song suggests "MidiInput (stem)" plus the extension.
    choice.FileName = midiInputRequest && !MidiInputArrangement
                          ? ArrFolder() + "MidiInput (" + stem + ")" + kArrExtension
                          : ArrFolder() + ExtractFileName(target);
    if (!Ask().ChooseSaveFile(choice) || choice.FileName.empty()) return true;
    target = choice.FileName;
    // A name without kArrExtension gets it appended.
    if (LowCaseFileExt(target) != kArrExtension) target += kArrExtension;
  } else if (sender == TArrSaver::Auto && hasFile) {
    const int answer = Ask().Question(DlgType::Confirmation, "Save arrangement " + target + "?",
                                      mbYes | mbNo | mbCancel | mbNoToAll, mrNo);
    if (answer == mrNoToAll && !IniPath().empty()) Settings().WriteBool("Options", "Ask to save", false);
    if (answer == mrCancel) return false;
    if (answer != mrYes) return true;
  }
  // A name without a directory is placed in the arrangement folder.
  if (ExtractFileDir(target) == "." && !ArrFolder().empty()) target = ArrFolder() + target;

  const bool midiInput = midiInputRequest || MidiInputArrangement;
  const TArrPart part = sender == TArrSaver::VolumeAutomation  ? TArrPart::VolumeAutomation
                        : sender == TArrSaver::TempoAutomation ? TArrPart::TempoAutomation
                                                               : TArrPart::Whole;
  const bool created = !FileExists(target);
  // A failed write has already been shown to the user, so the function still returns true.
  if (!SaveArrTo(target, midiInput, part)) return true;
  // A first live-input save writes a separate file and leaves ArrFileName on the song's
  // arrangement.
  if (!(midiInputRequest && !MidiInputArrangement)) ArrFileName = target;
  // A newly created file is added by rescanning the folder index.
  if (created) FindArrFiles();
  return true;
}

} // namespace tonalith
