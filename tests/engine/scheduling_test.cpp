#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

#include "engine/render_support.h"
#include "sequence/midi_io.h"

namespace tonalith {
namespace {

using testdata::Bytes;
using testdata::RenderSong;
using testdata::SmfBuilder;
using testdata::TrackBuilder;

class Scheduling : public ::testing::Test {
 protected:
  void SetUp() override {
    testdata::WriteFile(dir.File("steady.sf2"), testdata::SteadyBank());
    bank = std::make_unique<TSf2Riff>(dir.File("steady.sf2"), false);
    ASSERT_TRUE(bank->Loaded());
  }
  // Loads a one-track song built by `body` (which writes the events).
  void Song(int ppqn, const std::function<void(TrackBuilder&)>& body) {
    TrackBuilder t;
    body(t);
    t.End();
    ASSERT_TRUE(testdata::LoadSongBytes(SmfBuilder(0, ppqn).Add(t).Build(), dir.File("song.mid")));
  }
  testdata::TRunResult Run(TRunConfig config = {}, TEngineNotify* notify = nullptr,
                           const std::function<void(TRender&)>& beforeRun = {}) {
    auto r = RenderSong(config, *bank, notify, beforeRun);
    EXPECT_TRUE(r.Started);
    EXPECT_EQ(r.Error, "");
    return r;
  }
  testdata::TempDir dir;
  std::unique_ptr<TSf2Riff> bank;
};

// How many samples after the song's start a note sounds, measured against the
// same note at tick 0 so that the attack's shape does not count.
TEST_F(Scheduling, EventsStartAtTheirExactSample) {
  struct Case {
    const char* what;
    int ppqn, rate;
    double tempoFactor;
    std::function<void(TrackBuilder&)> lead;  // events before the note
    uint32_t noteDelta;                       // the note's delta after them
    long expected;
  } cases[] = {
      {"one tick at 229.6875 samples per tick", 96, 44100, 1, [](TrackBuilder&) {}, 1, 230},
      {"one beat", 96, 44100, 1, [](TrackBuilder&) {}, 96, 22050},
      {"twenty single ticks: the error is corrected once it reaches 4 samples", 96, 44100, 1,
       [](TrackBuilder& t) {
         for (int i = 0; i < 19; ++i) t.Control(1, 1, 7, 100);
       },
       1, 20 * 230 - 4},
      {"tempo factor 2 halves the delay", 96, 44100, 2, [](TrackBuilder&) {}, 96, 11025},
      {"a tempo change mid-song", 96, 44100, 1, [](TrackBuilder& t) { t.Tempo(0, 500000).Tempo(96, 250000); }, 96,
       22050 + 11025},
      {"48 kHz at 480 ticks and 600000 us per quarter", 480, 48000, 1,
       [](TrackBuilder& t) { t.Tempo(0, 600000); }, 480, 28800},
  };
  for (const auto& c : cases) {
    TRunConfig config;
    config.OutputSampleRate = c.rate;
    config.TempoFactor = c.tempoFactor;
    Song(c.ppqn, [&](TrackBuilder& t) {
      if (c.rate == 48000) t.Tempo(0, 600000);
      t.NoteOn(0, 0, 60, 100).NoteOff(10, 0, 60);
    });
    const long reference = testdata::FirstSound(Run(config).Left);
    Song(c.ppqn, [&](TrackBuilder& t) {
      c.lead(t);
      t.NoteOn(c.noteDelta, 0, 60, 100).NoteOff(10, 0, 60);
    });
    const long onset = testdata::FirstSound(Run(config).Left);
    ASSERT_GE(reference, 0) << c.what;
    EXPECT_EQ(onset - reference, c.expected) << c.what;
  }
}

TEST_F(Scheduling, LoopsReturnAtTheBarLineAfterTheLastEvent) {
  // 4/4, 96 ticks per quarter, 120 beats per minute, one second of final
  // decay: a last event at tick 1000 or at 1152 loops at 1152 (bar 4).
  for (uint32_t last : {1000u, 1152u}) {
    Song(96, [&](TrackBuilder& t) {
      t.TimeSig(0, 4, 2);
      t.NoteOn(0, 0, 60, 100).NoteOff(48, 0, 60).Control(last - 48, 1, 7, 100);
    });
    TRunConfig config;
    config.Loop = true;
    config.LoopCount = 1;
    const auto r = Run(config);
    const long first = testdata::FirstSound(r.Left);
    ASSERT_GE(first, 0);
    const long loopAt = 1152 * 229.6875;  // 264600 samples
    // Silence before the repeat, then the note again at the loop's start.
    EXPECT_EQ(testdata::FirstSound(r.Left, static_cast<size_t>(loopAt - 20000)), loopAt + first) << last;
    // One repeat, then the end: no third pass.
    EXPECT_EQ(testdata::FirstSound(r.Left, static_cast<size_t>(2 * loopAt - 20000)), -1) << last;
  }
}

TEST_F(Scheduling, NotesBegunBeforeTheStopMarkSoundToTheirEnd) {
  Song(96, [](TrackBuilder& t) {
    t.NoteOn(0, 0, 60, 100).NoteOn(300, 0, 64, 100).NoteOff(100, 0, 60).NoteOff(0, 0, 64);
  });
  TRunConfig config;
  config.StopTick = 200;
  const auto r = Run(config);
  const auto at = [&](double tick) { return std::fabs(r.Left.at(static_cast<size_t>(tick * 229.6875))); };
  const float one = at(100);
  ASSERT_GT(one, 0.01f);
  EXPECT_FLOAT_EQ(at(350), one) << "the first note still sounds, the second never starts";
  EXPECT_FLOAT_EQ(at(399), one) << "up to its note-off";
  EXPECT_LT(r.Left.size(), 400 * 229.6875 + 0.25 * 44100) << "where the run ends";
}

TEST_F(Scheduling, StartingLaterChasesControllersAndSoundsLikeTheWholeSong) {
  Song(96, [](TrackBuilder& t) {
    t.Control(10, 0, 7, 64).Event(0, {0xE0, 0x00, 0x50}).NoteOn(190, 0, 60, 100).NoteOff(100, 0, 60);
  });
  const auto whole = Run();
  TRunConfig config;
  config.StartTick = 100;
  const auto later = Run(config);
  const long shift = std::lrint(100 * 229.6875);
  const long onset = testdata::FirstSound(later.Left);
  ASSERT_GE(onset, 0);
  EXPECT_EQ(testdata::FirstSound(whole.Left), onset + shift);
  for (long i = onset; i < onset + 20000; i += 97)
    ASSERT_NEAR(later.Left[static_cast<size_t>(i)], whole.Left[static_cast<size_t>(i + shift)], 1e-5) << i;
}

TEST_F(Scheduling, ThePolyphonyLimitStealsVoicesPastTheirHold) {
  // 32 quiet notes hold the limit; a loud one comes later. Past their hold,
  // one quiet note makes way; under a long hold none does and the loud note
  // stays silent.
  const auto song = [&] {
    Song(96, [](TrackBuilder& t) {
      for (int k = 0; k < 32; ++k) t.NoteOn(0, 0, 40 + k, 64);
      t.NoteOn(96, 0, 100, 127);
      for (int k = 0; k < 32; ++k) t.NoteOff(k == 0 ? 96 : 0, 0, 40 + k);
      t.NoteOff(0, 0, 100);
    });
  };
  song();
  TRunConfig limited;
  limited.PolyphonyLimit = 32;
  const auto stolen = Run(limited);
  EXPECT_EQ(stolen.MaxVoices, 32);
  const auto unlimited = Run();
  EXPECT_EQ(unlimited.MaxVoices, 33);
  // Levels after the loud note: 33 voices unlimited, 31 quiet + 1 loud when stolen.
  const size_t at = static_cast<size_t>(140 * 229.6875);
  const float quiet = (unlimited.Left[at] - stolen.Left[at]);  // one quiet voice
  ASSERT_GT(std::fabs(quiet), 0.0f);
  EXPECT_NEAR(stolen.Left[at], unlimited.Left[at] - quiet, 1e-4);

  // A long hold (generator 35) keeps every voice: the new note is not played.
  Bytes held = testdata::SteadyBank();
  testdata::Sf2Builder b;
  b.AddSample("steady", std::vector<int16_t>(2000, 8000), 100, 1900);
  b.instruments.push_back({"held", {{{{35, 2400}, {54, 1}, {53, 0}}, {}}}});
  b.presets.push_back({"held", 0, 0, {{{{41, 0}}, {}}}});
  testdata::WriteFile(dir.File("held.sf2"), b.Build());
  bank = std::make_unique<TSf2Riff>(dir.File("held.sf2"), false);
  const auto kept = Run(limited);
  EXPECT_EQ(kept.MaxVoices, 32);
  Song(96, [](TrackBuilder& t) {
    for (int k = 0; k < 32; ++k) t.NoteOn(0, 0, 40 + k, 64);
    for (int k = 0; k < 32; ++k) t.NoteOff(k == 0 ? 192 : 0, 0, 40 + k);
  });
  const auto without = Run(limited);
  EXPECT_NEAR(kept.Left[at], without.Left[at], 1e-4) << "the loud note stayed silent";
}

TEST_F(Scheduling, WithoutALimitEveryHeldNoteSoundsEvenPastAThousand) {
  // Notes held together on 12 channels; each adds the same level.
  const auto held = [&](int notes) {
    Song(96, [notes](TrackBuilder& t) {
      for (int n = 0; n < notes; ++n) t.NoteOn(0, n % 12, 1 + n / 12, 100);
      for (int n = 0; n < notes; ++n) t.NoteOff(n == 0 ? 192 : 0, n % 12, 1 + n / 12);
    });
    return Run();  // the default limit of 1024 means none
  };
  const auto few = held(500);
  const auto many = held(1500);
  EXPECT_EQ(few.MaxVoices, 500);
  EXPECT_EQ(many.MaxVoices, 1500);
  const size_t at = static_cast<size_t>(96 * 229.6875);
  ASSERT_GT(std::fabs(few.Left[at]), 0.0f);
  EXPECT_NEAR(many.Left[at] / few.Left[at], 3.0, 0.01) << "1500 notes sound three times as loud as 500";
}

TEST_F(Scheduling, TheFinalDecayEndsAfterFifteenSecondsOfRenderedAudio) {
  // A release of about 100 s: only the time limit ends the tail.
  testdata::WriteFile(dir.File("long.sf2"), testdata::SteadyBank(8000, 8000));
  bank = std::make_unique<TSf2Riff>(dir.File("long.sf2"), false);
  Song(96, [](TrackBuilder& t) { t.NoteOn(0, 0, 60, 100).NoteOff(96, 0, 60); });
  const auto r = Run();
  const size_t songEnd = 22050 + 44100 + 44100;  // the note, one second of decay, the last second
  EXPECT_GE(r.Left.size(), songEnd + 15 * 44100);
  EXPECT_LE(r.Left.size(), songEnd + 15 * 44100 + 2 * 2048);
}

// Looks at the voice slots at every block end, from the main effect chain.
class TwoSlotCheck final : public TEffectProcessor {
 public:
  TRender* render = nullptr;
  bool duplicate = false;
  int blocks = 0;
  bool Process(float*, float*, int) override {
    ++blocks;
    std::set<const WNoteWaveRec*> seen;
    for (int i = 0; i <= render->LastNote; ++i) {
      const WNoteWaveRec* v = render->NoteInfo[static_cast<size_t>(i)];
      if (v && (!seen.insert(v).second || !v->WInSlot)) duplicate = true;
    }
    return true;
  }
};

TEST_F(Scheduling, AVoiceStillReleasingWhenItsNoteComesRoundAgainIsNeverInTwoSlots) {
  // A release far longer than the loop: the first pass's voice still sounds
  // when the loop plays the same note again.
  testdata::WriteFile(dir.File("long.sf2"), testdata::SteadyBank(8000, 4000));
  bank = std::make_unique<TSf2Riff>(dir.File("long.sf2"), false);
  Song(96, [](TrackBuilder& t) { t.NoteOn(0, 0, 60, 100).NoteOff(96, 0, 60).Control(200, 1, 7, 100); });
  TRunConfig config;
  config.Loop = true;
  config.LoopCount = 3;
  TwoSlotCheck check;
  TEffectChains chains;
  chains.Main.push_back({&check, 0, 0, true, true});
  config.Effects = &chains;
  Run(config, nullptr, [&](TRender& r) { check.render = &r; });
  EXPECT_GT(check.blocks, 10);
  EXPECT_FALSE(check.duplicate);
}

class Halving final : public TEffectProcessor {
 public:
  bool Process(float* l, float* r, int n) override {
    for (int i = 0; i < n; ++i) {
      l[i] *= 0.5f;
      r[i] *= 0.5f;
    }
    return true;
  }
};

TEST_F(Scheduling, ChannelsOnAnEffectBusReachTheMixOnlyThroughIt) {
  {
    TrackBuilder a, b;
    a.NoteOn(0, 0, 60, 100).NoteOff(96, 0, 60).End();
    b.NoteOn(0, 1, 60, 100).NoteOff(96, 1, 60).End();
    ASSERT_TRUE(testdata::LoadSongBytes(SmfBuilder(1, 96).Add(a).Add(b).Build(), dir.File("two.mid")));
  }
  const auto dry = Run();
  Halving half;
  TEffectChains chains;
  chains.Bus[1].push_back({&half, 0, 0, true, true});
  TRunConfig config;
  config.Effects = &chains;
  config.ChannelToBus[0] = config.ChannelToBus[1] = 1;
  const auto wet = Run(config);
  const size_t at = 10000;
  ASSERT_GT(std::fabs(dry.Left[at]), 0.01f);
  EXPECT_NEAR(wet.Left[at], dry.Left[at] * 0.5f, 1e-3);
  // A bus whose only slot is switched off passes the signal through.
  chains.Bus[1][0].chk = false;
  EXPECT_NEAR(Run(config).Left[at], dry.Left[at], 1e-6);
}

// A damaged tempo of a microsecond a quarter over a long song: a beat
// every few samples. Markers come for every beat a listener could follow,
// then only every 2nd, 4th, ... beat, so the list stays small; the beats
// keep their numbers.
TEST_F(Scheduling, ATempoTooFastToHearGetsFewerBeatMarkers) {
  struct Case {
    int32_t tempo;       // microseconds a quarter
    uint32_t fastBeats;  // beats at that tempo (one tick a beat)
    uint32_t slowBeats;  // then beats at 120 bpm, to the note's end
    size_t mostMarkers;  // at most this many beat markers
  } cases[] = {
      {500000, 64, 0, 70},         // every beat: 64 of them and the final decay's 3
      {1, 1u << 27, 0, 20000},     // 2^27 beats in 134 s: at most a hundred a second
      {1, 1u << 27, 64, 20100},    // the fast beats keep their thinning when a slow tempo follows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tempo << " µs, then " << c.slowBeats << " slow beats");
    const uint32_t lastTick = c.fastBeats + c.slowBeats;
    Song(1, [&](TrackBuilder& t) {
      t.Tempo(0, c.tempo).NoteOn(0, 0, 60, 100);
      if (c.slowBeats) t.Tempo(c.fastBeats, 500000);
      t.NoteOff(c.slowBeats ? c.slowBeats : c.fastBeats, 0, 60);
    });
    TRunConfig config;
    config.MaxRenderSeconds = 7200;
    TRender r(config);
    testdata::TBankPresetFinder finder(bank.get());
    r.PresetFinder = &finder;
    ASSERT_TRUE(r.StartMidiFile()) << r.RunError;
    size_t markers = 0;
    uint32_t lastBeat = 0;
    for (const EventRec& e : r.OwnEventList) {
      if (e.Ctrl != evBeat) continue;
      ++markers;
      EXPECT_EQ(e.Start, e.Pointr) << "a beat marker sits on its beat";
      EXPECT_GE(e.Pointr, lastBeat);
      lastBeat = e.Pointr;
    }
    EXPECT_LE(markers, c.mostMarkers);
    EXPECT_GE(lastBeat, lastTick) << "the markers reach the song's end";
  }
}

TEST_F(Scheduling, NothingToPlayEndsTheRunBeforeItStarts) {
  Song(96, [](TrackBuilder& t) { t.Control(0, 0, 7, 100); });
  auto r = RenderSong(TRunConfig{}, *bank);
  EXPECT_FALSE(r.Started);
  EXPECT_EQ(r.Error, "");
  EXPECT_TRUE(r.Left.empty());
}

} // namespace
} // namespace tonalith
