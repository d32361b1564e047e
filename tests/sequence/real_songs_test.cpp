// Every real song of the openttd-openmsx package reads, and its notes agree
// with a separate, deliberately plain reader written here from the file
// format alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "sequence/reader_fixture.h"

namespace tonalith::testing {
namespace {

const char* const kSongFolder = "/usr/share/games/openttd/baseset/openmsx";

struct PlainCounts {
  std::array<int, 16> notes{};
  int32_t firstTempo = 0;
  int division = 0;
};

PlainCounts PlainParse(const Bytes& b) {
  PlainCounts out;
  auto be = [&](size_t p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | b.at(p + static_cast<size_t>(i));
    return v;
  };
  size_t pos = 0;
  if (std::string(b.begin(), b.begin() + 4) == "RIFF") pos = 20;
  const uint32_t headerLen = be(pos + 4, 4);
  out.division = static_cast<int>(be(pos + 12, 2));
  pos += 8 + headerLen;
  while (pos + 8 <= b.size()) {
    const std::string id(b.begin() + static_cast<long>(pos), b.begin() + static_cast<long>(pos) + 4);
    const size_t len = be(pos + 4, 4);
    size_t p = pos + 8;
    const size_t end = std::min(b.size(), p + len);
    pos = p + len;
    if (id != "MTrk") continue;
    uint8_t running = 0;
    auto vlq = [&] {
      uint32_t v = 0;
      uint8_t c;
      do {
        c = b.at(p++);
        v = (v << 7) | (c & 0x7F);
      } while (c & 0x80);
      return v;
    };
    while (p < end) {
      vlq();
      uint8_t status = b.at(p);
      if (status & 0x80) {
        ++p;
        if (status < 0xF0) running = status;
      } else {
        status = running;
      }
      if (status == 0xFF) {
        const uint8_t type = b.at(p++);
        const uint32_t n = vlq();
        if (type == 0x51 && out.firstTempo == 0) out.firstTempo = static_cast<int32_t>(be(p, 3));
        p += n;
        if (type == 0x2F) break;
      } else if (status == 0xF0 || status == 0xF7) {
        p += vlq();
      } else {
        const int hi = status & 0xF0;
        if (hi == 0x90 && b.at(p + 1) > 0) ++out.notes[status & 0x0F];
        p += (hi == 0xC0 || hi == 0xD0) ? 1 : 2;
      }
    }
  }
  return out;
}

using RealSongs = ReaderTest;

TEST_F(RealSongs, EveryOpenmsxSongReadsAndAgreesWithAPlainParser) {
  ASSERT_TRUE(std::filesystem::is_directory(kSongFolder)) << "run tools/setup (package openttd-openmsx)";
  int songs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kSongFolder)) {
    if (entry.path().extension() != ".mid") continue;
    ++songs;
    const std::string path = entry.path().string();
    std::ifstream f(path, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const PlainCounts expected = PlainParse(bytes);

    MidiIO.Positions.Clear();
    MidiIO.DoSplitTracks = splitNotAsked;
    MidiIO.Rearrange = true;
    ASSERT_TRUE(MidiIO.ReadFile(path, true)) << path << ": " << MidiIO.LastError;
    ASSERT_GE(NumMidiTracks, 1) << path;

    std::array<int, 16> notes{};
    for (int t = 1; t <= NumMidiTracks; ++t) {
      const auto& d = Tr(t).Data;
      for (size_t i = 0; i < d.size(); ++i) {
        if (i > 0) {
          ASSERT_LE(d[i - 1].When, d[i].When) << path << " track " << t;
        }
        if (d[i].Ctrl == evNoteOn) ++notes[static_cast<size_t>(d[i].Chnl)];
        if (d[i].Ctrl != evMeta) {
          EXPECT_EQ(d[i].Chnl, Tr(t).MidiChnl) << path << " track " << t;
        }
      }
    }
    EXPECT_EQ(notes, expected.notes) << path;
    EXPECT_EQ(InitialTempo, expected.firstTempo) << path;
    EXPECT_EQ(MidiIO.PPQN, std::min(expected.division, 1024)) << path;
  }
  EXPECT_GE(songs, 25);
}

} // namespace
} // namespace tonalith::testing
