#pragma once
// What the user interface hears from the engine, on its own thread: the
// engine posts events (engine_messages.h), the user interface drains them
// and hands each to a listener when its time has come.
#include <cstdint>
#include <string>

#include "engine/engine_messages.h"

namespace tonalith {

class TEngineNotify {
 public:
  virtual ~TEngineNotify() = default;
  virtual void RunEnded(bool /*couldNotStart*/) {}
  virtual void Progress(uint32_t /*milliseconds*/, uint32_t /*tick*/, uint32_t /*beat*/, int /*voices*/) {}
  virtual void TrackNotes(int /*track*/, int /*sounding*/, int /*most*/) {}
  virtual void TempoChanged(int32_t /*microsecondsPerQuarter*/) {}
  virtual void ProgramShown(int /*track*/, int /*programEntry*/) {}
  virtual void ControllerSeen(int /*track*/, int /*controller*/, int /*value*/) {}
  virtual void KeyChanged(int /*track*/, int /*channel*/, int /*key*/, bool /*down*/) {}
  // Peak levels of a block (0..32767 and above when clipping).
  virtual void Levels(int /*left*/, int /*right*/) {}
  // The loop repeats still to come.
  virtual void LoopCountShown(int /*count*/) {}
  virtual void Jumped(uint32_t /*tick*/) {}
  virtual void PauseChanged(bool /*paused*/) {}
  virtual void CommandApplied(uint32_t /*id*/, TCommandKind /*kind*/) {}
  // A lyric or text of the lyrics track is reached (the song's text table
  // holds it).
  virtual void LyricReached(int /*textIndex*/) {}
  // The replayed automation moved the volume sliders or the tempo factor.
  virtual void AutomationVolume(int /*left*/, int /*right*/) {}
  virtual void AutomationTempo(double /*factor*/) {}
  // Live runs: a program change the user interface resolves to a preset
  // (the engine never looks presets up while it plays).
  virtual void LiveProgramChange(int /*channel*/, int /*program*/, int /*bank*/) {}
  // A message played live, at the output frame where it sounded.
  virtual void LiveMessage(uint64_t /*frame*/, int /*channel*/, uint8_t /*status*/, uint8_t /*data1*/, uint8_t /*data2*/) {}
  // Calls made while a run is set up, on the thread that sets it up.
  // A lyric or text of the lyrics track, for the lyrics view.
  virtual void LyricText(const std::string& /*text*/, bool /*newLine*/) {}
  // The main window's status text ("Playing... to speakers - Output rate = 44100 Hz").
  virtual void StatusText(const std::string& /*text*/) {}
};

// Hands one event to the listener's matching call.
void DispatchEngineEvent(const TEngineEvent& e, TEngineNotify& listener);

} // namespace tonalith
