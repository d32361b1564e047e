// The APEv2 tag: what ffprobe reads from it, its layout, retagging, and a
// failed tagging that leaves the file as it was.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ape_writing.h"
#include "data/temp_dir.h"
#include "ffmpeg_runner.h"
#include "pcm_signals.h"
#include "platform/atomic_file.h"

namespace tonalith {
namespace {

using testdata::TSignal;

// When the read fails, the EXPECT names the path and an empty string is returned.
std::string Slurp(const std::string& path) {
  std::string data;
  EXPECT_TRUE(ReadWholeFile(path, data)) << path;
  return data;
}

// Little-endian 32-bit read, taking the highest byte first into the accumulator.
uint32_t Le32(const std::string& f, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(f[at + i]);
  return v;
}

// An untagged file of a little more than one frame.
std::vector<uint8_t> WriteSong(const std::string& path) {
  // A frame plus 3000 blocks gives two frames of audio ahead of any tag.
  std::vector<uint8_t> pcm = testdata::MakePcm(TSignal::Music, 16, 2, TAPECompress::kBlocksPerFrame + 3000);
  const auto outcome = testdata::WriteApe(path, pcm, testdata::TApeJob{});
  EXPECT_TRUE(outcome.ok()) << outcome.errorText;
  return pcm;
}

TEST(ApeTag, FfprobeShowsTitleYearAndCommentAndTheAudioStillDecodes) {
  testdata::TempDir dir;
  const std::string path = dir.File("Song.ape");
  const std::vector<uint8_t> pcm = WriteSong(path);
  // Empty arguments leave those items out, so only title, year and comment are expected; the
  // argument in the clear-first position (see the retagging test) is true.
  ASSERT_EQ(TagFileSimple(path, "", "", "Song", "Made with Tonalith", "", "2026", "", true, false), TAPEResult::Success);

  const std::map<std::string, std::string> want = {{"Title", "Song"}, {"Year", "2026"}, {"Comment", "Made with Tonalith"}};
  EXPECT_EQ(testdata::ProbeTags(path), want);
  const std::string f = Slurp(path);
  // The 32-byte footer that readers find at the end must begin with "APETAGEX".
  EXPECT_EQ(f.substr(f.size() - 32, 8), "APETAGEX");  // readers look at the very end

  const testdata::TDecoded decoded = testdata::DecodeWithFfmpeg(path, 16);
  ASSERT_TRUE(decoded.ok) << decoded.errors;
  // Appending the tag must not disturb decoding of the audio before it.
  EXPECT_TRUE(decoded.pcm == pcm);
}

// Sizes from the format's worked example: items of 17, 24 and 29 bytes,
// smallest first, and a size field of items + footer = 102.
TEST(ApeTag, LayoutMatchesTheWorkedExample) {
  // The empty Genre value is left out, which gives 3 items, written shortest first: 17, 24 and 29
  // bytes.
  const std::string tag =
      BuildAPETag({{"Title", "Test Title"}, {"Year", "2024"}, {"Comment", "made by proto"}, {"Genre", ""}});
  // 32-byte header, 70 bytes of items (17 + 24 + 29), 32-byte footer.
  ASSERT_EQ(tag.size(), 32u + 70u + 32u);
  const std::string header = tag.substr(0, 32), footer = tag.substr(tag.size() - 32);
  for (const std::string& frame : {header, footer}) {
    EXPECT_EQ(frame.substr(0, 8), "APETAGEX");
    // Both frames carry version 2000, size 102 (70 bytes of items + 32 bytes of footer), 3 items
    // and 8 zero bytes at 24–31.
    EXPECT_EQ(Le32(frame, 8), 2000u);
    EXPECT_EQ(Le32(frame, 12), 102u);
    EXPECT_EQ(Le32(frame, 16), 3u);
    EXPECT_EQ(frame.substr(24), std::string(8, '\0'));
  }
  // The header and footer flags differ in one bit, which is set only in the header: 0xA0000000
  // against 0x80000000.
  EXPECT_EQ(Le32(header, 20), 0xA0000000u);
  EXPECT_EQ(Le32(footer, 20), 0x80000000u);
  const std::string items = tag.substr(32, 70);
  // Each item is a 4-byte value length, 4 flag bytes, the key, a NUL and the value: 4 + 4 + 4 + 1
  // + 4 = 17 for Year.
  EXPECT_EQ(items.substr(0, 17), std::string("\x04\0\0\0\0\0\0\0Year\0" "2024", 17));
  EXPECT_EQ(items.substr(17, 24), std::string("\x0a\0\0\0\0\0\0\0Title\0Test Title", 24));
  EXPECT_EQ(items.substr(41, 29), std::string("\x0d\0\0\0\0\0\0\0Comment\0made by proto", 29));
}

TEST(ApeTag, RetaggingReplacesOrMergesTheTag) {
  const struct {
    const char* name;
    bool clearFirst;
    std::map<std::string, std::string> want;
  } cases[] = {
      {"clear first", true, {{"Title", "Second"}, {"Year", "2027"}, {"Comment", "Made with Tonalith"}}},
      {"keep other items", false,
       {{"Artist", "Someone"}, {"Title", "Second"}, {"Year", "2027"}, {"Comment", "Made with Tonalith"}}},
  };
  // Each case tags the file twice; with clearFirst false, the Artist from the first tag must
  // survive the second.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testdata::TempDir dir;
    const std::string path = dir.File("Song.ape");
    WriteSong(path);
    const size_t untagged = Slurp(path).size();
    ASSERT_EQ(TagFileSimple(path, "Someone", "", "First", "Made with Tonalith", "", "2026", "", true, false),
              TAPEResult::Success);
    ASSERT_EQ(TagFileSimple(path, "", "", "Second", "Made with Tonalith", "", "2027", "", c.clearFirst, false),
              TAPEResult::Success);
    EXPECT_EQ(testdata::ProbeTags(path), c.want);
    std::vector<TAPETagItem> items;
    for (const auto& [key, value] : c.want) items.push_back({key, value});
    // Untagged size plus one tag built from the expected items; a second tag appended after the
    // first would make the file larger.
    EXPECT_EQ(Slurp(path).size(), untagged + BuildAPETag(items).size());  // one tag, not two
  }
}

TEST(ApeTag, FailedTaggingLeavesTheFileAsItWas) {
  testdata::TempDir dir;
  const std::string path = dir.File("Song.ape");
  WriteSong(path);
  ASSERT_EQ(TagFileSimple(path, "", "", "Old", "Made with Tonalith", "", "2026", "", true, false), TAPEResult::Success);
  const std::string before = Slurp(path);
  // Faults at Write and then at Sync; each time the tagging must fail and leave the earlier bytes
  // untouched.
  for (const TSaveStage stage : {TSaveStage::Write, TSaveStage::Sync}) {
    const TSaveFaultHook previous =
        SetSaveFaultHook([stage](TSaveStage s, const std::string&) { return s == stage; });
    // The longer title changes the tag's size, so a successful retag would change the file.
    EXPECT_EQ(TagFileSimple(path, "", "", "A much longer new title", "Made with Tonalith", "", "2027", "", true, false),
              TAPEResult::WriteFailed);
    SetSaveFaultHook(previous);
    EXPECT_TRUE(Slurp(path) == before);
  }
}

TEST(ApeTag, OnlyMonkeysAudioFilesAreTagged) {
  testdata::TempDir dir;
  std::ofstream(dir.File("x.wav")) << "RIFF....WAVE";
  // A non-APE file is refused and left as it was; a missing file gives ReadFailed.
  EXPECT_EQ(TagFileSimple(dir.File("x.wav"), "", "", "T", "C", "", "2026", "", true, false), TAPEResult::NotAnAPEFile);
  EXPECT_EQ(Slurp(dir.File("x.wav")), "RIFF....WAVE");
  EXPECT_EQ(TagFileSimple(dir.File("missing.ape"), "", "", "T", "C", "", "2026", "", true, false), TAPEResult::ReadFailed);
}

} // namespace
} // namespace tonalith
