// tonalith-cli live under a JACK server of the test's own: a client of the
// test plays notes, controllers and pitch bends into two JACK MIDI ports of
// the command and another records what comes back, both on the graph's
// frame clock, so every note's first sample can be set against the frame
// its message entered the graph.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "data/jack_recorder.h"
#include "data/midi_builder.h"
#include "data/processes.h"
#include "data/sf2_builder.h"
#include "data/temp_dir.h"

namespace tonalith {
namespace {

using namespace std::chrono_literals;
using testdata::JackRecorder;

constexpr int kRate = 48000, kPeriod = 64;

// Sound begins: a sample above the threshold after at least `gap` quiet ones
// (more than a busy server's dropped cycles leave inside a note).
std::vector<size_t> Onsets(const std::vector<float>& audio, size_t gap = 2400) {
  std::vector<size_t> out;
  size_t quiet = gap;
  for (size_t i = 0; i < audio.size(); ++i) {
    if (std::fabs(audio[i]) < 0.0003f) {
      ++quiet;
      continue;
    }
    if (quiet >= gap) out.push_back(i);
    quiet = 0;
  }
  return out;
}

class Live : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testdata::HasProgram("jackd")) GTEST_SKIP() << "jackd missing";
    server_ = std::make_unique<testdata::JackServer>(kRate, kPeriod);
    ASSERT_TRUE(server_->Ready()) << "jackd did not start";
    // Program 0 sounds above zero, program 1 below.
    testdata::WriteFile(dir_.File("sign.sf2"), testdata::TwoLevelBank(8000, -8000));
    recorder_ = std::make_unique<JackRecorder>(30);
    ASSERT_TRUE(recorder_->Open());
    keys_ = std::make_unique<JackRecorder>(1, "keys");
    ASSERT_TRUE(keys_->Open());
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      testdata::Wait(pid_);
    }
  }

  // Starts the command on both of the recorder's outputs and waits until
  // it listens and its sound reaches the recorder.
  void StartLive() {
    const std::string cmd = std::string("exec ") + TONALITH_CLI + " --config " + dir_.File("Tonalith.ini") +
                            " live --in jack:keys:midi_out_1 --in jack:keys:midi_out_2 --bank " +
                            dir_.File("sign.sf2") + " --device jack:system --record " + dir_.File("played.mid") +
                            " 2>" + dir_.File("stderr.txt");
    pid_ = testdata::Spawn({"sh", "-c", cmd});
    ASSERT_GT(pid_, 0);
    const auto end = std::chrono::steady_clock::now() + 20s;
    bool connected = false;
    while (std::chrono::steady_clock::now() < end) {
      if (keys_->Connections("midi_out_1") > 0 && keys_->Connections("midi_out_2") > 0 &&
          recorder_->Connect("Tonalith:outport 0", "recorder:in_l")) {
        connected = true;
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(connected) << Stderr();
    std::this_thread::sleep_for(300ms);
  }

  // Plays `messages`, then ends the command with Ctrl-C.
  void Play(std::vector<JackRecorder::Outgoing> messages, double tailSeconds = 0.5) {
    std::stable_sort(messages.begin(), messages.end(), [](const auto& a, const auto& b) { return a.Frame < b.Frame; });
    sentMessages_ = messages;
    keys_->Send(std::move(messages));
    const uint32_t xrunsBefore = recorder_->Xruns();
    recorder_->Start();
    keys_->Start();
    const auto end = std::chrono::steady_clock::now() + 25s;
    while (!keys_->SentAll() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(std::chrono::duration<double>(tailSeconds));
    recorder_->Stop();
    keys_->Stop();
    xruns_ = recorder_->Xruns() - xrunsBefore;
    ASSERT_TRUE(keys_->SentAll());
    // The keys' frames on the recording's count.
    for (size_t i = 0; i < sentMessages_.size(); ++i)
      sentFrames_.push_back(keys_->SentFrames()[i] + keys_->StartFrame() - recorder_->StartFrame());
    kill(pid_, SIGINT);
    exit_ = testdata::Wait(pid_);
    pid_ = -1;
  }

  // The frame the first message scheduled for `frame` entered the graph at
  // (later than asked when the recorder's cycle came late).
  uint64_t SentAt(uint64_t frame) const {
    for (size_t i = 0; i < sentMessages_.size(); ++i)
      if (sentMessages_[i].Frame == frame) return sentFrames_[i];
    return 0;
  }

  // Whether a note sounding `late` samples after one period from its
  // message is on time: at the message's own sample inside the period
  // (the device's wake-up may put it a few samples early, never late).
  // A cycle the server ran late holds back what our client plays in it, to
  // a later period or to the start of one whose time had already come; only
  // then is a note allowed to be up to four periods late.
  bool OnTime(long long late) const {
    if (late >= -6 && late <= 1) return true;
    return xruns_ > 0 && late > 1 && late <= 4 * kPeriod + 1;
  }

  std::string Stderr() const {
    std::ifstream in(dir_.File("stderr.txt"));
    return {std::istreambuf_iterator<char>(in), {}};
  }

  testdata::TempDir dir_;
  std::unique_ptr<testdata::JackServer> server_;
  std::unique_ptr<JackRecorder> recorder_, keys_;
  pid_t pid_ = -1;
  int exit_ = -1;
  uint32_t xruns_ = 0;  // the server's late cycles while playing
  std::vector<JackRecorder::Outgoing> sentMessages_;
  std::vector<uint64_t> sentFrames_;
};

TEST_F(Live, EachNoteSoundsOnePeriodAfterItsMessageAtItsOwnSampleOnBothPorts) {
  StartLive();
  // Notes at every kind of offset inside a period, two in one period, on
  // both ports; a volume change, a pitch bend and a program change between
  // them. Each note is a tenth of a second long with a tenth of silence.
  std::vector<JackRecorder::Outgoing> m;
  std::vector<uint64_t> sent;
  const int offsets[] = {0, 1, 17, 33, 63};
  uint64_t at = 24000;
  for (int port = 0; port < 2; ++port) {
    for (int off : offsets) {
      const uint64_t f = at - at % kPeriod + static_cast<uint64_t>(off);
      m.push_back(JackRecorder::Message(f, port, 0x90, 60, 100));
      m.push_back(JackRecorder::Message(f + 4800, port, 0x80, 60, 0));
      sent.push_back(f);
      at += 9600;
    }
  }
  // Two keys in one period on port 1, 20 samples apart: the second must
  // not wait for the next period.
  const uint64_t pair = at - at % kPeriod + 5;
  m.push_back(JackRecorder::Message(pair, 0, 0x90, 62, 100));
  m.push_back(JackRecorder::Message(pair + 20, 0, 0x90, 64, 100));
  m.push_back(JackRecorder::Message(pair + 4800, 0, 0x80, 62, 0));
  m.push_back(JackRecorder::Message(pair + 4801, 0, 0x80, 64, 0));
  at += 9600;
  // Volume 64 on port 2's channel 1 (engine channel 17), a bend, then a
  // note there, and program 1 on port 1 before a last note.
  m.push_back(JackRecorder::Message(at, 1, 0xB0, 7, 64));
  m.push_back(JackRecorder::Message(at + 10, 1, 0xE0, 0, 96));
  m.push_back(JackRecorder::Message(at + 2000, 1, 0x90, 67, 100));
  m.push_back(JackRecorder::Message(at + 6800, 1, 0x80, 67, 0));
  const uint64_t quieter = at + 2000;
  at += 9600;
  m.push_back(JackRecorder::Message(at, 0, 0xC0, 1, 0, 2));
  m.push_back(JackRecorder::Message(at + 4800, 0, 0x90, 60, 100));
  m.push_back(JackRecorder::Message(at + 9600, 0, 0x80, 60, 0));
  const uint64_t programmed = at + 4800;
  Play(m);
  EXPECT_EQ(exit_, 0) << Stderr();
  for (uint64_t& f : sent) f = SentAt(f);

  const auto audio = recorder_->Left();
  const auto onsets = Onsets(audio);
  ASSERT_EQ(onsets.size(), sent.size() + 1 + 1 + 1) << Stderr();
  // One period later, at the sample inside the period the message had.
  size_t heldBack = 0;
  for (size_t i = 0; i < sent.size(); ++i) {
    const long long late = static_cast<long long>(onsets[i]) - static_cast<long long>(sent[i] + kPeriod);
    EXPECT_TRUE(OnTime(late)) << "note " << i << " (offset " << sent[i] % kPeriod << "): " << late
                              << " samples late, " << xruns_ << " late cycles";
    if (late > 1) ++heldBack;
  }
  // Most notes owe nothing to a late cycle, even on a busy machine.
  EXPECT_LE(heldBack, sent.size() / 2) << xruns_ << " late cycles";
  const size_t p = sent.size();
  const auto near = [&](size_t onset, uint64_t scheduled, const char* what) {
    const long long late = static_cast<long long>(onset) - static_cast<long long>(SentAt(scheduled) + kPeriod);
    EXPECT_TRUE(OnTime(late)) << what << ": " << late << " samples late, " << xruns_ << " late cycles";
  };
  near(onsets[p], pair, "the pair");
  // The second key of the pair joins the first's attack as many samples
  // later as its message came: the sound rises twice as fast from there.
  const size_t apart = SentAt(pair + 20) - SentAt(pair);
  if (apart >= 8) {
    const auto rise = [&](size_t at) { return audio[onsets[p] + at + 2] - audio[onsets[p] + at]; };
    EXPECT_GT(rise(apart + 1), rise(apart - 4) * 1.5);
  }
  // After volume 64 the note on port 2 sounds at about a quarter of a
  // note at full volume.
  near(onsets[p + 1], quieter, "after the volume change");
  // The level a note holds: the sample farthest from zero around 500
  // samples in, as a late cycle of the recorder may leave a period of
  // silence in the recording (never another level).
  const auto held = [&](size_t onset) {
    float level = 0;
    for (size_t i = onset + 400; i < onset + 600 && i < audio.size(); ++i)
      if (std::fabs(audio[i]) > std::fabs(level)) level = audio[i];
    return level;
  };
  const float loud = std::fabs(held(onsets[0])), soft = std::fabs(held(onsets[p + 1]));
  EXPECT_NEAR(soft / loud, (64.0 * 64) / (127.0 * 127), 0.03);
  // Program 1 sounds below zero.
  near(onsets[p + 2], programmed, "after the program change");
  EXPECT_LT(held(onsets[p + 2]), -0.01f);

  // The recording holds every message that sounded, controllers and bends
  // among them, port 2's on a track of its own.
  std::ifstream mid(dir_.File("played.mid"), std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(mid), {}};
  ASSERT_GE(bytes.size(), 22u);
  EXPECT_EQ(bytes.substr(0, 4), "MThd");
  size_t noteOns = 0;
  for (size_t i = 0; i + 2 < bytes.size(); ++i)
    if (static_cast<uint8_t>(bytes[i]) == 0x90 && bytes[i + 1] >= 60 && bytes[i + 1] <= 67 && bytes[i + 2] == 100) ++noteOns;
  EXPECT_EQ(noteOns, sent.size() + 4);
  EXPECT_NE(bytes.find(std::string("\xB0\x07\x40", 3)), std::string::npos);
  EXPECT_NE(bytes.find(std::string("\xE0\x00\x60", 3)), std::string::npos);
  EXPECT_NE(bytes.find(std::string("\xC0\x01", 2)), std::string::npos);
}

TEST_F(Live, AFloodOfMessagesLosesNoNoteOff) {
  StartLive();
  // 4000 messages in a second: keys held for a few milliseconds, often the
  // same key again while it still sounds, on both ports.
  std::vector<JackRecorder::Outgoing> m;
  uint32_t seed = 12345;
  const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  const uint64_t start = 12000;
  for (int i = 0; i < 2000; ++i) {
    const uint64_t f = start + static_cast<uint64_t>(i) * 24;
    const int port = static_cast<int>(next() >> 31);
    const uint8_t key = static_cast<uint8_t>(36 + (next() >> 16) % 48);
    m.push_back(JackRecorder::Message(f, port, 0x90, key, 90));
    m.push_back(JackRecorder::Message(f + 12 + (next() >> 16) % 600, port, 0x80, key, 0));
  }
  Play(m, 1.0);
  const uint64_t lastOff = *std::max_element(sentFrames_.begin(), sentFrames_.end());
  EXPECT_EQ(exit_, 0) << Stderr();
  EXPECT_EQ(Stderr().find("lost"), std::string::npos) << Stderr();
  const auto audio = recorder_->Left();
  ASSERT_GT(audio.size(), lastOff + 4800);
  EXPECT_GT(*std::max_element(audio.begin(), audio.begin() + static_cast<long>(lastOff)), 0.1f) << "it played";
  // Every key ends silent: a tenth of a second after the last note-off
  // nothing sounds.
  float rest = 0;
  for (size_t i = lastOff + 4800; i < audio.size(); ++i) rest = std::max(rest, std::fabs(audio[i]));
  EXPECT_LT(rest, 0.001f);
}

}  // namespace
}  // namespace tonalith
