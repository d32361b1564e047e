// Writes the song back to a Standard MIDI File, format 1 or format 0.
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ask.h"
#include "platform/atomic_file.h"
#include "platform/diagnostics.h"
#include "platform/file_system.h"
#include "platform/text_codec.h"
#include "sequence/midi_io.h"
#include "sequence/song_host.h"

namespace tonalith {
namespace {

constexpr uint8_t kEditorOnlyKind = 244;  // never written

// Appends the low `bytes` bytes of v, most significant first; higher bytes are dropped. For
// example, v = 0x1E0 with bytes = 2 gives 0x01 0xE0.
void PutBE(std::string& out, uint32_t v, int bytes) {
  for (int s = (bytes - 1) * 8; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
}

// Writes a MIDI variable-length quantity of 7 bits per byte, with the high bit set on every byte
// but the last. For example, 200 gives 0x81 0x48. Five slots are enough for 32 bits.
void WriteVarLen(std::string& out, uint32_t value) {
  char tmp[5];
  int n = 0;
  tmp[n++] = static_cast<char>(value & 0x7F);
  while (value >>= 7) tmp[n++] = static_cast<char>(0x80 | (value & 0x7F));
  while (n > 0) out.push_back(tmp[--n]);
}

// Texts go out in the ANSI code page when every character has a form there,
// else as UTF-8, so that nothing the song holds is lost.
void WriteText(std::string& out, const std::string& text, bool raw = false) {
  std::string bytes;
  // A raw text, or one that fails conversion, keeps its UTF-8 bytes. The length prefix counts
  // bytes after conversion, not characters.
  if (raw || !TryUtf8ToCp1252(text, bytes)) bytes = text;
  WriteVarLen(out, static_cast<uint32_t>(bytes.size()));
  out += bytes;
}

// Saturates instead of wrapping: 130 becomes 127 and -5 becomes 0.
uint8_t Data7(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 127)); }

// One event of the merged or the single track, with the track it came from.
struct TSource {
  // Points into Tracks[Track].Data, so it stays usable only while that vector is not changed.
  const TrackDataRec* Event;
  int Track;
};

// Builds one MTrk chunk at a time in out_. Call Begin, then the events in time order, then End,
// which patches in the chunk length. Delta times are measured from previous_.
class TChunkWriter {
 public:
  TChunkWriter(const TMidiIO& io, std::string& out, bool usesSecondSlot)
      : io_(io), out_(out), usesSecondSlot_(usesSecondSlot) {}

  void Begin() {
    out_ += "MTrk";
    // The length placeholder's offset is kept so End can fill it in once the body is complete.
    lengthAt_ = out_.size();
    PutBE(out_, 0, 4);
    previous_ = 0;
    // Setting the port to -1 forces a port prefix before the first channel event of every chunk
    // when the second slot is in use.
    port_ = -1;
  }

  // The end of track at `at`, or right after the last event when that is later.
  void End(int32_t at) {
    // Delta never goes backwards, so an `at` earlier than the last event is written with delta 0.
    Delta(at);
    out_ += "\xFF\x2F";
    out_.push_back(0);
    // The length excludes the 8-byte chunk header, so counting starts after the 4 placeholder
    // bytes.
    const size_t length = out_.size() - lengthAt_ - 4;
    for (int i = 0; i < 4; ++i) out_[lengthAt_ + static_cast<size_t>(i)] = static_cast<char>((length >> (24 - 8 * i)) & 0xFF);
  }

  void Meta(int32_t when, uint8_t type, const std::string& payload) {
    Delta(when);
    out_.push_back(static_cast<char>(0xFF));
    out_.push_back(static_cast<char>(type));
    WriteVarLen(out_, static_cast<uint32_t>(payload.size()));
    out_ += payload;
  }

  void TextMeta(int32_t when, uint8_t type, const std::string& text, bool raw = false) {
    Delta(when);
    out_.push_back(static_cast<char>(0xFF));
    out_.push_back(static_cast<char>(type));
    WriteText(out_, text, raw);
  }

