// The bank pool: sharing, use counts, the default bank, freeing, reloading
// changed files, and never touching banks under a running engine.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include "banks/bank_test_support.h"
#include "banks/sf2_writer.h"
#include "banks/sound_pool.h"
#include "data/temp_dir.h"
#include "sequence/midi_io.h"

namespace tonalith {
namespace {

using banktest::QuietBanks;

// An engine the test drives: running or not, playing a song or keys, and
// whether a stop request really ends the run.
class FakeEngine : public TEngineControl {
 public:
  bool EngineRunning() override { return running; }
  bool PlayingSongOrLive() override { return running && songOrLive; }
  int PlayMode() override { return running ? mode : 0; }
  bool StopAndWait() override {
    ++stops;
    if (stoppable) running = false;
    return !running;
  }
  void Start(int playMode) override {
    started.push_back(playMode);
    running = true;
  }
  bool running = false, songOrLive = false, stoppable = true;
  int mode = 4;
  int stops = 0;
  std::vector<int> started;
};

class Sf2PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetTracks();
    pool.SetEngine(&engine);
    a = Write("a.sf2", "Alpha");
    b = Write("b.sf2", "Beta");
    def = Write("default.sf2", "Default");
    ASSERT_TRUE(pool.SetDefSf2FileName(def));
  }
  void TearDown() override { ResetTracks(); }
  static void ResetTracks() {
    for (auto& t : Tracks) t = TrackInfoRec{};
    NumTracks = 0;
    NumMidiTracks = 0;
  }

  // A small bank whose first preset carries `presetName`.
  std::string Write(const std::string& name, const std::string& presetName) {
    auto builder = banktest::SmallBank();
    builder.presets[0].name = presetName;
    return testdata::WriteFile(dir.File(name), builder.Build());
  }
  // Track t gets a program entry using `bank`, originally from `orig`.
  TProgsRec& Use(int t, TSf2Riff* bank, const std::string& orig) {
    NumTracks = std::max(NumTracks, t);
    auto& progs = Tracks[static_cast<size_t>(t)].Progs;
    progs.push_back(TProgsRec{});
    progs.back().Sf2 = bank;
    progs.back().Sf2Orig = orig;
    return progs.back();
  }
  static size_t Entries(const TSf2Riff* bank) {
    size_t n = 0;
    for (int t = 1; t <= NumTracks; ++t)
      for (const auto& e : Tracks[static_cast<size_t>(t)].Progs) n += e.Sf2 == bank;
    return n;
  }

  testdata::TempDir dir;
  QuietBanks quiet;
  FakeEngine engine;
  TSf2Pool pool;
  std::string a, b, def;
};

TEST_F(Sf2PoolTest, OneBankPerFileWhateverTheSpelling) {
  ASSERT_EQ(::symlink(a.c_str(), dir.File("link.sf2").c_str()), 0);
  TSf2Riff* first = pool.GetSF(a, false);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->UseCount, 1);
  for (const std::string& other : {dir.path() + "/./a.sf2", dir.path() + "/sub/../a.sf2", dir.File("link.sf2")}) {
    if (other.find("sub") != std::string::npos) ::mkdir(dir.File("sub").c_str(), 0755);
    EXPECT_EQ(pool.GetSF(other, false), first) << other;
  }
  EXPECT_EQ(first->UseCount, 1);  // asking again does not count
  TSf2Riff* second = pool.GetSF(b, false);
  EXPECT_NE(second, first);
  // Case matters on this system: A.sf2 is another (missing) file.
  EXPECT_EQ(pool.GetSF(dir.File("A.sf2"), false), nullptr);
  EXPECT_EQ(pool.Sf2List(), (std::vector<TSf2Riff*>{first, second}));

  // Files that cannot be read give no bank and leave the list alone.
  testdata::WriteFile(dir.File("bad.sf2"), {'R', 'I', 'F', 'F'});
  EXPECT_EQ(pool.GetSF(dir.File("bad.sf2"), false), nullptr);
  EXPECT_EQ(pool.GetSF(dir.File("x.unknown"), false), nullptr);
  EXPECT_EQ(pool.Sf2List().size(), 2u);
}

