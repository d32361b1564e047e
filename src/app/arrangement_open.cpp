// Opening a song with its arrangement (`OpenFile`) and reading the
// arrangement's values into the song. Every value read from the file is
// checked before it is used; one that does not fit is reported in the
// information log and skipped, and the rest of the file is still read.
#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

#include "app/arrangement.h"
#include "app/arrangement_format.h"
#include "app/audio_track.h"
#include "app/run_settings.h"
#include "app/settings_keys.h"
#include "app/settings_store.h"
#include "app/sound_assignment.h"
#include "app/sound_file_search.h"
#include "app/track_layer.h"
#include "app/track_order.h"
#include "banks/sfark_extractor.h"
#include "banks/sound_pool.h"
#include "platform/ask.h"
#include "platform/diagnostics.h"
#include "platform/file_search.h"
#include "platform/file_system.h"
#include "platform/ini_file.h"
#include "platform/path_resolver.h"
#include "sequence/common.h"
#include "sequence/midi_io.h"

namespace tonalith {
namespace {

// Holds the file-level keys: the version, the live-input flag, the track count and the split
// answers.
constexpr const char* kFileSection = "File";
// Holds most keys of the arrangement, including every per-track key that TrackKey builds.
constexpr const char* kArrSection = "Arrangement";
// Shown by Fail, and only when messages are allowed.
constexpr const char* kMsgOpenFailed = "Could not successfully open MIDI or Arrangement file!";
// Asked at most once per file, by ReadTrackExtra, and only for files older than kArrExtrasScaled;
// the answer No skips every track's extras.
constexpr const char* kMsgOldExtras =
    "The implementation of the Track Extra parameters has changed and will probably not be valid any longer!\n\n"
    "Select [Yes] to read them anyhow and [No] to skip";

// More user markers or automation points than this is not a file the
// program wrote.
constexpr size_t kMaxMarkers = 10000;
constexpr size_t kMaxAutoPoints = 1000000;

// For example TrackKey(3, "extras") gives "Track 3 extras"; callers pass the number KeyNumber
// gives, not the slot index.
std::string TrackKey(int number, const char* suffix) { return "Track " + std::to_string(number) + " " + suffix; }

// Slot t of the global track table, counted from 1; there is no range check, so callers keep t
// within 1..kMaxTracks.
TrackInfoRec& Tr(int t) { return Tracks[static_cast<size_t>(t)]; }

// Channel 25 is 9 + 16, the channel a layer of a channel-9 track plays on, because
// MakeLayersAndAudio gives a layer its parent's channel + 16.
bool IsDrumChannel(int chnl) { return chnl == 9 || chnl == 25; }

// Without a settings file (empty IniPath) these three give the caller's fallback; with one they
// give the stored setting, and the fallback is not consulted.
std::string SettingOr(const char* section, const char* key, const std::string& fallback) {
  return IniPath().empty() ? fallback : Settings().Setting(section, key);
}
int32_t SettingIntOr(const char* section, const char* key, int32_t fallback) {
  return IniPath().empty() ? fallback : Settings().SettingInteger(section, key);
}
bool SettingBoolOr(const char* section, const char* key, bool fallback) {
  return IniPath().empty() ? fallback : Settings().SettingBool(section, key);
}

// A path as written on Windows names its folders with "\".
bool HasFolder(const std::string& path) { return path.find_first_of("/\\") != std::string::npos; }

// A path counts as absolute when it starts with "/" or with a letter and ":" followed by at least
// one more character: "C:\x" counts, "C:" does not.
bool IsAbsolute(const std::string& path) {
  return (!path.empty() && path[0] == '/') ||
         (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':');
}

// A file an arrangement names as another system wrote it: with "\" between
// folders, in another case, or without a full path (then beside the
// arrangement). Empty when there is none; a Windows drive is left to the
// search on the other drives.
std::string FindWrittenElsewhere(const std::string& stored, const std::string& arrFile) {
  // A drive path such as "D:\Songs\a.sf2" gives empty here. A "/" path or a relative one is looked
  // for without regard to case, starting from the arrangement's folder.
  if (IsAbsolute(stored) && stored[0] != '/') return {};
  return FindFileNoCase(stored, ExtractFileDir(arrFile));
}

// The text after the last "/" or "\": "a\b/c.mid" gives "c.mid"; a name without folder is returned
// whole.
std::string BareName(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Effect chains and plug-in programs, kept until a plug-in host plays them.
bool IsVstSection(const std::string& name) {
  // The fixed chain names and the 16 bus chains are compared with SameName.
  if (TIniFile::SameName(name, "VST Effects") || TIniFile::SameName(name, "VST Main Bus Effects")) return true;
  for (int b = 1; b <= 16; ++b)
    if (TIniFile::SameName(name, Format("VST Bus%d Effects", b))) return true;
  // A "VST-" prefix is matched by rfind at position 0, so exactly as written.
  if (name.rfind("VST-", 0) == 0) return true;
  // effect name + "(" + instance + ") Prog" + program
  const size_t prog = name.rfind(") Prog");
  // The last ") Prog" must be followed by at least one digit and nothing but digits: "Reverb(1)
  // Prog12" passes, while "Reverb(1) Prog" and "Reverb(1) ProgA" fail.
  if (prog == std::string::npos || prog + 6 >= name.size()) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prog + 6), name.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// Of the VST sections this leaves only "VST Main Bus Effects" and "VST BusN Effects", the chains
// whose values are effect entries for ParseEffectValue.
bool IsBusSection(const std::string& name) {
  return IsVstSection(name) && name.rfind("VST-", 0) != 0 && name.find(") Prog") == std::string::npos &&
         !TIniFile::SameName(name, "VST Effects");
}

} // namespace

// The reading of one arrangement into the song being opened.
class TArrangementReader {
 public:
  // The version is settled first because KeyNumber and every version rule depend on it. A file
  // without "Version" is read as this program's version; one whose version does not parse is read
  // the same way and reported.
  TArrangementReader(TArrangement& arr, const TIniFile& ini, const std::string& arrFile, bool noMessages)
      : arr_(arr), ini_(ini), arrFile_(arrFile), noMessages_(noMessages) {
    const auto stored = ini_.ReadRaw(kFileSection, "Version");
    version_ = ArrVersionOfProgram();
    if (stored) {
      if (const auto v = ParseArrVersion(*stored))
        version_ = *v;
      else
        Bad("\"Version\" " + *stored + " is not a version; read as this version's file");
    }
    // storedOrder_ keeps every numeric item of "Tracks order" without a range check; it serves
    // only to map key numbers in files older than kArrTracksByFileNumber.
    for (const std::string& item : SplitList(ini_.ReadString(kArrSection, "Tracks order", "")))
      if (const auto n = ParseInt(item)) storedOrder_.push_back(static_cast<int>(*n));
  }

  int Version() const { return version_; }
  // Set when the user declined the old-format extras; OpenFile then marks the arrangement changed
  // so that it is saved without them.
  bool ExtrasSkipped() const { return extrasSkipped_; }

  // A value that cannot be used: said in the information log.
  void Bad(const std::string& what) const { Info(ExtractFileName(arrFile_) + ": " + what); }

