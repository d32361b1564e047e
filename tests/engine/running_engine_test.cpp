// A run under the user's hand: commands posted from another thread while the
// engine plays take effect at the next block, the engine's events come out
// stamped, and a stop frees an engine that waits for the sound card.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/event_pacer.h"
#include "engine/render_support.h"
#include "platform/audio_output.h"
#include "sequence/midi_io.h"

namespace tonalith {
namespace {

using testdata::SmfBuilder;
using testdata::TrackBuilder;
using namespace std::chrono_literals;

constexpr int kBlock = 512;

// A sound card the test steps block by block: the engine may queue only as
// many blocks as the test has allowed, so the test knows exactly which
// block was being rendered when it posted a command.
class TSteppedOutput final : public TAudioOutput {
 public:
  bool Open(uint32_t sampleRate, uint32_t blockFrames, int) override {
    sampleRate_ = sampleRate;
    frames_ = blockFrames;
    return true;
  }
  TWriteResult Write(const int16_t* frames) override {
    std::unique_lock lock(m_);
    for (;;) {
      if (interrupt_) {
        interrupt_ = false;
        return TWriteResult::Interrupted;
      }
      if (closed_) return TWriteResult::Failed;
      if (blocks_.size() < allowed_) break;
      waiting_ = true;
      cv_.notify_all();
      cv_.wait(lock);
      waiting_ = false;
    }
    blocks_.emplace_back(frames, frames + frames_ * 2);
    cv_.notify_all();
    return TWriteResult::Written;
  }
  void Interrupt() override {
    std::lock_guard lock(m_);
    interrupt_ = true;
    cv_.notify_all();
  }
  void Pause() override {
    std::lock_guard lock(m_);
    paused_ = true;
  }
  void Resume() override {
    std::lock_guard lock(m_);
    paused_ = false;
  }
  void Reset() override {}
  void Drain(int) override {}
  void Close() override {
    std::lock_guard lock(m_);
    closed_ = true;
    cv_.notify_all();
  }
  TPlayPosition Position() const override {
    std::lock_guard lock(m_);
    return {blocks_.size() * frames_, std::chrono::steady_clock::now()};
  }
  uint32_t LatencyFrames() const override { return 0; }
  uint32_t CallbackFrames() const override { return 0; }
  uint32_t Underruns() const override { return 0; }