TEST_F(Sf2PoolTest, TheDefaultBankStaysOutsideTheList) {
  TSf2Riff* d = pool.GetSF(def, true);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d, pool.DefSf2());
  EXPECT_EQ(pool.GetSF(dir.path() + "/./default.sf2", false), d);
  EXPECT_TRUE(pool.Sf2List().empty());

  // Entries without a bank get the default; their original becomes its name.
  Use(1, nullptr, "");
  Use(2, nullptr, dir.File("gone.sf2"));
  pool.Update(true);
  EXPECT_EQ(Entries(d), 2u);
  EXPECT_EQ(Tracks[2].Progs[0].Sf2Orig, def);
  EXPECT_EQ(d->UseCount, 2);
  EXPECT_TRUE(pool.Sf2List().empty());

  // DeleteSF never frees the default bank.
  TSf2Riff* ref = d;
  pool.DeleteSF(ref);
  EXPECT_EQ(ref, d);
  EXPECT_EQ(pool.DefSf2(), d);

  // A vanished default file is read again when it returns, and the missing
  // file starts the application's action meanwhile.
  int asked = 0;
  pool.SetDefaultMissingAction([&] { ++asked; });
  const std::string moved = dir.File("moved.sf2");
  ASSERT_EQ(std::rename(def.c_str(), moved.c_str()), 0);
  pool.Update(false);
  EXPECT_EQ(pool.DefSf2(), nullptr);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Entries(nullptr), 2u);
  ASSERT_EQ(std::rename(moved.c_str(), def.c_str()), 0);
  pool.Update(false);
  ASSERT_NE(pool.DefSf2(), nullptr);
  EXPECT_EQ(Entries(pool.DefSf2()), 2u);
}

TEST_F(Sf2PoolTest, UseCountsDecideWhatIsFreed) {
  TSf2Riff* ba = pool.GetSF(a, false);
  TSf2Riff* bb = pool.GetSF(b, false);
  Use(1, ba, a);
  Use(1, ba, a);
  Use(3, ba, a);
  Use(3, bb, b);
  pool.Update(false);
  EXPECT_EQ(ba->UseCount, 3);
  EXPECT_EQ(bb->UseCount, 1);
  EXPECT_EQ(Tracks[1].numProgs, 2);

  // A bank still used stays; the caller's reference too.
  TSf2Riff* ref = bb;
  pool.DeleteSF(ref);
  EXPECT_EQ(ref, bb);
  EXPECT_EQ(pool.Sf2List().size(), 2u);

  // Unused, it goes and the reference is cleared.
  Tracks[3].Progs.pop_back();
  pool.DeleteSF(ref);
  EXPECT_EQ(ref, nullptr);
  EXPECT_EQ(pool.Sf2List(), std::vector<TSf2Riff*>{ba});

  // Update with removal frees what nothing uses.
  TSf2Riff* again = pool.GetSF(b, false);
  EXPECT_EQ(pool.Sf2List().size(), 2u);
  pool.Update(true);
  EXPECT_EQ(pool.Sf2List(), std::vector<TSf2Riff*>{ba});
  (void)again;
}

TEST_F(Sf2PoolTest, EntriesOfVanishedFilesMoveToTheirOriginalOrTheDefault) {
  TSf2Riff* ba = pool.GetSF(a, false);
  const std::string copy = dir.File("copy.sf2");
  std::rename(b.c_str(), copy.c_str());
  TSf2Riff* bc = pool.GetSF(copy, false);
  Use(1, ba, b).PPreset = &ba->Presets[0];  // the original file exists again below
  Use(2, bc, dir.File("nowhere.sf2"));
  std::rename(copy.c_str(), b.c_str());  // bc's file is gone
  std::remove(a.c_str());                // ba's file is gone
  pool.Update(false);

  TSf2Riff* fromOrig = Tracks[1].Progs[0].Sf2;
  ASSERT_NE(fromOrig, nullptr);
  EXPECT_EQ(fromOrig->FileName, b);
  EXPECT_EQ(Tracks[1].Progs[0].PPreset, nullptr);  // it pointed into the old bank
  EXPECT_EQ(Tracks[2].Progs[0].Sf2, pool.DefSf2());
  EXPECT_EQ(Tracks[2].Progs[0].Sf2Orig, def);
  EXPECT_EQ(pool.Sf2List(), std::vector<TSf2Riff*>{fromOrig});
  EXPECT_EQ(fromOrig->UseCount, 1);
}

TEST_F(Sf2PoolTest, ChangedFilesAreReloaded) {
  TSf2Riff* ba = pool.GetSF(a, false);
  TSf2Riff* bb = pool.GetSF(b, false);
  TSf2Riff* d = pool.GetSF(def, false);
  Use(1, ba, a).PPreset = &ba->Presets[0];
  Use(2, bb, b);
  EXPECT_FALSE(pool.CheckChanged(false));
  EXPECT_TRUE(quiet.ask.asked.empty());

  Write("a.sf2", "Alpha 2");
  banktest::TouchLater(a);
  Write("default.sf2", "Default 2");
  banktest::TouchLater(def);
  EXPECT_TRUE(pool.CheckChanged(true));
  EXPECT_EQ(ba->Presets[0].Name, "Alpha 2");
  EXPECT_EQ(d->Presets[0].Name, "Default 2");
  EXPECT_EQ(pool.DefSf2(), d);
  EXPECT_EQ(Tracks[1].Progs[0].Sf2, ba);
  EXPECT_EQ(Tracks[1].Progs[0].PPreset, nullptr);
  EXPECT_TRUE(quiet.ask.asked.empty());
  EXPECT_FALSE(pool.CheckChanged(true));  // nothing changed since

  // Asked: No keeps the old reading, Yes to All answers the next question.
  Write("a.sf2", "Alpha 3");
  banktest::TouchLater(a, 20);
  Write("b.sf2", "Beta 3");
  banktest::TouchLater(b, 20);
  quiet.ask.script = {mrNo, mrYes};
  EXPECT_TRUE(pool.CheckChanged(false));
  EXPECT_EQ(ba->Presets[0].Name, "Alpha 2");
  EXPECT_EQ(bb->Presets[0].Name, "Beta 3");
  ASSERT_EQ(quiet.ask.asked.size(), 2u);
  EXPECT_EQ(quiet.ask.asked[0], "The SoundFont file \"" + a + "\" has changed. Do you want to reload?");

  quiet.ask.asked.clear();
  quiet.ask.script = {mrYesToAll};
  Write("b.sf2", "Beta 4");
  banktest::TouchLater(b, 30);
  EXPECT_TRUE(pool.CheckChanged(false));  // a (still changed): Yes to All; b: not asked
  EXPECT_EQ(quiet.ask.asked.size(), 1u);
  EXPECT_EQ(ba->Presets[0].Name, "Alpha 3");
  EXPECT_EQ(bb->Presets[0].Name, "Beta 4");
}