  // An integer key within [min, max]; nothing when missing, or (reported)
  // when it is not a number in the range.
  std::optional<int> Int(const std::string& section, const std::string& key, int min, int max) const {
    // ReadRaw tells a missing key from a present one, so a missing key silently takes the caller's
    // default while a bad value is reported.
    const auto raw = ini_.ReadRaw(section, key);
    if (!raw) return std::nullopt;
    const auto v = TIniFile::ParseInteger(*raw);
    // For example "Final decay time" = 12 against the range 1..10 is reported, and ReadPanel's
    // value_or then gives 2.
    if (!v || *v < min || *v > max) {
      Bad(Format("\"%s\" of [%s] is %s, not a number from %d to %d; skipped", key.c_str(), section.c_str(),
                 raw->c_str(), min, max));
      return std::nullopt;
    }
    return *v;
  }

  // The number in a track's keys: its file number, or for files older than
  // 1327 its place in the stored track order.
  int KeyNumber(int t) const {
    // An OrigTrack of 0 falls back to the slot. For old files the number is looked up in the
    // stored order: with "Tracks order" 3,1,2, track 1 sits at position 2, so its keys read "Track
    // 2 ...". A number absent from the order keeps its own value.
    const int n = Tr(t).OrigTrack > 0 ? Tr(t).OrigTrack : t;
    if (version_ >= kArrTracksByFileNumber) return n;
    const auto at = std::find(storedOrder_.begin(), storedOrder_.end(), n);
    return at == storedOrder_.end() ? n : static_cast<int>(at - storedOrder_.begin()) + 1;
  }
  std::optional<std::string> TrackValue(int t, const char* suffix) const {
    return ini_.ReadRaw(kArrSection, TrackKey(KeyNumber(t), suffix));
  }

  // The values of the player panel kept in the arrangement.
  void ReadPanel() {
    TPlayerPanelValues& p = arr_.Panel;
    p.FinalDecay = Int(kArrSection, "Final decay time", 1, 10).value_or(2);
    ReadMainVolAutos();
    ReadBPMAutos();
    // The stored volumes run 0..300 and the panel's 0..150; a missing key gives 100 / 2 = 50.
    p.VolumeLeft = Int(kArrSection, "Left Volume", 0, 300).value_or(100) / 2;
    p.VolumeRight = Int(kArrSection, "Right Volume", 0, 300).value_or(100) / 2;
    // The two sides are linked only when they read equal.
    p.SyncVolLR = p.VolumeLeft == p.VolumeRight;
    // Automation is switched on by having points, not by a stored flag, so the two Read...Autos
    // calls must come before these assignments.
    p.UseVolAuto = !p.VolAutoL.empty() || !p.VolAutoR.empty();
    p.UseBPMAuto = !p.BPMAuto.empty();
    // Files before kArrActiveTracks kept the play list under "ShowTracks" and had no active list.
    // Both lists are only stored here; ApplyPlayActive applies them once the tracks exist.
    playTracks_ = ini_.ReadString(kArrSection, version_ < kArrActiveTracks ? "ShowTracks" : "Play Tracks", "");
    if (version_ >= kArrActiveTracks) activeTracks_ = ini_.ReadString(kArrSection, "Active Tracks", "");
  }

  // What the MIDI tracks take from the arrangement right after
  // the song is read.
  void ReadTrackNamesAndPitch() {
    // Only MIDI tracks are covered here; layer tracks get their names in MakeLayersAndAudio.
    for (int t = 1; t <= NumMidiTracks; ++t) {
      TrackInfoRec& tr = Tr(t);
      const std::string n = std::to_string(KeyNumber(t));
      // The pitch method is read only for tracks that have a channel and notes; other tracks keep
      // their value. The key is "Track" + number, with no space, in its own section.
      if (tr.MidiChnl >= 0 && tr.NumNotes > 0) tr.PerfectPitch = ini_.ReadBool("Pitch Shifting Method", "Track" + n, false);
      if (const auto name = ini_.ReadRaw("Track names", n)) tr.TrName = *name;
    }
  }

  // Layer and audio slots after the MIDI tracks.
  void MakeLayersAndAudio(int outputSampleRate) {
    // With M MIDI tracks the layers shrink first, to kMaxTracks - M, and the audio tracks get
    // whatever room is left, possibly none.
    int layers = Int(kArrSection, "Num Layer Tracks", 0, kMaxTracks).value_or(0);
    int audio = Int(kArrSection, "Num Audio Tracks", 0, kMaxTracks).value_or(0);
    if (NumMidiTracks + layers + audio > kMaxTracks) {
      Bad(Format("%d layer and %d audio tracks do not fit beside %d MIDI tracks; the surplus is skipped", layers,
                 audio, NumMidiTracks));
      layers = std::min(layers, kMaxTracks - NumMidiTracks);
      audio = std::min(audio, kMaxTracks - NumMidiTracks - layers);
    }
    // NumTracks now counts every slot; audio slots can still be cut below when no channel is free.
    NumTracks = NumMidiTracks + layers + audio;
    // Slots M+1 .. firstAudio-1 are layers, and firstAudio .. NumTracks are audio slots.
    const int firstAudio = NumMidiTracks + layers + 1;
    for (int slot = NumMidiTracks + 1; slot < firstAudio; ++slot) {
      const std::string key = TrackKey(KeyNumber(slot), "parent");
      // The parent must be a slot below the first audio slot. After that it must be a MIDI track
      // other than the slot itself, on channel 0..15, since the layer plays on parent channel +
      // 16. A slot without a parent key stays empty and is not reported.
      const auto parent = Int(kArrSection, key, 1, firstAudio - 1);
      if (!parent) continue;
      if (*parent == slot || *parent > NumMidiTracks || Tr(*parent).MidiChnl < 0 || Tr(*parent).MidiChnl > 15) {
        Bad(Format("layer track %d cannot follow track %d; skipped", slot, *parent));
        continue;
      }
      MakeLayerTrack(slot, *parent, Tr(*parent).MidiChnl + 16);
      if (const auto name = ini_.ReadRaw("Track names", std::to_string(KeyNumber(slot)))) Tr(slot).TrName = *name;
    }
    for (int slot = firstAudio; slot <= NumTracks; ++slot) {
      // used holds the channel of every other slot, so audio tracks take the first channel from
      // 16..31 that no layer or earlier audio track holds.
      std::set<int> used;
      for (int t = 1; t <= NumTracks; ++t)
        if (t != slot) used.insert(Tr(t).MidiChnl);
      int chnl = -1;
      for (int c = 16; c <= 31 && chnl < 0; ++c)
        if (!used.count(c)) chnl = c;
      // When channels 16..31 are all taken, this slot and every later audio slot are dropped by
      // lowering NumTracks.
      if (chnl < 0) {
        Bad("no free channel for the audio tracks from track " + std::to_string(slot) + "; they are skipped");
        NumTracks = slot - 1;
        break;
      }
      TrackInfoRec& tr = Tr(slot);
      tr.MidiChnl = tr.DefMidiChnl = static_cast<int8_t>(chnl);
      tr.DefPlay = tr.DefActive = tr.Play = tr.Active = true;
      // Every audio slot keeps a record, so that a save writes the slots as
      // they were read.
      const std::string file = TrackValue(slot, "Audio Data").value_or("");
      // An empty file name is reported, and the slot is still kept with its empty name.
      if (file.empty()) {
        Bad(Format("audio track %d names no file", slot));
        KeepAudioTrack(slot, file);
        continue;
      }
      std::string error;
      // A load failure is shown as a dialog, or only logged when messages are off; either way the
      // slot is kept with the stored name.
      if (!LoadAudioTrack(slot, file, outputSampleRate, error)) {
        if (noMessages_)
          Info(error);
        else
          ShowMessage(DlgType::Error, error);
        KeepAudioTrack(slot, file);
      }
    }
  }

