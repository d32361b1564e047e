/*
 * Fills a track's audio record from a WAV file's header, after checking the track number, that the
 * file exists, its sample format and its rate. The records are owned by a function-local static
 * vector and the track table holds raw pointers into it, so both must be cleared together. Once a
 * track has a record, that record is reused and reset each time the track is loaded or kept.
 */
#include "app/audio_track.h"

#include <memory>
#include <vector>

#include "platform/diagnostics.h"
#include "sequence/common.h"
#include "sequence/midi_io.h"

namespace tonalith {
namespace {

// The records the track table points to.
std::vector<std::unique_ptr<AudioTrackRec>>& Records() {
  static std::vector<std::unique_ptr<AudioTrackRec>> records;
  return records;
}

// Creates a record only when the track has none, and always resets it, so a reload drops every
// field of the previous file.
AudioTrackRec& Record(TrackInfoRec& tr) {
  if (!tr.AudioData) {
    Records().push_back(std::make_unique<AudioTrackRec>());
    tr.AudioData = Records().back().get();
  }
  *tr.AudioData = AudioTrackRec{};
  return *tr.AudioData;
}

} // namespace

bool LoadAudioTrack(int track, const std::string& fileName, int outputSampleRate, std::string& error) {
  if (track < 1 || track > kMaxTracks) {
    error = "no such track";
    return false;
  }
  if (!FileExists(fileName)) {
    error = "The audio file " + fileName + " does not exist.";
    return false;
  }
  TWaveFormatEx format;
  uint32_t dataSize = 0, dataOffset = 0;
  if (!GetWaveInfo(fileName, format, dataSize, dataOffset)) {
    error = "The audio file " + fileName + " cannot be read.";
    return false;
  }
  const int bits = format.wBitsPerSample;
  const int chnls = format.nChannels;
  // Any 32 bits per sample is taken as float.
  const bool isFloat = bits == 32;
  if ((bits != 8 && bits != 16 && bits != 24 && !isFloat) || (chnls != 1 && chnls != 2)) {
    error = "The audio file " + fileName + " has a format that cannot be played.";
    return false;
  }
  if (static_cast<int>(format.nSamplesPerSec) != outputSampleRate) {
    error = Format("The audio file has a sample rate (%d) different from the current rate (%d).",
                   static_cast<int>(format.nSamplesPerSec), outputSampleRate) +
            "The file cannot be used.";
    return false;
  }
  TrackInfoRec& tr = Tracks[static_cast<size_t>(track)];
  // Reached only after every check has passed, so a failed load leaves the track's record
  // untouched.
  AudioTrackRec& a = Record(tr);
  a.FileName = fileName;
  a.HeaderSize = dataOffset;
  // Samples per channel from bytes: 1,764,000 data bytes of 16-bit stereo give 1764000*8/(16*2) =
  // 441,000. The 64-bit product keeps dataSize*8 from overflowing.
  a.NumSmpls = static_cast<uint32_t>(uint64_t{dataSize} * 8 / (static_cast<uint64_t>(bits) * chnls));
  a.SampleRate = format.nSamplesPerSec;
  a.Bits = static_cast<uint8_t>(bits);
  a.Chnls = static_cast<uint8_t>(chnls);
  // The type code is 0, 2, 4 or 6 for 8, 16, 24 bits or float, plus 1 for stereo; for example,
  // 24-bit stereo is 5.
  a.typ = static_cast<uint8_t>((bits == 8 ? 0 : bits == 16 ? 2 : bits == 24 ? 4 : 6) + (chnls == 2 ? 1 : 0));
  a.Active = true;
  tr.TrName = ExtractFileName(fileName);
  tr.OrigTrack = static_cast<uint16_t>(track);
  tr.Play = tr.DefPlay = tr.Active = tr.DefActive = true;
  tr.NewVol = tr.DefVol = 127;
  return true;
}

void KeepAudioTrack(int track, const std::string& fileName) {
  if (track < 1 || track > kMaxTracks) return;
  // Only the name is set; the rest of the record stays at its reset defaults.
  Record(Tracks[static_cast<size_t>(track)]).FileName = fileName;
}

void FreeAudioTracks() {
  // Track pointers are cleared before the records they point to are destroyed.
  for (auto& tr : Tracks) tr.AudioData = nullptr;
  Records().clear();
}

} // namespace tonalith
