#pragma once
// What other programs may ask of a running Tonalith and tell it to do (the
// session-bus service carries these): requests answer with text, executes
// with a command topic and its data string.
#include <optional>
#include <string>

#include "app/playback_control.h"

namespace tonalith {

// The window's side of the commands.
class TRemoteTarget {
 public:
  virtual ~TRemoteTarget() = default;
  // Commands are taken only once the window has been shown.
  virtual bool Ready() const = 0;
  virtual bool Playing() const = 0;
  virtual void StopPlaying() = 0;
  // Opens a song as the start-up's own open does (with its dialogs).
  virtual void OpenSong(const std::string& path) = 0;
  // A play command for `target`; `outputFile` is the file of a file run.
  virtual void Play(TPlayTarget target, const std::string& outputFile) = 0;
  // The track's NewVol or NewPan changed: the mixer shows it (its volume or
  // pan view), the track's row is selected, a running engine applies it.
  virtual void TrackMixChanged(int track, bool volume) = 0;
  // Assigns a bank file, bank and preset to a track as the user's own
  // choice would.
  virtual void AssignPreset(int track, const std::string& bankFile, int bank, int preset) = 0;
};

// Answers are at most this long, as a caller's buffer of the old protocol
// expects.
constexpr size_t kRemoteAnswerMax = 1000;

// "Playing" (Y or N), "LoadMidiFile" (the song's MIDI file) or "Tracks" (the
// count, then "channel, name|" per track); nothing for other items or before
// the window is ready.
std::optional<std::string> RemoteRequest(const TRemoteTarget& target, const std::string& item);

// "LoadMidiFile", "Play", "SetVolume", "SetPan", "SetPreset" with their data
// strings. True when the command was taken (the old protocol acknowledged
// every execute; a false here tells the caller it was not).
bool RemoteExecute(TRemoteTarget& target, const std::string& topic, const std::string& data);

// The output file a "Play" data string names, beside `midiFile` when it
// gives a pattern ("ToFile:*.ogg") or nothing ("ToFile").
std::string RemoteOutputFile(const std::string& data, const std::string& midiFile);

} // namespace tonalith

namespace tonalith {

// What desktop media controls (media keys, panels) drive.
class TMediaTarget {
 public:
  virtual ~TMediaTarget() = default;
  virtual bool HasSong() const = 0;
  virtual bool Playing() const = 0;
  virtual bool Paused() const = 0;
  // Starts the song to the speakers, or pauses and continues a run.
  virtual void PlayPause() = 0;
  virtual void Stop() = 0;
  // The play list's next song; false when there is none.
  virtual bool Next() { return false; }
  virtual void Raise() {}
  virtual void Quit() {}
  virtual std::string Title() const = 0;
  virtual std::string SongFile() const = 0;
  virtual double LengthSeconds() const = 0;
  virtual double PositionSeconds() const = 0;
};

} // namespace tonalith
