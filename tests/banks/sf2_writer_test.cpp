// Saving banks as SoundFont 2 files: the model survives a round trip, other
// programs accept the files, and a failed save never costs the old file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "banks/bank_test_support.h"
#include "banks/sf2_writer.h"
#include "data/temp_dir.h"
#include "platform/atomic_file.h"

namespace tonalith {
namespace {

using banktest::QuietBanks;
using banktest::ReadBytes;
using testdata::Bytes;

// Fixed paths to a system SoundFont and a MIDI song. The tests that use them need both installed,
// along with the sf2dump and fluidsynth programs that AskPeers runs.
constexpr const char* kTimGM6mb = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr const char* kSong = "/usr/share/games/openttd/baseset/openmsx/flying_scotsman.mid";

// Two lists are equal when they have the same length and each modulator record matches byte for
// byte. Order therefore counts: the same modulators in a different order compare unequal.
bool SameMods(const sfModListArr& a, const sfModListArr& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::memcmp(&a[i], &b[i], sizeof a[i]) != 0) return false;
  return true;
}

::testing::AssertionResult SameGens(const TGenSet& a, const TGenSet& b) {
  // Walks every generator slot but compares the amount only where the slot is defined. Leftover
  // amounts in undefined slots never make two sets differ. The failure names the first differing
  // generator number.
  for (int g = 0; g < kNumGenerators; ++g) {
    if (a[g].defined != b[g].defined || (a[g].defined && a[g].genAmount.wAmount != b[g].genAmount.wAmount))
      return ::testing::AssertionFailure() << "generator " << g;
  }
  return ::testing::AssertionSuccess();
}

// Everything a player or an editor sees of two banks is equal, sample data
// included.
void ExpectSameModel(TSf2Riff& a, TSf2Riff& b) {
  // An ASSERT inside this void helper returns only from the helper, so the calling test stops
  // comparing at the first mismatch but goes on to its own later checks.
  ASSERT_EQ(a.Presets.size(), b.Presets.size());
  for (size_t p = 0; p < a.Presets.size(); ++p) {
    const RPresetData &x = a.Presets[p], &y = b.Presets[p];
    ASSERT_EQ(x.Name, y.Name);
    ASSERT_EQ(x.Bank, y.Bank) << x.Name;
    ASSERT_EQ(x.Program, y.Program) << x.Name;
    ASSERT_EQ(x.Layers.size(), y.Layers.size()) << x.Name;
    for (size_t l = 0; l < x.Layers.size(); ++l) {
      ASSERT_EQ(x.Layers[l].InstIndex, y.Layers[l].InstIndex) << x.Name;
      ASSERT_TRUE(SameGens(x.Layers[l].Gens, y.Layers[l].Gens)) << x.Name << " layer " << l;
      ASSERT_TRUE(SameMods(x.Layers[l].Mods, y.Layers[l].Mods)) << x.Name << " layer " << l;
    }
  }
  ASSERT_EQ(a.numInsts, b.numInsts);
  for (int i = 0; i < a.numInsts; ++i) {
    const RInstData &x = a.INSTEX[i].InstDat, &y = b.INSTEX[i].InstDat;
    ASSERT_EQ(x.Name, y.Name);
    ASSERT_EQ(x.SplitIGENs.size(), y.SplitIGENs.size()) << x.Name;
    for (size_t s = 0; s < x.SplitIGENs.size(); ++s) {
      ASSERT_TRUE(SameGens(x.SplitIGENs[s].Gens, y.SplitIGENs[s].Gens)) << x.Name << " split " << s;
      ASSERT_TRUE(SameMods(x.SplitIGENs[s].Mods, y.SplitIGENs[s].Mods)) << x.Name << " split " << s;
    }
  }
  ASSERT_EQ(a.AllSamples.size(), b.AllSamples.size());
  for (size_t i = 0; i < a.AllSamples.size(); ++i) {
    // The Wave vectors compared at the end are read through these pointers, so the check covers
    // the sample values as well as the headers.
    const RSampleData* x = a.GetRSampleDataPtr(i, true);
    const RSampleData* y = b.GetRSampleDataPtr(i, true);
    ASSERT_EQ(x->Name, y->Name);
    ASSERT_EQ(x->NumSamples, y->NumSamples) << x->Name;
    ASSERT_EQ(x->Startloop, y->Startloop) << x->Name;
    ASSERT_EQ(x->Endloop, y->Endloop) << x->Name;
    ASSERT_EQ(x->SampleRate, y->SampleRate) << x->Name;
    ASSERT_EQ(x->OriginalKey, y->OriginalKey) << x->Name;
    ASSERT_EQ(x->Correction, y->Correction) << x->Name;
    ASSERT_EQ(x->SampleType, y->SampleType) << x->Name;
    ASSERT_EQ(x->SampleLink, y->SampleLink) << x->Name;
    ASSERT_EQ(x->Wave, y->Wave) << x->Name;
  }
}

// What the independent readers say about a file: sf2dump's exit status and
// sample count, and FluidSynth's complaints while it renders a song with it.
struct TPeerVerdict {
  // Holds -1 until std::system returns. After that it is the raw status, which is 0 only for a
  // clean exit.
  int sf2dumpStatus = -1;
  // The whole "Samples (" line as printed, trailing newline included; empty when sf2dump printed
  // none.
  std::string sf2dumpSamples;
  // Collected complaint lines; empty means FluidSynth raised nothing the filter below counts.
  std::string fluidsynthErrors;
};

TPeerVerdict AskPeers(const std::string& sf2, const std::string& folder) {
  TPeerVerdict v;
  const std::string dump = folder + "/dump.txt";
  // The paths are wrapped in single quotes for the shell, so they must contain no single quote.
  // stdout and stderr both go to dump.txt in the given folder, which is overwritten on each call.
  v.sf2dumpStatus = std::system(("sf2dump '" + sf2 + "' > '" + dump + "' 2>&1").c_str());
  std::FILE* f = std::fopen(dump.c_str(), "r");
  char line[512];
  // Keeps the last line starting with "Samples ("; if the dump file cannot be opened, the field
  // stays empty.
  while (f && std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "Samples (", 9) == 0) v.sf2dumpSamples = line;
  if (f) std::fclose(f);
  const std::string errs = folder + "/fluidsynth.txt";
  // The -n and -i options keep fluidsynth from opening MIDI input or its shell, and -F renders to
  // render.wav. The exit status is ignored; only the printed text is judged.
  std::system(("fluidsynth -ni -F '" + folder + "/render.wav' '" + sf2 + "' '" + kSong + "' > '" + errs + "' 2>&1")
                  .c_str());
  f = std::fopen(errs.c_str(), "r");
  // Counts every line containing "error" or "Failed", plus any warning not excepted by the comment
  // below.
  while (f && std::fgets(line, sizeof line, f))
    // Warnings about the song's programs missing from a small bank are no
    // complaint about the file.
    if (std::strstr(line, "error") || std::strstr(line, "Failed") ||
        (std::strstr(line, "warning") && !std::strstr(line, "on channel")))
      v.fluidsynthErrors += line;
  if (f) std::fclose(f);
  return v;
}

