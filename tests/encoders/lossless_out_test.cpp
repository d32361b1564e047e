// The FLAC and Monkey's Audio writers, fed the way the engine feeds them:
// Debian's ffmpeg gives back exactly what went in (float blocks as the 24-bit
// integers the engine would have written), and ffprobe reads the tags.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "contract_writing.h"
#include "data/temp_dir.h"
#include "encoders/flac_out.h"
#include "encoders/mac_out.h"
#include "encoders/sample_convert.h"
#include "ffmpeg_runner.h"
#include "pcm_signals.h"

namespace tonalith {
namespace {

using testdata::TSignal;

// Cases built from this frame size span more than one compressor frame or end exactly on a frame
// boundary.
constexpr uint32_t kApeFrame = TAPECompress::kBlocksPerFrame;

struct TLosslessCase {
  const char* name;
  TOutputFileFormat format;
  int bits;  // of the blocks; 32 is float
  TSignal signal;
  uint32_t frames;
  int level;  // Monkey's Audio level; 0 = the writer's default
};

// Lets gtest print a failing case by its name instead of its raw bytes.
void PrintTo(const TLosslessCase& c, std::ostream* os) { *os << c.name; }

// Several 2048-frame blocks with a short last one, unless said otherwise.
const TLosslessCase kCases[] = {
    {"Flac16Music", ofFLAC, 16, TSignal::Music, 20 * 2048 + 777, 0},
    {"Flac24Music", ofFLAC, 24, TSignal::Music, 20 * 2048 + 777, 0},
    {"FlacFloatMusicPastFullScale", ofFLAC, 32, TSignal::Music, 20 * 2048 + 777, 0},
    {"Flac16Noise", ofFLAC, 16, TSignal::Noise, 10 * 2048 + 5, 0},
    {"Flac24Sine", ofFLAC, 24, TSignal::Sine, 10 * 2048, 0},
    {"Flac16SilenceInOneShortBlock", ofFLAC, 16, TSignal::Silence, 1000, 0},
    {"Ape16MusicLevel1000", ofAPE, 16, TSignal::Music, kApeFrame + 3000, 1000},
    {"Ape16MusicLevel2000", ofAPE, 16, TSignal::Music, kApeFrame + 3000, 2000},
    {"Ape24MusicLevel1000", ofAPE, 24, TSignal::Music, kApeFrame + 3000, 1000},
    {"Ape24MusicLevel2000", ofAPE, 24, TSignal::Music, kApeFrame + 3000, 2000},
    {"ApeFloatMusicPastFullScaleLevel1000", ofAPE, 32, TSignal::Music, kApeFrame + 3000, 1000},
    {"ApeFloatMusicPastFullScaleLevel2000", ofAPE, 32, TSignal::Music, kApeFrame + 3000, 2000},
    {"Ape16NoiseExactlyTwoFrames", ofAPE, 16, TSignal::Noise, 2 * kApeFrame, 2000},
    {"Ape24Sine", ofAPE, 24, TSignal::Sine, 30000, 0},
    {"Ape16SilenceInOneShortBlock", ofAPE, 16, TSignal::Silence, 1000, 0},
    {"Ape24MusicInOneShortBlock", ofAPE, 24, TSignal::Music, 1, 1000},
};

class LosslessOut : public testing::TestWithParam<TLosslessCase> {};

TEST_P(LosslessOut, FfmpegDecodesExactlyWhatTheEngineRendered) {
  const TLosslessCase& c = GetParam();
  testdata::TempDir dir;
  // Float blocks end up as 24-bit integers in the file, so both 24-bit and float cases generate
  // and decode at 24 bits.
  const int stored = c.bits == 16 ? 16 : 24;
  std::vector<uint8_t> blocks = testdata::MakePcm(c.signal, stored, 2, c.frames);
  std::vector<uint8_t> want = blocks;
  // The 24-bit signal becomes the float input, and the expected bytes are recomputed from those
  // floats, because clipping and rounding change them.
  if (c.bits == 32) {
    // A gain of 1.25 sends the loudest notes past full scale.
    blocks = testdata::FloatPcm(want, 1.25);
    want = testdata::Expected24FromFloat(blocks);
  }
  testdata::TContractJob job;
  job.format = c.format;
  job.fileName = dir.File("Song.wav");
  job.bits = c.bits;
  // The lambda captures c by reference; WriteThroughContract calls it before Prepare, while c is
  // still alive. The cast to a reference throws if the writer is not a TMACOut, and only the APE
  // cases set a level.
  if (c.level != 0) job.configure = [&](TEncoderOut& w) { dynamic_cast<TMACOut&>(w).SetCompressionLevel(c.level); };
  const testdata::TContractRun run = testdata::WriteThroughContract(job, blocks);
  ASSERT_TRUE(run.ok()) << run.error;

  // The writer swaps the engine's ".wav" for its own extension.
  const std::string extension = c.format == ofFLAC ? ".flac" : ".ape";
  EXPECT_EQ(run.outputName, dir.File("Song" + extension));
  EXPECT_EQ(testdata::FolderEntries(dir.path()), std::vector<std::string>{"Song" + extension});

  const auto stream = testdata::ProbeStream(run.outputName);
  EXPECT_EQ(stream.at("codec_name"), c.format == ofFLAC ? "flac" : "ape");
  EXPECT_EQ(stream.at("sample_rate"), "44100");
  EXPECT_EQ(stream.at("channels"), "2");

  const testdata::TDecoded decoded = testdata::DecodeWithFfmpeg(run.outputName, stored);
  ASSERT_TRUE(decoded.ok) << decoded.errors;
  // The size is checked first, so a length error is reported on its own before the bytes are
  // compared.
  ASSERT_EQ(decoded.pcm.size(), want.size());
  EXPECT_TRUE(decoded.pcm == want) << "the decoded samples differ";

  if (c.format == ofFLAC) {
    // The reference decoder also checks the MD5 sum and length the encoder
    // wrote back into the stream header through our seek callback.
    std::string out;
    EXPECT_EQ(testdata::RunCommand("flac -t -s -w '" + run.outputName + "' 2>&1", out), 0) << out;
  }

  const std::map<std::string, std::string> tags = testdata::ProbeTags(run.outputName);
  // ffprobe spells the keys differently per format: lowercase for FLAC's comment entries,
  // capitalised for Monkey's Audio tags.
  const std::map<std::string, std::string> wantTags =
      c.format == ofFLAC
          ? std::map<std::string, std::string>{{"title", "Song"}, {"date", TagYear()}, {"comment", kTagComment}}
          : std::map<std::string, std::string>{{"Title", "Song"}, {"Year", TagYear()}, {"Comment", kTagComment}};
  EXPECT_EQ(tags, wantTags);
}

INSTANTIATE_TEST_SUITE_P(Cases, LosslessOut, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TLosslessCase>& info) { return info.param.name; });

// Big-endian 24 bits, the way FLAC stores a metadata block's length; bytes 00 00 22 give 34.
uint32_t Be24(const std::string& f, size_t at) {
  return uint32_t(uint8_t(f[at])) << 16 | uint32_t(uint8_t(f[at + 1])) << 8 | uint8_t(f[at + 2]);
}
// Little-endian 32 bits, starting from the highest byte, the way comment-block lengths and counts
// are stored; bytes 04 00 00 00 give 4.
uint32_t Le32(const std::string& f, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(f[at + i]);
  return v;
}

// The library's own comment block is replaced by ours: it keeps the
// library's vendor text and its place as the last metadata block, and holds
// exactly the title, date and comment entries.
TEST(FlacOut, CommentBlockReplacesTheLibrarysAndStaysTheLastMetadataBlock) {
  testdata::TempDir dir;
  testdata::TContractJob job;
  job.format = ofFLAC;
  // The title is expected to be the file name without its extension, spaces kept.
  job.fileName = dir.File("My Song.mid");
  const testdata::TContractRun run = testdata::WriteThroughContract(job, testdata::MakePcm(TSignal::Sine, 16, 2, 5000));
  ASSERT_TRUE(run.ok()) << run.error;
  std::string f;
  ASSERT_TRUE(ReadWholeFile(run.outputName, f));
  ASSERT_EQ(f.substr(0, 4), "fLaC");
  std::vector<std::string> entries;
  std::string vendor;
  int commentBlocks = 0;
  bool commentWasLast = false;
  // Each metadata block after the four-byte marker has a one-byte header (top bit: last block, low
  // seven bits: type) and then a 24-bit body length.
  for (size_t at = 4; at + 4 <= f.size();) {
    const uint8_t header = uint8_t(f[at]);
    const uint32_t length = Be24(f, at + 1);
    // Type 4 is the comment block.
    if ((header & 0x7f) == 4) {
      ++commentBlocks;
      commentWasLast = (header & 0x80) != 0;
      size_t p = at + 4;
      // The body holds the vendor length and text, then the entry count, then each entry behind
      // its own 32-bit length.
      vendor = f.substr(p + 4, Le32(f, p));
      p += 4 + vendor.size();
      const uint32_t count = Le32(f, p);
      p += 4;
      for (uint32_t i = 0; i < count; ++i) {
        entries.push_back(f.substr(p + 4, Le32(f, p)));
        p += 4 + entries.back().size();
      }
      EXPECT_EQ(p, at + 4 + length) << "the length field counts everything after the header";
    }
    at += 4 + length;
    // Stopping at the block flagged as last keeps audio frames from being read as metadata.
    if (header & 0x80) break;
  }
  EXPECT_EQ(commentBlocks, 1);
  EXPECT_TRUE(commentWasLast);
  EXPECT_EQ(vendor.rfind("reference libFLAC", 0), 0u) << vendor;
  EXPECT_EQ(entries, (std::vector<std::string>{"title=My Song", "date=" + TagYear(), "comment=Made with Tonalith"}));
}

TEST(SampleConvert, BlocksWidenToTheIntegersTheEngineMeant) {
  // Three little-endian 24-bit samples. For the first, FF FF 80 is 0x80FFFF = 8454143, and
  // sign-extended that is 8454143 − 16777216 = −8323073.
  const uint8_t bytes24[] = {0xFF, 0xFF, 0x80, 0x00, 0x00, 0x7F, 0x01, 0x00, 0x00};
  int32_t out24[3];
  WidenSamples(bytes24, 3, 24, out24);
  EXPECT_EQ(out24[0], -8323073);  // the third byte carries the sign
  EXPECT_EQ(out24[1], 0x7F0000);
  EXPECT_EQ(out24[2], 1);

  const int16_t words[] = {-32768, 32767, -1};
  int32_t out16[3];
  WidenSamples(words, 3, 16, out16);
  EXPECT_EQ(out16[0], -32768);
  EXPECT_EQ(out16[1], 32767);
  EXPECT_EQ(out16[2], -1);

  // Scale is 32767 × 256. For example, 1.0 gives 8388352 and 0.5 gives 16383.5 × 256 = 4194176,
  // while 1/32767 gives exactly 256. 2.0 clips to 8388352 but −2.0 clips to −8388608, so the
  // limits are not symmetric, and −1.0 stays at −8388352. NaN gives 0.
  const struct {
    float in;
    int32_t out;
  } floats[] = {
      {0.0f, 0},          {1.0f, 8388352},  {-1.0f, -8388352}, {2.0f, 8388352},
      {-2.0f, -8388608},  {0.5f, 4194176},  {1.0f / 32767, 256}, {__builtin_nanf(""), 0},
  };
  for (const auto& c : floats) EXPECT_EQ(FloatTo24(c.in), c.out) << c.in;
}

// Levels the compressor lacks are compressed at 2000, and the log says so.
TEST(MacOut, UnavailableLevelFallsBackTo2000AndSaysSo) {
  const struct {
    int32_t asked, used;
    bool logged;
  } cases[] = {{1000, 1000, false}, {2000, 2000, false}, {3000, 2000, true}, {5000, 2000, true}, {42, 2000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    // A fresh capture is made for each case, before the writer exists, so it catches the line
    // SetCompressionLevel logs and the count starts from zero.
    testdata::TInfoCapture log;
    TMACOut out;
    out.SetCompressionLevel(c.asked);
    EXPECT_EQ(out.CompressionLevel(), c.used);
    ASSERT_EQ(log.lines.size(), c.logged ? 1u : 0u);
    if (c.logged) {
      EXPECT_EQ(log.lines[0], "Monkey's Audio compression level " + std::to_string(c.asked) +
                                  " is not available; compressing at level 2000 instead.");
    }
  }
}

} // namespace
} // namespace tonalith
