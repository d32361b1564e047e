/*
 * Keeps the sound assignment for the song's tracks: LoadSettings reads the override tables, the
 * default SoundFont, the fallback file and the data folder and hands them to the shared pool, and
 * Assign_Preset gives a track's program entry a file and a preset. Assign_Preset picks the file,
 * applies the default SoundFont's overrides, then turns the request into one the file or a user
 * bank has, and Find_Preset does the last fallbacks. State shared across calls: the pool, the user
 * banks, the song's own bank file (set by SongOpened, used by AssignSongSf2 and by entries with no
 * file), and the names that failed to open. LoadSettings has to run before any assignment.
 */
#include "app/sound_assignment.h"

#include <algorithm>

#include "app/arrangement_folder.h"
#include "app/settings_keys.h"
#include "app/settings_store.h"
#include "app/sound_file_search.h"
#include "app/sound_overrides.h"
#include "banks/sound_pool.h"
#include "platform/ask.h"
#include "platform/diagnostics.h"
#include "platform/file_system.h"
#include "sequence/midi_io.h"

namespace tonalith {
namespace {

// The search loop turns a request into another a few times at most; a
// bound keeps a bank that answers oddly from spinning it.
constexpr int kMaxSearchPasses = 16;

// Channels 9 and 25 (9 + 16) are the drum channels.
bool IsDrumChannel(int chnl) { return chnl == 9 || chnl == 25; }

// The name a file is known by: an sfArk file's own name rather than the
// SoundFont it was extracted to.
std::string FileNameOf(const TSf2Riff* file) {
  // A null file has an empty name.
  if (!file) return {};
  return file->SfArkFileName.empty() ? file->FileName : file->SfArkFileName;
}

// Matches either the extracted SoundFont's name or the sfArk name; false for a null file.
bool NamesFile(const TSf2Riff* file, const std::string& name) {
  return file && (SameFileName(file->FileName, name) || SameFileName(file->SfArkFileName, name));
}

// Checks bank and program against 0..255 before narrowing to uint16_t, so a negative or too-large
// value is never truncated into a pair the file has.
bool Has(const TSf2Riff* file, int bank, int program) {
  return file && bank >= 0 && bank <= 255 && program >= 0 && program <= 255 &&
         file->PresetExists(static_cast<uint16_t>(bank), static_cast<uint16_t>(program));
}

} // namespace

TSoundAssignment::TSoundAssignment(TSf2Pool& pool) : pool_(pool), defBanks_(pool) {
  // The action calls Host() when it fires, so it uses whatever host is set by then.
  defBanks_.SetNoDefaultAction([this] { Host().DefaultSoundFontMissing(); });
}

TSoundAssignment& SoundAssignment() {
  static TSoundAssignment assignment(Sf2Pool);
  return assignment;
}

TAssignmentHost& TSoundAssignment::Host() {
  static TAssignmentHost headless;
  // With no host set, a default-constructed host answers.
  return host_ ? *host_ : headless;
}

void TSoundAssignment::LoadSettings(const std::string& iniPath) {
  iniPath_ = iniPath;
  TOverrideTables tables;
  std::string def;
  if (!iniPath.empty()) {
    TSettingsStore store(iniPath);
    ReadOverrides(store, tables);
    def = store.Setting("Files", "Default SoundFont");
  }
  // An empty setting falls back to FallbackSoundFont().
  if (def.empty()) def = FallbackSoundFont();
  // The fallback file is looked up from the settings' name (or the built-in one), before a run
  // default replaces it.
  fallbackSf2_ = FindFallbackSf2(ProgramFolder(), def);
  // The run's own default replaces the settings' one before the pool sees
  // either: a bank opened already stays open.
  if (!runDefSf2_.empty()) def = runDefSf2_;
  tables.DefSf2FileName = def;
  // The pool refuses while playing; the tables are still published with the new name.
  if (!pool_.SetDefSf2FileName(def)) ods("LoadSettings: the default SoundFont cannot change while playing");
  PublishOverrides(tables);
  defBanks_.SetSettingsPath(iniPath);

  // Read at each use, so a change in the settings counts at once.
  const auto setting = [iniPath](const char* key) {
    // With no settings file, both options count as on.
    return iniPath.empty() ? true : TSettingsStore(iniPath).SettingBool("Options", key);
  };
  pool_.SetOptions({[setting] { return setting("ROM Warning"); }, [setting] { return setting("Retain extracted files"); }});
  // Resolved (and a stored folder that cannot be used reported) only when
  // the setting changed, not at every song.
  std::string dataFolder;
  if (!iniPath.empty()) {
    const TSettingsStore store(iniPath);
    // The folder and its relative flag joined by a newline, e.g. "D:\Data\n1", so a change to
    // either alone changes the value compared below.
    dataFolder = store.Setting("Files", "Temp folder") + (store.SettingBool("Files", "Use relative Temp folder") ? "\n1" : "\n0");
  }
  if (dataFolder != dataFolderSetting_ || iniPath != dataFolderIni_) {
    dataFolderSetting_ = dataFolder;
    dataFolderIni_ = iniPath;
    pool_.SetDataFolder(ResolveDataFolder(iniPath));
  }
}

// Read from the published overrides, so it is the run's default when one is set.
std::string TSoundAssignment::DefSf2FileName() const { return CurrentOverrides().DefSf2FileName; }

void TSoundAssignment::SetDefSf2FileName(const std::string& name) {
  // On refusal nothing is published and the user banks are kept.
  if (!pool_.SetDefSf2FileName(name)) {
    ods("SetDefSf2FileName: the default SoundFont cannot change while playing");
    return;
  }
  PublishDefSf2FileName(name);
  defBanks_.FreeDefBanks();
}

TSf2Riff* TSoundAssignment::DefSf2() {
  const std::string name = DefSf2FileName();
  // An empty name gives null; the bank is opened without the ROM warning.
  return name.empty() ? nullptr : pool_.GetSF(name, false);
}

// Remembered for AssignSongSf2 and for entries that name no file.
void TSoundAssignment::SongOpened(const std::string& midiFileName) { songSf2_ = FindSongSf2(midiFileName); }

bool TSoundAssignment::InNoGoodSf2(const std::string& name) const {
  // Names are compared with SameFileName, so a name counts as failed under any spelling it
  // accepts.
  return std::any_of(noGoodSf2_.begin(), noGoodSf2_.end(), [&](const auto& n) { return SameFileName(n, name); });
}

bool TSoundAssignment::VstInstrumentSetUp(const std::string& plugin) const {
  if (iniPath_.empty()) return false;
  return TSettingsStore(iniPath_).ValueExists("VST Instruments", plugin);
}

bool TSoundAssignment::AssignVst(int Track, const std::string& plugin, int ePreset) {
  TrackInfoRec& tr = Tracks[static_cast<size_t>(Track)];
  tr.VSTInstrument = Host().AssignVstInstrument(Track, plugin);
  // With "Assign VSTi to all", every other track on the same MIDI channel shares the instrument;
  // the program is set once, on the instrument itself.
  if (!tr.VSTInstrument) return false;
  if (!iniPath_.empty() && TSettingsStore(iniPath_).SettingBool("Options", "Assign VSTi to all"))
    for (int t = 1; t <= NumTracks; ++t)
      if (t != Track && Tracks[static_cast<size_t>(t)].MidiChnl == tr.MidiChnl)
        Tracks[static_cast<size_t>(t)].VSTInstrument = tr.VSTInstrument;
  Host().SetVstProgram(tr.VSTInstrument, ePreset);
  return true;
}

bool TSoundAssignment::AssignMidiOutPort(int Track, int port) {
  // Port 0..127 fits the int8_t field; a track out of range is refused.
  if (Track < 1 || Track > NumTracks || Track > kMaxTracks || port < 0 || port > 127) return false;
  Tracks[static_cast<size_t>(Track)].MidiOutPort = static_cast<int8_t>(port);
  return true;
}

bool TSoundAssignment::CompareUserBanks(int Track, const TProgsRec& entry, bool drum, const std::string& fileName) {
  // True only when the entry's file bank (1..127) resolves to a user-bank preset whose file is
  // `fileName`.
  if (entry.DefBank < 1 || entry.DefBank > 127 || (drum && entry.DefBank == 128)) return false;
  bool found = false;
  float vol = 1.0f;
  const RPresetData* pd = defBanks_.FindDefBankPreset(Track, entry.DefBank, found, vol, false, entry.DefPreset);
  return found && pd && NamesFile(pd->Sf2, fileName);
}

RPresetData* TSoundAssignment::Find_Preset(int Track, TSf2Riff*& Sf2File, bool GetWaveData, bool IgnoreDefBanks,
                                           int eBank, int ePreset) {
  int bank = eBank, program = ePreset;
  TSf2Riff* def = DefSf2();
  const auto fetch = [&](int b, int p) { return FetchPreset(Sf2File, b, p, GetWaveData); };

  // The cascade, in order: the request itself, then with IgnoreDefBanks bank 128 goes to program 0
  // and banks 1..127 go to bank 0. Example: bank 5, program 40 becomes bank 0, program 40.
  if (RPresetData* pd = fetch(bank, program)) return pd;
  if (IgnoreDefBanks) {
    if (bank == 128)
      program = 0;
    else if (bank >= 1 && bank <= 127)
      bank = 0;
    if (RPresetData* pd = fetch(bank, program)) return pd;
  }
  // Bank 0 or above 127: the program is moved to the file's closest drum patch and fetched again.
  if (bank == 0 || bank > 127) {
    if (Sf2File && program >= 0 && program <= 255) {
      auto p = static_cast<uint8_t>(program);
      Sf2File->FindClosestDrumPatch(p);
      program = p;
    }
    if (RPresetData* pd = fetch(bank, program)) return pd;
  } else {
    bool found = false;
    float vol = 1.0f;
    // Banks 1..127 go to the user banks; whether one matched is recorded on the track's current
    // entry.
    RPresetData* pd = defBanks_.FindDefBankPreset(Track, bank, found, vol, true, program);
    if (Track >= 1 && Track <= std::min(NumTracks, kMaxTracks)) {
      TrackInfoRec& tr = Tracks[static_cast<size_t>(Track)];
      if (tr.currProg < tr.Progs.size()) tr.Progs[tr.currProg].UserBank = found;
    }
    if (pd) {
      if (pd->Sf2) Sf2File = pd->Sf2;
      return pd;
    }
    // A file other than the default SoundFont is tried at bank 0 before the generic fallbacks.
    if (Sf2File != def)
      if (RPresetData* p0 = fetch(0, program)) return p0;
  }
  if (RPresetData* pd = fetch(0, program)) return pd;
  if (RPresetData* pd = fetch(0, 0)) return pd;
  // Last in the file: the default SoundFont's bank 0, program 0.
  if (Sf2File != def) {
    Sf2File = def;
    if (RPresetData* pd = fetch(0, 0)) return pd;
  }
  if (!fallbackSf2_.empty()) {
    if (TSf2Riff* fallback = pool_.GetSF(fallbackSf2_, false)) {
      Sf2File = fallback;
      // The fallback file plays melodic banks as bank 0; bank 128 and above are kept.
      if (bank >= 1 && bank <= 127) bank = 0;
      if (RPresetData* pd = fetch(bank, program)) return pd;
    }
  }
  return nullptr;
}

bool TSoundAssignment::Assign_Preset(int Track, int ProgNum, int eBank, int ePreset, TUSEWHAT TryThese,
                                     bool romWarning, std::string Sf2Filename) {
  if (Track < 1 || Track > NumTracks || Track > kMaxTracks) return false;
  TrackInfoRec& tr = Tracks[static_cast<size_t>(Track)];
  if (tr.MidiChnl < 0) return false;
  const std::string defName = DefSf2FileName();
  // Overrides apply only when the caller allows them and the file is the default SoundFont.
  bool isDefault = TryThese.Contains(uwOverrides) && SameFileName(Sf2Filename, defName);

  // A track with no entries gets one on the default SoundFont.
  if (tr.Progs.empty()) {
    TProgsRec entry;
    entry.Sf2 = DefSf2();
    entry.Sf2Orig = defName;
    tr.Progs.push_back(entry);
    tr.currProg = 0;
  }
  tr.numProgs = static_cast<uint16_t>(tr.Progs.size());
  // A ProgNum out of range means the current entry (reset to 0 if that is out of range too).
  if (ProgNum < 0 || ProgNum >= tr.numProgs) {
    if (tr.currProg >= tr.numProgs) tr.currProg = 0;
    ProgNum = tr.currProg;
  }
  TProgsRec& entry = tr.Progs[static_cast<size_t>(ProgNum)];

  // A VST instrument, or a file that replaces one.
  if (IsVstPluginFile(Sf2Filename)) {
    // A plugin not set up under "VST Instruments" plays the default SoundFont instead.
    if (VstInstrumentSetUp(Sf2Filename)) return AssignVst(Track, Sf2Filename, ePreset);
    Sf2Filename = defName;
  } else {
    tr.VSTInstrument = nullptr;
  }

  // The file: the entry's own (kept without loading) or the one named.
  TSf2Riff* current = tr.Progs.size() < 2 ? tr.Progs[tr.currProg].Sf2 : entry.Sf2;
  std::string name = Sf2Filename;
  bool reuse = false;
  // "" or "*" keeps the current file; an entry without one takes the song's bank file, else the
  // default SoundFont.
  if (name.empty() || name == "*") {
    if (current) {
      name = FileNameOf(current);
      reuse = true;
    } else {
      name = songSf2_.empty() ? defName : songSf2_;
    }
  } else {
    reuse = NamesFile(current, name);
  }
  const std::string chosen = name;

  int bank, program;
  // The bank and program come from the arrangement, the file's program, or the arguments;
  // arrangement values skip the overrides.
  if (TryThese.Contains(uwArrProgram)) {
    bank = entry.ArrBank;
    program = entry.ArrPreset;
    isDefault = false;
  } else if (TryThese.Contains(uwFileProgram) || TryThese.Contains(uwAskUser)) {
    bank = entry.DefBank;
    program = entry.DefPreset;
  } else {
    bank = eBank;
    program = ePreset;
  }
  const int requestedBank = bank, requestedProgram = program;
  float overrideVolume = 1.0f;
  if (isDefault) {
    // An override may change bank, program, volume and file name, so reuse is checked again.
    GetSfOverride(bank, program, overrideVolume, name);
    reuse = NamesFile(current, name);
  }
  const bool drum = IsDrumChannel(tr.MidiChnl);
  const auto applyIgnoreBanks = [&] {
    // Ignoring banks: drums go to 128, others to 0.
    if (tr.IgnoreBanks) bank = drum ? 128 : 0;
  };
  applyIgnoreBanks();

  TSf2Riff* file = reuse ? current : nullptr;
  if (!reuse) {
    file = pool_.GetSF(name, romWarning);
    // A name that fails for the first time is reported once and remembered; the entry keeps its
    // previous file and returns false.
    if (!file && !InNoGoodSf2(name)) {
      ShowMessage(DlgType::Error, "Could not open SoundFont file \"" + name + "\"");
      noGoodSf2_.push_back(name);
      // The entry keeps playing its previous file for now, but remembers the
      // user's choice, so saving the arrangement or opening the file later
      // (a disk mounted again) uses what the user chose.
      TSf2Riff* previous = entry.Sf2 ? entry.Sf2 : DefSf2();
      if (entry.PPreset && entry.PPreset->Sf2 != previous) entry.PPreset = nullptr;
      entry.Sf2 = previous;
      entry.Sf2Orig = chosen;
      if (tr.Progs.size() < 2) {
        tr.altBank = static_cast<uint8_t>(bank);
        tr.altPreset = static_cast<uint8_t>(program);
      }
      return false;
    }
    if (!file) {
      ShowMessage(DlgType::Information,
                  "The file " + name + " could recently not be opened. It will be replaced by the Default SoundFont now.");
      // The override's numbers belong to the file that failed: the default
      // SoundFont plays the program as requested.
      if (name != chosen || bank != requestedBank || program != requestedProgram) {
        bank = requestedBank;
        program = requestedProgram;
        overrideVolume = 1.0f;
        applyIgnoreBanks();
      }
      name = defName;
      file = pool_.GetSF(name, romWarning);
    }
  }
  // A file with no presets counts as none and the default SoundFont is tried.
  if (file && file->numPresets <= 0) file = nullptr;
  if (!file) file = DefSf2();
  if (file && file->numPresets <= 0) file = nullptr;
  if (!file) {
    ShowMessage(DlgType::Error, "Could not assign SoundFont/Preset");
    return false;
  }
  // A file with a single preset plays it whatever was asked.
  if (file->numPresets == 1 && !file->Presets.empty()) {
    bank = file->Presets[0].Bank;
    program = file->Presets[0].Program;
  }

  // Taken before the search, for the file the entry asks for.
  const bool userBankMark = CompareUserBanks(Track, entry, drum, FileNameOf(file));

  // The search: turn the request into one the file (or a user bank) has.
  TSf2Riff* def = DefSf2();
  RPresetData* preset = nullptr;
  bool taken = false;  // a user bank's preset, with its own file
  const auto canAsk = [&] {
    return TryThese.Contains(uwAskUser) && file && file->numPresets > 0 && !OpeningFile() && tr.Play;
  };
  const auto ask = [&] {
    if (!canAsk() || !Host().AskPreset(Track, file)) return false;
    TryThese.Exclude(uwAskUser);
    bank = tr.altBank;
    program = tr.altPreset;
    return true;
  };
  const auto checkUserBanks = [&]() -> RPresetData* {
    if (bank == 0) return nullptr;
    bool found = false;
    RPresetData* pd = defBanks_.FindDefBankPreset(Track, bank, found, entry.Sf2OverVol, false, program);
    if (!found || !pd) return nullptr;
    entry.PPreset = pd;
    if (pd->Sf2) file = pd->Sf2;
    return pd;
  };
  // Each pass either stops or changes bank, program or file and starts again. Example, melodic
  // channel, bank 3, program 10 in a file other than the default SoundFont and not ignoring banks:
  // pass 1 misses, may ask, sets bank 0; pass 2 finds 0/10 or goes on.
  for (int pass = 0; pass < kMaxSearchPasses; ++pass) {
    if (Has(file, bank, program)) break;
    // A missing drum program moves to the closest drum patch and ends the search.
    if (bank == 128 && program != 0) {
      auto p = static_cast<uint8_t>(std::clamp(program, 0, 255));
      file->FindClosestDrumPatch(p);
      program = p;
      break;
    }
    if (bank > 128) {
      bank = 128;
      if (Has(file, 128, program)) break;
    }
    if (bank >= 1 && bank <= 127) {
      if (!tr.IgnoreBanks && isDefault && (preset = checkUserBanks())) {
        taken = true;
        break;
      }
      if (tr.IgnoreBanks || file != def) {
        if (ask()) break;
        bank = drum ? 128 : 0;
        continue;
      }
    }
    if (ask()) break;
    // On a drum channel, drum kit 0 of bank 128 is tried next.
    if (drum && program != 0) {
      program = 0;
      bank = 128;
      if (Has(file, 128, 0)) break;
    }
    if (bank != 0) {
      // Drum channels end at 128/0: the bank goes to 128 first, then the program to 0.
      if (drum) {
        if (bank == 128 && program == 0) break;
        if (bank == 128)
          program = 0;
        else
          bank = 128;
        continue;
      }
      if (ask()) break;
      // Melodic channels try the user banks, then bank 0.
      if (RPresetData* pd = checkUserBanks()) {
        file = pd->Sf2 ? pd->Sf2 : file;
        bank = 0;
        break;
      }
      bank = 0;
      continue;
    }
    if (file->numPresets == 1 && program != 0) {
      program = 0;
      continue;
    }
    if (file->numPresets > 0) {
      // Asking and falling back to the default SoundFont happen only outside opening and on
      // playing tracks.
      if (OpeningFile() || !tr.Play) break;
      if (TryThese.Contains(uwAskUser) && ask()) break;
      if (file != def && Has(def, 0, program)) {
        ShowMessage(DlgType::Information,
                    "Preset not found in the selected sound source. The default SoundFont will be used instead.");
        file = def;
        continue;
      }
    }
    break;
  }

  // Find_Preset settles anything the loop left missing, with the file it may change.
  if (!taken) preset = Find_Preset(Track, file, false, true, bank, program);
  if (!OpeningFile())
    Host().ShowTrackSound(Track, ExtractFileName(FileNameOf(file)), preset ? preset->Name : std::string());

  entry.Sf2Orig = FileNameOf(file);
  entry.Sf2 = file;
  entry.PPreset = preset;
  if (preset) {
    entry.ArrBank = preset->Bank;
    entry.ArrPreset = preset->Program;
  }
  // A preset taken from a user bank is marked as such even when the file
  // asked for was the default SoundFont.
  entry.UserBank = userBankMark || taken;
  // A user-bank preset set its volume through checkUserBanks; only the override path writes
  // overrideVolume.
  if (isDefault && !taken) entry.Sf2OverVol = overrideVolume;
  // A single-entry track mirrors the result into altBank/altPreset, clamped to 0..255.
  if (tr.Progs.size() < 2) {
    tr.altBank = static_cast<uint8_t>(std::clamp(bank, 0, 255));
    tr.altPreset = static_cast<uint8_t>(std::clamp(program, 0, 255));
  }
  return true;
}

// Reassigns every program entry of every track with a channel and no VST instrument from the
// song's bank file, using the file's programs without the ROM warning; each track's current entry
// is restored after its entries are done.
bool TSoundAssignment::AssignSongSf2() {
  if (songSf2_.empty()) return false;
  const std::string song = songSf2_;
  for (int t = 1; t <= std::min(NumTracks, kMaxTracks); ++t) {
    TrackInfoRec& tr = Tracks[static_cast<size_t>(t)];
    if (tr.MidiChnl < 0 || tr.VSTInstrument) continue;
    const uint16_t shown = tr.currProg;
    for (size_t z = 0; z < tr.Progs.size(); ++z) {
      tr.currProg = static_cast<uint16_t>(z);
      Assign_Preset(t, static_cast<int>(z), 0, 0, {uwFileProgram}, false, song);
    }
    tr.currProg = shown < tr.Progs.size() ? shown : 0;
  }
  return true;
}

} // namespace tonalith