class Sf2Writer : public ::testing::Test {
 protected:
  // The remembered answer to the backup question is cleared before and after each test, so a No to
  // All given in one test cannot silence the question in the next.
  void SetUp() override { ForgetBackupAnswer(); }
  void TearDown() override {
    // Removing the fault hook here as well means a test that stops at a failed ASSERT cannot leave
    // saves failing for the tests after it.
    SetSaveFaultHook({});
    ForgetBackupAnswer();
  }
  // Uses EXPECT rather than ASSERT so the bank is returned even when loading failed. Callers that
  // need a loaded bank assert again, as the round-trip test does.
  std::unique_ptr<TSf2Riff> Open(const std::string& path) {
    auto bank = std::make_unique<TSf2Riff>(path, false);
    EXPECT_TRUE(bank->Loaded()) << bank->LastError;
    return bank;
  }
  // Writes a fresh copy of the small test bank on each call. Two calls with different names
  // therefore give two independent banks built from identical bytes.
  std::unique_ptr<TSf2Riff> Small(const std::string& name = "small.sf2") {
    return Open(testdata::WriteFile(dir.File(name), banktest::SmallBank().Build()));
  }

  testdata::TempDir dir;
  // Collects what the banks log and supplies the scripted answers to questions and to the Save As
  // dialog, read below through Logged and ask.
  QuietBanks quiet;
};

