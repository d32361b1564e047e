// The container our compressor writes: the fields a decoder relies on, the
// checksum Monkey's Audio tools verify, and files that do not depend on how
// the audio was handed over.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ape_writing.h"
#include "data/temp_dir.h"
#include "ffmpeg_runner.h"
#include "pcm_signals.h"
#include "platform/atomic_file.h"
#include "platform/diagnostics.h"

namespace tonalith {
namespace {

using testdata::TApeJob;
using testdata::TSignal;
using testdata::WriteApe;

// Frame size in blocks; the cases below sit just under, at and just over frame boundaries.
constexpr uint32_t kFrame = TAPECompress::kBlocksPerFrame;

// Reads a little-endian unsigned value of up to 4 bytes, taking the highest byte first into the
// accumulator; for example, the bytes 96 0F give 0x0F96 = 3990.
uint32_t Le(const std::string& f, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(f[at + i]);
  return v;
}

// When the read fails, the EXPECT records the path and an empty string is returned, so the test
// goes on and reports its other failures.
std::string Slurp(const std::string& path) {
  std::string data;
  EXPECT_TRUE(ReadWholeFile(path, data)) << path;
  return data;
}

// A failed encode is recorded, but the file's bytes are still returned for the checks that follow.
std::string Encoded(const testdata::TempDir& dir, const std::string& name, const std::vector<uint8_t>& pcm,
                    const TApeJob& job) {
  const auto outcome = WriteApe(dir.File(name), pcm, job);
  EXPECT_TRUE(outcome.ok()) << name << ": " << outcome.errorText;
  return Slurp(dir.File(name));
}

TEST(ApeFile, HeaderAndSeekTableDescribeTheAudio) {
  struct TCase {
    uint32_t blocks;
    uint32_t frames;
    uint32_t finalBlocks;
  };
  // Each case gives the blocks fed, the expected frame count and the blocks in the final frame;
  // for example, kFrame + 1 blocks give 2 frames, and the last holds 1 block.
  const TCase cases[] = {
      {1, 1, 1}, {kFrame - 1, 1, kFrame - 1}, {kFrame, 1, kFrame}, {kFrame + 1, 2, 1}, {2 * kFrame, 2, kFrame},
  };
  const struct {
    int bits, channels, level;
  } formats[] = {{8, 1, 1000}, {16, 2, 2000}, {24, 2, 1000}};
  testdata::TempDir dir;
  for (const auto& format : formats) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::to_string(format.bits) + " bit, " + std::to_string(c.blocks) + " blocks");
      TApeJob job{format.bits, format.channels, format.level};
      const std::string f = Encoded(dir, "h.ape", testdata::MakePcm(TSignal::Music, format.bits, format.channels, c.blocks), job);
      // Offsets 0–75 hold the 52-byte descriptor and the 24-byte header, as fields 8 and 12 state,
      // followed by a 4-byte seek entry for each frame; the file must be longer than all of these.
      ASSERT_GT(f.size(), 76u + 4 * c.frames);
      EXPECT_EQ(f.substr(0, 4), "MAC ");
      EXPECT_EQ(Le(f, 4, 2), 3990u);
      EXPECT_EQ(Le(f, 8, 4), 52u);
      EXPECT_EQ(Le(f, 12, 4), 24u);
      EXPECT_EQ(Le(f, 16, 4), 4 * c.frames);
      EXPECT_EQ(Le(f, 20, 4), 0u);  // no stored WAV header
      // Frames start right after the seek table; for example, 2 frames put the first frame at 76 +
      // 8 = 84.
      const uint32_t firstFrame = 76 + 4 * c.frames;
      EXPECT_EQ(Le(f, 24, 4), f.size() - firstFrame);  // the frame data runs to the end of an untagged file
      EXPECT_EQ(Le(f, 24, 4) % 4, 0u);
      EXPECT_EQ(Le(f, 28, 4), 0u);
      EXPECT_EQ(Le(f, 32, 4), 0u);
      EXPECT_EQ(Le(f, 52, 2), uint32_t(format.level));
      EXPECT_EQ(Le(f, 54, 2), 32u);  // decoders make up the WAV header
      EXPECT_EQ(Le(f, 56, 4), kFrame);
      EXPECT_EQ(Le(f, 60, 4), c.finalBlocks);
      EXPECT_EQ(Le(f, 64, 4), c.frames);
      EXPECT_EQ(Le(f, 68, 2), uint32_t(format.bits));
      EXPECT_EQ(Le(f, 70, 2), uint32_t(format.channels));
      EXPECT_EQ(Le(f, 72, 4), 44100u);
      // The first seek entry points at the first frame; the loop checks that later entries rise
      // strictly and stay inside the file.
      EXPECT_EQ(Le(f, 76, 4), firstFrame);
      for (uint32_t i = 1; i < c.frames; ++i) {
        EXPECT_GT(Le(f, 76 + 4 * i, 4), Le(f, 72 + 4 * i, 4)) << "seek entry " << i;
        EXPECT_LT(Le(f, 76 + 4 * i, 4), f.size()) << "seek entry " << i;
      }
    }
  }
}