  // Writes one stored event; false for a meta type the file format has no place for.
  bool Event(const TrackDataRec& e, int sourceTrack, int fallbackChannel) {
    // Returning true keeps these events out of the skipped-meta count.
    if (e.Ctrl == kEditorOnlyKind) return true;
    if (e.Ctrl == evMeta) return WriteMeta(e, sourceTrack);
    // Codes outside the channel-message range are dropped silently and are not counted as skipped.
    if (e.Ctrl < evNoteOff || e.Ctrl > evPitchBend) return true;

    // A negative channel takes the caller's fallback: 0 in format 0, or the track's position minus
    // one in format 1.
    int chnl = e.Chnl < 0 ? fallbackChannel : e.Chnl;
    chnl = std::clamp(chnl, 0, 31);
    // Channels 0..15 give slot 0 and 16..31 give slot 1. For example, channel 20 is slot 1 with
    // status low nibble 4.
    const int slot = chnl / 16;
    // A prefix is written only when the slot changes from the previous channel event in this
    // chunk.
    if (usesSecondSlot_ && slot != port_) {
      // Channels 17..32 live on the second port; the port prefix says which.
      Meta(e.When, metaPortPrefix, std::string(1, static_cast<char>(slot)));
      port_ = slot;
    }
    Delta(e.When);
    out_.push_back(static_cast<char>(e.Ctrl | (chnl & 0x0F)));
    switch (e.Ctrl) {
      case evControl: {
        int value = e.Vel;
        // Bank selects on the percussion channel are stored as 128 + bank.
        if ((e.Note == 0 || e.Note == 32) && value >= 128) value -= 128;
        out_.push_back(static_cast<char>(Data7(e.Note)));
        out_.push_back(static_cast<char>(Data7(value)));
        break;
      }
      case evProgram:
        // The program is masked rather than clamped, so 130 is written as 2.
        out_.push_back(static_cast<char>(e.Note & 0x7F));
        break;
      case evChannelPressure:
        // Channel pressure has a single data byte, taken from Vel.
        out_.push_back(static_cast<char>(Data7(e.Vel)));
        break;
      default:  // note off, note on, key pressure, pitch bend: two data bytes
        out_.push_back(static_cast<char>(Data7(e.Note)));
        out_.push_back(static_cast<char>(Data7(e.Vel)));
        break;
    }
    return true;
  }

 private:
  // Negative gaps become 0 and previous_ never decreases. For example, with previous_ = 480 an
  // event at 400 is written with delta 0, and previous_ stays 480.
  void Delta(int32_t when) {
    WriteVarLen(out_, static_cast<uint32_t>(std::max(0, when - previous_)));
    previous_ = std::max(previous_, when);
  }

  // Pointr is an index into the message table. Any index out of range, including values that turn
  // negative as int32, yields an empty text.
  std::string TextOf(uint32_t pointr) const {
    const auto i = static_cast<int32_t>(pointr);
    return i >= 0 && i < io_.NumMessages ? io_.GetMessage(i) : std::string();
  }

  bool WriteMeta(const TrackDataRec& e, int sourceTrack) {
    // Pointr holds a message index, a tempo or packed signature bytes, depending on the meta type.
    const auto word = e.Pointr;
    switch (e.Note) {
      case metaSequenceNumber: {
        std::string p;
        // The sequence number is kept in Tempo; its low 16 bits go out as two bytes.
        PutBE(p, static_cast<uint32_t>(e.Tempo) & 0xFFFF, 2);
        Meta(e.When, metaSequenceNumber, p);
        return true;
      }
      case metaText:
      case metaCopyright:
      case metaInstrument:
      case metaLyric:
      case metaMarker:
        TextMeta(e.When, e.Note, TextOf(word));
        return true;
      case metaSequencerSpecific:
        // Sequencer-specific data is written raw, without code page conversion.
        TextMeta(e.When, e.Note, TextOf(word), true);
        return true;
      case metaCuePoint: {
        // A cue point points into the piano roll's position list.
        const auto& items = io_.Positions.PianoRoll.Items;
        // An index past the end of the position list writes an empty cue text.
        TextMeta(e.When, e.Note, word < items.size() ? items[word].Text : std::string());
        return true;
      }
      case metaTrackName:
        // The name is read from the source track's current TrName, not from stored event text.
        TextMeta(e.When, e.Note, Tracks[static_cast<size_t>(sourceTrack)].TrName);
        return true;
      case metaChannelPrefix:
      case metaPortPrefix:
        // Only the low 7 bits of Vel are written.
        Meta(e.When, e.Note, std::string(1, static_cast<char>(e.Vel & 0x7F)));
        return true;
      case metaTempo: {
        std::string p;
        // The low 24 bits of Pointr become the three tempo bytes.
        PutBE(p, word & 0xFFFFFF, 3);
        Meta(e.When, metaTempo, p);
        return true;
      }
      case metaSmpteOffset:
        // The offset always comes from the song's hr/mn/se/fr/ff fields, never from the event.
        Meta(e.When, metaSmpteOffset, SmpteOffset());
        return true;
      case metaTimeSignature: {
        std::string p;
        // All four bytes of Pointr are written, high byte first.
        PutBE(p, word, 4);
        Meta(e.When, metaTimeSignature, p);
        return true;
      }
      case metaKeySignature: {
        std::string p;
        // The upper two bytes of Pointr are written in order. For example, 0xFE010000 gives 0xFE
        // 0x01.
        PutBE(p, word >> 16, 2);
        Meta(e.When, metaKeySignature, p);
        return true;
      }
      default:
        // Returning false makes EncodeFile increment skippedMeta.
        return false;
    }
  }