  // The effect chains (kept) and the channels' buses.
  void ReadEffects() {
    // The kept sections come first, then the map from channel to bus.
    KeepVstSections();
    const std::vector<std::string> buses = SplitList(ini_.ReadString(kArrSection, "MidiChnl to VSTBus", ""));
    // Item c maps channel c (0..31) to a bus from 0 to 16. An unusable item leaves that channel's
    // entry as it was.
    if (buses.size() > 32) Bad("\"MidiChnl to VSTBus\" names more than 32 channels; the rest is skipped");
    for (size_t c = 0; c < buses.size() && c < 32; ++c) {
      const auto bus = ParseInt(buses[c]);
      if (bus && *bus >= 0 && *bus <= 16)
        arr_.MidiChnlToVSTBus[c] = static_cast<uint8_t>(*bus);
      else
        Bad(Format("channel %d: effect bus %s does not exist; skipped", static_cast<int>(c), buses[c].c_str()));
    }
  }

  // `AddVSTEffects`, until a plug-in host exists: the chains and programs
  // are kept as they are (keys beginning with "?" were never effects).
  void KeepVstSections() {
    bool effects = false;
    for (const std::string& section : ini_.ReadSections()) {
      // Each accepted section is copied key by key and stored; only bus chains have their values
      // checked.
      if (!IsVstSection(section)) continue;
      // A name with a lone carriage return reads but cannot be written back:
      // the saved file would lose it, and its next save would differ.
      if (!TIniFile::NameProblem(section, true).empty()) {
        Bad("[" + section + "] cannot be written back; dropped");
        continue;
      }
      TKeptSection kept{section, {}};
      for (auto& [key, value] : ini_.ReadSectionValues(section)) {
        // Keys starting with "?" are dropped without a report.
        if (!key.empty() && key[0] == '?') continue;
        if (!TIniFile::NameProblem(key, false).empty()) {
          Bad("the key " + key + " of [" + section + "] cannot be written back; dropped");
          continue;
        }
        // A bus-chain value that does not parse is reported but kept as it stands, so the save
        // writes it back unchanged.
        if (IsBusSection(section)) {
          effects = true;
          if (!ParseEffectValue(value)) Bad("the effect " + key + " of [" + section + "] is not understood; kept as it is");
        }
        kept.Values.emplace_back(key, value);
      }
      // A section left with no values is not kept at all.
      if (!kept.Values.empty()) arr_.KeptVstSections.push_back(std::move(kept));
    }
    // Logged at most once per file, and only when some bus chain held at least one key.
    if (effects) Info(ExtractFileName(arrFile_) + ": its VST effects are kept in the arrangement but not played.");
  }

  // `ReadTrackExtra`: the per-track options.
  void ReadTrackExtra() {
    bool asked = false;
    for (int t = 1; t <= NumTracks; ++t) {
      TrackInfoRec& tr = Tr(t);
      // A track without a channel (-1) has no extras to read.
      if (tr.MidiChnl < 0) continue;
      const auto value = TrackValue(t, "extras");
      if (!value) continue;
      // For files older than kArrExtrasScaled the question comes once, at the first track that has
      // an extras key. With messages off nothing is asked and the extras are read.
      if (version_ < kArrExtrasScaled && !asked) {
        asked = true;
        if (!noMessages_ &&
            Ask().Question(DlgType::Warning, "In arrangement file\n" + arrFile_ + ":\n\n" + kMsgOldExtras,
                           mbYes | mbNo, mrYes) == mrNo)
          extrasSkipped_ = true;
      }
      // Returning here also skips "Mixer state" at the end of the method, so that value too stays
      // as it was.
      if (extrasSkipped_) return;
      const std::vector<std::string> f = SplitList(*value);
      // A field beyond the end of the list is silent, while a bad one is reported; either way the
      // track keeps its current value.
      const auto field = [&](size_t i, int min, int max) -> std::optional<int> {
        if (i >= f.size()) return std::nullopt;
        const auto v = ParseInt(f[i]);
        if (!v || *v < min || *v > max) {
          Bad(Format("track %d: extra option %d is %s, not a number from %d to %d; skipped", t,
                     static_cast<int>(i) + 1, f[i].c_str(), min, max));
          return std::nullopt;
        }
        return static_cast<int>(*v);
      };
      const bool old = version_ < kArrExtrasScaled;
      // Old files stored an absolute volume, which becomes a scale against the track's default
      // volume on 127: 100 with DefVol 100 gives lround(127) = 127. The result is capped at 254,
      // and a DefVol of 0 is treated as 1.
      if (const auto v = field(0, 0, 1270))
        tr.NewVol = static_cast<uint16_t>(
            old ? std::min<long>(254, std::lround(*v * 127.0 / std::max<int>(1, tr.DefVol))) : *v);
      // An old pan of 0..128, centred on 64, becomes -64..64: 0 gives -64 and 128 gives 64.
      if (const auto v = field(1, old ? 0 : -64, old ? 128 : 64))
        tr.NewPan = static_cast<int8_t>(old ? std::min(64, *v - 64) : *v);
      if (const auto v = field(2, -24, 24)) tr.Transpose = static_cast<int8_t>(*v);
      if (const auto v = field(3, 0, 255)) tr.VelDyn = static_cast<uint16_t>(*v);
      if (const auto v = field(4, 0, 255)) tr.Groove = static_cast<uint8_t>(*v);
      // Files before kArrEnvModeShifted stored the mode one lower, so 1 is added; the result is
      // capped at 2 in every case.
      if (const auto v = field(5, 0, 255))
        tr.EnvMode = static_cast<uint8_t>(std::min(2, *v + (version_ < kArrEnvModeShifted ? 1 : 0)));
      // -1 means no override. A valid override replaces the track's channel itself, except in
      // files written by version kArrChannelOverrideOff, whose override is ignored.
      if (const auto v = field(6, -1, 31); v && *v >= 0 && version_ != kArrChannelOverrideOff)
        tr.MidiChnl = static_cast<int8_t>(*v);
      if (const auto v = field(7, 0, 255)) tr.LPFIlterAmount = static_cast<uint8_t>(*v);
      if (const auto v = field(8, 0, 255)) tr.LPFIlterType = static_cast<uint8_t>(*v);
    }
    // Old files had one menu entry fewer above index 3, so a stored 4 becomes 5 while 0..3 stay; a
    // stored 31 becomes 32.
    if (const auto state = Int(kArrSection, "Mixer state", 0, 31))
      arr_.MixerState = version_ < kArrMixerMenuShifted && *state > 3 ? *state + 1 : *state;
  }

