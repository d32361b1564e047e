#pragma once
// A play request from another program (the IPC service's "Play" data):
// "ToSpeakers" or empty, "ToFile" or "ToBoth", optionally with ":" and an
// output file name ("*.ext": the song's name with that extension).
#include <optional>
#include <string>

#include "app/playback_control.h"

namespace tonalith {

struct TPlayRequest {
  TPlayTarget Target = ptSpeakers;
  std::string OutputFileName;  // for ToFile and ToBoth
};

// Nothing for data that names no target.
std::optional<TPlayRequest> ParsePlayRequest(const std::string& data, const std::string& midiFileName);

} // namespace tonalith
