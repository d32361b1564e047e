// The MP3, Ogg Vorbis and WMA writers, fed the way the engine feeds them:
// ffprobe sees the codec, rate, channels, length and tags, and the decoded
// sound follows the input closely on each channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "contract_writing.h"
#include "data/temp_dir.h"
#include "encoders/mp3_out.h"
#include "ffmpeg_runner.h"
#include "pcm_signals.h"

namespace tonalith {
namespace {

using testdata::TSignal;

std::vector<int16_t> Samples(const std::vector<uint8_t>& pcm) {
  std::vector<int16_t> s(pcm.size() / 2);
  std::memcpy(s.data(), pcm.data(), s.size() * 2);
  return s;
}

// Normalised correlation of one channel of `want` with `got` read `lag`
// frames later (earlier when negative), over the frames of `want` from
// `from` to `to` that `got` also covers.
double Correlation(const std::vector<int16_t>& want, const std::vector<int16_t>& got, int channel, long lag,
                   long from, long to) {
  const long decoded = long(got.size() / 2);
  double wg = 0, ww = 0, gg = 0;
  for (long i = std::max(from, -lag); i < to && i + lag < decoded; ++i) {
    const double w = want[2 * i + channel], g = got[2 * (i + lag) + channel];
    wg += w * g;
    ww += w * w;
    gg += g * g;
  }
  return ww > 0 && gg > 0 ? wg / std::sqrt(ww * gg) : 0.0;
}

// Decoders shift the sound unless the file says by how much: MP3's
// information frame gives the encoder's delay, which ffmpeg removes, while
// ffmpeg's WMA decoder drops the first frame of 2048. The shift is looked for within the codec's range
// on a window, then the whole overlap is compared there.
double AlignedCorrelation(const std::vector<int16_t>& want, const std::vector<int16_t>& got, int channel,
                          long minShift, long maxShift, long& lag) {
  const long frames = long(want.size() / 2), window = 8192, from = frames / 4;
  double best = -2;
  lag = minShift;
  for (long l = minShift; l <= maxShift; ++l) {
    const double c = Correlation(want, got, channel, l, from, from + window);
    if (c > best) {
      best = c;
      lag = l;
    }
  }
  return Correlation(want, got, channel, lag, 0, frames);
}

struct TLossyCase {
  const char* name;
  TOutputFileFormat format;
  TSignal signal;
  uint32_t frames;
  const char* codec;
  long minShift, maxShift;  // frames the decoded sound lags behind the input
};

void PrintTo(const TLossyCase& c, std::ostream* os) { *os << c.name; }

const TLossyCase kCases[] = {
    {"Mp3Music", ofMP3, TSignal::Music, 2 * 44100 + 333, "mp3", 0, 0},
    {"Mp3Sine", ofMP3, TSignal::Sine, 44100, "mp3", 0, 0},
    {"OggMusic", ofOGG, TSignal::Music, 2 * 44100 + 333, "vorbis", 0, 0},
    {"OggSine", ofOGG, TSignal::Sine, 44100, "vorbis", 0, 0},
    {"WmaMusic", ofWMA, TSignal::Music, 2 * 44100 + 333, "wmav2", -2048, -2048},
    {"WmaSine", ofWMA, TSignal::Sine, 44100, "wmav2", -2048, -2048},
};

// Each channel's decoded sound must correlate with its input by at least
// 0.99, a signal-to-error ratio of about 17 dB. At 128 kbit/s these signals
// come out at 0.998 or better with all three codecs, while the plumbing
// faults it guards against (swapped or mixed channels, wrong byte order or
// scale, a wrong rate, a block lost or repeated before the end) drop it well
// below; the length check catches a block lost at the very end.
constexpr double kMinCorrelation = 0.99;

class LossyOut : public testing::TestWithParam<TLossyCase> {};

TEST_P(LossyOut, DecodedSoundFollowsTheInput) {
  const TLossyCase& c = GetParam();
  testdata::TempDir dir;
  const std::vector<uint8_t> pcm = testdata::MakePcm(c.signal, 16, 2, c.frames);
  testdata::TContractJob job;
  job.format = c.format;
  job.fileName = dir.File("Song.mid");
  const testdata::TContractRun run = testdata::WriteThroughContract(job, pcm);
  ASSERT_TRUE(run.ok()) << run.error;
  EXPECT_EQ(run.outputName, dir.File(std::string("Song") + FormatExtension(c.format)));
  EXPECT_EQ(testdata::FolderEntries(dir.path()), std::vector<std::string>{std::string("Song") + FormatExtension(c.format)});

  const auto stream = testdata::ProbeStream(run.outputName);
  EXPECT_EQ(stream.at("codec_name"), c.codec);
  EXPECT_EQ(stream.at("sample_rate"), "44100");
  EXPECT_EQ(stream.at("channels"), "2");

  const testdata::TDecoded decoded = testdata::DecodeWithFfmpeg(run.outputName, 16);
  ASSERT_TRUE(decoded.ok) << decoded.errors;
  const std::vector<int16_t> want = Samples(pcm), got = Samples(decoded.pcm);
  // The length is right to within one engine block; MP3 says its own exactly.
  if (c.format == ofMP3)
    EXPECT_EQ(got.size() / 2, c.frames);
  else
    EXPECT_NEAR(double(got.size() / 2), double(c.frames), double(job.blockFrames));
  for (int channel = 0; channel < 2; ++channel) {
    long lag = 0;
    const double r = AlignedCorrelation(want, got, channel, c.minShift, c.maxShift, lag);
    RecordProperty(std::string("correlation") + char('0' + channel), std::to_string(r));
    EXPECT_GE(r, kMinCorrelation) << "channel " << channel << " at a shift of " << lag << " frames";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LossyOut, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TLossyCase>& info) { return info.param.name; });

// Each format's tags as ffprobe names them.
TEST(LossyOut, TagsCarryTitleYearAndTheProgramsText) {
  const struct {
    TOutputFileFormat format;
    std::map<std::string, std::string> tags;
  } cases[] = {
      {ofMP3, {{"title", "My Song"}, {"date", TagYear()}, {"comment", kTagComment}}},
      {ofOGG, {{"Title", "My Song"}, {"Year", TagYear()}, {"Comment", kTagComment}}},
      {ofWMA, {{"title", "My Song"}, {"WM/Year", TagYear()}, {"comment", kTagComment}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(FormatName(c.format));
    testdata::TempDir dir;
    testdata::TContractJob job;
    job.format = c.format;
    job.fileName = dir.File("My Song.wav");
    const auto run = testdata::WriteThroughContract(job, testdata::MakePcm(TSignal::Sine, 16, 2, 10000));
    ASSERT_TRUE(run.ok()) << run.error;
    std::map<std::string, std::string> tags = testdata::ProbeTags(run.outputName);
    tags.erase("encoder");  // libavformat names itself in the WMA header, LAME in its information frame
    EXPECT_EQ(tags, c.tags);
  }
}

std::string Tail(const std::string& path, size_t n) {
  std::string f;
  EXPECT_TRUE(ReadWholeFile(path, f));
  return f.size() >= n ? f.substr(f.size() - n) : f;
}

// The ID3 version 2 tag's size (header included) when `f` starts with one, else 0.
size_t Id3v2Size(const std::string& f) {
  if (f.size() < 10 || f.compare(0, 3, "ID3") != 0) return 0;
  size_t n = 0;
  for (int i = 6; i < 10; ++i) n = n << 7 | (uint8_t(f[size_t(i)]) & 0x7F);
  return 10 + n;
}

// The text frames of an ID3 version 2.4 tag, by frame name, with their
// encoding byte; a COMM frame's text after its language and description.
std::map<std::string, std::string> Id3v2Frames(const std::string& f, uint8_t& version) {
  std::map<std::string, std::string> frames;
  const size_t end = Id3v2Size(f);
  version = end ? uint8_t(f[3]) : 0;
  for (size_t at = 10; at + 10 <= end && f[at] != '\0';) {
    size_t n = 0;
    for (size_t i = 4; i < 8; ++i) n = n << 7 | (uint8_t(f[at + i]) & 0x7F);
    std::string body = f.substr(at + 10, n);
    const std::string id = f.substr(at, 4);
    if (id == "COMM" && body.size() >= 4) {
      const size_t zero = body.find('\0', 4);
      body = body.substr(0, 1) + (zero == std::string::npos ? "" : body.substr(zero + 1));
    }
    frames[id] = body;
    at += 10 + n;
  }
  return frames;
}

// The tag at the start keeps the whole title in UTF-8, where the version 1
// tag at the end has 30 Latin-1 bytes.
TEST(Mp3Out, BeginsWithAnId3v2TagOfTheWholeTitleInUtf8) {
  for (const std::string& title : {std::string("Song"),
                                  std::string("A title that is much longer than thirty characters"),
                                  std::string("Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac")}) {
    SCOPED_TRACE(title);
    testdata::TempDir dir;
    testdata::TContractJob job;
    job.format = ofMP3;
    job.fileName = dir.File(title + ".mid");
    const auto run = testdata::WriteThroughContract(job, testdata::MakePcm(TSignal::Sine, 16, 2, 5000));
    ASSERT_TRUE(run.ok()) << run.error;
    std::string f;
    ASSERT_TRUE(ReadWholeFile(run.outputName, f));
    uint8_t version = 0;
    const auto frames = Id3v2Frames(f, version);
    EXPECT_EQ(version, 4);
    const std::string utf8(1, '\x03');
    EXPECT_EQ(frames, (std::map<std::string, std::string>{
                          {"TIT2", utf8 + title}, {"TDRC", utf8 + TagYear()}, {"COMM", utf8 + kTagComment}}));
    EXPECT_EQ(testdata::ProbeTags(run.outputName).at("title"), title);
  }
}

// Gapless: ffmpeg, reading the encoder's delay and padding from the
// information frame, gives back exactly the frames that went in, whatever
// the length; at a rate MP3 lacks, LAME resamples and the length follows.
// (ffmpeg trims the end padding only inside the last packet, so songs
// shorter than about two MP3 frames decode longer.)
TEST(Mp3Out, DecodesToExactlyTheRenderedLength) {
  const struct {
    uint32_t rate, frames;
    const char* fileRate;
    uint32_t decoded;
  } cases[] = {
      {44100, 4000, "44100", 4000},    {44100, 44100, "44100", 44100}, {44100, 30011, "44100", 30011},
      {22050, 12345, "22050", 12345}, {48000, 48000, "48000", 48000}, {96000, 96000, "48000", 48000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.frames) + " frames");
    testdata::TempDir dir;
    testdata::TInfoCapture log;
    testdata::TContractJob job;
    job.format = ofMP3;
    job.fileName = dir.File("a.wav");
    job.sampleRate = c.rate;
    const auto run = testdata::WriteThroughContract(job, testdata::MakePcm(TSignal::Music, 16, 2, c.frames));
    ASSERT_TRUE(run.ok()) << run.error;
    EXPECT_EQ(testdata::ProbeStream(run.outputName).at("sample_rate"), c.fileRate);
    const testdata::TDecoded decoded = testdata::DecodeWithFfmpeg(run.outputName, 16);
    ASSERT_TRUE(decoded.ok) << decoded.errors;
    EXPECT_EQ(decoded.pcm.size() / 4, c.decoded);
  }
}

TEST(Mp3Out, EndsWithAnId3v1TagOfTitleYearAndComment) {
  const struct {
    const char* file;
    std::string title;  // the 30 title bytes as stored
  } cases[] = {
      {"Song.wav", std::string("Song") + std::string(26, '\0')},
      {"A title that is much longer than thirty characters.mid", "A title that is much longer th"},
      {"Caf\xc3\xa9 \xe6\x97\xa5.mid", std::string("Caf\xe9 ?") + std::string(24, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    testdata::TempDir dir;
    testdata::TContractJob job;
    job.format = ofMP3;
    job.fileName = dir.File(c.file);
    const auto run = testdata::WriteThroughContract(job, testdata::MakePcm(TSignal::Sine, 16, 2, 5000));
    ASSERT_TRUE(run.ok()) << run.error;
    const std::string tag = Tail(run.outputName, 128);
    EXPECT_EQ(tag.substr(0, 3), "TAG");
    EXPECT_EQ(tag.substr(3, 30), c.title);
    EXPECT_EQ(tag.substr(33, 60), std::string(60, '\0'));  // no artist, no album
    EXPECT_EQ(tag.substr(93, 4), TagYear());
    EXPECT_EQ(tag.substr(97, 30), std::string(kTagComment) + std::string(30 - std::strlen(kTagComment), '\0'));
    EXPECT_EQ(uint8_t(tag[127]), 255) << "no genre";
  }
}

// Constant bit rate: every frame header carries the asked rate, and ffprobe
// reports it; the first frame after the ID3 version 2 tag is LAME's
// information frame for constant bit rates ("Info", not the VBR "Xing").
TEST(Mp3Out, WritesTheAskedBitRateWithAnInformationFrame) {
  for (const uint16_t kbps : {64, 128, 320}) {
    SCOPED_TRACE(kbps);
    testdata::TempDir dir;
    testdata::TContractJob job;
    job.format = ofMP3;
    job.fileName = dir.File("a.wav");
    job.bitRate = kbps;
    const auto run = testdata::WriteThroughContract(job, testdata::MakePcm(TSignal::Music, 16, 2, 30000));
    ASSERT_TRUE(run.ok()) << run.error;
    EXPECT_EQ(testdata::ProbeStream(run.outputName).at("bit_rate"), std::to_string(kbps * 1000));
    std::string f;
    ASSERT_TRUE(ReadWholeFile(run.outputName, f));
    const size_t frame = Id3v2Size(f);
    ASSERT_GT(frame, 10u);
    ASSERT_EQ(uint8_t(f[frame]), 0xFF) << "a frame follows the tag";
    const std::string first = f.substr(frame, 200);
    EXPECT_EQ(first.find("Xing"), std::string::npos);
    EXPECT_NE(first.find("Info"), std::string::npos);
    EXPECT_NE(first.find("LAME"), std::string::npos);
  }
}

// LAME takes at most one MP3 frame's worth per call; a block of a whole
// second (far more than that) must still come out complete.
TEST(Mp3Out, BlocksLargerThanLameTakesAtOnceAreSplit) {
  testdata::TempDir dir;
  const std::vector<uint8_t> pcm = testdata::MakePcm(TSignal::Music, 16, 2, 3 * 44100);
  testdata::TContractJob job;
  job.format = ofMP3;
  job.fileName = dir.File("a.wav");
  job.blockFrames = 44100;
  const auto run = testdata::WriteThroughContract(job, pcm);
  ASSERT_TRUE(run.ok()) << run.error;
  const testdata::TDecoded decoded = testdata::DecodeWithFfmpeg(run.outputName, 16);
  ASSERT_TRUE(decoded.ok) << decoded.errors;
  const std::vector<int16_t> want = Samples(pcm), got = Samples(decoded.pcm);
  EXPECT_EQ(got.size() / 2, 3 * 44100u);
  long lag = 0;
  EXPECT_GE(AlignedCorrelation(want, got, 0, 0, 0, lag), kMinCorrelation);
}

struct TOggPage {
  uint8_t flags;
  int64_t granule;
  std::string body;
};

std::vector<TOggPage> OggPages(const std::string& f) {
  std::vector<TOggPage> pages;
  for (size_t at = 0; at + 27 <= f.size();) {
    if (f.compare(at, 4, "OggS") != 0) break;
    TOggPage p;
    p.flags = uint8_t(f[at + 5]);
    std::memcpy(&p.granule, f.data() + at + 6, 8);
    const size_t segments = uint8_t(f[at + 26]);
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i) body += uint8_t(f[at + 27 + i]);
    p.body = f.substr(at + 27 + segments, body);
    pages.push_back(p);
    at += 27 + segments + body;
  }
  return pages;
}

// The identification header has the first page to itself, the other two
// headers follow before any audio, and the stream ends with an end-of-stream
// page, also when not a single block arrived.
TEST(VorbisOut, HeadersComeOnTheirOwnPagesAndTheStreamEnds) {
  for (const uint32_t frames : {0u, 30000u}) {
    SCOPED_TRACE(frames);
    testdata::TempDir dir;
    testdata::TContractJob job;
    job.format = ofOGG;
    job.fileName = dir.File("a.wav");
    const auto run = testdata::WriteThroughContract(job, testdata::MakePcm(TSignal::Sine, 16, 2, frames));
    ASSERT_TRUE(run.ok()) << run.error;
    std::string f;
    ASSERT_TRUE(ReadWholeFile(run.outputName, f));
    const std::vector<TOggPage> pages = OggPages(f);
    ASSERT_GE(pages.size(), 3u);
    EXPECT_EQ(pages[0].body.substr(0, 7), std::string("\x01vorbis"));
    EXPECT_EQ(pages[0].body.size(), 30u);  // nothing but the identification header
    EXPECT_EQ(pages[0].flags & 2, 2);      // beginning of stream
    EXPECT_EQ(pages[1].body.substr(0, 7), std::string("\x03vorbis"));
    EXPECT_EQ(pages[1].granule, 0);        // headers only, no audio yet
    EXPECT_EQ(pages.back().flags & 4, 4);  // end of stream
    // The last granule position is the stream's exact length. (ffmpeg's Ogg
    // reader drops the first 128 frames of a Vorbis stream, libvorbisfile
    // returns them all, so the decoded length is not compared here.)
    EXPECT_EQ(pages.back().granule, int64_t(frames));
    const testdata::TDecoded decoded = testdata::DecodeWithFfmpeg(run.outputName, 16);
    EXPECT_TRUE(decoded.ok) << decoded.errors;
  }
}

// Each packet is stamped with the time its first sample starts: the first
// at 0, each next one a frame of 2048 samples later.
TEST(WmaOut, PacketsAreStampedWithTheirStartTime) {
  testdata::TempDir dir;
  testdata::TContractJob job;
  job.format = ofWMA;
  job.fileName = dir.File("a.wav");
  const auto run = testdata::WriteThroughContract(job, testdata::MakePcm(TSignal::Music, 16, 2, 44100));
  ASSERT_TRUE(run.ok()) << run.error;
  const std::vector<double> times = testdata::ProbePacketTimes(run.outputName);
  ASSERT_GE(times.size(), 20u);
  for (size_t k = 0; k < times.size(); ++k) EXPECT_NEAR(times[k], k * 2048 / 44100.0, 0.0015) << "packet " << k;
}

} // namespace
} // namespace tonalith