// The descriptor's MD5 covers the frame data, the header and the seek table,
// in that order; md5sum is the independent judge.
TEST(ApeFile, ChecksumCoversFrameDataHeaderAndSeekTable) {
  testdata::TempDir dir;
  // 1000 blocks give a single short frame; 2 × kFrame + 77 blocks give three frames, the last of
  // them partial.
  for (const uint32_t blocks : {1000u, 2 * kFrame + 77}) {
    const std::string f = Encoded(dir, "m.ape", testdata::MakePcm(TSignal::Music, 16, 2, blocks), TApeJob{});
    const uint32_t seekBytes = Le(f, 16, 4);
    const uint32_t firstFrame = 76 + seekBytes;
    // Rebuilds the checksummed bytes in order: the frame data from the first frame to the end,
    // then the 24-byte header at 52, then the seek table at 76.
    const std::string covered = f.substr(firstFrame) + f.substr(52, 24) + f.substr(76, seekBytes);
    std::ofstream(dir.File("covered"), std::ios::binary) << covered;
    std::string out;
    ASSERT_EQ(testdata::RunCommand("md5sum " + dir.File("covered"), out), 0);
    std::string stored;
    // Bytes 36–51 hold the 16-byte digest, turned into lowercase hex to compare with the first 32
    // characters md5sum prints.
    for (int i = 36; i < 52; ++i) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", static_cast<uint8_t>(f[i]));
      stored += hex;
    }
    EXPECT_EQ(out.substr(0, 32), stored) << blocks << " blocks";
  }
}

// Round sizes, block boundaries and the announced length must not leak into
// the file: whatever the caller does, the same audio gives the same bytes.
TEST(ApeFile, SameAudioGivesTheSameFileHoweverItIsFed) {
  const uint32_t blocks = 2 * kFrame + 500;
  const std::vector<uint8_t> pcm = testdata::MakePcm(TSignal::Music, 16, 2, blocks);
  const int64_t exact = static_cast<int64_t>(pcm.size());
  testdata::TempDir dir;
  TApeJob reference;
  // The reference run announces the exact length; every case below must produce identical bytes.
  reference.maxAudioBytes = exact;
  const std::string want = Encoded(dir, "reference.ape", pcm, reference);

  const struct {
    const char* name;
    size_t chunkBytes;
    int64_t maxAudioBytes;
  } cases[] = {
      {"length unknown", 0, TAPECompress::kMaxAudioBytesUnknown},
      {"length announced as one frame", 0, int64_t(kFrame) * 4},
      {"length announced as zero", 0, 0},
      {"length announced far too long", 0, exact * 100},
      {"rounds of one byte", 1, exact},
      {"rounds of 7 bytes, splitting samples", 7, exact},
      {"rounds of 4096 bytes", 4096, TAPECompress::kMaxAudioBytesUnknown},
  };
  for (const auto& c : cases) {
    TApeJob job;
    job.chunkBytes = c.chunkBytes;
    job.maxAudioBytes = c.maxAudioBytes;
    EXPECT_TRUE(Encoded(dir, "fed.ape", pcm, job) == want) << c.name;
  }
}

// Keeps info lines so the test can check the fallback message; debug lines are dropped.
class TCapturedInfo : public TDiagnosticsOutlet {
 public:
  void InfoLine(const std::string& text) override { lines.push_back(text); }
  void DebugLine(const std::string&) override {}
  std::vector<std::string> lines;
};

TEST(ApeFile, LevelsWeDoNotHaveCompressAt2000AndSaySo) {
  const std::vector<uint8_t> pcm = testdata::MakePcm(TSignal::Music, 16, 2, 5000);
  testdata::TempDir dir;
  TApeJob normal;
  normal.level = 2000;
  const std::string at2000 = Encoded(dir, "normal.ape", pcm, normal);

  const struct {
    int level;
    bool fallsBack;
  } cases[] = {{1000, false}, {2000, false}, {3000, true}, {4000, true}, {5000, true}, {1500, true}, {0, true}, {-1, true}};
  for (const auto& c : cases) {
    TCapturedInfo info;
    // The outlet is swapped only around the encode and restored before any ASSERT, so an early
    // return cannot leave it installed.
    TDiagnosticsOutlet* previous = SetDiagnosticsOutlet(&info);
    TApeJob job;
    job.level = c.level;
    const std::string f = Encoded(dir, "level.ape", pcm, job);
    SetDiagnosticsOutlet(previous);
    if (c.fallsBack) {
      ASSERT_EQ(info.lines.size(), 1u) << c.level;
      EXPECT_NE(info.lines[0].find(std::to_string(c.level)), std::string::npos) << info.lines[0];
      EXPECT_NE(info.lines[0].find("2000"), std::string::npos) << info.lines[0];
      EXPECT_TRUE(f == at2000) << c.level;
    } else {
      EXPECT_TRUE(info.lines.empty()) << c.level;
      EXPECT_EQ(Le(f, 52, 2), uint32_t(c.level));
    }
  }
}

TEST(ApeFile, FormatsOutsideWhatDecodersTakeAreRefused) {
  const struct {
    int rate, bits, channels;
  } cases[] = {{44100, 32, 2}, {44100, 12, 2}, {44100, 0, 2}, {44100, 16, 3}, {44100, 16, 0}, {0, 16, 2}};
  for (const auto& c : cases) {
    TWaveFormatEx format;
    EXPECT_EQ(FillWaveFormatEx(format, c.rate, c.bits, c.channels), TAPEResult::InvalidWaveFormat)
        << c.rate << " Hz " << c.bits << " bit " << c.channels << " ch";
  }
  // A record filled by hand the compressor cannot store is refused at start, with no file.
  testdata::TempDir dir;
  // Fields in WAVEFORMATEX order: tag 3 (IEEE float), 2 channels, 44100 Hz, 352800 bytes per
  // second, 8-byte blocks, 32 bits, no extra bytes.
  TWaveFormatEx floats{3, 2, 44100, 44100 * 8, 8, 32, 0};
  TAPECompress compress;
  EXPECT_EQ(compress.Start(dir.File("f.ape"), floats, -1, 2000), TAPEResult::InvalidWaveFormat);
  std::string data;
  // A failed read shows that start created no file at the target.
  EXPECT_FALSE(ReadWholeFile(dir.File("f.ape"), data));
}

} // namespace
} // namespace tonalith