  // Lets the engine queue blocks up to `count` and waits until it has and
  // waits with the next block rendered, so a command posted now takes
  // effect in block `count` + 1 at the earliest (or until `wait` passes);
  // the number queued. A paused engine renders no next block: `next` false
  // waits only for the blocks.
  size_t AllowAndWait(size_t count, std::chrono::milliseconds wait = 5s, bool next = true) {
    std::unique_lock lock(m_);
    allowed_ = count;
    cv_.notify_all();
    cv_.wait_for(lock, wait, [&] { return (blocks_.size() >= count && (waiting_ || !next)) || closed_; });
    return blocks_.size();
  }
  size_t Count() const {
    std::lock_guard lock(m_);
    return blocks_.size();
  }
  bool Paused() const {
    std::lock_guard lock(m_);
    return paused_;
  }
  // The left or right channel of every block so far.
  std::vector<int16_t> Channel(int side) const {
    std::lock_guard lock(m_);
    std::vector<int16_t> out;
    for (const auto& b : blocks_)
      for (size_t i = static_cast<size_t>(side); i < b.size(); i += 2) out.push_back(b[i]);
    return out;
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::vector<int16_t>> blocks_;
  size_t allowed_ = 0;
  uint32_t frames_ = 0;
  bool interrupt_ = false, closed_ = false, paused_ = false, waiting_ = false;
};

// First and last frames in [from, to) louder than a whisper; -1 when none.
long FirstLoud(const std::vector<int16_t>& s, size_t from, size_t to) {
  for (size_t i = from; i < std::min(to, s.size()); ++i)
    if (std::abs(s[i]) > 50) return static_cast<long>(i);
  return -1;
}
long LastLoud(const std::vector<int16_t>& s, size_t from, size_t to) {
  long last = -1;
  for (size_t i = from; i < std::min(to, s.size()); ++i)
    if (std::abs(s[i]) > 50) last = static_cast<long>(i);
  return last;
}

class Listener final : public TEngineNotify {
 public:
  std::vector<uint32_t> ticks;
  std::vector<uint32_t> jumps;
  int pauses = 0, continues = 0;
  bool ended = false;
  void Progress(uint32_t, uint32_t tick, uint32_t, int) override { ticks.push_back(tick); }
  void Jumped(uint32_t tick) override { jumps.push_back(tick); }
  void PauseChanged(bool paused) override { (paused ? pauses : continues)++; }
  void RunEnded(bool) override { ended = true; }
};

class RunningEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    // An instant release: a released or muted note is silent within 220
    // samples, inside the block that releases it.
    testdata::WriteFile(dir.File("steady.sf2"), testdata::SteadyBank(8000, -12000));
    bank = std::make_unique<TSf2Riff>(dir.File("steady.sf2"), false);
    finder = std::make_unique<testdata::TBankPresetFinder>(bank.get());
    // Track 1, hard left: a note on every beat, silent for the last quarter
    // of the beat, for 16 bars. Track 2, hard right: one note on bar 8.
    TrackBuilder left, right;
    left.Control(0, 0, 10, 0);
    for (int beat = 0; beat < 64; ++beat) left.NoteOn(beat == 0 ? 0 : 24, 0, 60, 100).NoteOff(72, 0, 60);
    left.End();
    right.Control(0, 1, 10, 127).NoteOn(7 * 4 * 96, 1, 67, 100).NoteOff(96, 1, 67).End();
    ASSERT_TRUE(testdata::LoadSongBytes(SmfBuilder(1, 96).Add(left).Add(right).Build(), dir.File("song.mid")));
  }

  std::unique_ptr<TRender> Start(TSteppedOutput& device) {
    TRunConfig config;
    config.waveOutLine = true;
    config.Device = &device;
    config.BlockSize = kBlock;
    auto r = std::make_unique<TRender>(config);
    r->PresetFinder = finder.get();
    EXPECT_TRUE(r->StartMidiFile()) << r->RunError;
    r->StartThread();
    return r;
  }

