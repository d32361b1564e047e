/*
 * Turns the other program's "Play" data into a target and an output file name, which defaults to a
 * .wav beside the song.
 */
#include "app/play_request.h"

#include "encoders/encoder.h"

namespace tonalith {

std::optional<TPlayRequest> ParsePlayRequest(const std::string& data, const std::string& midiFileName) {
  TPlayRequest r;
  if (data.empty() || data == "ToSpeakers") return r;
  if (data.rfind("ToFile", 0) == 0)
    r.Target = ptFile;
  else if (data.rfind("ToBoth", 0) == 0)
    r.Target = ptBoth;
  else
    return std::nullopt;
  // Index 6 is the character right after either six-letter prefix. Example: "ToFile:*.mp3" gives
  // the song's name without its extension plus ".mp3".
  if (data.size() > 6 && data[6] == ':') {
    const std::string rest = data.substr(7);
    // "*.mp3": the song's own name with that extension, beside it.
    r.OutputFileName = !rest.empty() && rest[0] == '*' ? ChangeFileExt(midiFileName, "") + rest.substr(1) : rest;
  } else {
    r.OutputFileName = ChangeFileExt(midiFileName, "") + ".wav";
  }
  return r;
}

} // namespace tonalith