  // `GetPanScatter`: the settings' defaults, then each track's own.
  void GetPanScatter(bool withArrangement) {
    TPanSpreadValue defaults;
    // Without settings the default is "0,100,100,0"; a value that does not parse leaves the
    // struct's own defaults.
    if (const auto v = ParsePanSpread(SettingOr("Pan spread", "Defaults", "0,100,100,0"))) defaults = *v;
    // With "Use on all" each track starts from the defaults instead of its current spread; a
    // track's own value in the arrangement still wins.
    const bool onAll = SettingBoolOr("Pan spread", "Use on all", false);
    for (int t = 1; t <= NumTracks; ++t) {
      TrackInfoRec& tr = Tr(t);
      TPanSpreadValue v = onAll ? defaults : TPanSpreadValue{tr.PanSpreadType, tr.PanSpreadAmountLeft,
                                                            tr.PanSpreadAmountRight, tr.PanSpreadNoPan};
      // Without an arrangement the loop still runs, to apply the defaults or the tracks' current
      // values.
      if (withArrangement) {
        if (const auto raw = ini_.ReadRaw("Pan spread", "Track " + std::to_string(KeyNumber(t)))) {
          if (const auto own = ParsePanSpread(*raw))
            v = *own;
          else
            Bad(Format("track %d: pan spread %s is not understood; skipped", t, raw->c_str()));
        }
      }
      tr.PanSpreadType = static_cast<uint8_t>(v.Type);
      tr.PanSpreadAmountLeft = static_cast<uint8_t>(v.Left);
      tr.PanSpreadAmountRight = static_cast<uint8_t>(v.Right);
      tr.PanSpreadNoPan = v.NoPan;
    }
  }

  // Item k of the lists is the track whose file number is k.
  void ApplyPlayActive() {
    // Only an item that is exactly "1" switches the flag on, and any other item switches it off.
    // Tracks are matched by OrigTrack, which OpenFile has set to the slot number by this point.
    const auto apply = [&](const std::string& list, const char* key, bool TrackInfoRec::*flag) {
      const std::vector<std::string> items = SplitList(list);
      // A list longer than the track count is reported; a shorter one leaves the remaining tracks'
      // flags as they were.
      if (static_cast<int>(items.size()) > NumTracks)
        Bad(Format("\"%s\" names %d tracks, the song has %d; the rest is skipped", key,
                   static_cast<int>(items.size()), NumTracks));
      for (int k = 1; k <= std::min<int>(NumTracks, static_cast<int>(items.size())); ++k)
        for (int t = 1; t <= NumTracks; ++t)
          if (Tr(t).OrigTrack == k) Tr(t).*flag = items[static_cast<size_t>(k - 1)] == "1";
    };
    apply(playTracks_, "Play Tracks", &TrackInfoRec::Play);
    if (version_ >= kArrActiveTracks) apply(activeTracks_, "Active Tracks", &TrackInfoRec::Active);
  }

  // `ReadTrackSounds`.
  void ReadTrackSounds(bool midiInput) {
    TSoundAssignment& assignment = arr_.Assignment();
    // The search for missing sound files works through these callbacks: it checks whether messages
    // are suppressed, asks a yes / no / yes-to-all question, and opens the host's file chooser.
    TMissingFileHost host;
    host.MessagesSuppressed = [this] { return noMessages_; };
    host.ConfirmReplacement = [](const std::string& text) {
      return Ask().Question(DlgType::Confirmation, text, mbYes | mbNo | mbYesToAll, mrYes);
    };
    host.AskForFile = [this](const std::string& title, const std::string& folder, const std::string& name) {
      return arr_.Host().LookForSoundFile(title, folder, name);
    };
    TMissingFileSearch search(arr_.MidiFileName, assignment.DefSf2FileName(), SfArkExtractor().DataFolder(), host);
    // Port names are fetched once; a stored port is matched by its exact name.
    const std::vector<std::string> ports = arr_.Host().MidiOutPorts();
    try {
      for (int t = 1; t <= NumTracks; ++t) {
        TrackInfoRec& tr = Tr(t);
        // Tracks without a channel and audio tracks have no sounds to read.
        if (tr.MidiChnl < 0 || tr.AudioData) continue;
        // In a live setup (midiInput) track 1 is an ordinary track.
        if (t == 1 && tr.NumNotes == 0 && !midiInput) continue;  // the tempo track
        const int number = KeyNumber(t);
        // Every track gets at least one program entry, on the default SoundFont, so the loop below
        // always runs at least once for it.
        if (tr.Progs.empty()) {
          TProgsRec entry;
          entry.Sf2 = assignment.DefSf2();
          entry.Sf2Orig = assignment.DefSf2FileName();
          tr.Progs.push_back(entry);
        }
        tr.numProgs = static_cast<uint16_t>(tr.Progs.size());
        // currProg is brought back into range before it is used as an index.
        if (tr.currProg >= tr.numProgs) tr.currProg = 0;
        tr.Progs[tr.currProg].Sf2OverVol = 1.0f;
        tr.LockPresetLive = ini_.ReadBool(kArrSection, TrackKey(number, "LockPresetLive"), false);
        tr.IgnoreBanks = ini_.ReadBool(kArrSection, TrackKey(number, "Ignore Bank Numbers"), false);
        if (const auto port = TrackValue(t, "MIDIOutPort"); port && !port->empty()) {
          const auto at = std::find(ports.begin(), ports.end(), *port);
          // The 1-based index must fit in int8_t, so only the first 127 ports can be chosen.
          if (at != ports.end() && at - ports.begin() < 127) {
            tr.MidiOutPort = static_cast<int8_t>(at - ports.begin() + 1);
          } else {
            // An unknown port is kept under the track's OrigTrack so that a save writes it back.
            arr_.KeptMidiOutPort[tr.OrigTrack] = *port;
            Bad(Format("track %d: the MIDI output port \"%s\" is not set up; the track plays here", t, port->c_str()));
          }
        }
        std::optional<std::string> items = TrackValue(t, "Sf2 Prog");
        // A "VSTi" key counts only when the track has no "Sf2 Prog" key; the track then skips the
        // rest of this loop.
        if (!items) {
          if (const auto vsti = TrackValue(t, "VSTi"); vsti && !vsti->empty()) {
            // No plug-in host yet: the track plays its default sound and the
            // instrument stays in the file.
            arr_.KeptVsti[tr.OrigTrack] = *vsti;
            Info("Could not load VST instrument!");
            tr.currProg = 0;
            continue;
          }
        }
        std::string rest = items.value_or("");
        // file lives outside the loop, so an item without a file part keeps the previous item's
        // file, matching FormatSf2Prog, which names a file only when it changes.
        std::string file;
        for (size_t z = 0; z < tr.Progs.size(); ++z) {
          tr.currProg = static_cast<uint16_t>(z);
          int bank = 0, preset = 0;
          TUSEWHAT set;
          const bool given = GetNextProgram(t, z, rest, search, file, bank, preset, set);
          // Every entry is assigned whether a sound was stored for it or not: given numbers go in
          // as uwGivenProgram, otherwise the mode GetNextProgram chose is used.
          assignment.Assign_Preset(t, static_cast<int>(z), bank, preset, given ? TUSEWHAT{uwGivenProgram} : set,
                                   false, file);
        }
        // Items left over after the last program entry are reported and ignored.
        if (!Trim(rest).empty())
          Bad(Format("track %d: more sounds stored than the track has program changes; the rest is skipped", t));
        tr.currProg = 0;
      }
    } catch (const std::exception& e) {
      // The remaining tracks keep their default sounds.
      Bad(std::string("reading the track sounds stopped: ") + e.what());
    }
  }

