// Every real song of the openttd-openmsx package reads, and its notes agree
// with a separate, deliberately plain reader written here from the file
// format alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "data/plain_midi.h"
#include "sequence/reader_fixture.h"

namespace tonalith::testing {
namespace {

const char* const kSongFolder = "/usr/share/games/openttd/baseset/openmsx";

using RealSongs = ReaderTest;

TEST_F(RealSongs, EveryOpenmsxSongReadsAndAgreesWithAPlainParser) {
  // Fails rather than skips when the song package is not installed.
  ASSERT_TRUE(std::filesystem::is_directory(kSongFolder)) << "run tools/setup (package openttd-openmsx)";
  int songs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kSongFolder)) {
    if (entry.path().extension() != ".mid") continue;
    ++songs;
    const std::string path = entry.path().string();
    std::ifstream f(path, std::ios::binary);
    // The whole file is read as bytes for the plain parser, while the reader opens the same path
    // itself.
    const Bytes bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const testdata::PlainSong expected = testdata::PlainParse(bytes);

    MidiIO.Positions.Clear();
    MidiIO.DoSplitTracks = splitNotAsked;
    MidiIO.Rearrange = true;
    ASSERT_TRUE(MidiIO.ReadFile(path, true)) << path << ": " << MidiIO.LastError;
    ASSERT_GE(NumMidiTracks, 1) << path;

    // Note-ons are counted per MIDI channel over all tracks, to compare with the plain parser's
    // per-channel counts.
    std::array<int, 16> notes{};
    for (int t = 1; t <= NumMidiTracks; ++t) {
      const auto& d = Tr(t).Data;
      for (size_t i = 0; i < d.size(); ++i) {
        if (i > 0) {
          ASSERT_LE(d[i - 1].When, d[i].When) << path << " track " << t;
        }
        if (d[i].Ctrl == evNoteOn) ++notes[static_cast<size_t>(d[i].Chnl)];
        if (d[i].Ctrl != evMeta) {
          // After splitting, every non-meta event must be on its track's channel.
          EXPECT_EQ(d[i].Chnl, Tr(t).MidiChnl) << path << " track " << t;
        }
      }
    }
    EXPECT_EQ(notes, expected.notes) << path;
    EXPECT_EQ(InitialTempo, expected.tempos.empty() ? 0 : static_cast<int32_t>(expected.tempos[0].second)) << path;
    // The reader's PPQN is expected to be capped at 1024 ticks per quarter note.
    EXPECT_EQ(MidiIO.PPQN, std::min(expected.division, 1024)) << path;
  }
  // Keeps the test from passing when few or no .mid files are found.
  EXPECT_GE(songs, 25);
}

} // namespace
} // namespace tonalith::testing
