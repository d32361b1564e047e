// What other programs may ask and tell a running Tonalith: the answers and
// the commands with their data strings, and what is refused.
#include <gtest/gtest.h>

#include "app/arrangement.h"
#include "app/remote_commands.h"
#include "data/midi_builder.h"
#include "data/temp_dir.h"
#include "sequence/midi_io.h"

namespace tonalith {
namespace {

using testdata::SmfBuilder;
using testdata::TrackBuilder;

// Records each call on the window as a text line, so a case can compare the whole sequence; ready
// and playing set what the queries report.
struct Target : TRemoteTarget {
  bool Ready() const override { return ready; }
  bool Playing() const override { return playing; }
  void StopPlaying() override { calls.push_back("stop"); }
  void OpenSong(const std::string& path) override { calls.push_back("open " + path); }
  void Play(TPlayTarget target, const std::string& out) override {
    calls.push_back("play " + std::to_string(target) + " " + out);
  }
  void TrackMixChanged(int track, bool volume) override {
    calls.push_back((volume ? "volume " : "pan ") + std::to_string(track));
  }
  void AssignPreset(int track, const std::string& file, int bank, int preset) override {
    calls.push_back("preset " + std::to_string(track) + " " + file + " " + std::to_string(bank) + ":" +
                    std::to_string(preset));
  }
  bool ready = true, playing = false;
  std::vector<std::string> calls;
};

class RemoteCommands : public ::testing::Test {
 protected:
  // Builds a song with Piano on channel 0 and Drums on channel 9. It reads the song into the
  // shared MidiIO with splitting not asked and rearranging on, then names it as the arrangement's
  // song.
  void SetUp() override {
    TrackBuilder piano, drums;
    piano.Text(0, 3, "Piano").NoteOn(0, 0, 60, 100).NoteOff(96, 0, 60).End();
    drums.Text(0, 3, "Drums").NoteOn(0, 9, 36, 100).NoteOff(96, 9, 36).End();
    song = testdata::WriteFile(dir.File("song.mid"), SmfBuilder(1, 96).Add(piano).Add(drums).Build());
    MidiIO.Positions.Clear();
    MidiIO.DoSplitTracks = splitNotAsked;
    MidiIO.Rearrange = true;
    ASSERT_TRUE(MidiIO.ReadFile(song, true));
    MidiIO.AnalyzeTracks(0);
    Arrangement().MidiFileName = song;
  }
  // Tracks, their counts and the song name are globals shared between tests, so they are reset
  // here.
  void TearDown() override {
    Arrangement().MidiFileName.clear();
    for (auto& t : Tracks) t = TrackInfoRec{};
    NumTracks = NumMidiTracks = 0;
  }
  testdata::TempDir dir;
  std::string song;
  Target target;
};

TEST_F(RemoteCommands, RequestsAnswerWithTheirStrings) {
  // The answer is the track count, then one "channel, name" entry per track, each ended by "|".
  EXPECT_EQ(RemoteRequest(target, "Tracks"), "2|0, Piano|9, Drums|");
  EXPECT_EQ(RemoteRequest(target, "Playing"), "N");
  target.playing = true;
  EXPECT_EQ(RemoteRequest(target, "Playing"), "Y");
  EXPECT_EQ(RemoteRequest(target, "LoadMidiFile"), song);
  EXPECT_EQ(RemoteRequest(target, "Volume"), std::nullopt) << "other items have no answer";
  target.ready = false;
  // Once the window is not ready, both requests and commands are refused, and nothing reaches the
  // target.
  EXPECT_EQ(RemoteRequest(target, "Playing"), std::nullopt) << "nothing before the window is ready";
  EXPECT_FALSE(RemoteExecute(target, "Play", "ToSpeakers"));
  EXPECT_TRUE(target.calls.empty());
}

TEST_F(RemoteCommands, ALongTrackListEndsWithTheLastWholeTrackThatFits) {
  for (int t = 1; t <= NumTracks; ++t) Tracks[static_cast<size_t>(t)].TrName = std::string(600, 'x');
  const auto answer = RemoteRequest(target, "Tracks");
  ASSERT_TRUE(answer);
  EXPECT_LE(answer->size(), kRemoteAnswerMax);
  // Each name alone is 600 characters. The count still says 2, but only the first whole entry fits
  // within kRemoteAnswerMax.
  EXPECT_EQ(*answer, "2|0, " + std::string(600, 'x') + "|");
}

TEST_F(RemoteCommands, ExecutesDoWhatTheirDataSays) {
  const std::string stem = dir.File("song");
  struct Case {
    const char* topic;
    std::string data;
    bool taken;
    std::vector<std::string> calls;
  };
  // Play without a file goes to target 1 with an empty output. ToFile names the output after the
  // song, using .wav when no pattern is given and the pattern's extension otherwise. ToBoth uses
  // the given path as it stands.
  const Case cases[] = {
      {"Play", "", true, {"play 1 "}},
      {"Play", "ToSpeakers", true, {"play 1 "}},
      {"Play", "ToFile:*.ogg", true, {"play 2 " + stem + ".ogg"}},
      {"Play", "ToFile", true, {"play 2 " + stem + ".wav"}},
      {"Play", "ToBoth:/tmp/out/x.flac", true, {"play 3 /tmp/out/x.flac"}},
      {"Play", "Loudly", false, {}},
      {"LoadMidiFile", song, true, {"stop", "open " + song}},
      {"LoadMidiFile", dir.File("missing.mid"), false, {}},
      {"SetVolume", "2:100", true, {"volume 2"}},
      {"SetVolume", "2:255", false, {}},
      {"SetVolume", "3:100", false, {}},
      {"SetVolume", "0:100", false, {}},
      {"SetVolume", "2:ten", false, {}},
      {"SetPan", "1:-64", true, {"pan 1"}},
      {"SetPan", "1:65", false, {}},
      {"SetPreset", "9:/banks/kit.sf2:128:25", true, {"preset 2 /banks/kit.sf2 128:25"}},
      {"SetPreset", "0:/a:b/c.sf2:0:5", true, {"preset 1 /a:b/c.sf2 0:5"}},
      {"SetPreset", "16:/banks/kit.sf2:0:0", false, {}},
      {"SetPreset", "0:/banks/kit.sf2:0", false, {}},
      {"Quit", "", false, {}},
  };
  // SetVolume and SetPan take track:value, with tracks counted from 1 up to NumTracks. SetPreset
  // takes channel:file:bank:preset and maps channel 9 to the Drums track; a colon inside the file
  // name survives.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.topic) + " " + c.data);
    target.calls.clear();
    EXPECT_EQ(RemoteExecute(target, c.topic, c.data), c.taken);
    EXPECT_EQ(target.calls, c.calls);
  }
  // Accepted volume and pan commands leave their values in the tracks' NewVol and NewPan.
  EXPECT_EQ(Tracks[2].NewVol, 100);
  EXPECT_EQ(Tracks[1].NewPan, -64);
}

} // namespace
} // namespace tonalith