TEST_F(Sf2Writer, TimGM6mbSurvivesARoundTripAndOtherProgramsReadIt) {
  auto original = Open(kTimGM6mb);
  ASSERT_TRUE(original->Loaded());
  std::string out = dir.File("tim.sf2");
  // WriteFile takes the name by reference and may change it; a name that already ends in .sf2
  // comes back unchanged.
  ASSERT_TRUE(original->WriteFile(out, false, false)) << original->LastError;
  EXPECT_EQ(out, dir.File("tim.sf2"));

  auto again = Open(out);
  EXPECT_TRUE(again->LastError.empty()) << again->LastError;
  // A second, untouched load serves as the reference, because saving changes the original bank's
  // own state, such as its FileName and change flags.
  auto reference = Open(kTimGM6mb);
  ExpectSameModel(*reference, *again);
  EXPECT_EQ(again->INAM, reference->INAM);
  EXPECT_EQ(again->ISFT, reference->ISFT);

  const TPeerVerdict peers = AskPeers(out, dir.path());
  EXPECT_EQ(peers.sf2dumpStatus, 0);
  // TimGM6mb holds 520 samples, and the line must match sf2dump's exact format.
  EXPECT_EQ(peers.sf2dumpSamples, "Samples (520): \n");
  EXPECT_EQ(peers.fluidsynthErrors, "");
}

TEST_F(Sf2Writer, SamplesArePaddedAndEmptyGlobalZonesLeftOut) {
  auto bank = Small();
  // Layer 0 of "Grand" and split 0 of "Kit" exist in the model only.
  ASSERT_EQ(bank->Presets[0].Layers[0].numGens, 0);
  std::string out = dir.File("out.sf2");
  ASSERT_TRUE(bank->WriteFile(out, false, false));

  const Bytes bytes = ReadBytes(out);
  // Finds a chunk by scanning byte by byte from offset 12, just past the RIFF header and form
  // type, for the first occurrence of the id. It copies the four size bytes raw, so they read
  // correctly on a little-endian host. It returns the offset of the chunk's data, or 0 when the id
  // is absent.
  const auto chunk = [&](const char* id, uint32_t& size) {
    for (size_t i = 12; i + 8 <= bytes.size(); ++i)
      if (std::memcmp(&bytes[i], id, 4) == 0) {
        std::memcpy(&size, &bytes[i + 4], 4);
        return i + 8;
      }
    return size_t{0};
  };
  uint32_t smplSize = 0, pbagSize = 0, ibagSize = 0;
  const size_t smpl = chunk("smpl", smplSize);
  chunk("pbag", pbagSize);
  chunk("ibag", ibagSize);
  // 100 + 32 and 20 + 32 values.
  EXPECT_EQ(smplSize, 2u * (100 + 32 + 20 + 32));
  // Offsets 100 and 131 are the first and last padding values after sample 0. Offsets 152 and 183
  // are the same after sample 1, which starts at 132. OR-ing the two bytes of each value checks
  // that the whole value is zero.
  for (size_t v : {100, 100 + 31, 100 + 32 + 20, 100 + 32 + 20 + 31})
    EXPECT_EQ(bytes[smpl + 2 * v] | bytes[smpl + 2 * v + 1], 0) << v;
  // Value 99, the last one of sample 0, is nonzero, which shows the zeros begin only after the
  // data.
  EXPECT_NE(bytes[smpl + 2 * 99] | bytes[smpl + 2 * 99 + 1], 0);
  // Zones: Grand 1, Bright 2 (a global with a modulator), Standard 1, plus
  // the terminal; Piano 2, Kit 2 (a global with a generator) + terminal.
  EXPECT_EQ(pbagSize / 4, 5u);
  EXPECT_EQ(ibagSize / 4, 5u);

  auto again = Open(out);
  // Sample 1's start is counted in values, not bytes: 100 values of sample 0 plus its 32 padding
  // values.
  EXPECT_EQ(again->AllSamples[1].FileOfs, 100u + 32u);
  auto reference = Small("ref.sf2");
  ExpectSameModel(*reference, *again);
}

