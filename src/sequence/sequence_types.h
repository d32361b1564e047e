#pragma once
// The song as it lives in memory: event records, program entries, track
// records and merged-list records.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tonalith {

class TSf2Riff;          // a loaded bank file
struct RPresetData;      // a resolved preset of a bank
struct TVstInstrument;   // a VST instrument assigned to a track
struct TMappedFile;      // the memory mapping of an audio track

// "No event": the unpaired value of NoteOffEvent and of a note off's Pointr.
inline constexpr uint32_t kNoEvent = 0xFFFFFFFFu;

// Event kinds (`Ctrl`).
enum : uint8_t {
  evNoteOff = 128,
  evNoteOn = 144,
  evKeyPressure = 160,
  evControl = 176,
  evProgram = 192,
  evChannelPressure = 208,
  evPitchBend = 224,
  evBeat = 245,       // merged lists only
  evEndOfSong = 246,  // merged lists only
  evMeta = 255,
};

// Meta types kept in tracks (`Note` of a meta event).
enum : uint8_t {
  metaSequenceNumber = 0,
  metaText = 1,
  metaCopyright = 2,
  metaTrackName = 3,
  metaInstrument = 4,
  metaLyric = 5,
  metaMarker = 6,
  metaCuePoint = 7,
  metaChannelPrefix = 32,
  metaPortPrefix = 33,
  metaEndOfTrack = 47,
  metaTempo = 81,
  metaSmpteOffset = 84,
  metaTimeSignature = 88,
  metaKeySignature = 89,
  metaSequencerSpecific = 127,
};

struct TrackDataRec {
  int32_t When = 0;
  int8_t Chnl = 0;
  uint8_t Vel = 0;
  uint8_t Note = 0;
  uint8_t Ctrl = 0;
  bool Selected = false;
  int32_t NLength = 0;
  uint32_t NoteOffEvent = kNoEvent;
  bool KeyIsDown = false;
  union {
    uint32_t Pointr = 0;
    int32_t Tempo;
  };

  bool IsMeta(uint8_t type) const { return Ctrl == evMeta && Note == type; }
  bool operator==(const TrackDataRec& o) const {
    return When == o.When && Chnl == o.Chnl && Vel == o.Vel && Note == o.Note && Ctrl == o.Ctrl &&
           Selected == o.Selected && NLength == o.NLength && NoteOffEvent == o.NoteOffEvent &&
           KeyIsDown == o.KeyIsDown && Pointr == o.Pointr;
  }
};

struct TProgsRec {
  int32_t When = 0;
  TSf2Riff* Sf2 = nullptr;
  std::string Sf2Orig;
  bool UserBank = false;
  uint8_t DefBank = 0;
  uint8_t DefPreset = 0;
  uint8_t ArrBank = 0;
  uint8_t ArrPreset = 0;
  RPresetData* PPreset = nullptr;
  float Sf2OverVol = 1.0f;
};

struct AudioTrackRec {
  std::string FileName;
  uint32_t HeaderSize = 0;
  uint32_t NumSmpls = 0;
  uint32_t SampleRate = 0;
  uint8_t Bits = 0;
  uint8_t Chnls = 0;
  bool Active = false;
  TMappedFile* MemFile = nullptr;
  const uint8_t* dataStop = nullptr;
  uint8_t typ = 0;
  const uint8_t* Data = nullptr;  // the samples, read as the layout `typ` says
};

struct SelNoteRec {
  int32_t X0 = 0, Y0 = 0, DX = 0, DY = 0;
  uint32_t EventNr = kNoEvent;
  int32_t Length0 = 0;
  bool MoveNote = false;
  bool NewNote = false;
};

struct TrackInfoRec {
  std::string TrName;
  int32_t NumNotes = 0;
  int8_t MidiOutPort = 0;
  int8_t MidiChnl = -1;
  int8_t DefMidiChnl = -1;
  int8_t Transpose = 0;
  uint16_t OrigTrack = 0;
  uint16_t numProgs = 0;
  uint16_t currProg = 0;
  uint16_t ParentTrack = 0;
  bool MultiChnl = false;
  bool HasProgChange = false;
  std::array<uint8_t, 20> MixEdit{};
  std::vector<TProgsRec> Progs;
  TVstInstrument* VSTInstrument = nullptr;
  int32_t VSTIEventsIx = 0;
  bool VSTILockedProg = false;
  bool VSTIHasMidiProgs = false;
  bool VSTIMustBeChnlZero = false;
  bool Dummy = false;
  uint16_t VSTIInstance = 0;
  uint16_t NumVSTNotesDone = 0;
  AudioTrackRec* AudioData = nullptr;
  uint8_t DefBank = 0, DefPreset = 0;
  uint8_t altBank = 0, altPreset = 0;
  // A fresh slot plays at full volume, centred, without filter.
  uint8_t Groove = 0, EnvMode = 1, LPFIlterAmount = 255, LPFIlterType = 2;
  uint16_t NewVol = 127, DefVol = 127, VelDyn = 0;
  int8_t NewPan = 0, DefPan = 0;
  uint8_t PanSpreadType = 0, PanSpreadAmountLeft = 100, PanSpreadAmountRight = 100;
  bool PanSpreadNoPan = false;
  std::vector<TrackDataRec> Data;
  std::vector<std::vector<TrackDataRec>> UndoData;
  bool PresetChanged = false, DefPlay = false, Play = false, Active = false, DefActive = false,
       IgnoreBanks = false, PerfectPitch = false;
  uint8_t LayerParentInfo = 0;
  SelNoteRec SelNote;
  uint16_t NotesPlaying = 0, MaxNotesPlaying = 0;
  bool LockPresetLive = false;
  // Where the file ended this track (-1: not read from a file); a saved
  // song keeps it, and so its length.
  int32_t EndOfTrack = -1;
};

struct WNoteWaveRec;  // the engine's voice record

struct EventRec {
  uint32_t Start = 0;
  WNoteWaveRec* WTR = nullptr;
  uint8_t Vel = 0;
  uint8_t Note = 0;
  uint8_t Note0 = 0;
  uint8_t Ctrl = 0;
  uint8_t Track = 0;
  int8_t Transpose = 0;
  int8_t aChnl = 0;
  bool UseVSTI = false;
  uint32_t ENr = 0;
  union {
    uint32_t Pointr = 0;
    int32_t Tempo;
  };
};
using TEventArray = std::vector<EventRec>;

// A named position in the song (markers, cue points, sequence starts) for the
// piano roll and the transport's start and end lists.
struct TPosition {
  std::string Text;
  int32_t When = 0;
};
struct TPositionList {
  std::vector<TPosition> Items;
  int ItemIndex = -1;
  void Add(const std::string& text, int32_t when) { Items.push_back({text, when}); }
  void Clear() {
    Items.clear();
    ItemIndex = -1;
  }
};

inline constexpr int kMaxTracks = 255;

} // namespace tonalith
