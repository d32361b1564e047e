// DLS and GigaSampler banks as the engine plays them: the samples a note
// chooses, its pitch and its level.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "banks/sf2_riff.h"
#include "data/dls_builder.h"
#include "data/sf2_builder.h"
#include "data/temp_dir.h"
#include "engine/render.h"
#include "sequence/midi_io.h"

namespace tonalith {
namespace {

class BankFormats : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& t : Tracks) t = TrackInfoRec{};
    NumTracks = NumMidiTracks = 1;
    Tracks[1].LPFIlterAmount = 255;
    Tracks[1].MidiChnl = 0;
    Tracks[1].NewVol = 127;
  }
  std::unique_ptr<TSf2Riff> Bank(const testdata::Bytes& bytes, const std::string& name) {
    testdata::WriteFile(dir.File(name), bytes);
    return std::make_unique<TSf2Riff>(dir.File(name), false);
  }
  static EventRec Note(int key, int vel) {
    EventRec e;
    e.Note = static_cast<uint8_t>(key);
    e.Vel = static_cast<uint8_t>(vel);
    e.Track = 1;
    e.aChnl = 0;
    return e;
  }
  // The voices a note makes with a preset (null when none).
  static WNoteWaveRec* Voices(TRender& r, EventRec& e, RPresetData& preset) {
    return r.CreateWave(e, preset, true, 0) > 0 ? e.WTR : nullptr;
  }
  // Plays the note's voices for `blocks` blocks; both channels, one after the other.
  static std::vector<float> Play(TRender& r, EventRec& e, int blocks) {
    r.VolumeTrack(1);
    for (WNoteWaveRec* v = e.WTR; v; v = v->WNextRec) {
      r.ActivateVoice(*v, e.Vel);
      r.AddVoice(v);
    }
    std::vector<float> out;
    for (int b = 0; b < blocks; ++b) {
      for (auto& c : r.chnlBufL) std::fill(c.begin(), c.end(), 0.0f);
      for (auto& c : r.chnlBufR) std::fill(c.begin(), c.end(), 0.0f);
      r.ProcessNoteInfo(0, 2048);
      out.insert(out.end(), r.chnlBufL[0].begin(), r.chnlBufL[0].end());
      out.insert(out.end(), r.chnlBufR[0].begin(), r.chnlBufR[0].end());
    }
    for (int i = 0; i <= r.LastNote; ++i) r.NoteInfo[static_cast<size_t>(i)] = nullptr;
    r.LastNote = -1;
    return out;
  }
  // Upward zero crossings per second of the left channel's first block.
  static double Frequency(const std::vector<float>& out) {
    int crossings = 0;
    for (size_t i = 200; i < 2048; ++i) crossings += out[i - 1] < 0 && out[i] >= 0;
    return crossings * 44100.0 / (2048 - 200);
  }
  std::string SampleOf(const WNoteWaveRec* v) const { return v->WSf2->AllSamples[v->WSampleIndex].Name; }

  testdata::TempDir dir;
};

TEST_F(BankFormats, GigaSamplerDimensionsChooseTheKnownSamples) {
  auto bank = Bank(testdata::GigaSamplerFixture(2).Build(), "fixture.gig");
  ASSERT_TRUE(bank->Loaded()) << bank->LastError;
  TRender r(TRunConfig{});
  RPresetData* pd = nullptr;

  // The velocity split: the sine up to 63, the saw above, each at its own pitch.
  ASSERT_TRUE(bank->GetRPresetData(0, 3, true, false, pd, false));
  for (const auto& [vel, sample, hz] : {std::tuple{40, "Sine", 441.0}, {63, "Sine", 441.0}, {64, "Saw", 882.0}, {127, "Saw", 882.0}}) {
    EventRec e = Note(69, vel);
    ASSERT_NE(Voices(r, e, *pd), nullptr) << vel;
    EXPECT_EQ(e.WTR->WNextRec, nullptr) << vel;
    EXPECT_EQ(SampleOf(e.WTR), sample) << vel;
    EXPECT_NEAR(Frequency(Play(r, e, 1)), hz, 25) << vel;
    FreeVoiceChain(e.WTR);
  }

  // The keyswitch: a key of its range chooses and sounds nothing.
  ASSERT_TRUE(bank->GetRPresetData(0, 4, true, false, pd, false));
  for (const auto& [key, sample] : {std::pair{24, "Sine"}, {25, "Saw"}, {26, "Sine"}}) {
    EventRec choose = Note(key, 100);
    EXPECT_EQ(Voices(r, choose, *pd), nullptr);
    EXPECT_EQ(pd->CurKeySwitch, key);
    EventRec e = Note(60, 100);
    ASSERT_NE(Voices(r, e, *pd), nullptr) << key;
    EXPECT_EQ(e.WTR->WNextRec, nullptr);
    EXPECT_EQ(SampleOf(e.WTR), sample) << key;
    FreeVoiceChain(e.WTR);
  }

  // The modulation wheel: its whole range, the ends included.
  ASSERT_TRUE(bank->GetRPresetData(0, 7, true, false, pd, false));
  for (const auto& [value, sample] : {std::pair{0, "Saw"}, {63, "Saw"}, {64, "Sine"}, {127, "Sine"}}) {
    pd->CurModWheel = static_cast<uint8_t>(value);
    EventRec e = Note(60, 100);
    ASSERT_NE(Voices(r, e, *pd), nullptr) << value;
    EXPECT_EQ(SampleOf(e.WTR), sample) << value;
    FreeVoiceChain(e.WTR);
  }

  // The stereo dimension: one voice plays both channels of the wave.
  ASSERT_TRUE(bank->GetRPresetData(0, 5, true, false, pd, false));
  EventRec e = Note(69, 100);
  ASSERT_NE(Voices(r, e, *pd), nullptr);
  EXPECT_EQ(e.WTR->WNextRec, nullptr);
  EXPECT_TRUE(e.WTR->WStereoData);
  const std::vector<float> out = Play(r, e, 1);
  double left = 0, right = 0, sum = 0;
  for (size_t i = 500; i < 2048; ++i) {
    left += out[i] * out[i];
    right += out[2048 + i] * out[2048 + i];
    sum += out[i] + out[2048 + i];
  }
  EXPECT_GT(left, 0);
  EXPECT_NEAR(right / left, 1.0, 0.01);
  EXPECT_NEAR(sum, 0.0, 1e-3 * std::sqrt(left));  // the right channel is the left one inverted
  FreeVoiceChain(e.WTR);
}