TEST_F(Sf2Writer, EditsAreSavedAndTheBankFollowsItsNewFile) {
  auto bank = Small();
  // Pan -250 on split 1, attenuation 300 on layer 1 and a loop from 20 to 80 on sample 0; each of
  // these edits marks the bank changed.
  ASSERT_TRUE(bank->SetIGENValue(bank->INSTEX[0].InstDat, 1, GenAmount(-250), pan));
  ASSERT_TRUE(bank->SetPGENValue(bank->Presets[0], 1, GenAmount(300), initialAttenuation));
  bank->SetSampleLoop(0, 20, 80);
  ASSERT_TRUE(bank->FChanged);
  // Loads sample 0's data now, from the old file, so it can be compared with what the saved file
  // holds.
  const TWave ramp = bank->GetRSampleDataPtr(0, true)->Wave;

  std::string out = dir.File("edited");
  ASSERT_TRUE(bank->WriteFile(out, false, false));
  EXPECT_EQ(out, dir.File("edited.sf2"));  // a name without extension gets .sf2
  // A successful save clears the bank, preset and instrument change flags and points FileName at
  // the file just written.
  EXPECT_FALSE(bank->FChanged);
  EXPECT_FALSE(bank->Presets[0].PChanged);
  EXPECT_FALSE(bank->INSTEX[0].InstDat.IChanged);
  EXPECT_EQ(bank->FileName, out);

  // Samples not loaded before now come from the new file.
  std::remove(dir.File("small.sf2").c_str());
  EXPECT_EQ(bank->GetRSampleDataPtr(1, true)->Wave, banktest::Ramp(20, 100));

  auto again = Open(out);
  EXPECT_EQ(again->INSTEX[0].InstDat.SplitIGENs[1].Gens[pan].genAmount.shAmount, -250);
  EXPECT_EQ(again->Presets[0].Layers[1].Gens[initialAttenuation].genAmount.shAmount, 300);
  EXPECT_EQ(again->AllSamples[0].Startloop, 20u);
  EXPECT_EQ(again->AllSamples[0].Endloop, 80u);
  EXPECT_EQ(again->GetRSampleDataPtr(0, true)->Wave, ramp);
}

TEST_F(Sf2Writer, StereoWavBankBecomesLinkedLeftAndRightSamples) {
  std::vector<int16_t> frames;
  // 300 interleaved frames, left i × 10 and right -i × 10, so the two channels can be told apart
  // after the split.
  for (int i = 0; i < 300; ++i) {
    frames.push_back(static_cast<int16_t>(i * 10));
    frames.push_back(static_cast<int16_t>(-i * 10));
  }
  auto stereo = Open(testdata::WriteFile(dir.File("st.wav"), banktest::WavFile(2, frames)));
  auto mono = Open(testdata::WriteFile(dir.File("mo.wav"), banktest::WavFile(1, banktest::Ramp(50))));
  // Kept to prove the save leaves the WAV file byte for byte as it was.
  const Bytes wavBefore = ReadBytes(dir.File("st.wav"));

  // Saved under its own name, a WAV bank becomes NAME.sf2 and the WAV file
  // stays as it was.
  std::string out;
  // An empty name means saving under the bank's own name; out receives the resulting .sf2 path.
  ASSERT_TRUE(stereo->WriteFile(out, false, false)) << stereo->LastError;
  EXPECT_EQ(out, dir.File("st.sf2"));
  EXPECT_EQ(ReadBytes(dir.File("st.wav")), wavBefore);
  std::string monoOut = dir.File("mo.sf2");
  ASSERT_TRUE(mono->WriteFile(monoOut, false, false));

  auto back = Open(out);
  ASSERT_EQ(back->AllSamples.size(), 2u);
  const RSampleData* l = back->GetRSampleDataPtr(0, true);
  const RSampleData* r = back->GetRSampleDataPtr(1, true);
  EXPECT_EQ(l->SampleType, stLeft);
  EXPECT_EQ(r->SampleType, stRight);
  // Each side links to the other one's index: left (0) names 1 and right (1) names 0.
  EXPECT_EQ(l->SampleLink, 1);
  EXPECT_EQ(r->SampleLink, 0);
  EXPECT_EQ(l->SampleRate, 22050u);
  // The loop ends at the frame count of 300 per channel, not at the 600 interleaved values.
  EXPECT_EQ(l->Endloop, 300u);
  std::vector<int16_t> left, right;
  // Even indexes of the interleaved data are left values and odd indexes are right values.
  for (size_t i = 0; i < frames.size(); i += 2) {
    left.push_back(frames[i]);
    right.push_back(frames[i + 1]);
  }
  EXPECT_EQ(l->Wave, left);
  EXPECT_EQ(r->Wave, right);
  // One split became two, panned apart, each with its own sample and at
  // half the gain, as each side of the interleaved data played.
  const RInstData& inst = back->INSTEX[0].InstDat;
  // Three splits: the global split plus one for each side.
  ASSERT_EQ(inst.SplitIGENs.size(), 3u);
  EXPECT_EQ(inst.SplitIGENs[1].Gens[sampleID].genAmount.wAmount, 0);
  // Pan values of -500 and 500 put the two sides fully left and fully right.
  EXPECT_EQ(inst.SplitIGENs[1].Gens[pan].genAmount.shAmount, -500);
  EXPECT_EQ(inst.SplitIGENs[2].Gens[sampleID].genAmount.wAmount, 1);
  EXPECT_EQ(inst.SplitIGENs[2].Gens[pan].genAmount.shAmount, 500);
  for (size_t z : {1u, 2u}) EXPECT_EQ(inst.SplitIGENs[z].Gens[initialAttenuation].genAmount.shAmount, 151);
  EXPECT_EQ(inst.SplitIGENs[2].Gens[holdVolEnv].genAmount.shAmount, 32767);
  // The converted bank holds three presets, and the test pins the name of the second.
  ASSERT_EQ(back->Presets.size(), 3u);
  EXPECT_EQ(back->Presets[1].Name, "Trigger Note ON/OFF");

  auto monoBack = Open(monoOut);
  EXPECT_EQ(monoBack->AllSamples[0].SampleType, stMono);
  EXPECT_EQ(monoBack->GetRSampleDataPtr(0, true)->Wave, banktest::Ramp(50));

  // Both written files, stereo and mono, must pass sf2dump and render in FluidSynth without
  // complaint.
  for (const std::string& f : {out, monoOut}) {
    const TPeerVerdict peers = AskPeers(f, dir.path());
    EXPECT_EQ(peers.sf2dumpStatus, 0) << f;
    EXPECT_EQ(peers.fluidsynthErrors, "") << f;
  }
}

