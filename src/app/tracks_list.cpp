/*
 * Builds the tracks list's contents without any widget: the column table, the row order with
 * layers under their parents, and each cell's text. The text comes from the global `Tracks` table
 * and from the arrangement's channel-to-bus map. `TrackRow` fills the general cells, then calls
 * `ShowPreset` for tracks without audio data to fill the program, bank, sound and preset cells.
 * `ShowPreset` also writes the current entry's requested and resolved bank and preset back into
 * the track record. `TrackColourRgb` prefers a colour stored in the settings over the built-in
 * palette.
 */
#include "app/tracks_list.h"

#include <algorithm>

#include "app/arrangement.h"
#include "app/colour.h"
#include "app/settings_store.h"
#include "banks/sf2_riff.h"
#include "sequence/common.h"
#include "sequence/midi_io.h"

namespace tonalith {
namespace {

// The entries must stay in the order of `TTrackColumnIndex`, because cells are addressed by those
// constants.
constexpr TTrackColumn kColumns[kTrackColumnCount] = {
    {"Tr#", 60, 0},         {"Colr", 33, 0},         {"Name", 120, 100},
    {"Size", 50, 0},        {"CHN", 35, 0},          {"BANK", 43, 0},
    {"Midi- Program", 120, 100}, {".", 18, 0},       {"Vol", 35, 0},
    {"Pan", 40, 0},         {"SF2 File / VSTI / Midi OUT", 170, 100},
    {"Preset", 90, 50},     {"FX Bus", 55, 0},       {"PSM", 40, 0},
};

const TrackInfoRec& Track(int t) { return Tracks[static_cast<size_t>(t)]; }

// Channel numbers 9 and 25, or bank 128, count as drums; drums take their program text from
// `DrumPatch` instead of the GM program list.
bool IsDrum(const TrackInfoRec& tr, int bank) { return tr.MidiChnl == 9 || tr.MidiChnl == 25 || bank == 128; }

// Example: program 0 with an offset of 1 gives "001=" followed by the name; "%.3d" pads the number
// to three digits.
std::string ProgramText(const TrackInfoRec& tr, int bank, int program, int offset) {
  return Format("%.3d=%s", program + offset, (IsDrum(tr, bank) ? DrumPatch(program) : GMProgramName(program)).c_str());
}

// Without a loaded file the stored `Sf2Orig` name is shown; with one, its SfArk name is preferred
// when it is set.
std::string SoundFileName(const TProgsRec& p) {
  if (!p.Sf2) return ExtractFileName(p.Sf2Orig);
  return ExtractFileName(p.Sf2->SfArkFileName.empty() ? p.Sf2->FileName : p.Sf2->SfArkFileName);
}

// Audio tracks show their length in seconds: 441000 samples at 44100 Hz give "10s", and 22050 give
// "0.5s". Other tracks show the event count, and a layer counts its parent's events.
std::string SizeText(int t) {
  const TrackInfoRec& tr = Track(t);
  if (tr.AudioData && tr.AudioData->SampleRate > 0) {
    const double s = static_cast<double>(tr.AudioData->NumSmpls) / tr.AudioData->SampleRate;
    return s >= 10 ? Format("%.0fs", s) : Format("%.1fs", s);
  }
  const TrackInfoRec& events = tr.ParentTrack ? Track(tr.ParentTrack) : tr;
  return std::to_string(events.Data.size());
}

// `Show_Preset2` for the track's current entry.
void ShowPreset(int t, TTrackRow& row, const TTrackListOptions& o) {
  TrackInfoRec& tr = Tracks[static_cast<size_t>(t)];
  auto& cells = row.Cells;
  // These "N/A" values are what remains on every early return below.
  cells[tcSound] = cells[tcPreset] = "N/A";
  const TrackInfoRec& events = tr.ParentTrack ? Track(tr.ParentTrack) : tr;
  // With no channel, or with no events or notes (a layer looks at its parent's), only the "N/A"
  // cells are set.
  if (tr.MidiChnl < 0 || events.Data.empty() || events.NumNotes == 0) return;
  const int offset = o.NumbersFrom1 ? 1 : 0;
  if (tr.Progs.empty()) {
    cells[tcProgram] = "Not defined! (No event)";
    return;
  }
  // `currProg` is clamped to the last entry, so an index that is out of range still picks an
  // entry.
  const TProgsRec& p = tr.Progs[std::min<size_t>(tr.currProg, tr.Progs.size() - 1)];
  // A MIDI-out track shows the port's name when the options list it, else "Port n". Its cells come
  // from the entry's requested bank and preset, and no resolved values are written back.
  if (tr.MidiOutPort > 0) {
    const auto port = static_cast<size_t>(tr.MidiOutPort - 1);
    cells[tcSound] = port < o.OutPorts.size() ? o.OutPorts[port] : Format("Port %d", tr.MidiOutPort);
    cells[tcProgram] = ProgramText(tr, p.DefBank, p.DefPreset, offset);
    cells[tcPreset] = IsDrum(tr, p.DefBank) ? DrumPatch(p.DefPreset) : GMProgramName(p.DefPreset);
    return;
  }
  // The entry's requested and resolved sound become the track's.
  tr.DefBank = p.DefBank;
  tr.DefPreset = p.DefPreset;
  if (p.PPreset) {
    tr.altBank = p.PPreset->Bank;
    tr.altPreset = p.PPreset->Program;
  }
  std::string program = ProgramText(tr, p.DefBank, p.DefPreset, offset);
  // A VSTi track shows its instance number and no bank or file.
  if (tr.VSTInstrument) {
    cells[tcSound] = Format("[VSTi] (%d)", tr.VSTIInstance);
    cells[tcPreset] = "[VSTi]";
    cells[tcProgram] = program;
    return;
  }
  // Parentheses mark a program that no program-change event set.
  if (!tr.HasProgChange) program = "(" + program + ")";
  cells[tcProgram] = program;
  cells[tcBank] = std::to_string(p.PPreset ? p.PPreset->Bank : p.ArrBank);
  cells[tcSound] = SoundFileName(p);
  // When the requested bank is neither 0 nor 128 and the entry has no `UserBank`, the bank shows
  // as "requested=resolved". For example, bank 5 resolved to 0 shows "5=0".
  if (p.DefBank != 0 && p.DefBank != 128 && !p.UserBank)
    cells[tcBank] = Format("%d=%d", p.DefBank, p.PPreset ? p.PPreset->Bank : p.ArrBank);
  // Without a resolved preset, the preset cell shows "bank:program", for example "000:001" for
  // bank 0, program 0 and an offset of 1.
  cells[tcPreset] = p.PPreset ? p.PPreset->Name : Format("%.3d:%.3d", p.DefBank, p.DefPreset + offset);
}

// The spread type's mark wins over the no-pan mark: type 1 adds "\", type 2 adds "/", else
// `PanSpreadNoPan` adds "|".
std::string PanText(const TrackInfoRec& tr) {
  std::string s = std::to_string(tr.DefPan);
  if (tr.PanSpreadType == 1) s += "\\";
  else if (tr.PanSpreadType == 2) s += "/";
  else if (tr.PanSpreadNoPan) s += "|";
  return s;
}

} // namespace

std::span<const TTrackColumn> TrackColumns() { return kColumns; }

const char* SizeColumnTitle(bool running) { return running ? "Notes" : "Size"; }

// Each MIDI track is followed by every track whose `ParentTrack` is that track, in table order.
// Tracks after the MIDI tracks are appended only when they have no parent.
std::vector<int> TrackRowOrder() {
  std::vector<int> order;
  for (int t = 1; t <= NumMidiTracks; ++t) {
    order.push_back(t);
    for (int l = 1; l <= NumTracks; ++l)
      if (l != t && Track(l).ParentTrack == t) order.push_back(l);
  }
  for (int t = NumMidiTracks + 1; t <= NumTracks; ++t)
    if (Track(t).ParentTrack == 0) order.push_back(t);
  return order;
}

// This is a linear search, so the first occurrence gives the row.
int GetRowForTrack(const std::vector<int>& order, int track) {
  const auto at = std::find(order.begin(), order.end(), track);
  return at == order.end() ? -1 : static_cast<int>(at - order.begin());
}

uint32_t TrackColourRgb(int track) {
  // Our own palette: distinct hues that stay readable on light and dark rows.
  static constexpr uint32_t kPalette[] = {0x3c78d8, 0xe06666, 0x6aa84f, 0xf1c232, 0x8e7cc3, 0x45818e,
                                          0xe69138, 0xc27ba0, 0x76a5af, 0x93c47d, 0xa61c00, 0x674ea7};
  // The settings are read only when there is a settings file. A readable colour that is not a
  // system colour overrides the palette.
  if (!IniPath().empty()) {
    const std::string text = Settings().ReadString("Track Colors", Format("Track%d", track), "");
    if (auto c = HexTextToColor(text); c && !IsSystemColor(*c)) return ColorToRgbValue(*c);
  }
  // The palette repeats every 12 tracks: track 13 takes index (13 - 1) % 12 = 0, and tracks 0 or
  // below also take index 0.
  return kPalette[static_cast<size_t>(std::max(track - 1, 0)) % std::size(kPalette)];
}

TTrackRow TrackRow(int t, const TTrackListOptions& o) {
  TTrackRow row;
  row.Track = t;
  const TrackInfoRec& tr = Track(t);
  auto& c = row.Cells;
  row.IsLayer = tr.ParentTrack != 0;
  // Only rows that are not layers look for layers of their own.
  for (int l = 1; l <= NumTracks && !row.IsLayer; ++l)
    if (l != t && Track(l).ParentTrack == t) row.HasLayers = true;
  // A layer shows its parent's number with "L", for example "3L".
  c[tcTrack] = row.IsLayer ? std::to_string(tr.ParentTrack) + "L" : std::to_string(t);
  row.Checked = tr.Play && tr.Active;
  // A track with Play off shows "MU" even when it is also inactive; "IA" appears only for a
  // playing track that is inactive.
  c[tcColour] = !tr.Play ? "MU" : !tr.Active ? "IA" : "";
  c[tcName] = tr.TrName;
  c[tcSize] = SizeText(t);
  // With NumbersFrom1, channel 9 shows as 10; a track without a channel leaves the cell empty.
  if (tr.MidiChnl >= 0) c[tcChannel] = std::to_string(tr.MidiChnl + (o.NumbersFrom1 ? 1 : 0));
  c[tcBank] = tr.AudioData ? "-" : std::to_string(tr.altBank);
  c[tcVol] = std::to_string(tr.DefVol);
  c[tcPan] = PanText(tr);
  const auto& bus = Arrangement().MidiChnlToVSTBus;
  // A channel outside the bus table counts as bus 0 and shows "M(ain)".
  const int n = tr.MidiChnl >= 0 && tr.MidiChnl < static_cast<int>(bus.size()) ? bus[static_cast<size_t>(tr.MidiChnl)] : 0;
  c[tcBus] = n > 0 ? "M+Bus" + std::to_string(n) : "M(ain)";
  c[tcPitch] = tr.VSTInstrument ? "N/A" : tr.PerfectPitch ? " PP" : "STD";
  // Audio tracks skip `ShowPreset`, so their program, sound and preset cells stay empty.
  if (!tr.AudioData) ShowPreset(t, row, o);
  // The marker appears only when the track has two or more program entries.
  if (tr.Progs.size() >= 2) c[tcEntries] = "▾";
  return row;
}

} // namespace tonalith
