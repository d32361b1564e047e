// The play command as the desktop program uses it, without widgets: its
// refusals, stopping a run with the play buttons, the CTRL variants, the
// panel's markers and volume automation across two runs, and a play list
// going on with its next song.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "app/arrangement.h"
#include "app/playback_control.h"
#include "app/settings_store.h"
#include "app/player_panel.h"
#include "data/temp_dir.h"
#include "engine/render_support.h"
#include "platform/ask.h"
#include "platform/audio_output.h"
#include "platform/file_system.h"
#include "sequence/midi_io.h"

namespace tonalith {
namespace {

using testdata::SmfBuilder;
using testdata::TrackBuilder;

// Answers every question with a chosen button and keeps what was asked.
class Answers : public TAsk {
 public:
  Answers() : previous_(SetAsk(this)) {}
  ~Answers() override { SetAsk(previous_); }
  int Question(DlgType, const std::string& text, unsigned, int quiet) override {
    asked.push_back(text);
    return answer ? answer : quiet;
  }
  bool Asked(const std::string& part) const {
    for (const auto& a : asked)
      if (a.find(part) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> asked;
  int answer = 0;

 private:
  TAsk* previous_;
};

class Host : public TPlaybackHost {
 public:
  explicit Host(TPresetFinder& finder) : finder_(finder) {}
  bool SongLoaded() override { return loaded; }
  bool ChooseOutput(TOutputChoices& choices) override {
    ++dialogs;
    proposed = choices.FileName;
    if (!outputName.empty()) choices.FileName = outputName;
    return !cancel;
  }
  std::unique_ptr<TAudioOutput> OpenSoundCard(std::string& error) override {
    ++cards;
    return CreateAudioOutput("null", &error);
  }
  TPresetFinder& PresetFinder() override { return finder_; }
  void StatusText(const std::string& text) override { status = text; }
  void ProcessMessages(int ms) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    if (whileWaiting) whileWaiting();
  }

  bool loaded = true, cancel = false;
  int dialogs = 0, cards = 0;
  std::string outputName, proposed, status;
  std::function<void()> whileWaiting;

 private:
  TPresetFinder& finder_;
};

class PlaybackControl : public ::testing::Test {
 protected:
  void SetUp() override {
    previousIni_ = IniPath();
    SetIniPath(dir.File("settings.ini"));
    Reset();
  }
  // A fresh window: panel, control and host over the steady bank.
  void Reset() {
    control.reset();
    testdata::WriteFile(dir.File("steady.sf2"), testdata::SteadyBank(8000, -12000));
    bank = std::make_unique<TSf2Riff>(dir.File("steady.sf2"), false);
    finder = std::make_unique<testdata::TBankPresetFinder>(bank.get());
    host = std::make_unique<Host>(*finder);
    LoadBeats(8);
    Arrangement().Panel = TPlayerPanelValues{};
    panel = std::make_unique<TPlayerPanel>(Arrangement().Panel);
    control = std::make_unique<TPlaybackControl>(*panel, *host);
    control->Output.FileName = dir.File("out.wav");
    host->outputName = dir.File("out.wav");
  }
  void TearDown() override {
    control.reset();
    Arrangement().MidiFileName.clear();
    SetIniPath(previousIni_);
  }
  // A note on every beat at 120 bpm (96 ticks per quarter), `beats` long.
  void LoadBeats(int beats) {
    TrackBuilder t;
    for (int b = 0; b < beats; ++b) t.NoteOn(b == 0 ? 0 : 24, 0, 60, 100).NoteOff(72, 0, 60);
    t.End();
    ASSERT_TRUE(testdata::LoadSongBytes(SmfBuilder(1, 96).Add(t).Build(), dir.File("song.mid")));
    Arrangement().MidiFileName = dir.File("song.mid");
  }
  // Polls like the window's timer until `done` (at most 5 s); its last answer.
  bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) {
      control->Poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }
  // Polls like the window's timer until the run has ended.
  void PlayToEnd(const std::function<void()>& each = {}) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (control->CurrentRender() && std::chrono::steady_clock::now() < until) {
      control->Poll();
      if (each) each();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(control->CurrentRender(), nullptr) << "the run ends by itself";
  }

  testdata::TempDir dir;
  std::unique_ptr<TSf2Riff> bank;
  std::unique_ptr<testdata::TBankPresetFinder> finder;
  std::unique_ptr<Host> host;
  std::unique_ptr<TPlayerPanel> panel;
  std::unique_ptr<TPlaybackControl> control;
  Answers answers;
  std::string previousIni_;
};

// The 16-bit samples of a WAV file's data chunk.
std::vector<int16_t> WavSamples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t at = 12; at + 8 <= bytes.size();) {
    uint32_t size;
    std::memcpy(&size, &bytes[at + 4], 4);
    if (std::memcmp(&bytes[at], "data", 4) == 0) {
      std::vector<int16_t> s(std::min<size_t>(size, bytes.size() - at - 8) / 2);
      std::memcpy(s.data(), &bytes[at + 8], s.size() * 2);
      return s;
    }
    at += 8 + size + (size & 1);
  }
  return {};
}

