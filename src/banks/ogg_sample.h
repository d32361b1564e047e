#pragma once
// Ogg Vorbis sample files (named by SFZ files), decoded into memory with
// libvorbisfile: nothing is ever written beside them.
#include <cstdint>
#include <string>

#include "banks/bank_model.h"

namespace tonalith {

struct TOggSampleInfo {
  int Channels = 0;
  uint32_t SampleRate = 0;
  uint64_t Frames = 0;
};

// Reads the stream's format and length without decoding it. False, with
// `why` set, when the file is not an Ogg Vorbis stream this program plays
// (one or two channels throughout).
bool ProbeOggSample(const std::string& path, TOggSampleInfo& info, std::string& why);

// Decodes the whole file to 16-bit values, left and right interleaved for
// two channels. False, with `why` set, on a decoding error (`wave` then holds
// what came before it).
bool DecodeOggSample(const std::string& path, TWave& wave, std::string& why);

} // namespace tonalith
