// Live play in the engine: messages from the ports placed at the sample
// their stamps give them, the note-off that comes before its note, bank
// select, program changes resolved by the user interface's side, repeated
// keys, two ports — on a sound card the test steps period by period with
// exact times; and the same under real threads, for the race detector.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "app/live_control.h"
#include "app/midi_input_mode.h"
#include "engine/render_support.h"
#include "platform/audio_output.h"
#include "sequence/midi_io.h"

namespace tonalith {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kRate = 48000, kPeriod = 64;

// A sound card that pulls only when the test says so, at the exact time a
// period of a perfect clock would.
class TSteppedPull final : public TAudioOutput {
 public:
  bool Open(uint32_t, uint32_t, int) override { return false; }
  bool OpenPull(uint32_t sampleRate, uint32_t, TPullSource* source) override {
    sampleRate_ = sampleRate;
    source_ = source;
    return true;
  }
  TWriteResult Write(const int16_t*) override { return TWriteResult::Failed; }
  void Interrupt() override {}
  void Pause() override {}
  void Resume() override {}
  void Reset() override {}
  void Drain(int) override {}
  void Close() override { source_ = nullptr; }
  TPlayPosition Position() const override { return {}; }
  uint32_t LatencyFrames() const override { return 0; }
  uint32_t CallbackFrames() const override { return kPeriod; }
  uint32_t Underruns() const override { return 0; }

  // The time of output frame `frame`.
  Clock::time_point At(uint64_t frame) const { return start + std::chrono::nanoseconds(frame * 1000000000 / kRate); }
  // Pulls periods until `frames` frames have been played; the left channel.
  void PlayTo(uint64_t frames) {
    int16_t block[kPeriod * 2];
    while (played < frames && source_) {
      source_->Fill(block, kPeriod, played, At(played));
      for (uint32_t i = 0; i < kPeriod; ++i) left.push_back(block[2 * i]);
      played += kPeriod;
    }
  }

  Clock::time_point start = Clock::now();
  uint64_t played = 0;
  std::vector<int16_t> left;

 private:
  TPullSource* source_ = nullptr;
};

class LiveEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    NumTracks = 0;
    testdata::WriteFile(dir_.File("plus.sf2"), testdata::SteadyBank(8000, -12000));
    bank_ = std::make_unique<TSf2Riff>(dir_.File("plus.sf2"), false);
    finder_ = std::make_unique<testdata::TBankPresetFinder>(bank_.get());
  }
  void TearDown() override { NumTracks = 0; }

  TRunConfig Config() const {
    TRunConfig c;
    c.Mode = LiveMidiInput;
    c.OutputSampleRate = kRate;
    c.BlockSize = kPeriod;
    c.Device = device_.get();
    return c;
  }
  void Start() {
    render_ = std::make_unique<TRender>(Config());
    render_->PresetFinder = finder_.get();
    ASSERT_TRUE(render_->StartLive()) << render_->RunError;
  }
  // A message on port `port` that entered at output frame `frame`: the
  // device has asked for the period it came in (as a real one would have
  // by the time the message is there).
  void Send(int port, uint64_t frame, uint8_t status, uint8_t d1, uint8_t d2 = 0) {
    device_->PlayTo(frame / kPeriod * kPeriod);
    const uint8_t bytes[3] = {status, d1, d2};
    TRender::MidiInProc(&render_->MidiIns[static_cast<size_t>(port)],
                        std::chrono::duration_cast<std::chrono::nanoseconds>(device_->At(frame).time_since_epoch()).count(),
                        bytes, 3);
  }
  // The first sounding frame at or after `from`.
  size_t Onset(size_t from = 0) const {
    const auto& l = device_->left;
    for (size_t i = from; i < l.size(); ++i)
      if (l[i] != 0) return i;
    return SIZE_MAX;
  }
  int Voices(int channel, int key) const {
    int n = 0;
    for (int i = 0; i <= render_->LastNote; ++i) {
      const WNoteWaveRec* v = render_->NoteInfo[static_cast<size_t>(i)];
      if (v && v->WChnl == channel && v->WNote == key && v->WKeyState == KEY_DOWN) ++n;
    }
    return n;
  }

  testdata::TempDir dir_;
  std::unique_ptr<TSf2Riff> bank_;
  std::unique_ptr<testdata::TBankPresetFinder> finder_;
  std::unique_ptr<TSteppedPull> device_ = std::make_unique<TSteppedPull>();
  std::unique_ptr<TRender> render_;
};