TEST_F(BankFormats, OneFrameLoopsStayInsideTheSample) {
  for (const bool bandlimited : {false, true}) {
    Tracks[1].PerfectPitch = bandlimited;
    for (const uint32_t frames : {1u, 64u}) {
      testdata::Sf2Builder b;
      b.AddSample("s", std::vector<int16_t>(frames, 1000), frames - 1, frames);
      b.instruments.push_back({"i", {{{{54, 1}, {53, 0}}, {}}}});
      b.presets.push_back({"p", 0, 0, {{{{41, 0}}, {}}}});
      auto bank = Bank(b.Build(), "loop.sf2");
      RPresetData* pd = nullptr;
      ASSERT_TRUE(bank->GetRPresetData(0, 0, true, false, pd, false));
      TRender r(TRunConfig{});
      EventRec e = Note(80, 100);
      ASSERT_NE(Voices(r, e, *pd), nullptr);
      const std::vector<float> out = Play(r, e, 2);  // the sanitizers see any read outside
      EXPECT_NE(out[3000], 0.0f) << frames;
      FreeVoiceChain(e.WTR);
    }
  }
}

// A DLS bank written from TimGM6mb by another program plays every preset as
// the SoundFont does.
TEST_F(BankFormats, DlsFromTimGM6mbPlaysLikeTheSoundFont) {
  const std::string sf2 = "/usr/share/sounds/sf2/TimGM6mb.sf2";
  if (!std::filesystem::exists(sf2)) GTEST_SKIP() << sf2 << " is not installed";
  const std::string dls = dir.File("TimGM6mb.dls");
  const std::string command = std::string("node '") + TONALITH_SF2DLS_SCRIPT + "' '" + sf2 + "' '" + dls + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command << " (tools/setup installs its npm modules)";
  TSf2Riff original(sf2, false), converted(dls, false);
  ASSERT_TRUE(original.Loaded() && converted.Loaded()) << converted.LastError;
  ASSERT_EQ(converted.Presets.size(), original.Presets.size());

  TRender r(TRunConfig{});
  double worstCents = 0, worstDb = 0;
  int notes = 0;
  for (RPresetData& p : original.Presets) {
    SCOPED_TRACE(std::to_string(p.Bank) + ":" + std::to_string(p.Program) + " " + p.Name);
    RPresetData* q = nullptr;
    ASSERT_TRUE(converted.GetRPresetData(p.Bank, p.Program, true, false, q, false));
    EXPECT_EQ(q->Name, p.Name);
    const int key = p.Bank == 128 ? 38 : 60;
    EventRec a = Note(key, 100), b = Note(key, 100);
    WNoteWaveRec* va = Voices(r, a, p);
    WNoteWaveRec* vb = Voices(r, b, *q);
    ASSERT_EQ(va == nullptr, vb == nullptr);
    if (!va) continue;
    // Pitch: every voice of the SoundFont has one over the same sample in the
    // DLS bank (layers over the same sample pair up by their pitch).
    std::vector<const WNoteWaveRec*> unused;
    for (WNoteWaveRec* y = vb; y; y = y->WNextRec) unused.push_back(y);
    for (WNoteWaveRec* x = va; x; x = x->WNextRec) {
      double best = 1e9;
      size_t at = unused.size();
      for (size_t i = 0; i < unused.size(); ++i) {
        const double cents = 1200 * std::log2(unused[i]->WShiftFactor0 / x->WShiftFactor0);
        if (SampleOf(unused[i]) == SampleOf(x) && std::fabs(cents) < std::fabs(best)) {
          best = cents;
          at = i;
        }
      }
      ASSERT_LT(at, unused.size()) << SampleOf(x);
      unused.erase(unused.begin() + static_cast<std::ptrdiff_t>(at));
      EXPECT_LE(std::fabs(best), 5) << SampleOf(x);
      worstCents = std::max(worstCents, std::fabs(best));
    }
    EXPECT_TRUE(unused.empty());
    // Level: the note's first third of a second.
    const auto power = [](const std::vector<float>& s) {
      double sum = 0;
      for (float x : s) sum += double{x} * x;
      return sum;
    };
    const double pa = power(Play(r, a, 7)), pb = power(Play(r, b, 7));
    ASSERT_GT(pa, 0);
    ASSERT_GT(pb, 0);
    const double db = 10 * std::log10(pb / pa);
    EXPECT_LE(std::fabs(db), 1.0);
    worstDb = std::max(worstDb, std::fabs(db));
    ++notes;
    FreeVoiceChain(a.WTR);
    FreeVoiceChain(b.WTR);
  }
  EXPECT_GT(notes, 120);
  std::printf("%d presets: largest pitch difference %.3f cents, largest level difference %.3f dB\n", notes, worstCents,
              worstDb);
}

} // namespace
} // namespace tonalith
