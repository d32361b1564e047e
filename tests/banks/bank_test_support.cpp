/*
 * Helpers shared by the bank tests: a small SF2 model, ramps of sample values, a 16-bit PCM WAV
 * writer, a folder listing, a whole-file read, and a way to push a file's modification time ahead.
 * QuietBanks::Logged searches the information lines that QuietBanks collected while installed.
 */
#include "banks/bank_test_support.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tonalith::banktest {

// Matches any substring of any logged line.
bool QuietBanks::Logged(const std::string& part) const {
  for (const auto& line : info)
    if (line.find(part) != std::string::npos) return true;
  return false;
}

// Values are from + i*step: Ramp(20, 100) gives -1000, -900 … 900, and the defaults give -1000,
// -993, ….
std::vector<int16_t> Ramp(int n, int step, int from) {
  std::vector<int16_t> v;
  for (int i = 0; i < n; ++i) v.push_back(static_cast<int16_t>(i * step + from));
  return v;
}

testdata::Sf2Builder SmallBank() {
  testdata::Sf2Builder b;
  b.AddSample("Ramp", Ramp(100), 10, 90);
  b.AddSample("Short", Ramp(20, 100));
  testdata::Sf2Mod mod;
  mod.src = 0x0502;  // velocity, negative unipolar concave
  mod.dest = 48;
  mod.amount = 960;
  b.instruments.push_back({"Piano", {{{{43, 0x3C00}, {53, 0}}, {}}, {{{43, 0x7F3D}, {44, 0x6400}, {53, 1}}, {mod}}}});
  b.instruments.push_back({"Kit", {{{{48, 100}}, {}}, {{{53, 1}, {44, 0x7F40}, {17, static_cast<uint16_t>(-200)}}, {}}}});
  b.presets.push_back({"Grand", 0, 0, {{{{41, 0}}, {}}}});
  b.presets.push_back({"Bright", 1, 0, {{{{17, 100}}, {mod}}, {{{43, 0x5010}, {41, 0}, {51, 2}}, {}}}});
  b.presets.push_back({"Standard", 0, 128, {{{{41, 1}}, {}}}});
  return b;
}

// Writes the 44-byte canonical header: the RIFF size is 36 plus the data bytes, so 100 mono values
// give 200 data bytes and a RIFF size of 236. Byte rate and block align both assume 2 bytes per
// channel, and values are written as given, interleaved if stereo.
Bytes WavFile(uint16_t channels, const std::vector<int16_t>& values, uint32_t rate) {
  Bytes b;
  auto le16 = [&](uint16_t v) { b.insert(b.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}); };
  auto le32 = [&](uint32_t v) {
    for (int s = 0; s < 32; s += 8) b.push_back(static_cast<uint8_t>(v >> s));
  };
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  le32(static_cast<uint32_t>(36 + values.size() * 2));
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  le32(16);
  le16(1);
  le16(channels);
  le32(rate);
  le32(rate * channels * 2);
  le16(static_cast<uint16_t>(channels * 2));
  le16(16);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  le32(static_cast<uint32_t>(values.size() * 2));
  for (int16_t v : values) le16(static_cast<uint16_t>(v));
  return b;
}

std::set<std::string> FolderNames(const std::string& folder) {
  std::set<std::string> names;
  // directory_iterator lists dot-files too and throws if the folder does not exist.
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields an empty vector.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sets both the access and the modification time to now plus `seconds`; the result of utimensat is
// not checked.
void TouchLater(const std::string& path, int seconds) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = std::time(nullptr) + seconds;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

} // namespace tonalith::banktest
