// Our APE files decoded by Debian's ffmpeg, frame CRCs checked and every error
// fatal, must give back the PCM we compressed, bit for bit.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "ape_writing.h"
#include "data/temp_dir.h"
#include "ffmpeg_runner.h"
#include "pcm_signals.h"

namespace tonalith {
namespace {

using testdata::TSignal;

constexpr uint32_t kFrame = TAPECompress::kBlocksPerFrame;

struct TSignalCase {
  const char* name;
  TSignal signal;
  uint32_t blocks;
};

// No rendered song yet (the engine does not exist): the long case is a
// synthetic multi-tone piece of several frames instead.
const TSignalCase kSignals[] = {
    {"Silence", TSignal::Silence, 100000},
    {"Sine", TSignal::Sine, 100000},
    {"Noise", TSignal::Noise, 100000},
    {"OneBlock", TSignal::Music, 1},
    {"OneFrame", TSignal::Music, kFrame},
    {"TwoFramesExactly", TSignal::Music, 2 * kFrame},
    {"LongMultiTone", TSignal::Music, 3 * kFrame + 12345},
    {"SameChannels", TSignal::SameChannels, 80000},
    {"OneSideSilent", TSignal::OneSideSilent, 80000},
};

void PrintTo(const TSignalCase& signal, std::ostream* os) { *os << signal.name; }

// A difference report that stays readable for big buffers.
std::string FirstDifference(const std::vector<uint8_t>& want, const std::vector<uint8_t>& got) {
  if (want.size() != got.size())
    return "length " + std::to_string(got.size()) + " instead of " + std::to_string(want.size());
  for (size_t i = 0; i < want.size(); ++i)
    if (want[i] != got[i])
      return "byte " + std::to_string(i) + " is " + std::to_string(got[i]) + " instead of " + std::to_string(want[i]);
  return "";
}

using TRoundTrip = std::tuple<TSignalCase, int /*bits*/, int /*channels*/, int /*level*/>;

class ApeRoundTrip : public testing::TestWithParam<TRoundTrip> {};

TEST_P(ApeRoundTrip, FfmpegDecodesTheExactPcm) {
  const auto& [signal, bits, channels, level] = GetParam();
  testdata::TempDir dir;
  const std::string path = dir.File("out.ape");
  const std::vector<uint8_t> pcm = testdata::MakePcm(signal.signal, bits, channels, signal.blocks);

  testdata::TApeJob job;
  job.bitsPerSample = bits;
  job.channels = channels;
  job.level = level;
  const testdata::TApeOutcome outcome = testdata::WriteApe(path, pcm, job);
  ASSERT_TRUE(outcome.ok()) << outcome.errorText;

  const testdata::TDecoded decoded = testdata::DecodeWithFfmpeg(path, bits);
  ASSERT_TRUE(decoded.ok) << decoded.errors;
  EXPECT_EQ(FirstDifference(pcm, decoded.pcm), "");
}

std::string CaseName(const testing::TestParamInfo<TRoundTrip>& info) {
  const auto& [signal, bits, channels, level] = info.param;
  return std::string(signal.name) + "_" + std::to_string(bits) + "bit_" + (channels == 1 ? "Mono" : "Stereo") + "_" +
         std::to_string(level);
}

INSTANTIATE_TEST_SUITE_P(Matrix, ApeRoundTrip,
                         testing::Combine(testing::ValuesIn(kSignals), testing::Values(8, 16, 24),
                                          testing::Values(1, 2), testing::Values(1000, 2000)),
                         CaseName);

} // namespace
} // namespace tonalith