int PeakOf(const std::vector<int16_t>& s, size_t from, size_t to) {
  int peak = 0;
  for (size_t i = from; i < std::min(to, s.size()); ++i) peak = std::max(peak, std::abs(static_cast<int>(s[i])));
  return peak;
}

TEST_F(PlaybackControl, RefusalsLeaveNoRunAndSayWhy) {
  struct Case {
    const char* name;
    TPlayTarget target;
    std::function<void()> arrange;
    const char* said;  // nullptr: the run starts
  };
  const Case cases[] = {
      {"endless loop to a file", ptFile, [this] { panel->Values().Loop = true; },
       "It is not allowed to play to a file while looping indefinitely (Loop Count = \"oo\")"},
      {"endless loop to both", ptBoth, [this] { panel->Values().Loop = true; }, "looping indefinitely"},
      {"endless loop to speakers", ptSpeakers, [this] { panel->Values().Loop = true; }, nullptr},
      {"external port with a file", ptBoth, [] { Tracks[1].MidiOutPort = 1; },
       "Track 1 can not play both to Midi Out and to a file at the same time!\r\nPlease select a SoundFont or a "
       "VST instrument."},
      {"no song, not opened", ptSpeakers, [this] { host->loaded = false; },
       "No midi file loaded! Do you want to load one now?"},
      {"save dialog cancelled", ptFile, [this] { host->cancel = true; }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    c.arrange();
    control->PlayCommand(c.target);
    const bool started = control->CurrentRender() != nullptr;
    if (c.said) {
      EXPECT_TRUE(answers.Asked(c.said));
      EXPECT_FALSE(started);
    } else if (host->cancel) {
      EXPECT_FALSE(started);
      EXPECT_EQ(host->dialogs, 1);
    } else {
      EXPECT_TRUE(started);
    }
    if (!started) {
      EXPECT_EQ(control->PlayTarget, ptNone);
      EXPECT_FALSE(control->PlayCommandBusy);
      EXPECT_FALSE(FileExists(dir.File("out.wav")));
    }
    control->PlayStop();
    Tracks[1].MidiOutPort = 0;
    answers.asked.clear();
  }
}

TEST_F(PlaybackControl, APlayButtonDuringARunOnlyStopsIt) {
  LoadBeats(400);  // 200 s: it never ends by itself here
  control->PlayCommand(ptSpeakers);
  ASSERT_NE(control->CurrentRender(), nullptr);
  EXPECT_TRUE(control->IsPlaying);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  control->Poll();

  control->PlayCommand(ptFile);
  EXPECT_EQ(control->CurrentRender(), nullptr) << "the run is stopped";
  EXPECT_FALSE(control->IsPlaying);
  EXPECT_EQ(host->dialogs, 0) << "and no file run starts";
  EXPECT_EQ(host->status, "Done");

  // The file's proposal is the song's name in its folder, with the format's extension.
  Arrangement().MidiFileName = dir.File("song.mid");
  control->Output.Format = ofFLAC;
  host->outputName.clear();
  LoadBeats(2);
  control->PlayCommand(ptFile);
  EXPECT_EQ(host->proposed, dir.File("song.flac"));
  EXPECT_TRUE(answers.Asked("Be sure to set the Start and Stop markers"));
  PlayToEnd();
  // Yes (not Yes to all) keeps asking.
  EXPECT_FALSE(Settings().ReadBool("Options", "Ign2", true));
  ASSERT_EQ(control->FilesWritten.size(), 1u);
  EXPECT_TRUE(FileExists(dir.File("song.flac")));
}

TEST_F(PlaybackControl, CtrlMakesSpeakersADryRunAndBothFileOnly) {
  LoadBeats(4);
  control->PlayCommand(ptBoth, true);
  ASSERT_NE(control->CurrentRender(), nullptr);
  PlayToEnd();
  EXPECT_EQ(host->cards, 0) << "no sound card for file only";
  EXPECT_TRUE(FileExists(dir.File("out.wav")));
  EXPECT_GT(WavSamples(dir.File("out.wav")).size(), 44100u * 2 * 2 - 1000);

  std::remove(dir.File("out.wav").c_str());
  control->PlayCommand(ptSpeakers, true);
  PlayToEnd();
  EXPECT_EQ(host->cards, 0) << "a dry run opens no sound card";
  EXPECT_FALSE(FileExists(dir.File("out.wav"))) << "and writes no file";
  EXPECT_TRUE(control->LastError().empty()) << control->LastError();
}

TEST_F(PlaybackControl, PauseAndMarkersWhileTheSongPlays) {
  LoadBeats(400);
  control->PlayCommand(ptSpeakers);
  ASSERT_NE(control->CurrentRender(), nullptr);
  ASSERT_TRUE(WaitFor([&] { return panel->HeardTick >= 2 * 96; })) << "progress arrives as the song is heard";
  const std::string name = panel->AddMarkerNow();
  ASSERT_FALSE(name.empty());
  ASSERT_EQ(panel->Values().Markers.size(), 1u);
  EXPECT_GE(panel->Values().Markers[0].When, 2 * 96);
  EXPECT_NE(panel->StatusText.find("Added marker \"" + name + "\" at "), std::string::npos);

  control->Pause();
  ASSERT_TRUE(WaitFor([&] { return control->Paused; }));
  control->Poll();
  const uint32_t pausedAt = panel->HeardTick;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  control->Poll();
  EXPECT_LE(panel->HeardTick, pausedAt + 96) << "a paused run does not go on";
  control->Pause();
  ASSERT_TRUE(WaitFor([&] { return panel->HeardTick > pausedAt + 96; })) << "and continues";

  // Stopping while paused continues first, then ends the run.
  control->Pause();
  control->PlayStop();
  EXPECT_EQ(control->CurrentRender(), nullptr);
  EXPECT_FALSE(control->Paused);
}

TEST_F(PlaybackControl, LoopsRepeatTheRangeThenStopOrContinueToTheEnd) {
  LoadBeats(8);  // two bars, 4 s
  TPlayerPanelValues& v = panel->Values();
  v.UseMarkers = false;
  v.StartBar = v.StartBeat = 1;
  v.StopBar = 2;  // the first bar, 2 s
  v.StopBeat = 1;
  const auto seconds = [&](bool loop, int count, bool toEnd) {
    v.Loop = loop;
    v.LoopCount = count;
    v.LoopContinue = toEnd;
    control->PlayCommand(ptFile);
    PlayToEnd();
    return WavSamples(dir.File("out.wav")).size() / 2 / 44100.0;
  };
  const double once = seconds(false, 0, false);
  const double thrice = seconds(true, 2, false);
  EXPECT_EQ(control->LoopsLeft, 0) << "the count shown goes down to 0";
  const double thenToEnd = seconds(true, 2, true);
  v.StopBar = 0;
  const double wholeSong = seconds(false, 0, false);
  EXPECT_NEAR(thrice - once, 4.0, 0.05) << "a count of 2 plays the range twice more";
  // The rest of the song is its last 1.875 s of notes; the loop's own end
  // may leave out the silence the whole song ends with.
  EXPECT_GE(thenToEnd - thrice, 1.875 - 0.01) << "then the rest of the song";
  EXPECT_LE(thenToEnd - thrice, wholeSong - 2.0 + 0.01);
}

TEST_F(PlaybackControl, RangeHandlesDraggedAlongTheSongSetBarAndBeat) {
  LoadBeats(16);  // four bars of four beats, 96 ticks a beat
  panel->Bind(Arrangement().Panel);
  panel->UseMarkers(false);
  EXPECT_DOUBLE_EQ(panel->StartShare(), 0);
  EXPECT_DOUBLE_EQ(panel->StopShare(), 1);
  const auto share = [&](uint32_t tick) { return panel->GetEventAbsTimeSamples(tick) / panel->SongLengthSamples; };
  const TPlayerPanelValues& v = panel->Values();
  struct Step {
    bool start;
    uint32_t tick;  // where the handle is let go
    int bar, beat;  // what the edits show (stop 0, 0: the song's end)
    uint32_t startTick, stopTick;
  } steps[] = {
      {true, 384, 2, 1, 384, 0},     // on a beat line
      {true, 400, 2, 2, 480, 0},     // past it: the next beat
      {false, 600, 3, 1, 480, 768},  // the stop stays a bar after the start's bar
      {false, 1200, 4, 2, 480, 1248},
      {true, 1400, 3, 4, 1056, 1248},  // the start stops a bar before the stop's bar
      {false, 0, 0, 0, 1056, 0},     // dragged to the end (below: share 1)
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(::testing::Message() << (s.start ? "start" : "stop") << " at " << s.tick);
    panel->DragHandle(s.start, s.tick ? share(s.tick) : 1.0);
    EXPECT_EQ(s.start ? v.StartBar : v.StopBar, s.bar);
    EXPECT_EQ(s.start ? v.StartBeat : v.StopBeat, s.beat);
    panel->ReleaseHandle(s.start);
    EXPECT_EQ(panel->StartTick, s.startTick);
    EXPECT_EQ(panel->StopTick, s.stopTick);
    EXPECT_NEAR(panel->StartShare(), share(s.startTick), 1e-9);
  }
  EXPECT_TRUE(panel->ArrangementChanged);
  // By markers the handles only show the range.
  panel->UseMarkers(true);
  EXPECT_FALSE(panel->DragHandle(true, 0.5));
}

TEST_F(PlaybackControl, BarsForwardAndBackWhilePlaying) {
  LoadBeats(400);
  control->PlayCommand(ptSpeakers);
  ASSERT_NE(control->CurrentRender(), nullptr);
  ASSERT_TRUE(WaitFor([&] { return panel->HeardTick >= 96; }));
  const auto ten = ForwardBarsTarget(panel->HeardTick, 10);
  ASSERT_TRUE(ten);
  EXPECT_EQ(*ten % (4 * 96), 0u) << "to a bar line";
  EXPECT_GE(*ten, 10u * 4 * 96);
  panel->JumpTo(ten);
  ASSERT_TRUE(WaitFor([&] { return panel->HeardTick >= *ten; })) << "the run goes on from ten bars on";
  const uint32_t there = panel->HeardTick;
  const auto back = BackwardBarsTarget(there, 1);
  ASSERT_TRUE(back);
  EXPECT_LT(*back, there);
  panel->JumpTo(back);
  ASSERT_TRUE(WaitFor([&] { return panel->HeardTick < there; })) << "and back one bar";
  EXPECT_GE(panel->HeardTick, *back);
  EXPECT_FALSE(BackwardBarsTarget(96, 1)) << "no bar line before the first";
  control->PlayStop();
}

TEST_F(PlaybackControl, VolumeAutomationRecordedInOneRunReplaysInTheNext) {
  LoadBeats(8);  // 4 s
  panel->RecordAutomation(true, true);
  control->PlayCommand(ptSpeakers);
  ASSERT_NE(control->CurrentRender(), nullptr);
  // Half way through, the user pulls both sliders from 100 % down to 50 %.
  bool moved = false;
  PlayToEnd([&] {
    if (!moved && panel->HeardTick >= 4 * 96) {
      panel->Values().SyncVolLR = true;
      panel->SetVolume(true, 25);
      moved = true;
    }
  });
  ASSERT_TRUE(moved);
  ASSERT_EQ(panel->Values().VolAutoL.size(), 2u);
  EXPECT_EQ(panel->Values().VolAutoL[0].Value, 100) << "the first point holds the volume at the start";
  EXPECT_EQ(panel->Values().VolAutoL[1].Value, 50);
  const uint32_t at = panel->Values().VolAutoL[1].Time;
  EXPECT_GE(at, 4u * 96);
  EXPECT_TRUE(panel->VolAuto.UseEnabled);

  // The next run replays it: the sliders start up again and move at the point.
  panel->SetVolume(true, 50);
  panel->UseAutomation(true, true);
  int lowest = 150;
  control->PlayCommand(ptFile);
  PlayToEnd([&] { lowest = std::min(lowest, panel->Values().VolumeLeft); });
  EXPECT_EQ(lowest, 25) << "the sliders follow the automation";
  const auto s = WavSamples(dir.File("out.wav"));
  const size_t frame = static_cast<size_t>(at * 229.6875);
  const int before = PeakOf(s, 0, frame * 2), after = PeakOf(s, (frame + 4410) * 2, s.size());
  ASSERT_GT(before, 0);
  EXPECT_NEAR(static_cast<double>(after) / before, 0.5, 0.02) << "the file is half as loud after the point";
}

TEST_F(PlaybackControl, APlayListGoesOnWithItsNextSong) {
  struct List : TPlayListSource {
    TPlaybackControl* control = nullptr;
    int asked = 0;
    bool PlayNext() override {
      if (++asked > 1) return false;
      control->PlayCommand(ptSpeakers, true, 1);
      return true;
    }
  } list;
  list.control = control.get();
  LoadBeats(2);
  control->PlayList = &list;
  control->PlayCommand(ptSpeakers, true, 1);
  PlayToEnd();
  // A busy machine may take its time over the hand-over: wait as the other tests do.
  WaitFor([&] { return list.asked != 0; });
  EXPECT_EQ(list.asked, 1) << "the list is asked for its next song after the run";
  EXPECT_NE(control->CurrentRender(), nullptr);
  PlayToEnd();
  WaitFor([&] { return list.asked != 1; });
  EXPECT_EQ(list.asked, 2);
  EXPECT_EQ(control->PlayListSource, 0) << "at the list's end";
}

} // namespace
} // namespace tonalith