  // The user's markers, the range's markers and the play region.
  void ReadMarkersAndRegion() {
    TPlayerPanelValues& p = arr_.Panel;
    auto& positions = MidiIO.Positions;
    for (const auto& [key, value] : ini_.ReadSectionValues("Pianoroll Markers")) {
      // These two keys name the chosen start and stop markers; they are not markers themselves.
      if (TIniFile::SameName(key, "Start at") || TIniFile::SameName(key, "Stop at")) continue;
      if (p.Markers.size() >= kMaxMarkers) {
        Bad("more than " + std::to_string(kMaxMarkers) + " markers; the rest is skipped");
        break;
      }
      const auto tick = TIniFile::ParseInteger(value);
      // A marker needs a tick of 0 or more. Each one goes into the piano roll list and into both
      // the start and the end lists, so that "Start at" and "Stop at" can select it.
      if (!tick || *tick < 0) {
        Bad("the marker " + key + " has no time; skipped");
        continue;
      }
      p.Markers.push_back({key, *tick});
      positions.PianoRoll.Add(key, *tick);
      positions.Start.Add(key, *tick);
      positions.End.Add(key, *tick);
    }
    // The first item whose text equals the stored name exactly is selected; when none matches, a
    // report is made and the selection is left as it was.
    const auto select = [&](const char* key, TPositionList& list, std::string& into) {
      const auto name = ini_.ReadRaw("Pianoroll Markers", key);
      if (!name) return;
      for (size_t i = 0; i < list.Items.size(); ++i)
        if (list.Items[i].Text == *name) {
          into = *name;
          list.ItemIndex = static_cast<int>(i);
          return;
        }
      Bad(Format("\"%s\" names the marker \"%s\", which the song does not have", key, name->c_str()));
    };
    select("Start at", positions.Start, p.StartMarker);
    select("Stop at", positions.End, p.StopMarker);

    p.UseMarkers = ini_.ReadBool("Play region", "Use markers", true);
    // The defaults "1,1" mean bar 1, beat 1.
    const std::string start = ini_.ReadString("Play region", "Start at", "1,1");
    const std::string stop = ini_.ReadString("Play region", "Stop at", "1,1");
    const auto barBeat = [&](const std::string& text, const char* key, int& bar, int& beat) {
      const std::vector<std::string> f = SplitList(text);
      // A missing or non-numeric field gives 1 silently; an out-of-range one gives 1 with a
      // report.
      const auto number = [&](size_t i, int max) {
        const auto v = i < f.size() ? ParseInt(f[i]) : std::nullopt;
        if (!v) return 1;
        if (*v < 1 || *v > max) {
          Bad(Format("\"%s\" of [Play region] holds %s; 1 is taken", key, f[i].c_str()));
          return 1;
        }
        return static_cast<int>(*v);
      };
      bar = number(0, 32767);
      // The beat may be one past the bar's count: with 4 beats per bar, 1..5 is accepted.
      beat = number(1, std::max(1, MidiIO.BeatsPerBar) + 1);
    };
    barBeat(start, "Start at", p.StartBar, p.StartBeat);
    // When the stop text equals the start text, the stop fields are not read and keep their
    // earlier values.
    if (stop != start) {
      barBeat(stop, "Stop at", p.StopBar, p.StopBeat);
      int lastBar = 0, lastBeat = 0;
      MidiIO.GetBarBeat(std::max(0, MidiIO.lastEventWhen), lastBar, lastBeat);
      // A stop at or after the song's end, or not after the start, leaves the
      // stop edits at the song's end: no stop mark.
      const auto at = [](int bar, int beat) { return std::pair{bar, beat}; };
      // The pairs compare bar first, then beat. With the song ending at bar 40, beat 3, a stop at
      // 41,1 is cleared to 0,0, and so is a stop at 5,1 when the start is 8,1.
      if (at(p.StopBar, p.StopBeat) >= at(lastBar, lastBeat) || at(p.StopBar, p.StopBeat) <= at(p.StartBar, p.StartBeat))
        p.StopBar = p.StopBeat = 0;
    }
    p.Loop = ini_.ReadBool("Play region", "Loop", false);
    // A missing or out-of-range loop count gives 0.
    p.LoopCount = Int("Play region", "Loop count", 0, 99).value_or(0);
    p.LoopContinue = ini_.ReadBool("Play region", "Loop continue", false);
    p.LoopStartPos = ini_.ReadBool("Play region", "Loop start pos", true);
  }

  // The piano roll, the tuning, the focused track.
  void ReadViews() {
    // A missing or bad position gives -1.
    arr_.PianoRoll.HorizontalPosition = Int("Pianoroll", "Horizontal position", 0, 0x7FFFFFFF).value_or(-1);
    arr_.PianoRoll.VerticalPosition = Int("Pianoroll", "Vertical position", 0, 0x7FFFFFFF).value_or(-1);
    arr_.PianoRoll.MelodicScale = ini_.ReadString("Pianoroll", "Melodic scale", "");
    arr_.PianoRoll.KeySignature = Int("Pianoroll", "Key signature", 0, 255).value_or(0);
    arr_.TuningScale = ini_.ReadString(kArrSection, "Tuning scale", "");
    // A root key of 12 or more is taken as 0, so the result is 0..11; a missing key leaves
    // TuningRootKey as it was.
    if (const auto key = Int(kArrSection, "Tuning root key", 0, 0x7FFFFFFF)) arr_.TuningRootKey = *key >= 12 ? 0 : *key;
    // The range is 1..NumTracks, or 1..1 when there are no tracks; any other value gives 1.
    arr_.SelectedTrack = Int(kArrSection, "Selected track", 1, std::max(1, NumTracks)).value_or(1);
  }

  // The tempo factor kept as float bits ("BMP factor"); 0 or missing is 1.
  float TempoFactor() const {
    // Any 32-bit integer is accepted here because the key holds the bit pattern of a float.
    const auto bits = Int(kArrSection, "BMP factor", INT32_MIN, INT32_MAX);
    if (!bits || *bits == 0) return 1.0f;
    const float f = BitsToFloat(*bits);
    // The small tolerance lets a stored value a hair under 0.1f pass.
    if (!std::isfinite(f) || f < 0.1f - 1e-6f || f > 100.0f) {
      Bad(Format("\"BMP factor\" %d is no tempo factor from 0.1 to 100; 1 is taken", *bits));
      return 1.0f;
    }
    return f;
  }

  // Unlike storedOrder_, this checks each item against 1..kMaxTracks and reports the others;
  // SortTracks later reports numbers that no track has.
  std::vector<int> StoredOrder() const {
    std::vector<int> order;
    for (const std::string& item : SplitList(ini_.ReadString(kArrSection, "Tracks order", ""))) {
      const auto n = ParseInt(item);
      if (n && *n >= 1 && *n <= kMaxTracks)
        order.push_back(static_cast<int>(*n));
      else
        Bad("\"Tracks order\" names the track " + item + ", which does not exist; skipped");
    }
    return order;
  }

 private:
  static std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
  }

