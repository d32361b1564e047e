// Feeds arbitrary text to the arrangement reader as the arrangement of a
// small song, then saves what was read, opens that and saves it again: the
// two saves must be the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/arrangement.h"
#include "app/assignment_song_host.h"
#include "app/audio_track.h"
#include "app/settings_store.h"
#include "app/sound_assignment.h"
#include "banks/sound_pool.h"
#include "data/midi_builder.h"
#include "data/sf2_builder.h"
#include "engine/run_config.h"
#include "platform/atomic_file.h"
#include "platform/ini_file.h"
#include "sequence/midi_io.h"
#include "scratch_file.h"
#include "silent_outlet.h"

namespace {

using namespace tonalith;

// No search of the user's folders: a missing song is simply missing.
class TNoSearch final : public TArrangementHost {
 public:
  std::vector<std::string> SearchRoots() override { return {}; }
};

// The song, its bank and the settings, made once.
struct TWorld {
  std::string folder, song, bank, arrangement, saved, ini;

  TWorld() {
    // In memory where there can be: every input writes and reads files.
    folder = fuzz::ScratchFolder() + "/arrangement";
    std::filesystem::create_directories(folder);
    testdata::Sf2Builder b;
    b.AddSample("a", std::vector<int16_t>(64, 1000), 8, 56);
    b.instruments.push_back({"one", {{{{53, 0}}, {}}}});
    b.presets.push_back({"A", 0, 0, {{{{41, 0}}, {}}}});
    b.presets.push_back({"B", 5, 0, {{{{41, 0}}, {}}}});
    b.presets.push_back({"K", 0, 128, {{{{41, 0}}, {}}}});
    bank = testdata::WriteFile(folder + "/bank.sf2", b.Build());
    testdata::TrackBuilder tempo, piano, drums;
    tempo.Tempo(0, 500000).TimeSig(0, 3, 2).End(1152);
    piano.Program(0, 0, 5).NoteOn(0, 0, 60, 100).NoteOff(384, 0, 60).Program(0, 0, 0).NoteOn(0, 0, 62, 90);
    piano.NoteOff(384, 0, 62).End();
    drums.Program(0, 9, 0).NoteOn(0, 9, 36, 100).NoteOff(96, 9, 36).End();
    song = testdata::WriteFile(folder + "/song.mid", testdata::SmfBuilder(1, 96).Add(tempo).Add(piano).Add(drums).Build());
    arrangement = folder + "/fuzz.sfarr";
    saved = folder + "/saved.sfarr";
    ini = folder + "/Tonalith.ini";
    WriteFileAtomic(ini, "[Files]\nDefault SoundFont=" + bank + "\nSfArr folder=" + folder + "\n");
    SetIniPath(ini);
  }
  ~TWorld() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }

  // Plain writes: a safe save's flush to the disk would be most of the time.
  static bool Write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
  }
};

// One run of the program: the sound assignment remembers files that failed
// to open for the rest of a run, so every input starts a new one.
struct TRun {
  TSf2Pool pool;
  TSoundAssignment assignment{pool};
  TAssignmentSongHost songHost{assignment};
  TArrangement arr{assignment};
  TNoSearch host;

  // The default SoundFont named directly: reading the settings would publish
  // new override tables, which are kept for the engine's lock-free readers,
  // and every input would end with more memory held.
  explicit TRun(const TWorld& world) {
    assignment.SetDefSf2FileName(world.bank);
    assignment.SetFallbackSf2FileName("");
    SetSongHost(&songHost);
    arr.SetHost(&host);
    arr.KeepFiles = true;
  }
  // Nothing of the run stays: the track table must not keep its banks, and
  // memory held from one input to the next looks like a leak to the fuzzer.
  ~TRun() {
    for (auto& t : Tracks) t = TrackInfoRec{};
    NumTracks = NumMidiTracks = 0;
    MidiIO = TMidiIO{};
    FreeAudioTracks();
    SetSongHost(nullptr);
  }

  std::string Save() {
    TIniFile out;
    arr.StoreArrangement(out, arr.MidiInputArrangement, TArrPart::Whole);
    return out.SaveToText();
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Silence();
  static TWorld world;
  TIniFile ini;
  ini.LoadFromText(std::string_view(reinterpret_cast<const char*>(data), size));
  // The song is ours; everything else is the fuzzer's.
  if (ini.ValueExists("Arrangement", "Midi file") || !ini.ValueExists("File", "For live input only"))
    ini.WriteString("Arrangement", "Midi file", world.song);
  if (!TWorld::Write(world.arrangement, ini.SaveToText())) return 0;

  TRun run(world);
  run.arr.MidiFileName = world.arrangement;
  if (run.arr.OpenFile(true) != ofOpened) return 0;
  if (NumTracks < 0 || NumTracks > kMaxTracks || NumMidiTracks > NumTracks) __builtin_trap();
  for (int t = 1; t <= NumTracks; ++t) {
    const TrackInfoRec& tr = Tracks[static_cast<size_t>(t)];
    if (tr.MidiChnl < -1 || tr.MidiChnl > 31) __builtin_trap();
    if (tr.ParentTrack > NumTracks || tr.currProg > tr.Progs.size()) __builtin_trap();
  }
  TRunConfig config;
  CopyPanelToRunConfig(run.arr.Panel, config);
  if (config.StopTick != 0 && config.StopTick <= config.StartTick) __builtin_trap();
  if (config.FinalDecay < 1 || config.FinalDecay > 10 || !(config.TempoFactor >= 0.0999)) __builtin_trap();

  // What was read, written and read again, writes the same.
  const std::string first = run.Save();
  if (!TWorld::Write(world.saved, first)) return 0;
  TRun again(world);
  again.arr.MidiFileName = world.saved;
  if (again.arr.OpenFile(true) != ofOpened) __builtin_trap();
  const std::string second = again.Save();
  if (second != first) {
    // FUZZ_SHOW=1 with a crash file shows the two saves.
    if (std::getenv("FUZZ_SHOW")) std::fprintf(stderr, "--- first\n%s--- second\n%s", first.c_str(), second.c_str());
    __builtin_trap();
  }
  return 0;
}