 public:
  std::string SmpteOffset() const {
    // Each of the five fields is truncated to one byte.
    return std::string{static_cast<char>(io_.hr), static_cast<char>(io_.mn), static_cast<char>(io_.se),
                       static_cast<char>(io_.fr), static_cast<char>(io_.ff)};
  }

 private:
  const TMidiIO& io_;
  std::string& out_;
  bool usesSecondSlot_;
  // Offset of the current chunk's length field in out_.
  size_t lengthAt_ = 0;
  // Latest time written in this chunk; the base for delta times.
  int32_t previous_ = 0;
  // Slot of the last port prefix written, or -1 when none has been written yet.
  int port_ = -1;
};

// The name the reader would give a track whose chunk has no track-name event.
std::string DerivedName(const TMidiIO& io, const TrackInfoRec& tr, int number) {
  // Returns the first text or instrument event with a valid message index, else "Track N" with the
  // 1-based position.
  for (const auto& e : tr.Data)
    if (e.IsMeta(metaText) || e.IsMeta(metaInstrument)) {
      const auto i = static_cast<int32_t>(e.Pointr);
      if (i >= 0 && i < io.NumMessages) return io.GetMessage(i);
    }
  return "Track " + std::to_string(number);
}

// True when any MIDI track has MidiChnl >= 16 or any channel event with Chnl >= 16. That turns on
// port prefixes in every chunk.
bool SongUsesSecondSlot() {
  for (int t = 1; t <= NumMidiTracks; ++t) {
    const TrackInfoRec& tr = Tracks[static_cast<size_t>(t)];
    if (tr.MidiChnl >= 16) return true;
    for (const auto& e : tr.Data)
      if (e.Ctrl >= evNoteOff && e.Ctrl <= evPitchBend && e.Chnl >= 16) return true;
  }
  return false;
}

// All tracks merged: the earliest next event first, the lowest track on ties.
std::vector<TSource> CombineTracks() {
  std::vector<TSource> merged;
  // Read cursor per track; index 0 is unused so track numbers index it directly.
  std::vector<size_t> next(static_cast<size_t>(NumMidiTracks) + 1, 0);
  size_t total = 0;
  for (int t = 1; t <= NumMidiTracks; ++t) total += Tracks[static_cast<size_t>(t)].Data.size();
  merged.reserve(total);
  for (;;) {
    int pick = 0;
    int32_t when = 0;
    for (int t = 1; t <= NumMidiTracks; ++t) {
      const auto& d = Tracks[static_cast<size_t>(t)].Data;
      if (next[static_cast<size_t>(t)] >= d.size()) continue;
      const int32_t w = d[next[static_cast<size_t>(t)]].When;
      // The strict < keeps the lower track on equal times, and each track's own order is
      // preserved.
      if (pick == 0 || w < when) {
        pick = t;
        when = w;
      }
    }
    // Pick 0 means every track is exhausted.
    if (pick == 0) break;
    merged.push_back({&Tracks[static_cast<size_t>(pick)].Data[next[static_cast<size_t>(pick)]++], pick});
  }
  return merged;
}

} // namespace

