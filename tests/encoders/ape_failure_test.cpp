// A compressor that fails, at start, in a buffer round or at finish, leaves no
// unfinished file behind, and an older file at the target survives untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ape_writing.h"
#include "data/temp_dir.h"
#include "pcm_signals.h"
#include "platform/atomic_file.h"

namespace tonalith {
namespace {

using testdata::TApeJob;
using testdata::TSignal;

// Audio lengths are set relative to one frame, so a Write fault lands either in a buffer round (a
// full frame is ready) or only at finish (a short last frame).
constexpr uint32_t kFrame = TAPECompress::kBlocksPerFrame;

// Sorted names of every folder entry; comparing them shows that no temporary or half-written file
// is left behind.
std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Fails the first time a save reaches `stage`.
class TFaultAt {
 public:
  // The hook reports a fault whenever a save reaches the given stage; the hook it replaces is kept
  // so that it can be restored.
  explicit TFaultAt(TSaveStage stage) {
    previous_ = SetSaveFaultHook([stage](TSaveStage s, const std::string&) { return s == stage; });
  }
  // Restoring here confines the fault to the object's scope, so the later reads of the folder and
  // target run without it.
  ~TFaultAt() { SetSaveFaultHook(previous_); }

 private:
  TSaveFaultHook previous_;
};

enum class TStep { Start, Feed, Finish };

TEST(ApeFailure, InjectedFaultsLeaveOnlyTheOldFile) {
  const struct {
    const char* name;
    TSaveStage stage;
    uint32_t blocks;
    TStep failsAt;
  } cases[] = {
      {"temporary file cannot be created", TSaveStage::CreateTemp, 1000, TStep::Start},
      {"writing a full frame fails in a buffer round", TSaveStage::Write, 3 * kFrame, TStep::Feed},
      {"writing the only, short frame fails at finish", TSaveStage::Write, 1000, TStep::Finish},
      {"flushing fails at finish", TSaveStage::Sync, kFrame + 10, TStep::Finish},
      {"renaming fails at finish", TSaveStage::Rename, kFrame + 10, TStep::Finish},
  };
  // Each case gets a fresh folder that already holds a target with known contents, so the test can
  // check that this file survives unchanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testdata::TempDir dir;
    const std::string target = dir.File("song.ape");
    std::ofstream(target) << "old contents";
    const std::vector<uint8_t> pcm = testdata::MakePcm(TSignal::Music, 16, 2, c.blocks);
    testdata::TApeOutcome outcome;
    {
      // The inner block ends the fault before the outcome, folder and file are checked.
      TFaultAt fault(c.stage);
      outcome = testdata::WriteApe(target, pcm, TApeJob{});
    }
    // Exactly the step the case names must fail; for example, 1000 blocks are less than a frame,
    // so nothing is written before finish, and a Write fault shows up there.
    EXPECT_EQ(outcome.start != TAPEResult::Success, c.failsAt == TStep::Start);
    EXPECT_EQ(outcome.feed != TAPEResult::Success, c.failsAt == TStep::Feed);
    EXPECT_EQ(outcome.finish != TAPEResult::Success, c.failsAt == TStep::Finish);
    EXPECT_FALSE(outcome.errorText.empty());
    // Only the old target remains: no temporary file is left and no rename replaced it.
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"song.ape"});
    std::string data;
    ASSERT_TRUE(ReadWholeFile(target, data));
    EXPECT_EQ(data, "old contents");
  }
}

