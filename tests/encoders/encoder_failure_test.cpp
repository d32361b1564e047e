// What the writers do when something goes wrong: a folder that cannot take
// the file, a rate the codec cannot do, a disk that fails mid-run, a writer
// dropped before Done. Each failure is a false result with a message, and no
// file (nor temporary file) is left; an older file of the same name survives.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "contract_writing.h"
#include "data/temp_dir.h"
#include "encoders/ape/ape_compress.h"
#include "encoders/codec_library.h"
#include "ffmpeg_runner.h"
#include "pcm_signals.h"

namespace tonalith {
namespace {

using testdata::TSignal;

const TOutputFileFormat kCodecFormats[] = {ofMP3, ofOGG, ofFLAC, ofAPE, ofWMA};

TEST(EncoderFailure, EveryFormatIsAvailableHere) {
  for (const TOutputFileFormat f : kCodecFormats) {
    std::string why;
    EXPECT_TRUE(EncoderAvailable(f, &why)) << FormatName(f) << ": " << why;
    EXPECT_NE(CreateEncoder(f), nullptr) << FormatName(f);
  }
}

TEST(EncoderFailure, AMissingLibraryIsNamedInTheReason) {
  TCodecLibrary lib;
  EXPECT_FALSE(lib.Open("libtonalith-no-such-codec.so.0", "Test codec"));
  EXPECT_NE(lib.Error().find("Test codec library libtonalith-no-such-codec.so.0 cannot be loaded"), std::string::npos)
      << lib.Error();
  void (*fn)() = nullptr;
  EXPECT_FALSE(lib.Resolve(fn, "anything"));
}

// A writer whose Prepare failed refuses every later call instead of touching
// a codec that never started.
TEST(EncoderFailure, AFolderThatCannotTakeTheFileStopsAtPrepare) {
  for (const TOutputFileFormat f : kCodecFormats) {
    for (const char* where : {"missing/Song.wav", "plain-file/Song.wav"}) {
      SCOPED_TRACE(std::string(FormatName(f)) + " " + where);
      testdata::TempDir dir;
      std::ofstream(dir.File("plain-file")) << "x";
      std::unique_ptr<TEncoderOut> w = CreateEncoder(f);
      ASSERT_NE(w, nullptr);
      std::vector<uint8_t> block(2048 * 4);
      TEncoderParams p;
      p.FileName = dir.File(where);
      p.Source = block.data();
      EXPECT_FALSE(w->Prepare(p));
      EXPECT_NE(w->LastError().find("Song"), std::string::npos) << w->LastError();
      EXPECT_FALSE(w->DoOutput(uint32_t(block.size())));
      EXPECT_FALSE(w->Done());
      EXPECT_EQ(testdata::FolderEntries(dir.path()), std::vector<std::string>{"plain-file"});
    }
  }
}

TEST(EncoderFailure, LossyFormatsTakeOnly16BitBlocks) {
  for (const TOutputFileFormat f : {ofMP3, ofOGG, ofWMA}) {
    for (const int bits : {24, 32}) {
      SCOPED_TRACE(std::string(FormatName(f)) + " " + std::to_string(bits));
      testdata::TempDir dir;
      testdata::TContractJob job;
      job.format = f;
      job.fileName = dir.File("a.wav");
      job.bits = bits;
      const auto run = testdata::WriteThroughContract(job, std::vector<uint8_t>(6000));
      EXPECT_FALSE(run.prepared);
      EXPECT_NE(run.error.find("takes 16-bit samples"), std::string::npos) << run.error;
      EXPECT_TRUE(testdata::FolderEntries(dir.path()).empty());
    }
  }
}

// A rate the codec has no setup for is refused at Prepare, except by MP3,
// which resamples to a rate it has; a bit rate it cannot do at the sample
// rate becomes the nearest it can, and the log says so.
TEST(EncoderFailure, BitRatesAndSampleRatesTheCodecCannotDo) {
  const struct {
    const char* name;
    TOutputFileFormat format;
    uint32_t rate;
    uint16_t kbps;
    const char* error;  // nullptr: written
    const char* logged;  // the start of the log line, nullptr: none
    const char* bitRate;  // ffprobe's figure for the file, nullptr: not checked
    uint32_t fileRate = 0;  // the file's sample rate when not `rate`
  } cases[] = {
      {"mp3 320 at 22050", ofMP3, 22050, 320, nullptr, "MP3: 320 kbit/s is not possible at 22050 Hz;", "160000"},
      {"mp3 8 at 44100", ofMP3, 44100, 8, nullptr, "MP3: 8 kbit/s is not possible at 44100 Hz;", "32000"},
      {"mp3 128 at 11025", ofMP3, 11025, 128, nullptr, "MP3: 128 kbit/s is not possible at 11025 Hz;", "64000"},
      {"mp3 160 at 22050", ofMP3, 22050, 160, nullptr, nullptr, "160000"},
      {"mp3 at 96000 Hz", ofMP3, 96000, 128, nullptr, "MP3: there is no MP3 at 96000 Hz;", "128000", 48000},
      {"ogg 320 at 22050", ofOGG, 22050, 320, nullptr, "Ogg Vorbis: 320 kbit/s is not possible at 22050 Hz;", nullptr},
      {"ogg 64 at 22050", ofOGG, 22050, 64, nullptr, nullptr, nullptr},
      {"ogg at 1000 Hz", ofOGG, 1000, 128, "Ogg Vorbis cannot be written at 1000 Hz", nullptr, nullptr},
      {"wma 320 at 22050", ofWMA, 22050, 320, nullptr, nullptr, nullptr},
      {"wma at 96000 Hz", ofWMA, 96000, 128, "Failed to init codec", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testdata::TempDir dir;
    testdata::TInfoCapture log;
    testdata::TContractJob job;
    job.format = c.format;
    job.fileName = dir.File("a.wav");
    job.sampleRate = c.rate;
    job.bitRate = c.kbps;
    const auto run = testdata::WriteThroughContract(job, testdata::MakePcm(TSignal::Music, 16, 2, 20000));
    if (c.error) {
      EXPECT_FALSE(run.prepared);
      EXPECT_EQ(run.error.rfind(c.error, 0), 0u) << run.error;
      EXPECT_TRUE(testdata::FolderEntries(dir.path()).empty());
      continue;
    }
    ASSERT_TRUE(run.ok()) << run.error;
    if (c.logged) {
      ASSERT_EQ(log.lines.size(), 1u);
      EXPECT_EQ(log.lines[0].rfind(c.logged, 0), 0u) << log.lines[0];
    } else {
      EXPECT_TRUE(log.lines.empty());
    }
    const auto stream = testdata::ProbeStream(run.outputName);
    EXPECT_EQ(stream.at("sample_rate"), std::to_string(c.fileRate ? c.fileRate : c.rate));
    if (c.bitRate) {
      EXPECT_EQ(stream.at("bit_rate"), c.bitRate);
    }
    EXPECT_TRUE(testdata::DecodeWithFfmpeg(run.outputName, 16).ok);
  }
}

// The disk fails while blocks are written or while the file is finished: the
// call that meets it returns false with the reason, nothing new is left, and
// an older file of the final name is untouched.
TEST(EncoderFailure, DiskFailuresMidRunLeaveOnlyTheOldFile) {
  constexpr uint32_t kApeFrame = TAPECompress::kBlocksPerFrame;
  const struct {
    const char* name;
    TOutputFileFormat format;
    TSaveStage stage;
    int skip;  // writes that still succeed: the headers written at Prepare
    uint32_t frames;
    bool failsInBlocks;  // else at Done
    const char* error;
  } cases[] = {
      {"mp3 write", ofMP3, TSaveStage::Write, 1, 20000, true, "cannot write"},
      {"mp3 rename", ofMP3, TSaveStage::Rename, 0, 20000, false, "cannot put"},
      {"ogg write", ofOGG, TSaveStage::Write, 4, 20000, true, "cannot write"},
      {"ogg flush", ofOGG, TSaveStage::Sync, 0, 20000, false, "cannot write"},
      {"flac write", ofFLAC, TSaveStage::Write, 3, 20000, true, "cannot write"},
      {"flac flush", ofFLAC, TSaveStage::Sync, 0, 20000, false, "cannot write"},
      {"ape round", ofAPE, TSaveStage::Write, 0, kApeFrame + 5000, true, "cannot write"},
      {"ape finish", ofAPE, TSaveStage::Write, 0, 5000, false, "cannot write"},
      {"ape flush", ofAPE, TSaveStage::Sync, 0, kApeFrame + 5000, false, "cannot write"},
      {"ape rename", ofAPE, TSaveStage::Rename, 0, kApeFrame + 5000, false, "cannot put"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testdata::TempDir dir;
    const std::string final = dir.File(std::string("Song") + FormatExtension(c.format));
    std::ofstream(final) << "old contents";
    testdata::TContractJob job;
    job.format = c.format;
    job.fileName = dir.File("Song.wav");
    testdata::TContractRun run;
    {
      testdata::TFaultAt fault(c.stage, c.skip);
      run = testdata::WriteThroughContract(job, testdata::MakePcm(TSignal::Music, 16, 2, c.frames));
    }
    EXPECT_TRUE(run.prepared);
    EXPECT_EQ(run.fed, !c.failsInBlocks);
    EXPECT_FALSE(run.done);
    EXPECT_NE(run.error.find(c.error), std::string::npos) << run.error;
    EXPECT_NE(run.error.find("Song"), std::string::npos) << run.error;
    EXPECT_EQ(testdata::FolderEntries(dir.path()), std::vector<std::string>{ExtractFileName(final)});
    std::string data;
    ASSERT_TRUE(ReadWholeFile(final, data));
    EXPECT_EQ(data, "old contents");
  }
}

TEST(EncoderFailure, AWriterDroppedBeforeDoneLeavesNoFile) {
  for (const TOutputFileFormat f : kCodecFormats) {
    SCOPED_TRACE(FormatName(f));
    testdata::TempDir dir;
    std::vector<uint8_t> block = testdata::MakePcm(TSignal::Music, 16, 2, 2048);
    {
      std::unique_ptr<TEncoderOut> w = CreateEncoder(f);
      TEncoderParams p;
      p.FileName = dir.File("a.wav");
      p.Source = block.data();
      ASSERT_TRUE(w->Prepare(p)) << w->LastError();
      for (int i = 0; i < 5; ++i) ASSERT_TRUE(w->DoOutput(uint32_t(block.size()))) << w->LastError();
      EXPECT_TRUE(testdata::FolderEntries(dir.path()).empty());  // the file has no name meanwhile
    }
    EXPECT_TRUE(testdata::FolderEntries(dir.path()).empty());
  }
}

} // namespace
} // namespace tonalith