// Builds the whole file in memory. The header length is 6, the track count is forced to 1 for
// format 0, and PPQN is clamped to 1..0x7FFF so the division's top bit stays clear. skippedMeta
// counts meta events Event refused.
std::string TMidiIO::EncodeFile(int format, const std::vector<int>& order, int& skippedMeta) const {
  skippedMeta = 0;
  const bool secondSlot = SongUsesSecondSlot();
  // Any nonzero component counts as an offset.
  const bool hasSmpteOffset = (hr | mn | se | fr | ff) != 0;
  std::string out = "MThd";
  PutBE(out, 6, 4);
  PutBE(out, static_cast<uint32_t>(format), 2);
  PutBE(out, format == 0 ? 1u : static_cast<uint32_t>(order.size()), 2);
  PutBE(out, static_cast<uint32_t>(std::clamp(PPQN, 1, 0x7FFF)), 2);

  TChunkWriter w(*this, out, secondSlot);
  if (format == 0) {
    w.Begin();
    // The SMPTE offset is written once, at time 0, at the head of the first chunk.
    if (hasSmpteOffset) w.Meta(0, metaSmpteOffset, w.SmpteOffset());
    for (const TSource& s : CombineTracks()) {
      const int chnl = Tracks[static_cast<size_t>(s.Track)].MidiChnl;
      // A channel prefix before each track name lets a reader give the name
      // back to the channel's track when it splits the file again.
      if (s.Event->IsMeta(metaTrackName) && chnl >= 0 && chnl < 16)
        w.Meta(s.Event->When, metaChannelPrefix, std::string(1, static_cast<char>(chnl)));
      // Format 0 uses channel 0 as the fallback for events without a channel.
      if (!w.Event(*s.Event, s.Track, 0)) ++skippedMeta;
    }
    w.End(EndOfTrackWhen);
    return out;
  }
  for (size_t k = 0; k < order.size(); ++k) {
    const int t = order[k];
    const TrackInfoRec& tr = Tracks[static_cast<size_t>(t)];
    // The 1-based position drives both the derived name and the fallback channel.
    const int position = static_cast<int>(k) + 1;
    w.Begin();
    if (k == 0 && hasSmpteOffset) w.Meta(0, metaSmpteOffset, w.SmpteOffset());
    const bool hasNameEvent =
        std::any_of(tr.Data.begin(), tr.Data.end(), [](const TrackDataRec& e) { return e.IsMeta(metaTrackName); });
    // A name event is added only when the track has none, its name is non-empty, and the name
    // differs from what DerivedName would give back on reading.
    if (!hasNameEvent && !tr.TrName.empty() && tr.TrName != DerivedName(*this, tr, position))
      w.TextMeta(0, metaTrackName, tr.TrName);  // a name given here, such as that of a split track
    for (const auto& e : tr.Data)
      if (!w.Event(e, t, position - 1)) ++skippedMeta;
    // A negative per-track end falls back to the song's end time.
    w.End(tr.EndOfTrack >= 0 ? tr.EndOfTrack : EndOfTrackWhen);
  }
  return out;
}