TEST_F(LiveEngine, EachMessageSoundsOnePeriodLaterAtItsOwnSample) {
  Start();
  device_->PlayTo(640);
  // Stamps inside one period, and one from long before (late: the block's
  // first sample).
  struct Case {
    uint64_t frame;
    uint8_t key;
    size_t onset;
  };
  const Case cases[] = {{704, 60, 768}, {705, 62, 769}, {767, 64, 831}, {1000, 65, 1064}};
  Send(0, 100, 0x90, 67, 100);
  for (const Case& c : cases) Send(0, c.frame, 0x90, c.key, 100);
  EXPECT_EQ(Voices(0, 65), 0) << "it waits for its period";
  device_->PlayTo(2048);
  const auto& l = device_->left;
  EXPECT_EQ(Onset(), 640u) << "the late message: the first sample of the next block";
  // Each key adds its level at its own sample.
  for (const Case& c : cases) {
    EXPECT_GT(std::abs(l[c.onset]), std::abs(l[c.onset - 1])) << "key " << int(c.key);
  }
  EXPECT_EQ(render_->LiveLate.load(), 1u);
}

TEST_F(LiveEngine, ANoteOffBeforeItsNoteWaitsTwoBlocksThenIsDropped) {
  Start();
  device_->PlayTo(640);
  // Key 60: the note-off comes a sample before its note, in one block: it
  // waits, finds the note in the next block and ends it.
  Send(0, 700, 0x80, 60);
  Send(0, 701, 0x90, 60, 100);
  // Key 62: the note-off three blocks before the note: dropped, the note sounds on.
  Send(0, 900, 0x80, 62);
  Send(0, 900 + 3 * kPeriod, 0x90, 62, 100);
  device_->PlayTo(1280);
  EXPECT_EQ(Voices(0, 60), 0) << "released by the waiting note-off";
  EXPECT_EQ(Voices(0, 62), 1) << "its note-off gave up before it came";
  const auto& l = device_->left;
  EXPECT_NE(l[765], 0);
  EXPECT_EQ(render_->LiveEventCount, 0);
}

TEST_F(LiveEngine, TheSecondPortPlaysChannels16To31AndRepeatedKeysCutTheOlderVoice) {
  Start();
  Send(1, 10, 0x90, 60, 100);
  Send(0, 11, 0x92, 61, 100);
  device_->PlayTo(256);
  EXPECT_EQ(Voices(16, 60), 1);
  EXPECT_EQ(Voices(2, 61), 1);
  Send(1, 300, 0x90, 60, 90);
  device_->PlayTo(512);
  EXPECT_EQ(Voices(16, 60), 1) << "the older voice of the key is cut";
  Send(1, 600, 0x80, 60);
  Send(0, 601, 0x92, 61, 0);  // note-on with velocity 0: a note-off
  device_->PlayTo(768);
  EXPECT_EQ(Voices(16, 60), 0);
  EXPECT_EQ(Voices(2, 61), 0);
}

TEST_F(LiveEngine, BankSelectFollowsTheControllerSettingAndDrumChannelsAddBank128) {
  struct Case {
    uint8_t defBankCC;
    int port;
    uint8_t status, controller, value;
    int channel, bank;
  };
  const Case cases[] = {
      {0, 0, 0xB9, 0, 0, 9, 128},    // channel 10, controller 0, value 0: drums
      {0, 0, 0xB0, 0, 5, 0, 5},      //
      {0, 1, 0xB9, 0, 3, 25, 131},   // the second port's drum channel
      {0, 0, 0xB0, 32, 5, 0, 0},     // controller 32 is not the bank select here
      {1, 0, 0xB0, 32, 7, 0, 7},     // but is with DefBankCC 1
      {1, 0, 0xB0, 0, 7, 0, 0},
  };
  for (const Case& c : cases) {
    Start();
    render_->DefBankCC = c.defBankCC;
    Send(c.port, 10, c.status, c.controller, c.value);
    device_->PlayTo(device_->played + 4 * kPeriod);
    EXPECT_EQ(render_->LiveBank[static_cast<size_t>(c.channel)], c.bank)
        << "DefBankCC " << int(c.defBankCC) << ", controller " << int(c.controller) << " = " << int(c.value);
    render_->StopLive();
  }
}