// A save that fails at any step leaves the target as it was and no other
// file behind, whether or not the target existed.
TEST_F(Sf2Writer, FailedSavesLeaveTheOldFileAndNothingElse) {
  const TSaveStage stages[] = {TSaveStage::CreateTemp, TSaveStage::Write, TSaveStage::Sync, TSaveStage::Rename};
  // Each of the four stages is tried once with a target that already holds "old" and once with no
  // target, eight failed saves in all.
  for (const bool existing : {true, false}) {
    for (const TSaveStage stage : stages) {
      // A fresh folder for each attempt, so a file left by one attempt cannot affect the next.
      testdata::TempDir d;
      const std::string source = testdata::WriteFile(d.File("bank.sf2"), banktest::SmallBank().Build());
      auto bank = Open(source);
      // Marks the bank changed, so the test can see that a failed save keeps it changed.
      bank->SetSampleLoop(0, 1, 2);
      const std::string target = d.File("target.sf2");
      if (existing) testdata::WriteFile(target, {'o', 'l', 'd'});
      // The folder's names before the save must equal those after it, so no temporary file may
      // survive.
      const auto before = banktest::FolderNames(d.path());
      // The hook is consulted at each stage and fails the save only at the stage under test. It is
      // cleared right after, so the later checks run without it.
      SetSaveFaultHook([&](TSaveStage s, const std::string&) { return s == stage; });
      std::string name = target;
      EXPECT_FALSE(bank->WriteFile(name, false, false)) << static_cast<int>(stage);
      SetSaveFaultHook({});
      EXPECT_EQ(banktest::FolderNames(d.path()), before) << static_cast<int>(stage) << " existing " << existing;
      if (existing) {
        EXPECT_EQ(ReadBytes(target), (Bytes{'o', 'l', 'd'}));
      }
      EXPECT_TRUE(bank->FChanged);
      // FileName still names the source, not the target the save failed to write.
      EXPECT_EQ(bank->FileName, source);
      EXPECT_FALSE(bank->LastError.empty());
    }
  }
  // Only checks that the locked-file message appeared during at least one of the eight failures;
  // which stages log it is not checked.
  EXPECT_TRUE(quiet.Logged("File is locked! Could not save it."));
}