// The failing call itself removes the file; the caller need not destroy the
// compressor first, and every later call reports the same failure.
TEST(ApeFailure, TheFailingCallRemovesTheFileAndLaterCallsRepeatTheFailure) {
  testdata::TempDir dir;
  TWaveFormatEx format;
  ASSERT_EQ(FillWaveFormatEx(format, 44100, 16, 2), TAPEResult::Success);
  TAPECompress compress;
  ASSERT_EQ(compress.Start(dir.File("a.ape"), format, -1, 2000), TAPEResult::Success);
  EXPECT_TRUE(FolderEntries(dir.path()).empty());  // the file has no name meanwhile

  int64_t available = 0;
  uint8_t* buffer = compress.LockBuffer(available);
  ASSERT_NE(buffer, nullptr);
  const std::vector<uint8_t> pcm = testdata::MakePcm(TSignal::Noise, 16, 2, kFrame);
  // For 16-bit stereo the offered buffer is exactly one frame, kFrame × 4 bytes, so this copy
  // fills it and the unlock has a full frame to write.
  ASSERT_EQ(available, static_cast<int64_t>(pcm.size()));
  std::copy(pcm.begin(), pcm.end(), buffer);
  {
    TFaultAt fault(TSaveStage::Write);
    // The write fault makes this unlock fail, and the unlock itself removes the temporary file.
    EXPECT_EQ(compress.UnlockBuffer(available, true), TAPEResult::WriteFailed);
  }
  EXPECT_TRUE(FolderEntries(dir.path()).empty());
  // Once the compressor has failed it offers no buffer and zero bytes, and every later unlock and
  // finish returns the same WriteFailed.
  EXPECT_EQ(compress.LockBuffer(available), nullptr);
  EXPECT_EQ(available, 0);
  EXPECT_EQ(compress.UnlockBuffer(0, true), TAPEResult::WriteFailed);
  EXPECT_EQ(compress.Finish(), TAPEResult::WriteFailed);
  EXPECT_TRUE(FolderEntries(dir.path()).empty());
}

TEST(ApeFailure, RunsThatCannotMakeAFileLeaveNone) {
  TWaveFormatEx format;
  ASSERT_EQ(FillWaveFormatEx(format, 44100, 16, 2), TAPEResult::Success);
  // 44 bytes that begin with "RIFF" and are otherwise zero; handed to start as a stored WAV
  // header, they are refused with InvalidArgument.
  const uint8_t header[44] = {'R', 'I', 'F', 'F'};
  const struct {
    const char* name;
    const char* file;  // in the test's folder
    const void* headerData;
    int64_t headerBytes;
    size_t pcmBytes;
    bool destroyUnfinished;
    TAPEResult start, finish;  // a failed start is repeated by finish
  } cases[] = {
      {"folder missing", "missing/a.ape", nullptr, 0, 0, false, TAPEResult::CannotCreateFile, TAPEResult::CannotCreateFile},
      {"stored WAV header", "a.ape", header, 44, 0, false, TAPEResult::InvalidArgument, TAPEResult::InvalidArgument},
      {"no audio at all", "a.ape", nullptr, 0, 0, false, TAPEResult::Success, TAPEResult::NoAudio},
      {"audio ends inside a block", "a.ape", nullptr, 0, 4001, false, TAPEResult::Success, TAPEResult::PartialBlock},
      {"destroyed before finishing", "a.ape", nullptr, 0, 4000, true, TAPEResult::Success, TAPEResult::Success},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testdata::TempDir dir;
    TAPEResult created;
    // The C entry points make it possible to destroy the handle without calling finish.
    TAPECompress* handle = c_APECompress_Create(&created);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(c_APECompress_Start(handle, dir.File(c.file), &format, -1, 2000, c.headerData, c.headerBytes), c.start);
    // 4001 bytes are one byte past 1000 four-byte stereo blocks, so finish reports PartialBlock;
    // 4000 bytes fill exactly 1000 blocks.
    if (c.pcmBytes > 0) {
      int64_t available = 0;
      uint8_t* buffer = c_APECompress_LockBuffer(handle, &available);
      ASSERT_NE(buffer, nullptr);
      std::fill_n(buffer, c.pcmBytes, 0x11);
      EXPECT_EQ(c_APECompress_UnlockBuffer(handle, static_cast<int64_t>(c.pcmBytes), true), TAPEResult::Success);
    }
    // In the destroyUnfinished case finish is skipped, so destroy itself must get rid of the
    // unfinished output.
    if (!c.destroyUnfinished) {
      EXPECT_EQ(c_APECompress_Finish(handle, nullptr, 0, 0), c.finish);
    }
    EXPECT_EQ(c_APECompress_Destroy(handle), TAPEResult::Success);
    // Whichever way the run ended, the folder must be empty.
    EXPECT_TRUE(FolderEntries(dir.path()).empty());
  }
}

} // namespace
} // namespace tonalith