  void ReadMainVolAutos() {
    ReadPoints("MainVolL Auto", arr_.Panel.VolAutoL, ParseVolumePoint);
    ReadPoints("MainVolR Auto", arr_.Panel.VolAutoR, ParseVolumePoint);
  }
  void ReadBPMAutos() { ReadPoints("BPM Auto", arr_.Panel.BPMAuto, ParseTempoPoint); }
  template <typename Parse>
  void ReadPoints(const char* section, TAutoParArr& list, Parse parse) {
    // The list is emptied first, so a missing section or a missing "Count" leaves it with no
    // points.
    list.clear();
    const auto raw = ini_.ReadRaw(section, "Count");
    if (!raw) return;
    const auto count = TIniFile::ParseInteger(*raw);
    if (!count || *count < 0) {
      Bad(Format("\"Count\" of [%s] is %s; the automation is skipped", section, raw->c_str()));
      return;
    }
    // Never more points than the section has keys.
    const size_t present = std::min(kMaxAutoPoints, ini_.ReadSection(section).size() - 1);
    size_t n = static_cast<size_t>(*count);
    if (n > present) {
      Bad(Format("\"Count\" of [%s] is %d, the section holds %d points at most", section, *count,
                 static_cast<int>(present)));
      n = present;
    }
    // Points are the keys "0", "1", ... in order; a missing or unparsable point is reported and
    // skipped, and the following points are still read.
    for (size_t i = 0; i < n; ++i) {
      const auto value = ini_.ReadRaw(section, std::to_string(i));
      const auto point = value ? parse(*value) : std::nullopt;
      if (point)
        list.push_back(*point);
      else
        Bad(Format("point %d of [%s] is %s; skipped", static_cast<int>(i), section,
                   value ? value->c_str() : "missing"));
    }
  }

  // `GetNextProgram`: the sound stored for entry z of track t. True when an
  // item gave bank and preset; otherwise `set` and `file` say how the entry
  // is resolved.
  bool GetNextProgram(int t, size_t z, std::string& rest, TMissingFileSearch& search, std::string& file, int& bank,
                      int& preset, TUSEWHAT& set) {
    TrackInfoRec& tr = Tr(t);
    TProgsRec& entry = tr.Progs[z];
    // bank and preset start from the entry's defaults, so a false return still hands Assign_Preset
    // usable numbers.
    bank = entry.DefBank;
    preset = entry.DefPreset;
    entry.Sf2OverVol = 1.0f;
    TProgItem item;
    if (!TakeProgItem(rest, item)) {
      // Nothing stored: a bank file named like the song plays the file's
      // program; otherwise the entry keeps the sound the song's analysis gave
      // it (with the default SoundFont's overrides and the user banks).
      const std::string& song = arr_.Assignment().SongSf2FileName();
      if (!song.empty()) {
        file = song;
        set = TUSEWHAT{uwFileProgram};
      } else {
        file = "*";
        set = TUSEWHAT{uwArrProgram};
      }
      return false;
    }
    // Once an item exists the mode is uwArrProgram, even when its numbers turn out to be bad.
    set = TUSEWHAT{uwArrProgram};
    // Without a file part, file stays as the previous entry left it.
    if (item.HasFile) file = LocateSoundFile(item.File, tr.MidiChnl, search);
    // An item with a file but no ":" keeps the default bank and preset.
    if (!item.HasNumbers) return false;
    const auto number = [&](const std::string& text, const char* what) -> std::optional<int> {
      // An empty bank or preset text, as in ":5", counts as 0.
      if (text.empty()) return 0;
      const auto v = ParseInt(text);
      if (!v || *v < 0 || *v > 255) {
        Bad(Format("track %d: %s %s of program change %d does not exist; skipped", t, what, text.c_str(),
                   static_cast<int>(z) + 1));
        return std::nullopt;
      }
      return static_cast<int>(*v);
    };
    const auto b = number(item.Bank, "bank");
    const auto p = number(item.Preset, "preset");
    if (!b || !p) return false;
    // Bank 0 on a drum channel becomes 128: "0:0" on channel 9 gives bank 128, preset 0.
    bank = *b == 0 && IsDrumChannel(tr.MidiChnl) ? 128 : *b;
    preset = *p;
    return true;
  }

  // A stored sound file, or where it is now: beside the arrangement (a name
  // without folder), on another mounted file system, then the search for
  // missing sound files. Names from the file are only ever opened.
  std::string LocateSoundFile(const std::string& stored, int chnl, TMissingFileSearch& search) {
    // An empty stored name gives an empty result without any search.
    if (stored.empty()) return {};
    if (FileExists(stored)) return stored;
    if (std::string here = FindWrittenElsewhere(stored, arrFile_); !here.empty()) return here;
    if (std::string moved = FindOnOtherDrives(stored); !moved.empty()) return moved;
    return search.Locate(stored, chnl);
  }

