#pragma once
// The two doors of a running engine: commands in from the user interface,
// events out to it. Both are small plain records that cross threads by
// copy through lock-free queues; events carry the output frame at which
// they happen, so the user interface can show them when they are heard.
#include <cstdint>

namespace tonalith {

struct RPresetData;

enum class TCommandKind : uint8_t {
  Pause,
  Continue,
  GoTo,               // Value: tick to jump to (not while writing files)
  TempoFactor,        // Factor: 1 = the song's tempo
  MasterVolume,       // Value, Value2: left and right slider positions (0..150, 50 = unity)
  Loop,               // Value: loop switch on (1) or off (0)
  LoopCount,          // Value: repeats after the first pass, 0 = endless
  ContinueAfterLoop,  // Value: "After loop - continue to end"
  StopMark,           // Value: stop tick, 0 = none
  TrackPlay,          // Track; Value: the track's notes sound (1) or are muted (0)
  TrackVolume,        // Track; Value: volume 0..254, Value2: pan -64..63
  Transpose,          // Track; Value: semitones
  AllNotesOff,        // Track
  TrackPreset,        // Track; Preset: resolved, its samples loaded; for a track on an
                      // external port Value, Value2: the program and bank it sends
  NoteOn,             // Channel, Key, Velocity; Track whose gains apply (0: none);
                      // Preset: the sound (null: the channel's current preset)
  NoteOff,            // Channel, Key
  Metronome,          // Value: click on every beat
  ChannelPreset,      // Channel; Preset: resolved, its samples loaded (a live program change)
  AllKeysOff,         // every voice of a live run stops at once
  ResetLiveBanks,     // bank selects of a live run forgotten: bank 0, 128 on the drum channels
};

struct TEngineCommand {
  TCommandKind Kind = TCommandKind::Pause;
  uint8_t Track = 0;
  int8_t Channel = 0;
  uint8_t Key = 0;
  uint8_t Velocity = 0;
  int32_t Value = 0;
  int32_t Value2 = 0;
  uint32_t Id = 0;  // echoed by the Applied event
  double Factor = 1;
  RPresetData* Preset = nullptr;
};

// A message for an external MIDI port, due when the sound card has played
// up to `Frame`: what the engine would have sounded itself at that frame.
enum class TMidiOutKind : uint8_t {
  Message,  // `Size` bytes to port `Port`
  Jump,     // the play position jumped here: what is still queued before it is stale
};
struct TMidiOutEvent {
  TMidiOutKind Kind = TMidiOutKind::Message;
  uint8_t Port = 0;  // the port's index in the run's list (MidiOutPort − 1)
  uint8_t Size = 0;
  uint8_t Bytes[3] = {};
  uint64_t Frame = 0;
};

enum class TEventKind : uint8_t {
  Progress,        // A: tick, B: beat number, C: milliseconds since the song's start, Small: voices
  TrackNotes,      // Track; A: notes sounding, B: most notes so far
  Tempo,           // A: microseconds per quarter
  ProgramShown,    // Track; A: program entry
  ControllerSeen,  // Track; Small: controller number, A: value
  KeyChanged,      // Track; Small: key, A: 1 down, 0 up; B: channel
  Levels,          // A, B: peak of the block, left and right (32767 = full scale)
  LoopPass,        // A: repeats still to come
  Jumped,          // A: tick jumped to
  Paused,
  Continued,
  Applied,         // A: the command's Id, B: its kind
  Ended,           // A: 1 when the run could not start
  Lyric,           // A: the text's index in the song's text table
  AutoVolume,      // A, B: the volume sliders' positions the automation set
  AutoTempo,       // A: the bits of the 32-bit float tempo factor the automation set
  LiveProgram,     // Small: channel; A: program, B: bank (a live program change to resolve)
  LiveMessage,     // Small: channel (0..31); A: status, B: data 1, C: data 2 — a live message as it sounded, at its frame
};

struct TEngineEvent {
  TEventKind Kind = TEventKind::Progress;
  uint8_t Track = 0;
  int16_t Small = 0;
  int32_t A = 0;
  int32_t B = 0;
  uint32_t C = 0;
  uint64_t Frame = 0;  // output frame of the run at which it happens
};

} // namespace tonalith
