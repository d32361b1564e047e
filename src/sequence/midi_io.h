#pragma once
// The song object, the track table and the song-wide globals.
#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "sequence/sequence_types.h"

namespace tonalith {

// The positions the reader collects for the application: the piano roll's
// list and the transport panel's start and end lists.
struct TSongPositions {
  TPositionList PianoRoll;
  TPositionList Start;
  TPositionList End;
  void Clear() {
    PianoRoll.Clear();
    Start.Clear();
    End.Clear();
  }
};

// Answers to the split question (`DoSplitTracks`).
enum : int32_t { splitNotAsked = -1, splitYes = 6, splitNo = 7, splitYesToAll = 10 };

class TMidiIO {
 public:
  TMidiIO() = default;

  std::string Filename;
  uint8_t midiType = 1;
  uint8_t origMidiType = 1;
  bool wasType2 = false;
  std::vector<std::string> TextMessages;
  int32_t NumMessages = 0;
  uint32_t lastNoteWhen = 0;
  uint32_t lastNoteEnd = 0;
  uint32_t FullStopWhen = 0;
  int32_t lastEventWhen = 0;
  // The latest end of track of the file read; tracks made since end there.
  int32_t EndOfTrackWhen = 0;
  bool NewUnsavedFile = false;
  bool NewVersion = false;
  bool isReadOnly = false;
  uint8_t LyricsTrack = 0;
  bool UseLyricsOnly = false;
  int32_t DoSplitTracks = 0;
  bool Rearrange = false;
  bool IgnoreBadNotes = false;
  int32_t PPQN = 96;
  int32_t BeatsPerBar = 4;
  std::time_t File_Age = 0;
  uint8_t hr = 0, mn = 0, se = 0, fr = 0, ff = 0;
  uint16_t SeqNumber = 0;
  bool zSkipWarnings = false;

  // Owned by the application, appended to by the reader (never cleared by it).
  TSongPositions Positions;
  // Why the last ReadFile returned false, for callers without dialogs.
  std::string LastError;

  // Reads a Standard MIDI File into the track table; false when the file is
  // missing, cannot be opened or its header is refused.
  bool ReadFile(const std::string& FileName, bool SkipWarnings);
  // The same reader on bytes already in memory; `FileName` only names the song.
  bool ReadMemory(const uint8_t* data, size_t size, const std::string& FileName, bool SkipWarnings);

  // Derives notes, program entries, play flags and the song's extent: 0 for
  // the whole freshly read song, n for track n after an edit.
  void AnalyzeTracks(int Track);
  // Pairs the notes of one track and offers to remove notes left unpaired.
  void PairNotes(int t);
  // True when the song has more than `size` bars without sounding notes.
  bool CheckEmptyBars(int size);
  // Copies track t's program entries to its layer tracks.
  void UpdateTrackLayer(int t);
  // Shows or removes the track's program drop-down.
  void Create_btnMidiProgs(int t);

  // Writes the song as a MIDI file (format 1, or 0 when the save dialog or
  // `Format` says so); `FileName` becomes the name actually used. False when
  // nothing was saved.
  bool SaveFile(std::string& FileName, bool SaveAS, bool MustSave, int Format = -1);
  // The bytes of the file: `order` lists the tracks of a format-1 file in
  // output order. `skippedMeta` counts meta events that have no form in a file.
  std::string EncodeFile(int format, const std::vector<int>& order, int& skippedMeta) const;

  std::string GetMessage(int32_t Pointr) const;
  void SetMessage(int32_t Pointr, const std::string& txt);
  // Appends a text to the text table and returns its index.
  int32_t AddMessage(const std::string& txt);

  void GetBarBeatTick(int64_t When, int32_t& Bar, int32_t& Beat, int32_t& Tick) const;
  void GetBarBeat(int64_t When, int32_t& Bar, int32_t& Beat) const;
  int64_t GetWhenFromBarBeat(double Bar, double Beat) const;
  // Beats in a bar.
  int32_t BarLength() const;
};

// A one-line description of a MIDI file for the file browser.
std::string GetFileInfo(const std::string& FileName);

// What the merged list needs from the player settings.
struct TEventListOptions {
  int SampleRate = 44100;
  int FinalDecay = 2;  // position of the final-decay slider, 1..10
  bool Beats = true;   // an entry on every quarter note
};
// Builds the merged, time-ordered event list of the active tracks; returns the
// index of the last entry, or 0 when no list could be built.
int GetEventArray(TEventArray& events, const TEventListOptions& options = {});

extern TMidiIO MidiIO;
// Tracks 1..255; entry 0 is never a track.
extern std::array<TrackInfoRec, kMaxTracks + 1> Tracks;
extern int32_t NumMidiTracks;
extern int32_t NumTracks;
extern int32_t InitialTempo;

} // namespace tonalith