  static constexpr double kSamplesPerTick = 229.6875;  // 120 bpm at 96 ticks per quarter
  testdata::TempDir dir;
  std::unique_ptr<TSf2Riff> bank;
  std::unique_ptr<testdata::TBankPresetFinder> finder;
};

TEST_F(RunningEngine, CommandsTakeEffectAtTheNextBlock) {
  TSteppedOutput device;
  auto r = Start(device);
  Listener listener;
  TEventPacer pacer(*r, listener, &device);

  // Plain playing: the left beats sound, the right is silent.
  size_t n = device.AllowAndWait(40);
  ASSERT_EQ(n, 40u);
  {
    const auto left = device.Channel(0), right = device.Channel(1);
    EXPECT_EQ(FirstLoud(left, 0, left.size()), 0);
    EXPECT_EQ(FirstLoud(right, 0, right.size()), -1);
  }

  // Tempo factor 2 at block 40: everything after the start of block 41
  // comes twice as early.
  const size_t t0 = n;
  ASSERT_TRUE(r->PostTempoFactor(2.0));
  n = device.AllowAndWait(t0 + 60);
  {
    const auto left = device.Channel(0);
    const double applied = static_cast<double>((t0 + 1) * kBlock);
    // Without the change the second beat's note would end at tick 168 and
    // the third begin at tick 192.
    const double offOld = 168 * kSamplesPerTick, onOld = 192 * kSamplesPerTick;
    ASSERT_GT(offOld, applied);
    const double offNew = applied + (offOld - applied) / 2, onNew = applied + (onOld - applied) / 2;
    const long off = LastLoud(left, static_cast<size_t>(applied), static_cast<size_t>(onNew) - 10);
    const long on = FirstLoud(left, static_cast<size_t>(offNew) + 300, left.size());
    EXPECT_GE(off, offNew - 2) << "the note ends at the new speed, from the next block on";
    EXPECT_LE(off, offNew + 230) << "the note ends at the new speed, from the next block on";
    EXPECT_NEAR(on, onNew, 5) << "the next note starts at the new speed";
  }

  // Mute the left track at block n: from block n + 1 on it releases and
  // stays silent, though its notes go on.
  const size_t t1 = device.Count();
  ASSERT_TRUE(r->PostTrackPlay(1, false));
  n = device.AllowAndWait(t1 + 60);
  {
    const auto left = device.Channel(0);
    const size_t applied = (t1 + 1) * kBlock;
    EXPECT_EQ(LastLoud(left, applied + 300, left.size()), -1) << "the muted track is gone within the block";
  }

  // A jump to bar 8: the right track's only note starts at the start of the
  // next block.
  const size_t t2 = device.Count();
  ASSERT_TRUE(r->PostGoTo(7 * 4 * 96));
  n = device.AllowAndWait(t2 + 20);
  {
    const auto right = device.Channel(1);
    EXPECT_EQ(FirstLoud(right, 0, (t2 + 1) * kBlock), -1);
    EXPECT_NEAR(FirstLoud(right, (t2 + 1) * kBlock, right.size()), static_cast<long>((t2 + 1) * kBlock), 2);
  }

  // Pause: the engine stops queueing blocks and pauses the device; it plays
  // on from where it was when it continues.
  const size_t t3 = device.Count();
  ASSERT_TRUE(r->PostPause(true));
  device.AllowAndWait(t3 + 1, 5s, false);
  EXPECT_EQ(device.AllowAndWait(t3 + 30, 300ms), t3 + 1) << "a paused engine renders nothing";
  EXPECT_TRUE(device.Paused());
  ASSERT_TRUE(r->PostPause(false));
  EXPECT_EQ(device.AllowAndWait(t3 + 30), t3 + 30);
  EXPECT_FALSE(device.Paused());
  {
    const auto right = device.Channel(1);
    // The bar-8 note (one beat: 11025 samples at twice the speed) sounds on
    // across the pause, without a gap.
    const size_t jumpAt = (t2 + 1) * kBlock;
    ASSERT_GT(right.size(), jumpAt + 11025);
    ASSERT_LT(t3 * kBlock, jumpAt + 11025) << "the pause came while the note sounded";
    size_t quiet = 0;
    for (size_t i = jumpAt + 50; i < jumpAt + 11000; ++i) quiet += std::abs(right[i]) <= 50;
    EXPECT_EQ(quiet, 0u);
  }

  // Stop while the engine waits for the sound card: it ends without another block.
  const size_t t4 = device.Count();
  r->Stop();
  for (int i = 0; i < 200 && !r->Finished; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(r->Finished) << "a stop frees an engine waiting for the sound card";
  r->Join();
  EXPECT_LE(device.Count(), t4 + 1);
  EXPECT_EQ(r->RunError, "");

  pacer.Flush();
  EXPECT_TRUE(listener.ended);
  EXPECT_EQ(listener.pauses, 1);
  EXPECT_EQ(listener.continues, 1);
  ASSERT_EQ(listener.jumps.size(), 1u);
  EXPECT_EQ(listener.jumps[0], 7u * 4 * 96);
  ASSERT_FALSE(listener.ticks.empty());
  EXPECT_EQ(listener.ticks.front(), 0u) << "progress comes at every beat";
}

// Zero crossings in [from, to): twice the cycles of a square wave.
int Crossings(const std::vector<float>& s, size_t from, size_t to) {
  int n = 0;
  for (size_t i = from + 1; i < std::min(to, s.size()); ++i) n += (s[i - 1] < 0) != (s[i] < 0);
  return n;
}
float Peak(const std::vector<float>& s, size_t from, size_t to) {
  float p = 0;
  for (size_t i = from; i < std::min(to, s.size()); ++i) p = std::max(p, std::fabs(s[i]));
  return p;
}

// A transposition or a new preset handed over while playing reaches the
// notes that follow, through voices made then; a finished voice of that kind
// always goes back to the pool.
TEST_F(RunningEngine, NotesAfterATranspositionOrPresetChangeTakeIt) {
  testdata::Sf2Builder b;
  const auto square = [](int16_t level) {
    std::vector<int16_t> v(4000);
    for (size_t i = 0; i < v.size(); ++i) v[i] = (i / 50) % 2 ? -level : level;  // a period of 100 samples
    return v;
  };
  b.AddSample("loud", square(4000), 100, 3900);
  b.AddSample("soft", square(1000), 100, 3900);
  const uint16_t instant = static_cast<uint16_t>(static_cast<int16_t>(-12000));
  for (uint16_t i = 0; i < 2; ++i) {
    b.instruments.push_back({"i", {{{{34, instant}, {38, instant}, {54, 1}, {53, i}}, {}}}});
    b.presets.push_back({"p", i, 0, {{{{41, i}}, {}}}});
  }
  testdata::WriteFile(dir.File("squares.sf2"), b.Build());
  TSf2Riff squares(dir.File("squares.sf2"), false);
  TrackBuilder left, right;
  // The notes come after the first block, so that the change is made
  // while the song plays.
  left.Control(0, 0, 10, 0).NoteOn(96, 0, 60, 100).NoteOff(96, 0, 60).End();
  right.Control(0, 1, 10, 127).NoteOn(96, 1, 60, 100).NoteOff(96, 1, 60).End();
  ASSERT_TRUE(testdata::LoadSongBytes(SmfBuilder(1, 96).Add(left).Add(right).Build(), dir.File("two.mid")));
  RPresetData* soft = nullptr;
  ASSERT_TRUE(squares.GetRPresetData(0, 1, true, false, soft, false));

  const auto plain = testdata::RenderSong({}, squares);
  const auto changed = testdata::RenderSong({}, squares, nullptr, [&](TRender& r) {
    r.PostTranspose(1, 12);
    r.PostTrackPreset(2, soft);
  });
  ASSERT_TRUE(plain.Error.empty() && changed.Error.empty());
  // A window in the middle of the notes (22050 to 44100).
  const size_t from = 27000, to = 37000;
  EXPECT_NEAR(Crossings(plain.Left, from, to), 200, 2);
  EXPECT_NEAR(Crossings(changed.Left, from, to), 400, 2) << "an octave up";
  EXPECT_NEAR(Peak(changed.Right, from, to) / Peak(plain.Right, from, to), 0.25, 0.01) << "the soft preset";
  EXPECT_NEAR(Peak(changed.Left, from, to) / Peak(plain.Left, from, to), 1.0, 0.01);
}

TEST_F(RunningEngine, KeysPlayedWhileASongPlaysAlwaysFindAVoice) {
  TSteppedOutput device;
  auto r = Start(device);
  RPresetData* preset = nullptr;
  ASSERT_TRUE(bank->GetRPresetData(0, 0, true, false, preset, false));
  const size_t pool = r->VoicePool.Size();
  size_t blocks = device.AllowAndWait(2);
  // Far more key presses than the pool has records, each released at once.
  for (size_t i = 0; i < 3 * pool; ++i) {
    ASSERT_TRUE(r->PostPlayOneNote(2, 60 + static_cast<int>(i % 12), 100, 0, preset));
    ASSERT_TRUE(r->PostKeyOff(2, 60 + static_cast<int>(i % 12)));
    if (i % 100 == 99) blocks = device.AllowAndWait(blocks + 1);
  }
  blocks = device.AllowAndWait(blocks + 4);
  EXPECT_EQ(r->VoicesRefused.load(), 0u);
  r->Stop();
  r->Join();
}

}  // namespace
}  // namespace tonalith