TEST_F(LiveEngine, AProgramChangeIsResolvedOnTheUserInterfacesSideUnlessTheTrackLocksItsPreset) {
  // Program 1 sounds below zero.
  testdata::WriteFile(dir_.File("sign.sf2"), testdata::TwoLevelBank(8000, -8000));
  TSf2Riff sign(dir_.File("sign.sf2"), false);
  testdata::TBankPresetFinder finder(&sign);
  for (bool locked : {false, true}) {
    NumTracks = 1;
    Tracks[1] = TrackInfoRec{};
    Tracks[1].Active = true;
    Tracks[1].MidiChnl = 0;
    Tracks[1].LockPresetLive = locked;
    auto device = std::make_unique<TSteppedPull>();
    TSteppedPull& d = *device;
    TLiveControl live(finder);
    TRunConfig c = Config();
    std::string error;
    ASSERT_TRUE(live.Start(c, std::move(device), error)) << error;
    const uint8_t change[2] = {0xC0, 1};
    TRender& r = *live.Render();
    TRender::MidiInProc(&r.MidiIns[0], std::chrono::duration_cast<std::chrono::nanoseconds>(d.At(10).time_since_epoch()).count(), change, 2);
    d.PlayTo(256);
    live.Poll();  // resolves it and hands the preset back
    const uint8_t note[3] = {0x90, 60, 100};
    TRender::MidiInProc(&r.MidiIns[0], std::chrono::duration_cast<std::chrono::nanoseconds>(d.At(300).time_since_epoch()).count(), note, 3);
    d.PlayTo(768);
    EXPECT_EQ(d.left[700] < 0, !locked) << (locked ? "a locked track keeps its preset" : "program 1 plays");
    EXPECT_EQ(Tracks[1].PresetChanged, !locked);
    live.Stop();
  }
}

// A default bank where every program sounds above zero, and a second file
// whose program 1 sounds below: the program override and the entry's first
// file name it.
class TOverridingFinder final : public TPresetFinder {
 public:
  TOverridingFinder(TSf2Riff* plus, TSf2Riff* sign) : plus_(plus), sign_(sign) {}
  TSf2Riff* DefaultBank() override { return plus_; }
  // The program in the bank asked for, else in its bank 0, else program 0.
  RPresetData* Find_Preset(int, TSf2Riff* bank, bool, int bankNumber, int program) override {
    RPresetData* pd = nullptr;
    if (bank->GetRPresetData(static_cast<uint16_t>(bankNumber), static_cast<uint16_t>(program), true, false, pd, false) ||
        bank->GetRPresetData(0, static_cast<uint16_t>(program), true, false, pd, false))
      return pd;
    bank->GetRPresetData(0, 0, true, false, pd, false);
    return pd;
  }
  // Program 7 of bank 0 is replaced by program 1 of the second file.
  TSf2Riff* OverrideBank(int& bank, int& program) override {
    if (bank != 0 || program != 7) return nullptr;
    program = 1;
    return sign_;
  }
  TSf2Riff* OpenBank(const std::string& name) override { return name == sign_->FileName ? sign_ : nullptr; }

 private:
  TSf2Riff *plus_, *sign_;
};