// Nothing is reopened or freed while a run may read the banks.
TEST_F(Sf2PoolTest, BanksAreLeftAloneWhileAnEngineRuns) {
  TSf2Riff* ba = pool.GetSF(a, false);
  TSf2Riff* d = pool.GetSF(def, false);
  Use(1, ba, a);
  pool.Update(false);
  Write("a.sf2", "Alpha 2");
  banktest::TouchLater(a);
  Write("default.sf2", "Default 2");
  banktest::TouchLater(def);

  // Playing a song: no reload, no update, no freeing.
  engine.running = engine.songOrLive = true;
  EXPECT_FALSE(pool.CheckChanged(true));
  ASSERT_EQ(engine.stops, 0);
  EXPECT_EQ(ba->Presets[0].Name, "Alpha");
  EXPECT_EQ(d->Presets[0].Name, "Default");
  Tracks[1].Progs.clear();
  pool.Update(true);
  TSf2Riff* ref = ba;
  pool.DeleteSF(ref);
  EXPECT_FALSE(pool.Clear());
  EXPECT_FALSE(pool.SetDefSf2FileName(a));
  EXPECT_EQ(pool.Sf2List(), std::vector<TSf2Riff*>{ba});
  EXPECT_EQ(ref, ba);
  EXPECT_EQ(engine.stops, 0);

  // Playing keys: a run that will not end postpones the reload.
  engine.songOrLive = false;
  engine.stoppable = false;
  EXPECT_FALSE(pool.CheckChanged(true));
  EXPECT_EQ(engine.stops, 1);
  EXPECT_EQ(ba->Presets[0].Name, "Alpha");
  EXPECT_TRUE(engine.started.empty());

  // One that ends is stopped, the bank reloaded, the run started again.
  engine.stoppable = true;
  EXPECT_TRUE(pool.CheckChanged(true));
  EXPECT_EQ(ba->Presets[0].Name, "Alpha 2");
  EXPECT_EQ(engine.started, std::vector<int>{4});
  // The default bank's reload never stops a run; it waits for its end.
  EXPECT_EQ(d->Presets[0].Name, "Default");
  engine.running = false;
  EXPECT_TRUE(pool.CheckChanged(true));
  EXPECT_EQ(d->Presets[0].Name, "Default 2");
}

TEST_F(Sf2PoolTest, ClearAsksBeforeDroppingEdits) {
  struct Case {
    int answer;
    bool saved;
  };
  for (const Case c : {Case{mrYes, true}, Case{mrNo, false}}) {
    ForgetBackupAnswer();
    const std::string path = Write("edit.sf2", "Edit");
    TSf2Riff* bank = pool.GetSF(path, false);
    TSf2Riff* other = pool.GetSF(b, false);
    ASSERT_NE(bank, nullptr);
    Use(1, bank, path);
    Use(1, other, b);
    ASSERT_TRUE(bank->SetPGENValue(bank->Presets[0], 1, GenAmount(-77), pan));
    quiet.ask.asked.clear();
    quiet.ask.script = {c.answer, mrNo};  // the second answer: no backup
    ASSERT_TRUE(pool.Clear());
    EXPECT_TRUE(pool.Sf2List().empty());
    EXPECT_EQ(Entries(nullptr), 2u);  // no entry keeps a freed bank
    ASSERT_GE(quiet.ask.asked.size(), 1u);
    EXPECT_EQ(quiet.ask.asked[0], "The SoundFont " + path + " has changed!\nDo you want to save the changes?");
    TSf2Riff reread(path, false);
    EXPECT_EQ(reread.Presets[0].Layers[1].Gens[pan].defined, c.saved);
    ResetTracks();
  }
}

} // namespace
} // namespace tonalith
