// The sound card's ring as a writer meets it: it paces the writer, a waiting
// writer can always be freed, a paused device keeps what is queued, and the
// stream position counts what was dropped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/audio_output.h"
#include "platform/doorbell.h"

namespace tonalith {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kRate = 44100, kBlock = 441;  // 10 ms blocks

TEST(Doorbell, ARingEndsAWaitAndATimeoutEndsItWithout) {
  TDoorbell bell;
  uint32_t seen = bell.Seen();
  const auto start = Clock::now();
  EXPECT_FALSE(bell.Wait(seen, 30ms));
  EXPECT_GE(Clock::now() - start, 30ms);
  std::thread ringer([&] {
    std::this_thread::sleep_for(20ms);
    bell.Ring();
  });
  EXPECT_TRUE(bell.Wait(seen, 10s));
  ringer.join();
  // A ring before the wait counts: nothing is missed between looking and sleeping.
  seen = bell.Seen();
  bell.Ring();
  EXPECT_TRUE(bell.Wait(seen, 0ms));
}

TEST(NullAudioOutput, PacesTheWriterAtTheSampleRate) {
  auto out = CreateNullAudioOutput();
  ASSERT_TRUE(out->Open(kRate, kBlock, 4));
  const std::vector<int16_t> block(kBlock * 2, 1);
  const auto start = Clock::now();
  for (int i = 0; i < 30; ++i) ASSERT_EQ(out->Write(block.data()), TWriteResult::Written);
  // 30 blocks of 10 ms, of which the ring holds 4 ahead of the device.
  EXPECT_GE(Clock::now() - start, 240ms);
  const uint64_t played = out->Position().Frames;
  EXPECT_GE(played, 25u * kBlock);
  EXPECT_LE(played, 30u * kBlock);
  EXPECT_EQ(out->Underruns(), 0u);
  out->Close();
}

TEST(NullAudioOutput, AWaitingWriterIsFreedByInterruptAndByClose) {
  auto out = CreateNullAudioOutput();
  ASSERT_TRUE(out->Open(kRate, kBlock, 2));
  out->Pause();  // nothing is taken: the ring stays full
  const std::vector<int16_t> block(kBlock * 2, 0);
  ASSERT_EQ(out->Write(block.data()), TWriteResult::Written);
  ASSERT_EQ(out->Write(block.data()), TWriteResult::Written);
  std::atomic<int> result{-1};
  std::thread writer([&] { result = static_cast<int>(out->Write(block.data())); });
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(result, -1) << "a paused device takes no block, so the writer waits";
  out->Interrupt();
  writer.join();
  EXPECT_EQ(result, static_cast<int>(TWriteResult::Interrupted));

  std::thread second([&] { result = static_cast<int>(out->Write(block.data())); });
  std::this_thread::sleep_for(50ms);
  out->Close();
  second.join();
  EXPECT_EQ(result, static_cast<int>(TWriteResult::Failed));
}

TEST(NullAudioOutput, APausedDeviceKeepsItsPlaceAndResumes) {
  auto out = CreateNullAudioOutput();
  ASSERT_TRUE(out->Open(kRate, kBlock, 8));
  const std::vector<int16_t> block(kBlock * 2, 0);
  for (int i = 0; i < 8; ++i) ASSERT_EQ(out->Write(block.data()), TWriteResult::Written);
  out->Pause();
  const uint64_t at = out->Position().Frames;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(out->Position().Frames, at);
  out->Resume();
  for (int i = 0; i < 8; ++i) ASSERT_EQ(out->Write(block.data()), TWriteResult::Written);
  EXPECT_GT(out->Position().Frames, at);
  out->Close();
}

TEST(NullAudioOutput, DroppedBlocksCountAsPlayed) {
  auto out = CreateNullAudioOutput();
  ASSERT_TRUE(out->Open(kRate, kBlock, 16));
  out->Pause();
  const std::vector<int16_t> block(kBlock * 2, 0);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(out->Write(block.data()), TWriteResult::Written);
  out->Reset();
  out->Resume();
  // The device skips the ten blocks at its next turn: the stream position
  // then stands where the writer's next block begins.
  for (int i = 0; i < 100 && out->Position().Frames < 10u * kBlock; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(out->Position().Frames, 10u * kBlock);
  out->Close();
}

}  // namespace
}  // namespace tonalith
