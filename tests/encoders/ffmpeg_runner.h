#pragma once
// Debian's ffmpeg and ffprobe as the independent judges of our files.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tonalith::testdata {

struct TDecoded {
  bool ok = false;          // ffmpeg exited with 0 and printed no error
  std::string errors;       // what it printed on stderr
  std::vector<uint8_t> pcm; // in the WAV layout of the given depth
};

// Decodes `path` with frame CRCs checked and any error fatal, to raw PCM of
// `bitsPerSample` (8-bit unsigned, 16 and 24-bit signed little-endian).
TDecoded DecodeWithFfmpeg(const std::string& path, int bitsPerSample);

// The tags ffprobe reports for the file and its streams (Ogg keeps them with
// the stream), key as ffprobe spells it.
std::map<std::string, std::string> ProbeTags(const std::string& path);

// What ffprobe reports of the first audio stream (codec_name, sample_rate,
// channels, bits_per_raw_sample, bit_rate) and of the file (duration).
std::map<std::string, std::string> ProbeStream(const std::string& path);

// The presentation times (seconds) ffprobe reports for the file's packets.
std::vector<double> ProbePacketTimes(const std::string& path);

// Runs a shell command; returns its exit status and fills `out` with stdout.
int RunCommand(const std::string& command, std::string& out);

} // namespace tonalith::testdata