TEST_F(Sf2Writer, BackupQuestionAndSaveDialog) {
  // answers are consumed in order, one per question asked. saved and backup describe the first
  // save; askedAgain says whether the second save asks again.
  struct Case {
    const char* name;
    std::vector<int> answers;
    bool saved, backup, askedAgain;
  };
  const Case cases[] = {
      {"yes keeps a backup", {mrYes, mrYes}, true, true, true},
      {"no saves without", {mrNo, mrNo}, true, false, true},
      {"cancel saves nothing", {mrCancel, mrCancel}, false, false, true},
      {"no to all stops asking", {mrNoToAll}, true, false, false},
  };
  for (const Case& c : cases) {
    // Reset for every case; otherwise a No to All would carry over into the cases that follow.
    ForgetBackupAnswer();
    testdata::TempDir d;
    const std::string path = testdata::WriteFile(d.File("own.sf2"), banktest::SmallBank().Build());
    const Bytes old = ReadBytes(path);
    auto bank = Open(path);
    bank->SetSampleLoop(0, 5, 50);
    quiet.ask.asked.clear();
    quiet.ask.script = c.answers;
    std::string name;
    // With an empty name, no dialog and questions enabled, the bank saves over own.sf2 after the
    // backup question.
    EXPECT_EQ(bank->WriteFile(name, false, true), c.saved) << c.name;
    // The file's bytes change exactly when the save reports success.
    EXPECT_EQ(ReadBytes(path) != old, c.saved) << c.name;
    // The backup takes the name own.bak.sf2 and must hold the old bytes.
    EXPECT_EQ(banktest::FolderNames(d.path()).count("own.bak.sf2"), c.backup ? 1u : 0u) << c.name;
    if (c.backup) {
      EXPECT_EQ(ReadBytes(d.File("own.bak.sf2")), old) << c.name;
    }
    ASSERT_EQ(quiet.ask.asked.size(), 1u) << c.name;
    EXPECT_EQ(quiet.ask.asked[0], "Create backup of original file?");
    // A second save of the same run asks again unless No to All was given.
    name.clear();
    // The result is not checked here; only the number of questions asked matters.
    bank->WriteFile(name, false, true);
    EXPECT_EQ(quiet.ask.asked.size(), c.askedAgain ? 2u : 1u) << c.name;
  }

  // Save As: the dialog chooses the name; cancelling saves nothing.
  auto bank = Small();
  std::string name;
  // With saveAsName empty the dialog yields no name, so the save fails and logs that nothing was
  // saved.
  quiet.ask.saveAsName.clear();
  EXPECT_FALSE(bank->WriteFile(name, true, true));
  EXPECT_TRUE(quiet.Logged("File was NOT saved"));
  quiet.ask.saveAsName = dir.File("chosen.sf2");
  ASSERT_TRUE(bank->WriteFile(name, true, true));
  // The name chosen in the dialog is written back to name.
  EXPECT_EQ(name, dir.File("chosen.sf2"));
  EXPECT_EQ(quiet.ask.saveTitles.back(), "New SoundFont file");
  EXPECT_EQ(Open(name)->Presets.size(), 3u);
}

TEST_F(Sf2Writer, TooManyGeneratorsFailWithTheLimitMessage) {
  struct Case {
    bool preset;
    const char* message;
  };
  // Runs once for preset layers and once for instrument splits, each expecting its own message.
  for (const Case c : {Case{true, "The number of Preset Generators, "},
                       Case{false, "The number of Instrument Generators, "}}) {
    auto bank = Small();
    // 1200 zones of 56 generators each: more than 65535.
    for (int z = 0; z < 1200; ++z) {
      TGenSet gens{};
      for (int g = 0; g < kNumGenerators; ++g)
        if (g != instrument && g != sampleID && g != keyRange && g != velRange) gens[g] = {true, GenAmount(1)};
      if (c.preset) {
        RPresetLayersData layer;
        layer.Gens = gens;
        layer.InstIndex = 0;
        // A preset layer also needs the instrument generator, pointing at instrument 0 to match
        // InstIndex.
        layer.Gens[instrument] = {true, GenAmount(0)};
        bank->Presets[0].Layers.push_back(layer);
      } else {
        RInstGenList split;
        split.Gens = gens;
        bank->INSTEX[0].InstDat.SplitIGENs.push_back(split);
      }
    }
    // A one-byte target that must survive the refused save unchanged.
    const std::string target = testdata::WriteFile(dir.File("keep.sf2"), {'k'});
    std::string name = target;
    quiet.info.clear();
    EXPECT_FALSE(bank->WriteFile(name, false, false));
    EXPECT_TRUE(quiet.Logged(c.message)) << c.message;
    // Both cases share this ending, which gives the limit and the refusal.
    EXPECT_TRUE(quiet.Logged("(limit is 65535).\nThe file cannot be saved."));
    EXPECT_EQ(ReadBytes(target), Bytes{'k'});
  }
}

} // namespace
} // namespace tonalith
