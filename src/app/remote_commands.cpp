/*
 * Parses the text of remote requests and execute commands and carries them out through a
 * TRemoteTarget. Track data comes from the global Tracks table, and the song's name comes from
 * Arrangement(). Every entry point gives nothing or false until the target reports Ready. Execute
 * data is cut to kRemoteAnswerMax characters before parsing, and every numeric field must pass
 * Number and a range check before any track is touched.
 */
#include "app/remote_commands.h"

#include <cstdlib>

#include "app/arrangement.h"
#include "platform/diagnostics.h"
#include "platform/file_system.h"
#include "sequence/midi_io.h"

namespace tonalith {
namespace {

// A whole decimal number, nothing else.
std::optional<int> Number(const std::string& s) {
  if (s.empty() || s.size() > 9) return std::nullopt;
  // A limit of nine characters keeps any value, signed or not, inside int range for atoi; a lone
  // sign is rejected.
  size_t i = s[0] == '-' || s[0] == '+' ? 1 : 0;
  if (i == s.size()) return std::nullopt;
  for (size_t k = i; k < s.size(); ++k)
    if (s[k] < '0' || s[k] > '9') return std::nullopt;
  return std::atoi(s.c_str());
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::string WithoutExtension(const std::string& path) {
  // A dot counts only when it lies after the last '/', so "/a.b/song" stays whole.
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(0, dot) : path;
}

bool HasEvents(int track) {
  const TrackInfoRec& tr = Tracks[static_cast<size_t>(track)];
  // A track with a parent takes its events from the parent's entry.
  const TrackInfoRec& owner = tr.ParentTrack > 0 ? Tracks[tr.ParentTrack] : tr;
  return !owner.Data.empty();
}

} // namespace

std::string RemoteOutputFile(const std::string& data, const std::string& midiFile) {
  // "ToFile" and "ToBoth" are six characters; a name follows a colon.
  if (data.size() > 6 && data[6] == ':') {
    const std::string rest = data.substr(7);
    // "ToFile:*.ogg" keeps the song's path without its extension and adds the pattern's text from
    // its first dot, giving "<song>.ogg"; a pattern without a dot gives the bare path.
    if (!rest.empty() && rest[0] == '*') {
      const size_t dot = rest.find('.');
      return WithoutExtension(midiFile) + (dot == std::string::npos ? std::string() : rest.substr(dot));
    }
    return rest;
  }
  // Plain "ToFile" or "ToBoth", or any text after them that does not start with a colon, writes a
  // .wav beside the song.
  return WithoutExtension(midiFile) + ".wav";
}

std::optional<std::string> RemoteRequest(const TRemoteTarget& target, const std::string& item) {
  if (!target.Ready()) return std::nullopt;
  if (item == "Playing") return std::string(target.Playing() ? "Y" : "N");
  if (item == "LoadMidiFile") return Arrangement().MidiFileName.substr(0, kRemoteAnswerMax);
  if (item == "Tracks") {
    // The answer begins with the count; for example, two tracks give "2|0, Piano|9, Drums|".
    std::string answer = std::to_string(NumTracks) + "|";
    for (int t = 1; t <= NumTracks; ++t) {
      const TrackInfoRec& tr = Tracks[static_cast<size_t>(t)];
      const std::string entry = std::to_string(tr.MidiChnl) + ", " + tr.TrName + "|";
      // A long list ends with the last track that fits whole.
      if (answer.size() + entry.size() > kRemoteAnswerMax) break;
      answer += entry;
    }
    return answer;
  }
  return std::nullopt;
}

bool RemoteExecute(TRemoteTarget& target, const std::string& topic, const std::string& fullData) {
  if (!target.Ready()) return false;
  const std::string data = fullData.substr(0, kRemoteAnswerMax);
  if (topic == "LoadMidiFile") {
    if (!FileExists(data)) return false;
    // The current run stops before the new song opens.
    target.StopPlaying();
    target.OpenSong(data);
    return true;
  }
  if (topic == "Play") {
    if (data.empty() || data == "ToSpeakers") {
      target.Play(ptSpeakers, {});
      return true;
    }
    // Only the first six characters decide the kind of run; the rest is left to RemoteOutputFile.
    const bool toFile = StartsWith(data, "ToFile"), toBoth = StartsWith(data, "ToBoth");
    if (!toFile && !toBoth) return false;
    const std::string out = RemoteOutputFile(data, Arrangement().MidiFileName);
    ods(Format("OutFileName = %s", out.c_str()));
    target.Play(toFile ? ptFile : ptBoth, out);
    return true;
  }
  if (topic == "SetVolume" || topic == "SetPan") {
    const size_t colon = data.find(':');
    if (colon == std::string::npos) return false;
    const auto track = Number(data.substr(0, colon)), value = Number(data.substr(colon + 1));
    const bool volume = topic == "SetVolume";
    if (!track || !value || *track < 1 || *track > NumTracks) return false;
    // Volume takes 0..254 and pan takes -64..64, so SetPan with "3:-70" is refused.
    if (volume ? (*value < 0 || *value > 254) : (*value < -64 || *value > 64)) return false;
    // A track with no events, neither its own nor its parent's, is refused.
    if (!HasEvents(*track)) return false;
    TrackInfoRec& tr = Tracks[static_cast<size_t>(*track)];
    if (volume)
      tr.NewVol = static_cast<uint16_t>(*value);
    else
      tr.NewPan = static_cast<int8_t>(*value);
    target.TrackMixChanged(*track, volume);
    return true;
  }
  if (topic == "SetPreset") {
    // channel:file:bank:preset; the file may hold colons of its own.
    const size_t first = data.find(':');
    const size_t last = data.rfind(':');
    // The last two colons end the file field. For example, "2:/sf/a:b.sf2:0:5" gives the file
    // "/sf/a:b.sf2", bank 0 and preset 5. With fewer than three colons, third falls on or before
    // first, and the command is refused.
    const size_t third = last == std::string::npos || last == 0 ? std::string::npos : data.rfind(':', last - 1);
    if (first == std::string::npos || third == std::string::npos || third <= first) return false;
    const auto channel = Number(data.substr(0, first));
    const std::string file = data.substr(first + 1, third - first - 1);
    const auto bank = Number(data.substr(third + 1, last - third - 1)), preset = Number(data.substr(last + 1));
    if (!channel || !bank || !preset || *channel < 0 || *channel > 15 || *bank < 0 || *bank > 128 || *preset < 0 ||
        *preset > 127 || file.empty())
      return false;
    // Every MIDI track on the channel gets the preset; a channel with no tracks still counts as
    // taken.
    for (int t = 1; t <= NumMidiTracks; ++t)
      if (Tracks[static_cast<size_t>(t)].MidiChnl == *channel) target.AssignPreset(t, file, *bank, *preset);
    return true;
  }
  return false;
}

} // namespace tonalith
