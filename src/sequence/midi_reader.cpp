// The Standard MIDI File reader: formats 0, 1 and 2, plain or in a RIFF RMID
// container, into the track table and the text table.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/ask.h"
#include "platform/diagnostics.h"
#include "platform/file_system.h"
#include "platform/text_codec.h"
#include "sequence/midi_io.h"
#include "sequence/track_preparation.h"

namespace tonalith {
namespace {

constexpr size_t kMaxText = 10001;  // the longest text the reader keeps

// Bytes from a file through one 4096-byte buffer, or from memory. Taking the
// file's last byte sets the end-of-file flag; the byte is still delivered.
class TByteReader {
 public:
  // Closes the file opened by OpenFile; a memory source owns nothing.
  ~TByteReader() {
    if (file_) std::fclose(file_);
  }

  // Reads through buffer_, which Refill fills 4096 bytes at a time; the size from fstat drives
  // Left and the end flag, so an empty file is at its end at once. When fstat fails the file stays
  // open until the destructor closes it.
  bool OpenFile(const std::string& name) {
    file_ = std::fopen(name.c_str(), "rb");
    if (!file_) return false;
    struct stat st {};
    if (::fstat(fileno(file_), &st) != 0) return false;
    size_ = static_cast<uint64_t>(st.st_size);
    data_ = buffer_;
    eof_ = size_ == 0;
    return true;
  }

  // The bytes are not copied: the block stands as one filled buffer, and `data` must outlive the
  // reader. Refill has no file, so nothing follows the block.
  void OpenMemory(const uint8_t* data, size_t size) {
    data_ = data;
    bufLen_ = size;
    size_ = size;
    eof_ = size == 0;
  }

  // Refills when the buffer is used up; on failure b is 0 and the end flag is set. Reaching size_
  // sets the flag while the last byte is still returned, so a loop on Eof stops after that byte.
  bool Get(uint8_t& b) {
    if (bufPos_ == bufLen_ && !Refill()) {
      eof_ = true;
      b = 0;
      return false;
    }
    b = data_[bufPos_++];
    if (++pos_ >= size_) eof_ = true;
    return true;
  }

  bool Eof() const { return eof_; }
  // Bytes the file still holds after the current position.
  uint64_t Left() const { return size_ > pos_ ? size_ - pos_ : 0; }

 private:
  // Only a file source can refill; reading 0 bytes means the file is exhausted.
  bool Refill() {
    if (!file_) return false;
    bufLen_ = std::fread(buffer_, 1, sizeof buffer_, file_);
    bufPos_ = 0;
    return bufLen_ > 0;
  }

  FILE* file_ = nullptr;
  uint8_t buffer_[4096];
  const uint8_t* data_ = nullptr;
  size_t bufPos_ = 0, bufLen_ = 0;
  uint64_t size_ = 0, pos_ = 0;
  bool eof_ = false;
};

// Status bytes ReadEvent drops without data: 0xF1..0xF6 and 0xF8..0xFE. 0xF0, 0xF7 and 0xFF are
// left out because they start system exclusive and meta events.
bool IsRealtimeStatus(uint8_t b) { return (b >= 0xF1 && b <= 0xF6) || (b >= 0xF8 && b <= 0xFE); }

// SMPTE frame rates the division may name; 29 stands for 29.97 (drop frame).
double SmpteFramesPerSecond(int fps) {
  switch (fps) {
    case 24:
    case 25:
    case 30:
      return fps;
    case 29:
      return 30000.0 / 1001.0;
    default:
      return 0;
  }
}

// Parses one song from a TByteReader into the global Tracks table, NumMidiTracks and io_'s texts
// and positions. Read runs ReadHeader, ResetSong, ReadTrack for each MTrk chunk, then Complete.
// ReadTrack resets the per-chunk state (remaining_, time_, running_). Events collect in st_.Work:
// for format 1 EndOfChunk copies them to the chunk's track; for formats 0 and 2 they stay there,
// format 2 accumulating across chunks, until Complete splits them.
class TMidiReader {
 public:
  TMidiReader(TMidiIO& io, TByteReader& in) : io_(io), in_(in) {}
  bool Read();

 private:
  // Header and tracks.
  bool ReadHeader(bool& isRiff);
  void ResetSong();
  void ReadTrack(int t);
  bool NextTrackChunk(int t);
  void EndOfChunk(int t);
  void Complete();

  // Byte level inside a track: every byte counts down the remaining counter.
  bool Byte(uint8_t& b) {
    // Every byte inside a track goes through here, so remaining_ follows the chunk's unread
    // length; it falls below 0 when the events overrun the declared length.
    if (!in_.Get(b)) return false;
    --remaining_;
    return true;
  }
  bool ReadVarLen(uint32_t& value);
  // Stops early at the end of the input, so n may exceed what is left.
  void Skip(uint64_t n) {
    uint8_t b;
    while (n-- > 0 && Byte(b)) {
    }
  }
  uint32_t ReadReversedInt();  // outside tracks
  bool ReadId(char id[4]);

  // Events.
  bool ReadEvent(int t);
  bool ChannelEvent(int t, uint8_t status, uint8_t data1);
  bool MetaEvent(int t);
  bool KeptMeta(int t, uint8_t type);
  bool SysEx();
  void CheckChannelStatus(int t, int c, bool isProgChange);
  TrackDataRec& Store(int8_t chnl, uint8_t note, uint8_t vel, uint8_t ctrl);
  void TakeBack();