  // The reader keeps references to the arrangement and the ini file, so both must outlive it;
  // OpenFile keeps all three in the same scope.
  TArrangement& arr_;
  const TIniFile& ini_;
  std::string arrFile_;
  bool noMessages_;
  int version_ = 0;
  std::vector<int> storedOrder_;
  // Filled by ReadPanel and applied by ApplyPlayActive, once the tracks exist.
  std::string playTracks_, activeTracks_;
  bool extrasSkipped_ = false;
};

// Gives the path of the MIDI file the arrangement names, or empty on any failure. A name without
// an extension gets ".mid", and one with a non-MIDI extension fails. The file is looked for as
// stored, then beside the arrangement, on other drives, by its bare name under the host's search
// roots, and last, with messages on, through the user's chooser.
std::string TArrangement::ArrangedSong(TIniFile& ini, const std::string& arrFile, bool noMessages) {
  const std::string stored = ini.ReadString(kArrSection, "Midi file", "");
  if (stored.empty()) {
    Info(arrFile + ": the arrangement names no MIDI file");
    return {};
  }
  std::string midi = stored;
  if (LowCaseFileExt(BareName(midi)).empty()) {
    midi += ".mid";
  } else if (!IsMidiFile(BareName(midi))) {
    if (!noMessages) ShowMessage(DlgType::Error, "Midi file " + midi + " has no or wrong file extension!");
    return {};
  }
  if (FileExists(midi)) return midi;
  // A file found beside the arrangement is returned without rewriting the stored name.
  if (std::string here = FindWrittenElsewhere(midi, arrFile); !here.empty()) return here;
  std::string found = FindOnOtherDrives(midi);
  if (found.empty()) found = FindFileByName(BareName(midi), Host().SearchRoots());
  if (found.empty() && !noMessages) {
    ShowMessage(DlgType::Error, "Midi file " + midi + " does not exist!");
    found = Host().LookForMidiFile(ExtractFileDir(midi), BareName(midi));
  }
  if (found.empty() || !FileExists(found)) {
    Info("Midi file " + midi + " does not exist!");
    return {};
  }
  // A file found by the later searches is only logged under KeepFiles; otherwise its new path is
  // written into the arrangement and the file is updated, and a failed update is only logged.
  if (KeepFiles) {
    Info(ExtractFileName(arrFile) + ": its MIDI file " + stored + " was found as " + found);
  } else {
    ini.WriteString(kArrSection, "Midi file", found);
    std::string why;
    if (!ini.UpdateFile(&why)) Info(arrFile + ": the new place of its MIDI file cannot be stored: " + why);
  }
  return found;
}

// Clears OpeningFile so that an abandoned open leaves no flag behind, shows the error when
// messages are allowed, and returns the status unchanged.
int TArrangement::Fail(int status, bool noMessages) {
  OpeningFile = false;
  if (!noMessages) ShowMessage(DlgType::Error, kMsgOpenFailed);
  return status;
}

// Builds an empty song: every slot is reset, an optional tempo track goes in slot 1 with a tempo
// of 500000, then up to 32 tracks on channels 0 .. numTracks-1, each with one program entry on the
// default SoundFont.
void TArrangement::CreateNewFile(int numTracks, bool tempoTrack) {
  for (int t = 1; t <= kMaxTracks; ++t) Tr(t) = TrackInfoRec{};
  numTracks = std::clamp(numTracks, 0, 32);
  int t = 0;
  if (tempoTrack) {
    t = 1;
    TrackInfoRec& tempo = Tr(1);
    tempo.TrName = "METADATA";
    tempo.OrigTrack = 1;
    TrackDataRec e;
    e.Ctrl = evMeta;
    e.Note = metaTempo;
    e.Tempo = 500000;
    tempo.Data.push_back(e);
    tempo.Play = tempo.DefPlay = tempo.Active = tempo.DefActive = true;
  }
  const std::string defName = assignment_.DefSf2FileName();
  for (int i = 0; i < numTracks; ++i) {
    // t counts on from the tempo track, so with one the tracks take slots 2 and up and are named
    // from "Track 2", while their channels still start at 0.
    TrackInfoRec& tr = Tr(++t);
    tr.TrName = "Track " + std::to_string(t);
    tr.OrigTrack = static_cast<uint16_t>(t);
    tr.MidiChnl = tr.DefMidiChnl = static_cast<int8_t>(i);
    tr.Play = tr.DefPlay = tr.Active = tr.DefActive = true;
    TProgsRec entry;
    // Channels 9 and 25 get the drum bank 128.
    entry.DefBank = IsDrumChannel(i) ? 128 : 0;
    entry.Sf2Orig = defName;
    tr.Progs.push_back(entry);
    tr.numProgs = 1;
    tr.DefBank = entry.DefBank;
  }
  NumMidiTracks = NumTracks = t;
  InitialTempo = 500000;
  // A blank song has 96 ticks per quarter note and 4 beats per bar.
  MidiIO.PPQN = 96;
  MidiIO.BeatsPerBar = 4;
  MidiIO.lastEventWhen = 0;
  MidiIO.lastNoteWhen = MidiIO.lastNoteEnd = MidiIO.FullStopWhen = 0;
  MidiIO.Positions.Clear();
  // One "Start" and one "End" position, both at tick 0 and both selected.
  MidiIO.Positions.PianoRoll.Add("Start", 0);
  MidiIO.Positions.Start.Add("Start", 0);
  MidiIO.Positions.End.Add("End", 0);
  MidiIO.Positions.Start.ItemIndex = MidiIO.Positions.End.ItemIndex = 0;
  for (int k = 1; k <= NumTracks; ++k)
    if (Tr(k).MidiChnl >= 0)
      assignment_.Assign_Preset(k, 0, 0, 0, TUSEWHAT{uwFileProgram, uwOverrides}, false, defName);
}

// Returns ofOpened or a failure status. A MidiFileName of "<<" means the last file in the
// settings; a name starting with "?" makes a new song. Otherwise the name is a MIDI file, whose
// arrangement may be read too, or an arrangement, which names its song.
int TArrangement::OpenFile(bool noMessages) {
  const bool readArrangements = SettingBoolOr("Files", "Read Arr File also", true);
  // The name, and where the file is when it is not where it was.
  std::string name = MidiFileName == "<<" ? SettingOr("Files", "Last", "") : MidiFileName;
  if (name.empty()) return Fail(ofNoFile, noMessages);
  const bool newSong = name[0] == '?';
  // An arrangement named without folder lies in the arrangement folder.
  if (!newSong && LowCaseFileExt(name) == kArrExtension && !HasFolder(name) && !ArrFolder().empty())
    name = ArrFolder() + name;
  // A missing file is looked for on other drives, then, for a MIDI file, by its bare name, and
  // last through the user's chooser.
  if (!newSong && !FileExists(name)) {
    std::string found = FindOnOtherDrives(name);
    if (found.empty() && IsMidiFile(name)) found = FindFileByName(BareName(name), Host().SearchRoots());
    if (found.empty() && !noMessages) {
      ShowMessage(DlgType::Error, name + "\nThe MIDI file cannot be found!");
      found = Host().LookForMidiFile(ExtractFileDir(name), ExtractFileName(name));
    }
    // This failure returns before OpeningFile is set and shows no further message.
    if (found.empty() || !FileExists(found)) return ofNoFile;
    name = found;
  }

  // The previous song goes.
  OpeningFile = true;
  // The panel volumes are saved here because ResetValues follows; they are put back before the
  // arrangement's values are read.
  const int volumeLeft = Panel.VolumeLeft, volumeRight = Panel.VolumeRight;
  assignment_.Pool().Clear();
  FreeAudioTracks();
  for (int t = 1; t <= kMaxTracks; ++t) Tr(t) = TrackInfoRec{};
  NumTracks = NumMidiTracks = 0;
  ResetValues();
  MidiIO.NewUnsavedFile = false;

  // Which file is the song and which the arrangement.
  std::string midi, arrFile;
  TIniFile ini;
  bool haveArr = false, liveSetup = false;
  if (!newSong) {
    std::string givenMidi;
    if (LowCaseFileExt(name) == kArrExtension) {
      arrFile = name;
    } else {
      midi = name;
      givenMidi = name;
      // A MIDI file brings its arrangement only when "Read Arr File also" allows it and
      // ArrangementOf names one.
      if (readArrangements && IsMidiFile(name)) arrFile = ArrangementOf(name);
    }
    if (!arrFile.empty()) {
      // An arrangement that does not load, or does not exist, fails the open.
      if (!ini.LoadFromFile(arrFile) || !ini.Existed()) {
        Info(arrFile + ": the arrangement cannot be read");
        return Fail(ofNoFile, noMessages);
      }
      haveArr = true;
      liveSetup = ini.ReadBool(kFileSection, "For live input only", false);
      // When the user opened the MIDI file itself, that file is the song whatever the arrangement
      // names; a live-input arrangement has no song at all.
      if (!liveSetup && givenMidi.empty()) {
        midi = ArrangedSong(ini, arrFile, noMessages);
        if (midi.empty()) return Fail(ofNoFile, noMessages);
      }
    }
  }

  // The player panel: reset, then the arrangement's values.
  Panel.VolumeLeft = volumeLeft;
  Panel.VolumeRight = volumeRight;
  // The reader is built even without an arrangement, on the empty ini, because GetPanScatter runs
  // in every case.
  TArrangementReader reader(*this, ini, arrFile, noMessages);
  if (haveArr) {
    ArrVersion = reader.Version();
    reader.ReadPanel();
  }

  // The song.
  MidiIO.Positions.Clear();
  MidiIO.IgnoreBadNotes = false;
  if (liveSetup) {
    // "Num tracks" may be 1..32 and defaults to 32; a live setup has no tempo track.
    const auto n = reader.Int(kFileSection, "Num tracks", 1, 32);
    CreateNewFile(n.value_or(32), false);
    MidiInputArrangement = true;
    midi.clear();
  } else if (newSong) {
    const auto m = ParseInt(name.substr(1));
    // "?N" with N from 2 to 33 gives N-1 tracks plus the tempo track, so "?5" gives 4; "?", "?1"
    // or text gives one track.
    CreateNewFile(m && *m >= 2 ? static_cast<int>(std::min<int64_t>(*m, 33)) - 1 : 1, true);
    midi = "New unsaved file.mid";
    MidiIO.Filename = midi;
    MidiIO.NewUnsavedFile = true;
  } else {
    if (haveArr) {
      // With an arrangement the answer defaults to splitYes, and only the four known answers
      // replace it.
      MidiIO.DoSplitTracks = splitYes;
      if (const auto split = reader.Int(kFileSection, "Split tracks", -1, 10)) {
        if (*split == splitNotAsked || *split == splitYes || *split == splitNo || *split == splitYesToAll)
          MidiIO.DoSplitTracks = *split;
        else
          reader.Bad(Format("\"Split tracks\" is %d, not an answer; 6 is taken", *split));
      }
      MidiIO.Rearrange = ini.ReadBool(kFileSection, "Rearrange split tracks", false);
    } else {
      MidiIO.DoSplitTracks = SettingIntOr("Options", "Split tracks", splitNotAsked);
      MidiIO.Rearrange = true;
    }
    // A song without MIDI tracks counts as unreadable.
    if (!MidiIO.ReadFile(midi, noMessages) || NumMidiTracks <= 0) {
      if (!MidiIO.LastError.empty()) Info(midi + ": " + MidiIO.LastError);
      return Fail(ofSongUnreadable, noMessages);
    }
    if (!KeepFiles && !IniPath().empty()) {
      if (MidiIO.DoSplitTracks == splitYesToAll) Settings().WriteInteger("Options", "Split tracks", splitYesToAll);
      Settings().WriteString("Files", "Last", haveArr ? arrFile : midi);
    }
    if (InitialTempo == 0) InitialTempo = 500000;
    assignment_.SongOpened(midi);
    MidiIO.AnalyzeTracks(0);
  }
  const int lowPassType = SettingIntOr("Options", "Low Pass filter type", 2);
  // After reading, every slot's OrigTrack is reset to its slot number and its filter type to the
  // setting, before ReadTrackExtra can override them; slots past the MIDI tracks get generic
  // names.
  for (int t = 1; t <= kMaxTracks; ++t) {
    TrackInfoRec& tr = Tr(t);
    tr.OrigTrack = static_cast<uint16_t>(t);
    tr.LPFIlterType = static_cast<uint8_t>(std::clamp(lowPassType, 0, 255));
    if (t > NumMidiTracks) tr.TrName = "Track " + std::to_string(t);
  }
  MidiFileName = midi;
  if (haveArr) reader.ReadTrackNamesAndPitch();

  // Layers, audio tracks, effect buses.
  if (haveArr && !liveSetup) reader.MakeLayersAndAudio(RunConfigFromSettings().OutputSampleRate);
  if (haveArr) reader.ReadEffects();

  // The default SoundFont must exist unless the arrangement names sounds.
  if (!assignment_.DefSf2() && !haveArr) return Fail(ofNoDefaultSoundFont, noMessages);

  // The tempo factor: a frozen one, else the arrangement's.
  const float frozen = IniPath().empty() ? 0.0f : Settings().SettingFloat("Options", "Frozen BMP Factor");
  // A frozen factor from the settings wins when "Frozen BMP Down" is on and the factor lies within
  // 0.1..100.
  if (SettingBoolOr("Options", "Frozen BMP Down", false) && frozen >= 0.1f && frozen <= 100.0f)
    Panel.TempoFactor = frozen;
  else
    Panel.TempoFactor = haveArr ? reader.TempoFactor() : 1.0f;

  // A bank file named like the song plays a song without arrangement.
  if (!haveArr && !assignment_.SongSf2FileName().empty()) {
    for (int t = 1; t <= NumTracks; ++t) {
      TrackInfoRec& tr = Tr(t);
      // Tracks without a channel and empty tracks that are not layers are skipped.
      if (tr.MidiChnl < 0 || (tr.Data.empty() && !tr.ParentTrack)) continue;
      // Channel-9 tracks go to the drum bank 128, and bank 1 becomes 0 on the other tracks, before
      // the song's bank file is assigned.
      if (tr.MidiChnl == 9) {
        tr.DefBank = tr.altBank = 128;
        for (TProgsRec& e : tr.Progs) e.DefBank = 128;
      } else if (tr.DefBank == 1) {
        tr.DefBank = 0;
        for (TProgsRec& e : tr.Progs)
          if (e.DefBank == 1) e.DefBank = 0;
      }
    }
    assignment_.AssignSongSf2();
  }

  // Per-track options, pan spread, track markers, mute and activation.
  if (haveArr) reader.ReadTrackExtra();
  reader.GetPanScatter(haveArr);
  // One marker per MIDI track, at its first note-on with a velocity above 0, named for example
  // "Track 003 [Bar012]". None are made for type-2 files, live setups or new songs.
  if (SettingBoolOr("Options", "Create Track Markers", true) && !MidiIO.wasType2 && !liveSetup && !newSong) {
    for (int t = 1; t <= NumMidiTracks; ++t) {
      const TrackInfoRec& tr = Tr(t);
      if (tr.MidiChnl < 0) continue;
      const auto on = std::find_if(tr.Data.begin(), tr.Data.end(),
                                   [](const TrackDataRec& e) { return e.Ctrl == evNoteOn && e.Vel > 0; });
      if (on == tr.Data.end()) continue;
      int32_t bar = 0, beat = 0;
      MidiIO.GetBarBeat(on->When, bar, beat);
      const std::string text = Format("Track %.3d [Bar%.3d]", t, bar);
      MidiIO.Positions.PianoRoll.Add(text, on->When);
      MidiIO.Positions.Start.Add(text, on->When);
      MidiIO.Positions.End.Add(text, on->When);
    }
  }
  // Runs after the track markers and before the sounds, while OrigTrack still equals the slot.
  if (haveArr) reader.ApplyPlayActive();

  // The sounds, the markers and the play region.
  if (haveArr) {
    reader.ReadTrackSounds(liveSetup);
    reader.ReadMarkersAndRegion();
  }
  // 20 to 22. The song's end, the views, the tuning, the focused track.
  if (MidiIO.FullStopWhen == 0) MidiIO.FullStopWhen = static_cast<uint32_t>(std::max(0, MidiIO.lastEventWhen));
  if (haveArr) {
    reader.ReadViews();
  } else {
    UseDefaultTuning();
    // Without an arrangement the focus goes to track 2 when there are two or more tracks.
    SelectedTrack = NumTracks < 2 ? 1 : 2;
  }
  ArrFileName = haveArr ? arrFile : std::string();

  // The track order the user chose.
  if (haveArr && !liveSetup) {
    std::vector<int> bad;
    SortTracks(reader.StoredOrder(), false, &bad);
    for (int n : bad) reader.Bad("\"Tracks order\" names track " + std::to_string(n) + ", which does not exist");
  }
  OpeningFile = false;
  // When the old extras were declined, the arrangement is saved automatically unless KeepFiles is
  // set.
  if (reader.ExtrasSkipped()) {
    // The skipped options are gone from the arrangement once it is saved.
    ArrChanged = true;
    if (!KeepFiles) SaveArr(TArrSaver::Auto);
  }
  return ofOpened;
}

} // namespace tonalith
