/*
 * Runs ffmpeg, ffprobe and other shell commands through popen and turns what they print into
 * decoded PCM, tag maps, stream facts and packet times. Each path goes through Quote before it
 * reaches the shell. Each helper collects stdout with RunCommand and then parses it line by line.
 * DecodeWithFfmpeg sends stderr to a side file next to the input, reads it back and deletes it, so
 * a decode counts as good only when the exit status is zero and nothing was printed.
 */
#include "ffmpeg_runner.h"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace tonalith::testdata {
namespace {

// Single quotes make the shell take the path as one word. Each embedded quote becomes '\'' (close,
// escaped quote, reopen), so it's turns into 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

} // namespace

int RunCommand(const std::string& command, std::string& out) {
  out.clear();
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  const int status = ::pclose(pipe);
  // A command that was killed by a signal, or did not end normally, gives -1, the same as a failed
  // popen.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TDecoded DecodeWithFfmpeg(const std::string& path, int bitsPerSample) {
  // Any depth other than 8 or 16 decodes to 24-bit signed little-endian.
  const char* format = bitsPerSample == 8 ? "u8" : bitsPerSample == 16 ? "s16le" : "s24le";
  const std::string errors = path + ".ffmpeg-errors";
  std::string out;
  // Stderr goes to the side file, not the pipe, so messages never mix with the PCM read from
  // stdout.
  const int status = RunCommand("ffmpeg -nostdin -v error -err_detect crccheck+explode -i " + Quote(path) + " -f " +
                                    format + " - 2>" + Quote(errors),
                                out);
  TDecoded decoded;
  std::ifstream in(errors);
  std::stringstream text;
  text << in.rdbuf();
  decoded.errors = text.str();
  // The side file is removed whether or not the decode worked.
  std::remove(errors.c_str());
  decoded.ok = status == 0 && decoded.errors.empty();
  decoded.pcm.assign(out.begin(), out.end());
  return decoded;
}

std::map<std::string, std::string> ProbeTags(const std::string& path) {
  std::string out;
  RunCommand("ffprobe -v error -show_entries format_tags:stream_tags -of default=noprint_wrappers=1 " + Quote(path), out);
  std::map<std::string, std::string> tags;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    // Only "TAG:" lines count, keyed by the text between the prefix and the first '=', so
    // "TAG:title=My Song" gives title → "My Song"; a key seen again in the stream tags overwrites
    // the format tag.
    if (line.rfind("TAG:", 0) == 0 && eq != std::string::npos) tags[line.substr(4, eq - 4)] = line.substr(eq + 1);
  }
  return tags;
}

std::map<std::string, std::string> ProbeStream(const std::string& path) {
  std::string out;
  RunCommand("ffprobe -v error -select_streams a:0 -show_entries "
             "stream=codec_name,sample_rate,channels,bits_per_raw_sample,bit_rate:format=duration "
             "-of default=noprint_wrappers=1 " +
                 Quote(path),
             out);
  std::map<std::string, std::string> entries;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    // Split at the first '=', so a value may itself contain '='.
    if (eq != std::string::npos) entries[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return entries;
}

std::vector<double> ProbePacketTimes(const std::string& path) {
  std::string out;
  RunCommand("ffprobe -v error -select_streams a:0 -show_entries packet=pts_time -of csv=p=0 " + Quote(path), out);
  std::vector<double> times;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) times.push_back(std::stod(line));
  return times;
}

} // namespace tonalith::testdata