TEST_F(LiveEngine, AProgramChangeTakesTheOverridesFileThenTheEntrysFirstFileAndResetBanksReturnsToTheDefault) {
  testdata::WriteFile(dir_.File("sign.sf2"), testdata::TwoLevelBank(8000, -8000));
  testdata::WriteFile(dir_.File("both.sf2"), testdata::TwoLevelBank(8000, 8000));
  TSf2Riff sign(dir_.File("sign.sf2"), false), both(dir_.File("both.sf2"), false);
  TOverridingFinder finder(&both, &sign);
  struct Case {
    const char* what;
    std::string firstFile;  // the entry's Sf2Orig
    uint8_t program;
    bool below;  // program 1 of the second file plays
  } cases[] = {
      {"no override, no first file: the default bank", "", 1, false},
      {"the override's file and program", "", 7, true},
      {"the entry's first file, for bank 0", sign.FileName, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NumTracks = 1;
    Tracks[1] = TrackInfoRec{};
    Tracks[1].Active = true;
    Tracks[1].MidiChnl = 0;
    Tracks[1].Progs.resize(1);
    Tracks[1].Progs[0].Sf2 = &both;
    Tracks[1].Progs[0].Sf2Orig = c.firstFile;
    auto device = std::make_unique<TSteppedPull>();
    TSteppedPull& d = *device;
    TLiveControl live(finder);
    std::string error;
    ASSERT_TRUE(live.Start(Config(), std::move(device), error)) << error;
    TRender& r = *live.Render();
    const auto at = [&d](uint64_t frame) {
      return std::chrono::duration_cast<std::chrono::nanoseconds>(d.At(frame).time_since_epoch()).count();
    };
    // Bank select 3 on the channel, then the program change.
    const uint8_t bank[3] = {0xB0, 0, 3}, change[2] = {0xC0, c.program}, note[3] = {0x90, 60, 100},
                  off[3] = {0x80, 60, 0};
    if (!c.firstFile.empty() || c.program == 7) {
      TRender::MidiInProc(&r.MidiIns[0], at(10), change, 2);
    } else {
      TRender::MidiInProc(&r.MidiIns[0], at(5), bank, 3);
      TRender::MidiInProc(&r.MidiIns[0], at(10), change, 2);
    }
    d.PlayTo(256);
    live.Poll();
    TRender::MidiInProc(&r.MidiIns[0], at(300), note, 3);
    d.PlayTo(768);
    EXPECT_EQ(d.left[700] < 0, c.below);
    TRender::MidiInProc(&r.MidiIns[0], at(800), off, 3);
    d.PlayTo(1024);

    // Reset: bank selects forgotten, the channel's program from bank 0 of
    // the default bank, the track's entry says so.
    ASSERT_TRUE(live.ResetBanks());
    d.PlayTo(1280);
    EXPECT_EQ(r.LiveBank[0], 0);
    EXPECT_EQ(r.LiveBank[9], 128);
    EXPECT_EQ(Tracks[1].Progs[0].Sf2, &both);
    EXPECT_EQ(Tracks[1].Progs[0].DefBank, 0);
    EXPECT_EQ(Tracks[1].Progs[0].ArrBank, 0);
    TRender::MidiInProc(&r.MidiIns[0], at(1300), note, 3);
    d.PlayTo(1792);
    EXPECT_GT(d.left[1700], 0) << "the default bank plays after the reset";
    live.Stop();
  }
  // Not without a MIDI input run.
  TLiveControl idle(finder);
  EXPECT_FALSE(idle.ResetBanks());
}

TEST_F(LiveEngine, MidiInputModeGivesEveryUnusedChannelATemporaryTrackWhileItIsOn) {
  NumTracks = 2;
  Tracks[1] = TrackInfoRec{};
  Tracks[1].MidiChnl = 0;
  Tracks[1].Active = true;
  Tracks[2] = TrackInfoRec{};
  Tracks[2].MidiChnl = 20;
  Tracks[2].Active = true;
  TLiveControl live(*finder_);
  TMidiInputMode mode(live);
  std::string error;
  // Nothing without ports.
  EXPECT_FALSE(mode.SwitchOn({}, Config(), std::make_unique<TSteppedPull>(), error));
  EXPECT_EQ(NumTracks, 2);
  // Two ports: 32 channels, two of them used. A port that cannot be opened
  // is reported in the information log and the run goes on without it.
  ASSERT_TRUE(mode.SwitchOn({"jack:no such port", "alsa:nor this one"}, Config(), std::make_unique<TSteppedPull>(), error))
      << error;
  EXPECT_TRUE(mode.On());
  EXPECT_EQ(TMidiInputMode::Caption(mode.On()), std::string("Turn MIDI Input OFF"));
  ASSERT_EQ(NumTracks, 2 + 30);
  EXPECT_EQ(Tracks[3].TrName, "Track for Midi Chnl 1");
  EXPECT_EQ(Tracks[3].MidiChnl, 1);
  const TrackInfoRec& drums = Tracks[3 + 8];
  EXPECT_EQ(drums.TrName, "Track for Midi Chnl 9");  // channels counted from 0, as the engine does
  EXPECT_EQ(drums.DefBank, 128);
  EXPECT_EQ(live.Render()->LiveTrack[9], 3 + 8);
  mode.SwitchOff();
  EXPECT_FALSE(mode.On());
  EXPECT_EQ(NumTracks, 2);
  EXPECT_FALSE(live.Running());
}

TEST_F(LiveEngine, PortsKeysAndAStopOnTheirOwnThreadsShareNothingUnguarded) {
  // The real thing: a sound card pulling on its own thread, a port's thread
  // flooding it, the user interface playing keys and stopping every voice.
  auto device = CreateNullAudioOutput();
  TRunConfig c = Config();
  c.Device = device.get();
  TRender r(c);
  r.PresetFinder = finder_.get();
  ASSERT_TRUE(r.StartLive()) << r.RunError;
  std::thread port([&] {
    // Three thousand messages a second, for half a second.
    for (int i = 0; i < 750; ++i) {
      const uint8_t on[3] = {0x90, static_cast<uint8_t>(40 + i % 40), 90}, off[3] = {0x80, on[1], 0};
      const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
      TRender::MidiInProc(&r.MidiIns[0], now, on, 3);
      TRender::MidiInProc(&r.MidiIns[0], now + 100000, off, 3);
      std::this_thread::sleep_for(std::chrono::microseconds(666));
    }
  });
  for (int i = 0; i < 50; ++i) {
    r.PostPlayOneNote(1, 60 + i % 12, 100);
    std::this_thread::sleep_for(1ms);
    r.PostKeyOff(1, 60 + i % 12);
    TEngineEvent e;
    while (r.Events.Pop(e)) {
    }
  }
  port.join();
  r.AllLiveKeysOff();
  std::this_thread::sleep_for(50ms);
  r.Stop();
  r.StopLive();
  EXPECT_EQ(r.MidiIns[0].Lost.load(), 0u);
  EXPECT_EQ(r.LastNote, -1);
}

}  // namespace
}  // namespace tonalith
