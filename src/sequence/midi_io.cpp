/*
 * Defines the song object and global track table, and gives TMidiIO its text table and tick
 * arithmetic. Events refer to texts by index into TextMessages, whose size NumMessages mirrors;
 * positions use PPQN ticks per beat and BarLength beats per bar.
 */
#include "sequence/midi_io.h"

#include <cmath>

namespace tonalith {

TMidiIO MidiIO;
std::array<TrackInfoRec, kMaxTracks + 1> Tracks;
int32_t NumMidiTracks = 0;
int32_t NumTracks = 0;
int32_t InitialTempo = 0;

std::string TMidiIO::GetMessage(int32_t Pointr) const {
  if (Pointr < 0 || Pointr >= NumMessages || Pointr >= static_cast<int32_t>(TextMessages.size())) return "??";
  return TextMessages[static_cast<size_t>(Pointr)];
}

void TMidiIO::SetMessage(int32_t Pointr, const std::string& txt) {
  if (Pointr < 0 || Pointr >= NumMessages || Pointr >= static_cast<int32_t>(TextMessages.size())) return;
  TextMessages[static_cast<size_t>(Pointr)] = txt;
}

int32_t TMidiIO::AddMessage(const std::string& txt) {
  TextMessages.push_back(txt);
  NumMessages = static_cast<int32_t>(TextMessages.size());
  return NumMessages - 1;
}

// A time signature with numerator 0 must not make bar arithmetic divide by 0.
int32_t TMidiIO::BarLength() const { return BeatsPerBar > 0 ? BeatsPerBar : 4; }

// E.g. PPQN 96, 4 beats, When 1000: 10 beats, bar 3, beat 3, tick 40.
void TMidiIO::GetBarBeatTick(int64_t When, int32_t& Bar, int32_t& Beat, int32_t& Tick) const {
  if (PPQN <= 0) {
    Bar = 1;
    Beat = 1;
    Tick = 0;
    return;
  }
  const int64_t beats = When / PPQN;
  Bar = static_cast<int32_t>(beats / BarLength() + 1);
  Beat = static_cast<int32_t>(beats % BarLength() + 1);
  Tick = static_cast<int32_t>(When % PPQN);
}

void TMidiIO::GetBarBeat(int64_t When, int32_t& Bar, int32_t& Beat) const {
  if (PPQN <= 0) {
    Bar = 1;
    Beat = 1;
    return;
  }
  int64_t beats = When / PPQN;
  // A partial beat rounds up: When 1000 at PPQN 96 gives 11 beats, bar 3, beat 4.
  if (When % PPQN > 0) ++beats;
  Bar = static_cast<int32_t>(beats / BarLength() + 1);
  Beat = static_cast<int32_t>(beats % BarLength() + 1);
}

int64_t TMidiIO::GetWhenFromBarBeat(double Bar, double Beat) const {
  const auto bar = static_cast<int64_t>(std::nearbyint(Bar));
  const auto beat = static_cast<int64_t>(std::nearbyint(Beat));
  // E.g. bar 3, beat 1, 4 beats, PPQN 96: (8 + 0) * 96 = 768.
  if (bar < 2 && beat < 2) return 0;
  return ((bar - 1) * BarLength() + beat - 1) * PPQN;
}

} // namespace tonalith
