#include "app/play_request.h"

namespace tonalith {
namespace {

std::string WithoutExtension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(0, dot) : path;
}

} // namespace

std::optional<TPlayRequest> ParsePlayRequest(const std::string& data, const std::string& midiFileName) {
  TPlayRequest r;
  if (data.empty() || data == "ToSpeakers") return r;
  if (data.rfind("ToFile", 0) == 0)
    r.Target = ptFile;
  else if (data.rfind("ToBoth", 0) == 0)
    r.Target = ptBoth;
  else
    return std::nullopt;
  if (data.size() > 6 && data[6] == ':') {
    const std::string rest = data.substr(7);
    // "*.mp3": the song's own name with that extension, beside it.
    r.OutputFileName = !rest.empty() && rest[0] == '*' ? WithoutExtension(midiFileName) + rest.substr(1) : rest;
  } else {
    r.OutputFileName = WithoutExtension(midiFileName) + ".wav";
  }
  return r;
}

} // namespace tonalith