// Settles the file name and format through prompts, fixes the track order, encodes and writes
// atomically. Returns false on cancel or on failure.
bool TMidiIO::SaveFile(std::string& FileName, bool SaveAS, bool MustSave, int Format) {
  bool dialog = SaveAS;
  if (wasType2) {
    const int answer = Ask().Question(
        DlgType::Confirmation,
        "This file was originally a Format 2 file. It has been converted\r\n to a Format 1 file with multiple "
        "Sequences.\r\nIt cannot be save in Format 2 but in Format 1.\r\nDo you want to proceed with a \"Save "
        "As...\"?",
        mbYes | mbNo, mrYes);
    // Declining leaves the file unwritten. Accepting forces the save dialog.
    if (answer != mrYes) return false;
    dialog = true;
  }
  // A name without an extension gets ".mid".
  if (LowCaseFileExt(FileName).empty()) FileName += ".mid";
  if (NewVersion) {
    ShowMessage(DlgType::Information,
                "The layout of this MIDI file changed when reading it. The file\r\nwill be saved in the new layout and "
                "may be given a new name!");
    dialog = true;
    // " [NEW]" is inserted just before the extension, and only once across repeated saves.
    if (FileName.find(" [NEW]") == std::string::npos) {
      const std::string ext = LowCaseFileExt(FileName);
      FileName.insert(FileName.size() - ext.size(), " [NEW]");
    }
  }

  // A negative Format means the format read from the file.
  int format = Format >= 0 ? Format : midiType;
  if (dialog || IsReadOnlyFile(FileName)) {
    for (;;) {
      TSaveChoice choice;
      choice.Title = "Save Midi file";
      choice.Filter = "Midi files|*.mid|All files|*.*";
      choice.FileName = FileName;
      choice.OptionsCaption = "Save as MIDI Format";
      choice.Options = {"0 - all tracks merged into one (but separate channels)",
                        "1 - all tracks separated into streams"};
      choice.Option = Format >= 0 ? Format : (origMidiType == 0 ? 0 : 1);
      // The format choice can be changed only for files that were format 0 when read.
      choice.OptionEditable = origMidiType == 0;
      choice.CanCancel = !MustSave;
      if (!Ask().ChooseSaveFile(choice)) {
        if (MustSave) {
          ShowMessage(DlgType::Information, "You MUST save the file now");
          // With MustSave, cancelling the dialog reopens it until a file is chosen.
          continue;
        }
        ShowMessage(DlgType::Information, "File was NOT saved");
        return false;
      }
      if (IsReadOnlyFile(choice.FileName)) {
        if (Ask().Question(DlgType::Error, "File is Read-Only. You must change the file name!", mbOK | mbCancel,
                           mrCancel) == mrOk)
          continue;
        return false;
      }
      FileName = choice.FileName;
      format = choice.Option == 0 ? 0 : 1;
      break;
    }
  }
  // Any nonzero format becomes 1; for example, a format 2 origin is saved as 1.
  if (format != 0) format = 1;

  // Tracks go out in their original order unless the user keeps the new one.
  std::vector<int> order;
  // For each original position k, the first unseen track with OrigTrack == k is taken. A position
  // no track claims leaves the order short.
  std::vector<bool> seen(static_cast<size_t>(NumMidiTracks) + 1, false);
  for (int k = 1; k <= NumMidiTracks; ++k)
    for (int t = 1; t <= NumMidiTracks; ++t)
      if (Tracks[static_cast<size_t>(t)].OrigTrack == k && !seen[static_cast<size_t>(t)]) {
        seen[static_cast<size_t>(t)] = true;
        order.push_back(t);
        break;
      }
  bool newOrder = false;
  if (static_cast<int>(order.size()) != NumMidiTracks) {
    order.clear();  // no complete original order is known: the current one stands
  } else {
    for (int k = 1; k <= NumMidiTracks; ++k)
      if (order[static_cast<size_t>(k - 1)] != k) newOrder = true;
    if (newOrder && Ask().Question(DlgType::Confirmation, "Save the new track order?", mbYes | mbNo, mrYes) == mrYes) {
      order.clear();
      // Renumbering OrigTrack makes the current order the original one; the cleared order then
      // falls back to 1..N.
      for (int t = 1; t <= NumMidiTracks; ++t) Tracks[static_cast<size_t>(t)].OrigTrack = static_cast<uint16_t>(t);
    } else {
      // When declined, the original order is written and TrackOrderSaved is not signalled.
      newOrder = false;
    }
  }
  if (order.empty())
    for (int t = 1; t <= NumMidiTracks; ++t) order.push_back(t);

  int skipped = 0;
  const std::string bytes = EncodeFile(format, order, skipped);
  for (int t : order)
    for (const auto& e : Tracks[static_cast<size_t>(t)].Data)
      if (e.IsMeta(metaSequenceNumber)) SeqNumber = static_cast<uint16_t>(e.Tempo);

  std::string error;
  TSaveStage stage = TSaveStage::Write;
  if (!WriteFileAtomic(FileName, bytes, &error, &stage)) {
    Info(error);
    // The new file is made beside the target; when that fails, the folder or
    // the file system is to blame, not the target.
    std::string folder = ExtractFileDir(FileName);
    if (folder.empty()) folder = ".";
    std::string message = "Could not write file " + FileName;
    // Only a failure to create the temporary file, with a target that is not read-only, points at
    // the folder; access checks it for write and search rights.
    if (stage == TSaveStage::CreateTemp && !IsReadOnlyFile(FileName))
      message = ::access(folder.c_str(), W_OK | X_OK) != 0 ? "Could not write to folder " + folder
                                                          : "Cannot create a temporary file. Cannot save the file. Sorry.";
    LastError = message + " (" + error + ")";
    ShowMessage(DlgType::Error, message);
    return false;
  }
  NewUnsavedFile = false;
  if (skipped > 0) ShowMessage(DlgType::Information, tonalith::Format("Skipped %d unknown meta events", skipped));
  SongHost().StatusText("Created file " + FileName);
  // After a successful save, undo history is cleared for all NumTracks tracks, not only the MIDI
  // tracks.
  for (int t = 1; t <= NumTracks; ++t) Tracks[static_cast<size_t>(t)].UndoData.clear();
  if (newOrder) SongHost().TrackOrderSaved();
  // The file age is recorded after writing, so the saved file is not later taken for an outside
  // change.
  File_Age = MyFileAge(FileName);
  Filename = FileName;
  return true;
}

} // namespace tonalith