  // Texts.
  bool ReadTextBytes(const char* errorLine, std::string& text, bool& empty, bool raw = false);
  bool ReadText(TrackDataRec& ev, std::string& text);
  bool ReadText2(std::string& into);
  bool SkipText();
  std::string& NameSlot(int t);

  void ErrorMessage(const std::string& text);
  void Refuse(const std::string& text, bool show);

  TMidiIO& io_;
  TByteReader& in_;
  TReadState st_;

  // Factor from file ticks to stored ticks: 1.0 unless the division was above 1024 or SMPTE.
  double scale_ = 1.0;
  bool smpte_ = false;
  // Bytes left in the current chunk by its header; may go below 0.
  int64_t remaining_ = 0;
  // Absolute tick of the current event, already scaled; in format 2 it starts at the sequence's
  // start.
  int64_t time_ = 0;
  // Running status: 0 before any status, 0xFF after system exclusive or meta, else the last
  // channel status.
  uint8_t running_ = 0;
  bool trackDone_ = false;
  int nameChannel_ = 0;  // format 0: the channel whose slot receives names
  // Format 2: the tick where the next chunk's sequence begins, set by EndOfChunk.
  int64_t sequenceStart_ = 0;
  bool afterMarkers_ = false;  // format 2: next event is a sequence's first
  bool firstTempoSeen_ = false;
  int32_t previousTempo_ = 0;
  int skippedMeta_ = 0;
  int ignoredSmpteTempos_ = 0;
};

// With warnings skipped the text only goes to Info; otherwise a warning dialog is shown.
void TMidiReader::ErrorMessage(const std::string& text) {
  if (io_.zSkipWarnings)
    Info(text);
  else
    Ask().Question(DlgType::Warning, text, mbOK, mrOk);
}

// LastError is set even when `show` is false, so callers without dialogs still get the reason.
void TMidiReader::Refuse(const std::string& text, bool show) {
  io_.LastError = text;
  if (show) ErrorMessage(text);
}

// Big-endian, read straight from the input and not counted against remaining_; a short read gives
// 0.
uint32_t TMidiReader::ReadReversedInt() {
  uint8_t b[4];
  for (auto& x : b)
    if (!in_.Get(x)) return 0;
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

bool TMidiReader::ReadId(char id[4]) {
  for (int i = 0; i < 4; ++i) {
    uint8_t b;
    if (!in_.Get(b)) return false;
    id[i] = static_cast<char>(b);
  }
  return true;
}

// Seven bits per byte, the high bit set on all but the last; e.g. 81 00 gives 128, 7F gives 127.
bool TMidiReader::ReadVarLen(uint32_t& value) {
  value = 0;
  // Four bytes is the most a variable-length quantity may take.
  for (int i = 0; i < 4; ++i) {
    uint8_t b;
    if (!Byte(b)) return false;
    value = (value << 7) | (b & 0x7F);
    if (!(b & 0x80)) return true;
  }
  return true;
}

// Accepts a bare MThd or one wrapped as RIFF, RMID, data; the sizes of both wrappers are read and
// ignored.
bool TMidiReader::ReadHeader(bool& isRiff) {
  char id[4];
  isRiff = false;
  if (!ReadId(id)) {
    Refuse("Not a valid MIDI file", true);
    return false;
  }
  if (std::memcmp(id, "RIFF", 4) == 0) {
    isRiff = true;
    ReadReversedInt();  // RIFF size
    char a[4], b[4], c[4];
    bool ok = ReadId(a) && std::memcmp(a, "RMID", 4) == 0 && ReadId(b) && std::memcmp(b, "data", 4) == 0;
    if (ok) {
      ReadReversedInt();  // data chunk size
      ok = ReadId(c) && std::memcmp(c, "MThd", 4) == 0;
    }
    if (!ok) {
      Refuse("Tonalith cannot currently read this file structure.", true);
      return false;
    }
  } else if (std::memcmp(id, "MThd", 4) != 0) {
    Refuse("Not a valid MIDI file", true);
    return false;
  }

  // This refusal alone is not shown, only stored in LastError.
  if (ReadReversedInt() != 6) {
    Refuse("Not a valid MIDI file (header length is not 6)", false);
    return false;
  }
  uint8_t hi = 0, lo = 0, n1 = 0, n2 = 0, d1 = 0, d2 = 0;
  if (!(in_.Get(hi) && in_.Get(lo) && in_.Get(n1) && in_.Get(n2))) {
    Refuse("Not a valid MIDI file", true);
    return false;
  }
  (void)hi;
  // origMidiType keeps the declared format, while midiType may become 1 below and is set to 1
  // again in Complete.
  io_.origMidiType = lo;
  io_.midiType = lo;
  io_.wasType2 = lo == 2;
  // The count is 16-bit, so anything above kMaxTracks is refused before it becomes NumMidiTracks.
  const int count = n1 * 256 + n2;
  if (count > kMaxTracks) {
    Refuse("Too many tracks (>255)!", true);
    return false;
  }
  NumMidiTracks = count;
  // A format-0 file that declares several tracks is read as format 1 after a warning.
  if (count > 1 && io_.midiType == 0) {
    ErrorMessage(Format(
        "This file is wrongly encoded as MIDI Type 0 (=one single track)\r\nalthough it contains %d tracks! It will "
        "be read as a MIDI Type 1 file.",
        count));
    io_.midiType = 1;
  }
  if (io_.midiType > 2) {
    Refuse("Cannot read this kind of file!", true);
    return false;
  }

  if (!(in_.Get(d1) && in_.Get(d2))) {
    Refuse("Not a valid MIDI file", true);
    return false;
  }
  const int division = d1 * 256 + d2;
  // Bit 15 selects SMPTE timing: the high byte is the negated frame rate, the low byte the ticks
  // per frame.
  if (division & 0x8000) {
    // SMPTE time: ticks per second. Measured against a steady 120 quarter
    // notes per minute, which is what the song plays at without tempo events.
    const double fps = SmpteFramesPerSecond(-static_cast<int8_t>(d1));
    const int perFrame = d2;
    if (fps == 0 || perFrame == 0) {
      Refuse(Format("This file uses SMPTE time with an unknown frame rate (%d frames, %d ticks per frame) and "
                    "cannot be read.",
                    -static_cast<int8_t>(d1), perFrame),
             true);
      return false;
    }
    // Ticks in half a second, i.e. one quarter note at 120 per minute: e.g. 25 fps with 40 ticks
    // per frame gives 500, PPQN 500 and scale 1.0; 29.97 fps with 80 gives 1198.8, PPQN 1024 after
    // the clamp and scale about 0.854.
    const double quarter = fps * perFrame / 2.0;
    const int ppqn = static_cast<int>(std::clamp<long>(std::lround(quarter), 1, 1024));
    io_.PPQN = ppqn;
    scale_ = ppqn / quarter;
    smpte_ = true;
  } else if (division > 1024) {
    // E.g. a division of 1920 gives scale 0.533, so a delta of 1920 becomes 1024.
    scale_ = 1024.0 / division;
    io_.PPQN = 1024;
  } else if (division == 0) {
    Refuse("This file has a time division of 0 and cannot be read.", true);
    return false;
  } else {
    io_.PPQN = division;
  }
  return true;
}

// Clears every track slot and the reading state before tracks are read. Format 0 starts with slots
// 1..16 bound to channels 0..15, matching CheckChannelStatus, which books format-0 channel c under
// slot c + 1. BeatsPerBar 0 marks that no time signature was read yet, so the first one is taken.
// Positions are appended to, not cleared.
void TMidiReader::ResetSong() {
  for (int t = 1; t <= kMaxTracks; ++t) Tracks[t] = TrackInfoRec{};
  st_.TrackChannel.fill(-1);
  if (io_.midiType == 0)
    for (int c = 0; c < 16; ++c) st_.TrackChannel[c + 1] = static_cast<int8_t>(c);
  for (auto& row : st_.ChannelUsed) row.fill(false);
  st_.ChannelEventCount.fill(0);
  st_.SomeTrackMultiChannel = false;
  io_.lastNoteWhen = 0;
  io_.lastNoteEnd = 0;
  io_.BeatsPerBar = 0;
  InitialTempo = 0;
  sequenceStart_ = 0;

  auto& p = io_.Positions;
  p.PianoRoll.Add("Start", 0);
  p.PianoRoll.Add("Bar/beat start", 0);
  p.PianoRoll.Add("Bar/beat stop", 0);
  p.PianoRoll.ItemIndex = 0;
  p.Start.Add("Start", 0);
  p.Start.ItemIndex = 0;
  p.End.Add("End", 0);
  p.End.ItemIndex = 0;
}

// Appends an event at the current time, capped at the int32 maximum, and counts it under its
// channel, or under slot 0 for meta events. The returned reference may be invalidated by the next
// push into st_.Work.
TrackDataRec& TMidiReader::Store(int8_t chnl, uint8_t note, uint8_t vel, uint8_t ctrl) {
  TrackDataRec e;
  e.When = static_cast<int32_t>(std::min<int64_t>(time_, std::numeric_limits<int32_t>::max()));
  e.Chnl = chnl;
  e.Note = note;
  e.Vel = vel;
  e.Ctrl = ctrl;
  // A note-off starts unpaired, with kNoEvent in Pointr.
  if (ctrl == evNoteOff) e.Pointr = kNoEvent;
  st_.Work.push_back(e);
  ++st_.ChannelEventCount[static_cast<size_t>(ctrl == evMeta ? 0 : chnl)];
  return st_.Work.back();
}

// Only meta events are ever taken back, so slot 0's count is the one reduced.
void TMidiReader::TakeBack() {
  --st_.ChannelEventCount[0];
  st_.Work.pop_back();
}

// In format 0 names go to the slot of the channel named last by a channel event or channel prefix;
// otherwise to the track's own name.
std::string& TMidiReader::NameSlot(int t) {
  if (io_.midiType == 0) return st_.ChannelNames[static_cast<size_t>(nameChannel_)];
  return Tracks[static_cast<size_t>(t)].TrName;
}

// Marks channel c as used by the track (in format 0 by slot c + 1). A program change or the slot's
// first event binds the slot to c. In formats 1 and 2 a later event on another channel flags the
// track: e.g. events on channel 2, then a note on 3, set MultiChnl, while a program change on 3
// would rebind the track to 3 without flagging it.
void TMidiReader::CheckChannelStatus(int t, int c, bool isProgChange) {
  const int bt = io_.midiType == 0 ? c + 1 : t;
  st_.ChannelUsed[static_cast<size_t>(bt)][static_cast<size_t>(c)] = true;
  if (isProgChange || st_.TrackChannel[static_cast<size_t>(bt)] == -1) {
    st_.TrackChannel[static_cast<size_t>(bt)] = static_cast<int8_t>(c);
  } else if (io_.midiType != 0 && st_.TrackChannel[static_cast<size_t>(t)] != c) {
    Tracks[static_cast<size_t>(t)].MultiChnl = true;
    st_.SomeTrackMultiChannel = true;
  }
}

// Reads a length-prefixed text: the length as a variable-length quantity, at
// most the chunk's remaining bytes, of which the first 10001 are kept and the
// rest consumed. `empty` tells a zero length apart.
bool TMidiReader::ReadTextBytes(const char* errorLine, std::string& text, bool& empty, bool raw) {
  text.clear();
  uint32_t len;
  if (!ReadVarLen(len)) {
    Info(errorLine);
    return false;
  }
  empty = len == 0;
  if (empty) return true;
  uint64_t n = len;
  // A length beyond the chunk is cut to what the chunk has left; this is logged, not refused.
  if (static_cast<int64_t>(n) > remaining_) {
    Info(errorLine);
    n = remaining_ > 0 ? static_cast<uint64_t>(remaining_) : 0;
  }
  const uint64_t keep = std::min<uint64_t>(n, kMaxText);
  char buf[kMaxText];
  size_t got = 0;
  for (; got < keep; ++got) {
    uint8_t b;
    if (!Byte(b)) break;
    buf[got] = static_cast<char>(b);
  }
  // Fewer bytes than expected means the input ended inside the text.
  if (got < keep) {
    Info(errorLine);
    return false;
  }
  Skip(n - keep);
  if (raw) {
    text.assign(buf, got);  // binary data: kept whole, zero bytes included
  } else if (got > 0 && (buf[0] == '\n' || buf[0] == '\r')) {
    text.assign(1, '/');
  } else {
    // Other texts end at the first zero byte and are taken as UTF-8 or CP1252 through AnsiToUtf8.
    const size_t end = std::find(buf, buf + got, '\0') - buf;
    text = AnsiToUtf8(std::string_view(buf, end));
  }
  return true;
}

// An empty text still gets its own (empty) entry, so the event's index is
// always valid and an empty text reads back as empty.
bool TMidiReader::ReadText(TrackDataRec& ev, std::string& text) {
  bool empty = false;
  if (!ReadTextBytes("MIDI_IO: ReadText error", text, empty, ev.Note == metaSequencerSpecific)) return false;
  // A marker of only spaces, e.g. "   ", is stored as an empty text.
  if (ev.Note == metaMarker && text.find_first_not_of(' ') == std::string::npos) text.clear();
  ev.Pointr = static_cast<uint32_t>(io_.AddMessage(text));
  return true;
}

// Fills a name slot without a text-table entry; `into` changes only when the read succeeds.
bool TMidiReader::ReadText2(std::string& into) {
  std::string text;
  bool empty = false;
  if (!ReadTextBytes("MIDI_IO: ReadText2 error", text, empty)) return false;
  into = text;
  return true;
}

// The bytes left in the input are taken before skipping, so a length longer than the input drains
// it and then returns false.
bool TMidiReader::SkipText() {
  uint32_t len;
  if (!ReadVarLen(len)) {
    Info("MIDI_IO: SkipText error");
    return false;
  }
  uint64_t n = len;
  if (static_cast<int64_t>(n) > remaining_) {
    Info("MIDI_IO: SkipText error");
    n = remaining_ > 0 ? static_cast<uint64_t>(remaining_) : 0;
  }
  const uint64_t left = in_.Left();
  Skip(n);
  if (n > left) {
    Info("MIDI_IO: SkipText error");
    return false;
  }
  return true;
}

// System exclusive (F0 and F7 alike) carries its size as a variable-length
// quantity; the data is consumed and not kept.
bool TMidiReader::SysEx() {
  // Unlike SkipText the length is not cut to the chunk; false only when it is longer than the
  // input holds.
  uint32_t len;
  if (!ReadVarLen(len)) return false;
  const uint64_t left = in_.Left();
  Skip(len);
  return len <= left;
}

// Program change and channel pressure carry one data byte, the others two; data1 came from
// ReadEvent, after a status byte or as the first byte under running status.
bool TMidiReader::ChannelEvent(int t, uint8_t status, uint8_t data1) {
  const int c = status & 0x0F;
  const uint8_t kind = status & 0xF0;
  uint8_t data2 = 0;
  if (kind != evProgram && kind != evChannelPressure && !Byte(data2)) return false;
  // A data byte with bit 7 set is out of range; it is read as the largest value.
  if ((data1 & 0x80) && kind != evProgram) data1 = 127;
  if (data2 & 0x80) data2 = 127;

  const auto chnl = static_cast<int8_t>(c);
  switch (kind) {
    case evNoteOff:
      Store(chnl, data1, data2, evNoteOff);
      break;
    case evNoteOn:
      // Note-on with velocity 0 is stored as a note-off.
      Store(chnl, data1, data2, data2 == 0 ? evNoteOff : evNoteOn);
      break;
    case evKeyPressure:
      Store(chnl, data1, data2, evKeyPressure);
      break;
    case evControl:
      Store(chnl, data1, data2, evControl);
      break;
    case evProgram:
      // Bit 7 was left on program numbers above, so the value can be logged before it becomes 0.
      if (data1 & 0x80) {
        ods(Format("Track %d: Bad midi prog num!! %d", t, data1));
        data1 = 0;
      }
      // A program entry on channel 9 gets 128 in Vel; any other channel gets 0.
      Store(chnl, data1, c == 9 ? 128 : 0, evProgram);
      break;
    case evChannelPressure:
      Store(chnl, 0, data1, evChannelPressure);
      break;
    case evPitchBend: {
      TrackDataRec& e = Store(chnl, data1, data2, evPitchBend);
      // 14-bit value centred on 8192: e.g. data 00 40 gives 0, 7F 7F gives 8191.
      e.Tempo = std::min(data2 * 128 + data1 - 8192, 8191);
      break;
    }
  }
  if (io_.midiType == 0) nameChannel_ = c;
  CheckChannelStatus(t, c, kind == evProgram);
  return true;
}

bool TMidiReader::MetaEvent(int t) {
  uint8_t type;
  if (!Byte(type)) return false;
  // Types 0..7 are the sequence number and the text kinds; every type outside this list except end
  // of track is skipped and counted.
  const bool kept = type <= 7 || type == metaChannelPrefix || type == metaPortPrefix || type == metaTempo ||
                    type == metaSmpteOffset || type == metaTimeSignature || type == metaKeySignature ||
                    type == metaSequencerSpecific;
  if (!kept) {
    if (type == metaEndOfTrack) {
      // More than the end-of-track's own length byte left in the chunk warns; the rest of the
      // chunk is skipped either way.
      if (remaining_ > 1) ErrorMessage("All events not read at end of track (trksize>1)");
      Skip(static_cast<uint64_t>(std::max<int64_t>(remaining_, 0)));
      trackDone_ = true;
      return true;
    }
    ++skippedMeta_;
    return SkipText();
  }

  // The event is stored before its data is read, so KeptMeta fills it through st_.Work.back(); a
  // case with nothing to keep takes it back.
  Store(0, type, 0, evMeta);
  const size_t index = st_.Work.size() - 1;
  if (!KeptMeta(t, type)) {
    // Cut short by the end of the file: the incomplete event is not kept.
    if (st_.Work.size() == index + 1) TakeBack();
    return false;
  }
  return true;
}

bool TMidiReader::KeptMeta(int t, uint8_t type) {
  // The fixed-size metas consume exactly the length they declare, so a wrong
  // length never throws the parse out of step.
  uint32_t len = 0;
  // Reads up to `want` bytes, never past the declared `len`, and returns how many it got; Skip(len
  // - got) consumes the rest, e.g. a tempo declared with length 4 reads 3 and skips 1.
  auto data = [&](uint8_t* out, uint32_t want) -> uint32_t {
    uint32_t got = 0;
    for (; got < want && got < len; ++got)
      if (!Byte(out[got])) return got;
    return got;
  };
  const auto fixedLength = [&]() { return ReadVarLen(len); };

  switch (type) {
    case metaSequenceNumber: {
      uint8_t b[2] = {0, 0};
      if (!fixedLength()) return false;
      const uint32_t got = data(b, 2);
      Skip(len - got);
      // Length below 2, including 0, leaves no number, so the event is removed.
      if (got < 2) {
        TakeBack();  // no number to keep
        break;
      }
      io_.SeqNumber = static_cast<uint16_t>(b[0] * 256 + b[1]);
      st_.Work.back().Tempo = io_.SeqNumber;
      break;
    }
    case metaText:
    case metaInstrument: {
      std::string text;
      // A track's first text or instrument name also names it when no name is there yet; a
      // track-name event read later replaces it.
      if (!ReadText(st_.Work.back(), text)) return false;
      std::string& name = NameSlot(t);
      if (name.empty()) name = text;
      break;
    }
    case metaCopyright:
    case metaLyric:
    case metaSequencerSpecific: {
      std::string text;
      if (!ReadText(st_.Work.back(), text)) return false;
      break;
    }
    case metaTrackName:
      // Track names get no event and no text entry: they only fill the name slot.
      if (!ReadText2(NameSlot(t))) return false;
      break;
    case metaMarker: {
      std::string text;
      if (!ReadText(st_.Work.back(), text)) return false;
      const TrackDataRec& e = st_.Work.back();
      // Each marker becomes a position in all three lists, at its tick.
      io_.Positions.PianoRoll.Add(text, e.When);
      io_.Positions.Start.Add(text, e.When);
      io_.Positions.End.Add(text, e.When);
      break;
    }
    case metaCuePoint: {
      std::string text;
      if (!ReadText(st_.Work.back(), text)) return false;
      TrackDataRec& e = st_.Work.back();
      io_.Positions.PianoRoll.Add(text, e.When);
      // Pointr is turned from the text entry's index into the cue's index in the piano-roll list.
      e.Pointr = static_cast<uint32_t>(io_.Positions.PianoRoll.Items.size() - 1);
      io_.Positions.Start.Add(text, e.When);
      io_.Positions.End.Add(text, e.When);
      break;
    }
    case metaChannelPrefix:
    case metaPortPrefix: {
      uint8_t b = 0;
      if (!fixedLength()) return false;
      const uint32_t got = data(&b, 1);
      Skip(len - got);
      // The prefix value goes into Vel; it stays 0 when the event declared no data.
      st_.Work.back().Vel = b;
      // In a single-track file a channel prefix says which channel the
      // following names belong to.
      if (type == metaChannelPrefix && got == 1 && io_.midiType == 0) nameChannel_ = b & 0x0F;
      break;
    }
    case metaTempo: {
      uint8_t b[3] = {0, 0, 0};
      if (!fixedLength()) return false;
      const uint32_t got = data(b, 3);
      Skip(len - got);
      if (got < 3) {
        TakeBack();
        break;
      }
      if (smpte_) {
        // In SMPTE time tempo events do not change the timing.
        ++ignoredSmpteTempos_;
        TakeBack();
        break;
      }
      // Microseconds per quarter note from three big-endian bytes; e.g. 07 A1 20 is 500000.
      int32_t tempo = (b[0] << 16) | (b[1] << 8) | b[2];
      if (tempo == 0) {
        ErrorMessage("Tempo = 0? Hey...");
        if (!firstTempoSeen_) {
          TakeBack();  // no tempo yet: the song keeps the default
          break;
        }
        // A zero after an earlier tempo repeats the previous one.
        tempo = previousTempo_;
      }
      st_.Work.back().Tempo = tempo;
      if (!firstTempoSeen_) {
        // Only the first tempo kept becomes InitialTempo, which GetEventArray uses for the sample
        // timing of the whole song.
        InitialTempo = tempo;
        firstTempoSeen_ = true;
      }
      previousTempo_ = tempo;
      break;
    }
    case metaSmpteOffset: {
      uint8_t b[5] = {0, 0, 0, 0, 0};
      if (!fixedLength()) return false;
      // Only the 5-byte form is taken into hr..ff; any length is consumed, and the event itself
      // never stays in the track.
      if (len == 5) {
        if (data(b, 5) == 5) {
          io_.hr = b[0];
          io_.mn = b[1];
          io_.se = b[2];
          io_.fr = b[3];
          io_.ff = b[4];
        }
      } else {
        Skip(len);
      }
      TakeBack();
      break;
    }
    case metaTimeSignature: {
      uint8_t b[4] = {0, 0, 0, 0};
      if (!fixedLength()) return false;
      const uint32_t got = data(b, 4);
      Skip(len - got);
      if (got == 0) {
        TakeBack();
        break;
      }
      // All four bytes are packed big-endian into Pointr, missing ones 0; the first numerator read
      // sets BeatsPerBar.
      st_.Work.back().Pointr =
          (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
      if (io_.BeatsPerBar == 0) io_.BeatsPerBar = b[0];
      break;
    }
    case metaKeySignature: {
      uint8_t b[2] = {0, 0};
      if (!fixedLength()) return false;
      const uint32_t got = data(b, 2);
      Skip(len - got);
      if (got == 0) {
        TakeBack();
        break;
      }
      // The two key bytes go into the top two bytes of Pointr.
      st_.Work.back().Pointr = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16);
      break;
    }
  }
  return true;
}

// Reads one event after its delta time. False when the file ended inside it.
bool TMidiReader::ReadEvent(int t) {
  uint8_t b;
  if (!Byte(b)) return false;
  uint8_t status;
  uint8_t data1 = 0;
  for (;;) {
    // Such a byte is taken as the whole event; reading goes on with the next delta time.
    if (IsRealtimeStatus(b)) {
      ods("System realtime, no data");
      return true;
    }
    if (b & 0x80) {
      status = b;
      // System exclusive and meta events cancel running status: a data byte
      // after them means the file lost step, and bytes are skipped up to the
      // next status byte.
      running_ = (b >= 0xF0) ? 0xFF : b;
      if (b >= 0xF0) break;
      if (!Byte(data1)) return false;
      break;
    }
    // After system exclusive or meta, data bytes are skipped one by one up to a status byte; the
    // event fails if the chunk runs out first.
    if (running_ == 0xFF) {
      if (remaining_ <= 0 || !Byte(b)) return false;
      continue;
    }
    // A data byte before any status is dropped, and reading goes on with the next delta time.
    if (running_ == 0) {
      ods("Missing status byte");
      return true;
    }
    // Under running status the byte just read is already the first data byte.
    status = running_;
    data1 = b;
    break;
  }

  if (status == 0xFF) return MetaEvent(t);
  if (status == 0xF0 || status == 0xF7) return SysEx();
  return ChannelEvent(t, status, data1);
}

void TMidiReader::ReadTrack(int t) {
  // The chunk length itself is read outside remaining_.
  uint32_t length = ReadReversedInt();
  remaining_ = length;
  // The chunk length bounds the event count, but never beyond what the file holds.
  const uint64_t bound = std::min<uint64_t>(length, in_.Left()) + 2;
  // Format 2 keeps every sequence in one work list, so events of earlier chunks stay; formats 0
  // and 1 start each chunk empty.
  if (io_.midiType == 2) {
    st_.Work.reserve(st_.Work.size() + bound);
  } else {
    st_.Work.clear();
    st_.Work.reserve(bound);
  }
  running_ = 0;
  trackDone_ = false;
  nameChannel_ = 0;
  // A format-2 sequence continues from the previous sequence's NEXT marker.
  time_ = io_.midiType == 2 ? sequenceStart_ : 0;

  while (!in_.Eof() && !trackDone_ && remaining_ > 0) {
    uint32_t delta;
    if (!ReadVarLen(delta)) break;
    int64_t d = delta;
    // Each delta is scaled and rounded on its own: at scale 0.533 a delta of 1 stays 1 and 1920
    // becomes 1024.
    if (scale_ != 1.0 && d != 0) d = std::llrint(static_cast<double>(d) * scale_);
    if (afterMarkers_) {
      // The first delta after the markers is taken back from the start, so that event lands on
      // sequenceStart_: e.g. start 768, delta 96: time_ becomes 672, then + 96 = 768. A delta at
      // or past time_ starts from 0 instead.
      if (d != 0) time_ = d >= time_ ? 0 : time_ - d;
      afterMarkers_ = false;
    }
    time_ += d;
    // An event cut short by the end of the input ends the chunk; the events already read are kept.
    if (!ReadEvent(t)) break;
  }
  EndOfChunk(t);
}

void TMidiReader::EndOfChunk(int t) {
  // After the last event read: the end of track's own time when it had one.
  const int32_t end = static_cast<int32_t>(std::clamp<int64_t>(time_, 0, std::numeric_limits<int32_t>::max()));
  // EndOfTrackWhen keeps the latest end over all chunks.
  io_.EndOfTrackWhen = std::max(io_.EndOfTrackWhen, end);
  if (io_.midiType == 2) {
    // The last sequence, or one without events, gets no markers.
    if (t == NumMidiTracks || st_.Work.empty()) return;
    const int32_t savedBeats = io_.BeatsPerBar;
    // Four beats per bar are assumed while placing the markers when no time signature was read;
    // the old value is put back so the first real signature is still taken.
    if (io_.BeatsPerBar == 0) io_.BeatsPerBar = 4;
    const int64_t last = st_.Work.back().When;
    // The next sequence starts one bar after the last event, moved back to the start of the bar
    // that time falls in: e.g. PPQN 96, 4 beats, last event at 1000: 1000 + 384 = 1384 is bar 4,
    // beat 3, tick 40, so next becomes bar 4, beat 1 = 1152.
    int64_t next = last + int64_t{io_.BeatsPerBar} * io_.PPQN;
    int32_t bar, beat, tick;
    io_.GetBarBeatTick(next, bar, beat, tick);
    if (beat > 1 || tick > 0) next = io_.GetWhenFromBarBeat(bar, 1);
    io_.BeatsPerBar = savedBeats;
    next = std::min<int64_t>(next, std::numeric_limits<int32_t>::max());

    const std::string endText = "Sequence " + std::to_string(t) + " END";
    const std::string nextText = "NEXT Sequence: " + std::to_string(t + 1);
    time_ = last;
    TrackDataRec& endMark = Store(0, metaMarker, 0, evMeta);
    // The END marker's NLength holds the sequence number.
    endMark.NLength = t;
    endMark.Pointr = static_cast<uint32_t>(io_.AddMessage(endText));
    time_ = next;
    TrackDataRec& nextMark = Store(0, metaMarker, 0, evMeta);
    nextMark.Pointr = static_cast<uint32_t>(io_.AddMessage(nextText));
    // Both markers go into the piano-roll list; only the NEXT marker becomes a start and an end
    // position.
    io_.Positions.PianoRoll.Add(endText, static_cast<int32_t>(last));
    io_.Positions.PianoRoll.Add(nextText, static_cast<int32_t>(next));
    io_.Positions.Start.Add(nextText, static_cast<int32_t>(next));
    io_.Positions.End.Add(nextText, static_cast<int32_t>(next));
    sequenceStart_ = next;
    afterMarkers_ = true;
  } else if (io_.midiType == 1) {
    // A format-1 chunk without events leaves its track slot empty; Complete still names it.
    if (st_.Work.empty()) return;
    TrackInfoRec& tr = Tracks[static_cast<size_t>(t)];
    tr.MidiChnl = st_.TrackChannel[static_cast<size_t>(t)];
    tr.Play = true;
    // Copied, not moved, from the work list, which ReadTrack clears for the next chunk.
    tr.Data = st_.Work;
    tr.EndOfTrack = end;
  }
}

// Moves to the next "MTrk" chunk; chunks of other kinds are skipped by their
// length so the tracks after them are not lost.
bool TMidiReader::NextTrackChunk(int t) {
  char id[4];
  // False at the end of the input ends the track loop; tracks declared after that stay empty.
  if (!ReadId(id) || in_.Eof()) return false;
  while (std::memcmp(id, "MTrk", 4) != 0) {
    ods(Format("Midi_IO - End of Track %d/%d: Unknown chunk!", t, NumMidiTracks));
    const uint32_t length = ReadReversedInt();
    uint8_t b;
    for (uint32_t i = 0; i < length; ++i)
      if (!in_.Get(b)) return false;
    if (!ReadId(id) || in_.Eof()) return false;
  }
  return true;
}

bool TMidiReader::Read() {
  bool isRiff;
  if (!ReadHeader(isRiff)) return false;
  ResetSong();
  // Reset here so the maximum taken in EndOfChunk starts from 0 for this file.
  io_.EndOfTrackWhen = 0;

  char id[4] = {0, 0, 0, 0};
  bool haveTrack = ReadId(id);
  // Chunks before the first track (such as "SEM1") are skipped by their length.
  while (haveTrack && std::memcmp(id, "MTrk", 4) != 0) {
    const uint32_t length = ReadReversedInt();
    uint8_t b;
    // A length running past the input ends the search with no track read.
    for (uint32_t i = 0; i < length && haveTrack; ++i) haveTrack = in_.Get(b);
    haveTrack = haveTrack && ReadId(id);
  }

  int t = 1;
  // Stops after the declared number of tracks even when more MTrk chunks follow.
  while (haveTrack && t <= NumMidiTracks) {
    ReadTrack(t);
    st_.TracksRead = t;
    if (t == NumMidiTracks || !NextTrackChunk(t)) break;
    ++t;
  }
  Complete();
  // Once the header is accepted the read counts as a success, however many tracks were read.
  return true;
}

void TMidiReader::Complete() {
  if (io_.midiType == 2) {
    // In format 2 missing note-offs are added to the merged list before it is split.
    Add_missing_NOTEOFF(st_.Work);
    midiType2_SplitTrack(st_);
    if (!io_.zSkipWarnings)
      Ask().Question(DlgType::Information,
                     "This file was originally a Format 2 file. It has been converted\r\n to a Format 1 file with "
                     "multiple Sequences.",
                     mbOK, mrOk);
  } else if (io_.midiType == 0) {
    midiType0_SplitTrack(st_);
  } else if (st_.SomeTrackMultiChannel) {
    // The question is asked only when DoSplitTracks is splitNotAsked; any stored answer is reused,
    // and without dialogs the answer is yes.
    if (io_.DoSplitTracks < 0) {
      if (io_.zSkipWarnings)
        io_.DoSplitTracks = splitYes;
      else
        io_.DoSplitTracks = Ask().Question(
            DlgType::Confirmation,
            "There are tracks with MIDI data for more than one MIDI channel.\r\nDo you prefer to split them into "
            "more tracks now?\r\n\r\nYour selection will be saved in the Arrangement file\r\nif you choose to create "
            "one!",
            mbYes | mbNo | mbYesToAll, mrYes);
    }
    if (io_.DoSplitTracks == splitYes || io_.DoSplitTracks == splitYesToAll) SplitTracks(io_, st_);
  }
  if (skippedMeta_ > 0) Info(Format("Skipped %d unknown meta events", skippedMeta_));
  if (ignoredSmpteTempos_ > 0)
    Info(Format("Ignored %d tempo events: this file is timed in SMPTE frames", ignoredSmpteTempos_));

  // Tracks left without a name get "Track n".
  for (int t = 1; t <= NumMidiTracks; ++t)
    if (Tracks[static_cast<size_t>(t)].TrName.empty()) Tracks[static_cast<size_t>(t)].TrName = "Track " + std::to_string(t);

  MoveTempoChanges();
  MoveProgChanges();
  // From here on the song is format 1; origMidiType still holds the file's own format.
  io_.midiType = 1;
  NumTracks = NumMidiTracks;
  // The default applies when no time signature set a nonzero numerator.
  if (io_.BeatsPerBar == 0) io_.BeatsPerBar = 4;
  FindLyricsTrack(io_);
  MoveLateEvents(io_);
}

// Shared start of both readers: the text table and LastError are cleared, while Positions and
// Filename are kept; Filename changes only on success.
void StartReading(TMidiIO& io, const std::string& FileName, bool SkipWarnings) {
  ods(">> Read Midi File " + FileName);
  io.zSkipWarnings = SkipWarnings;
  io.NewVersion = false;
  io.NewUnsavedFile = false;
  io.TextMessages.clear();
  io.NumMessages = 0;
  io.LastError.clear();
}

} // namespace

bool TMidiIO::ReadFile(const std::string& FileName, bool SkipWarnings) {
  StartReading(*this, FileName, SkipWarnings);
  if (!FileExists(FileName)) {
    LastError = FileMissingText(FileName);
    return false;
  }
  // Age and read-only state are taken before parsing and stay even when the parse fails.
  File_Age = MyFileAge(FileName);
  isReadOnly = IsReadOnlyFile(FileName);
  TByteReader in;
  if (!in.OpenFile(FileName)) {
    ods("TFileStream.Create failed");
    // errno holds the reason fopen or fstat failed.
    LastError = "Cannot open " + FileName + ": " + std::strerror(errno);
    return false;
  }
  TMidiReader reader(*this, in);
  // Read fails only while the header is checked, before ResetSong touches the track table.
  if (!reader.Read()) return false;
  Filename = FileName;
  ods("<< ReadFile");
  return true;
}

bool TMidiIO::ReadMemory(const uint8_t* data, size_t size, const std::string& FileName, bool SkipWarnings) {
  StartReading(*this, FileName, SkipWarnings);
  TByteReader in;
  in.OpenMemory(data, size);
  TMidiReader reader(*this, in);
  if (!reader.Read()) return false;
  Filename = FileName;
  ods("<< ReadFile");
  return true;
}

// Describes a file from its first 34 bytes without the full reader: a 20-byte RIFF wrapper plus
// the 14-byte MThd header.
std::string GetFileInfo(const std::string& FileName) {
  if (!FileExists(FileName)) return {};
  FILE* f = std::fopen(FileName.c_str(), "rb");
  if (!f) return {};
  uint8_t h[34];
  const size_t n = std::fread(h, 1, sizeof h, f);
  std::fclose(f);
  if (n < 4) return "Not a valid MIDI file";
  const uint8_t* p = h;
  bool riff = false;
  if (std::memcmp(h, "RIFF", 4) == 0) {
    if (n < 24 || std::memcmp(h + 8, "RMID", 4) != 0 || std::memcmp(h + 12, "data", 4) != 0 ||
        std::memcmp(h + 20, "MThd", 4) != 0)
      return "Tonalith cannot currently read this file structure.";
    riff = true;
    p = h + 20;
  } else if (std::memcmp(h, "MThd", 4) != 0) {
    return "Not a valid MIDI file";
  }
  // The 12 MThd bytes needed are the id, the length, the format and the track count.
  if (static_cast<size_t>(p - h) + 12 > n) return {};
  const uint32_t len = (uint32_t{p[4]} << 24) | (uint32_t{p[5]} << 16) | (uint32_t{p[6]} << 8) | p[7];
  if (len != 6) return {};
  // Only the low bytes of format and track count are shown; p[10] takes part only in the
  // single-track test.
  const int format = p[9];
  const int tracks = p[11];
  std::string text = Format("Midi type %d, num tracks=%d. ", format, tracks);
  if (riff) text += " File is RIFF type (RMID).";
  if (format > 2) {
    text += "Cannot read this kind of file!";
  } else if (format == 0) {
    // The full 16-bit count decides the text: e.g. bytes 00 01 mean one track, 00 03 several.
    if (p[10] * 256 + tracks <= 1)
      text += "File has one single track which will be split into several tracks";
    else
      text += "This file is marked as MIDI Type 0 (=one single track)"
              "although it contains more than 1 track! It will be read as a MIDI Type 1 file.";
  }
  return text;
}

} // namespace tonalith
