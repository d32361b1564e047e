// A track on an external MIDI port, sent into the JACK graph while the song
// plays to JACK: a client of the test's own records both on the graph's
// frame clock, so every note the port receives can be set against the same
// note in our own audio.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <algorithm>
#include <map>
#include <thread>

#include "data/jack_recorder.h"
#include "data/processes.h"
#include "engine/render_support.h"
#include "platform/audio_output.h"
#include "platform/diagnostics.h"
#include "sequence/midi_io.h"

namespace tonalith {
namespace {

using testdata::SmfBuilder;
using testdata::TrackBuilder;
using namespace std::chrono_literals;

constexpr int kBeats = 240;                     // two minutes at 120 bpm
constexpr int kJumpFrom = 120, kJumpTo = 130;   // a jump in the middle: beats 121 to 129 never sound
constexpr int KeyOf(int beat) { return 30 + beat % 60; }

TEST(MidiOut, ATrackOnAJackPortStaysInStepWithOurAudio) {
  if (!testdata::HasProgram("jackd")) GTEST_SKIP() << "jackd missing";
  testdata::TempDir dir;
  testdata::WriteFile(dir.File("steady.sf2"), testdata::SteadyBank(8000, -12000));
  TSf2Riff bank(dir.File("steady.sf2"), false);
  testdata::TBankPresetFinder finder(&bank);
  // Track 1 sounds here, track 2 goes out: the same beats, half a beat
  // long; the port's keys tell the beats apart.
  TrackBuilder ours, theirs;
  theirs.Program(0, 1, 5);
  for (int beat = 0; beat < kBeats; ++beat) {
    ours.NoteOn(beat == 0 ? 0 : 48, 0, 60, 100).NoteOff(48, 0, 60);
    theirs.NoteOn(beat == 0 ? 0 : 48, 1, KeyOf(beat), 90).NoteOff(48, 1, KeyOf(beat));
  }
  ours.End();
  theirs.End();
  ASSERT_TRUE(testdata::LoadSongBytes(SmfBuilder(1, 96).Add(ours).Add(theirs).Build(), dir.File("two.mid")));
  ASSERT_EQ(NumTracks, 2);
  Tracks[2].MidiOutPort = 1;
  Tracks[2].Transpose = 2;

  testdata::JackServer server(44100, 1024);
  ASSERT_TRUE(server.Ready());
  testdata::JackRecorder recorder(kBeats * 0.5 + 10);
  ASSERT_TRUE(recorder.Open());
  std::string error;
  auto device = CreateAudioOutput("jack:system", &error);
  ASSERT_NE(device, nullptr) << error;
  TRunConfig config;
  config.waveOutLine = true;
  config.Device = device.get();
  config.RingBlocks = 4;
  config.MidiOutPorts = {"jack:recorder:midi_in"};
  TRender r(config);
  r.PresetFinder = &finder;
  ASSERT_TRUE(r.StartMidiFile()) << r.RunError;
  ASSERT_TRUE(r.HasMidiOut);
  ASSERT_TRUE(recorder.Connect("Tonalith:outport 0", "recorder:in_l"));
  recorder.Start();
  // The server takes a few periods to make the connection.
  std::this_thread::sleep_for(300ms);
  r.StartThread();
  // The jump, while beat 120 plays.
  while (!r.Finished && r.EventData.EventPos < static_cast<uint32_t>(kJumpFrom * 96))
    std::this_thread::sleep_for(1ms);
  r.PostGoTo(kJumpTo * 96);
  r.Join();
  recorder.Stop();
  ASSERT_EQ(r.RunError, "");

  // Our notes in the recorded audio: sound after at least a tenth of a beat
  // of silence (a period the loaded machine dropped is no new note).
  const auto audio = recorder.Left();
  std::vector<uint64_t> onsets;
  size_t quiet = SIZE_MAX;
  for (size_t i = 0; i < audio.size(); ++i) {
    if (std::fabs(audio[i]) <= 0.01f) {
      quiet = quiet == SIZE_MAX ? 1 : quiet + 1;
      continue;
    }
    if (quiet == SIZE_MAX || quiet > 2205) onsets.push_back(i);
    quiet = 0;
  }
  // A beat every 22050 frames (give or take a period the loaded machine may
  // make the server drop), but at the jump, which drops what the sound card
  // had queued: the beats from there to beat 130 never sound.
  size_t jump = 0;
  for (size_t i = 1; i < onsets.size(); ++i)
    if (std::llabs(static_cast<long long>(onsets[i] - onsets[i - 1]) - 22050) > 2048) {
      EXPECT_EQ(jump, 0u) << "one jump only, at " << i;
      jump = i;
    }
  ASSERT_GT(jump, static_cast<size_t>(kJumpFrom - 3));
  ASSERT_LE(jump, static_cast<size_t>(kJumpFrom + 1));
  ASSERT_EQ(onsets.size(), jump + (kBeats - kJumpTo)) << "every beat sounded once, but the skipped ones";

  // The port's notes: transposed, each on a beat that sounded, at the frame
  // our audio has it.
  const auto midi = recorder.Midi();
  std::vector<std::pair<uint64_t, int>> noteOns;
  std::map<int, int> balance;
  int programs = 0;
  std::vector<std::pair<int, int>> controllers;
  for (const auto& m : midi) {
    const int kind = m.Bytes[0] & 0xF0, channel = m.Bytes[0] & 0x0F;
    EXPECT_EQ(channel, 1);
    if (kind == 0x90 && m.Bytes[2] > 0) {
      noteOns.emplace_back(m.Frame, m.Bytes[1]);
      ++balance[m.Bytes[1]];
    } else if (kind == 0x80 || kind == 0x90) {
      --balance[m.Bytes[1]];
    } else if (kind == 0xC0) {
      EXPECT_EQ(m.Bytes[1], 5);
      ++programs;
    } else if (kind == 0xB0) {
      controllers.emplace_back(m.Bytes[1], m.Bytes[2]);
    }
  }
  EXPECT_GE(programs, 1);
  ASSERT_EQ(noteOns.size(), onsets.size()) << "no stale note after the jump, none missing";
  const double block = 2048, ms = recorder.Rate() / 1000.0;
  std::vector<double> late;
  for (size_t i = 0; i < onsets.size(); ++i) {
    const int beat = i < jump ? static_cast<int>(i) : static_cast<int>(i - jump) + kJumpTo;
    EXPECT_EQ(noteOns[i].second, KeyOf(beat) + 2) << "beat " << beat;
    late.push_back(static_cast<double>(noteOns[i].first) - static_cast<double>(onsets[i]));
    EXPECT_LE(std::fabs(late.back()), ms + block) << "beat " << beat << ": " << late.back() << " frames apart";
  }
  // No drift: the end of the song is as close as its start.
  double first = 0, last = 0;
  for (int i = 0; i < 20; ++i) {
    first += late[static_cast<size_t>(i)] / 20;
    last += late[late.size() - 1 - static_cast<size_t>(i)] / 20;
  }
  EXPECT_LE(std::fabs(last - first), ms + 1024) << "first " << first << ", last " << last;
  const auto [least, most] = std::minmax_element(late.begin(), late.end());
  RecordProperty("frames_apart", Format("%.0f..%.0f, first %.0f, last %.0f", *least, *most, first, last));
  for (const auto& [key, n] : balance) EXPECT_EQ(n, 0) << "key " << key << " left sounding";
  // The port is reset at the end: all sound off, controllers reset, local
  // control on, all notes off.
  ASSERT_GE(controllers.size(), 4u);
  const std::vector<std::pair<int, int>> reset(controllers.end() - 4, controllers.end());
  EXPECT_EQ(reset, (std::vector<std::pair<int, int>>{{120, 0}, {121, 0}, {122, 127}, {123, 0}}));
}

}  // namespace
}  // namespace tonalith
