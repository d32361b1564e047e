// sfArk banks: the real decompressor's failures, and the extraction steps
// around it (temporary name, reuse, data folder, clean-up) with a stand-in
// decompressor, as no sfArk file can be made on this system.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>

#include "banks/bank_test_support.h"
#include "banks/sfark_extractor.h"
#include "banks/sound_pool.h"
#include "data/temp_dir.h"
#include "platform/file_system.h"

namespace tonalith {
namespace {

using banktest::FolderNames;
using banktest::QuietBanks;
using testdata::Bytes;

// Writes prepared bytes as the "decompressed" file and says what it was told.
class StandInLibrary : public TSfArkLibrary {
 public:
  // An empty out means Decompress writes nothing. result is returned by both Decompress and
  // GetLastError.
  explicit StandInLibrary(Bytes out, int result = 0) : out_(std::move(out)), result_(result) {}
  void SetCallback(TSfArkProgress progress) override { progress_ = std::move(progress); }
  // Records each call's paths and reports 50% once through the extractor's callback. It then
  // writes the prepared bytes to target, if there are any.
  int Decompress(const std::string& source, const std::string& target) override {
    ++calls;
    sources.push_back(source);
    targets.push_back(target);
    if (progress_) progress_(50);
    if (!out_.empty()) testdata::WriteFile(target, out_);
    return result_;
  }
  int GetLastError() override { return result_; }
  // Static, because the extractor takes ownership through unique_ptr and the test keeps no pointer
  // to the instance. SetUp resets these before every test.
  inline static int calls = 0;
  inline static std::vector<std::string> sources, targets;

 private:
  Bytes out_;
  int result_;
  TSfArkProgress progress_;
};

class SfArkTest : public ::testing::Test {
 protected:
  // Each test extracts into its own temporary data folder and starts with no extractions
  // remembered.
  void SetUp() override {
    StandInLibrary::calls = 0;
    StandInLibrary::sources.clear();
    StandInLibrary::targets.clear();
    SfArkExtractor().SetDataFolder(data.path());
    SfArkExtractor().RemoveExtractedFiles(true);
  }
  void TearDown() override {
    // Restores the real library, data folder, progress report and program folder, since the
    // extractor's settings persist from test to test.
    SfArkExtractor().SetLibrary(CreateLibSfArk());
    SfArkExtractor().SetDataFolder(DefaultDataFolder());
    SfArkExtractor().SetProgressReport({});
    SfArkExtractor().RemoveExtractedFiles(true);
    SetProgramFolder(".");
  }
  void UseStandIn(Bytes out, int result = 0) {
    SfArkExtractor().SetLibrary(std::make_unique<StandInLibrary>(std::move(out), result));
  }
  // By default the file holds only the five signature letters; the StandInLibrary never reads its
  // source.
  std::string Archive(const std::string& name, const Bytes& bytes = {'s', 'f', 'A', 'r', 'k'}) {
    return testdata::WriteFile(dir.File(name), bytes);
  }

  testdata::TempDir dir, data;
  QuietBanks quiet;
};

// libsfark itself: every way to fail leaves a clear message and no file.
TEST_F(SfArkTest, TheDecompressorsFailuresLeaveNothingBehind) {
  Bytes notSfArk(4000, 0x41);
  Bytes badHeader(4000, 0);
  const char sig[] = "sfArk";
  // The text case is 4000 bytes of 'A'. The header case is 4000 zero bytes with only the signature
  // placed at offset 27.
  std::copy(sig, sig + 5, badHeader.begin() + 27);  // the signature where V2 files carry it
  struct Case {
    const char* name;
    bool create;
    Bytes bytes;
    const char* expected;
  };
  // These cases run the real library. The expected "-" matches any negative error code.
  const Case cases[] = {
      {"missing.sfArk", false, {}, "File not found"},
      {"empty.sfark", true, {}, "sfArk failed with error code: -"},
      {"text.sfark", true, notSfArk, "sfArk failed with error code: -"},
      {"header.sfark", true, badHeader, "sfArk failed with error code: -"},
  };
  for (const Case& c : cases) {
    testdata::TempDir d;
    const std::string path = d.File(c.name);
    if (c.create) testdata::WriteFile(path, c.bytes);
    const auto before = FolderNames(d.path());
    TSf2Riff bank(path, false);
    EXPECT_FALSE(bank.Loaded()) << c.name;
    EXPECT_EQ(bank.FileType, ftFailed);
    EXPECT_NE(bank.LastError.find(c.expected), std::string::npos) << c.name << ": " << bank.LastError;
    EXPECT_NE(bank.LastError.find(path), std::string::npos) << bank.LastError;
    EXPECT_EQ(FolderNames(d.path()), before) << c.name;
    // Nothing may reach the data folder either.
    EXPECT_TRUE(FolderNames(data.path()).empty()) << c.name;
  }
  EXPECT_TRUE(SfArkExtractor().ExtractedFiles().empty());
}

TEST_F(SfArkTest, ExtractsOnceReusesAndCleansUp) {
  UseStandIn(banktest::SmallBank().Build());
  std::vector<std::string> progress;
  // Collects each progress text; the percent argument is ignored.
  SfArkExtractor().SetProgressReport([&](const std::string& text, int) { progress.push_back(text); });
  const std::string archive = Archive("Bank.sfArk");
  // Old.sf2 beside Old.sfark counts as an earlier extraction, so opening Old.sfark later needs no
  // decompression.
  const std::string older = testdata::WriteFile(dir.File("Old.sf2"), banktest::SmallBank().Build());
  Archive("Old.sfark");

  TSf2Riff bank(archive, false);
  ASSERT_TRUE(bank.Loaded()) << bank.LastError;
  EXPECT_EQ(bank.FileType, ftSfArk);
  // The bank's FileName becomes the extracted .sf2 beside the archive, while SfArkFileName keeps
  // the archive's path.
  EXPECT_EQ(bank.FileName, dir.File("Bank.sf2"));
  EXPECT_EQ(bank.SfArkFileName, archive);
  EXPECT_EQ(bank.Presets.size(), 3u);
  EXPECT_EQ(bank.GetRSampleDataPtr(0, true)->Wave, banktest::Ramp(100));
  ASSERT_EQ(StandInLibrary::calls, 1);
  // Written under a temporary name, renamed when complete.
  EXPECT_NE(StandInLibrary::targets[0], dir.File("Bank.sf2"));
  // Only the finished .sf2 remains; the temporary name has been renamed away.
  EXPECT_EQ(FolderNames(dir.path()), (std::set<std::string>{"Bank.sfArk", "Bank.sf2", "Old.sf2", "Old.sfark"}));
  ASSERT_GE(progress.size(), 2u);
  // The last report combines the archive, the folder and the 50% that the StandInLibrary gave.
  EXPECT_EQ(progress.back(), "Decompressing file " + archive + "\ninto folder " + dir.path() + "\n50%");

  // Reading again, reopening and an earlier extraction: no decompression.
  TSf2Riff second(archive, false);
  bank.Reopen();
  EXPECT_EQ(bank.FileType, ftSfArk);
  EXPECT_TRUE(bank.Updated);
  TSf2Riff old(dir.File("Old.sfark"), false);
  EXPECT_TRUE(second.Loaded() && old.Loaded());
  // Still one call: the second load, Reopen and Old.sfark all used .sf2 files that already
  // existed.
  EXPECT_EQ(StandInLibrary::calls, 1);

  // The pool finds the bank by either name.
  TSf2Pool pool;
  TSf2Riff* pooled = pool.GetSF(archive, false);
  ASSERT_NE(pooled, nullptr);
  EXPECT_EQ(pool.GetSF(dir.File("Bank.sf2"), false), pooled);

  // Closing removes only this run's extractions, unless they are retained.
  EXPECT_EQ(SfArkExtractor().ExtractedFiles(), std::vector<std::string>{dir.File("Bank.sf2")});
  // The option's second member returning true keeps extractions. Returning false, as at the later
  // call, removes them.
  pool.SetOptions({{}, [] { return true; }});
  pool.RemoveExtractedFiles();
  EXPECT_TRUE(FileExists(dir.File("Bank.sf2")));
  std::remove(dir.File("Bank.sf2").c_str());
  // With the extracted file gone, opening the archive decompresses again, which makes the second
  // call.
  TSf2Riff fourth(archive, false);
  EXPECT_EQ(StandInLibrary::calls, 2);
  pool.SetOptions({{}, [] { return false; }});
  pool.RemoveExtractedFiles();
  EXPECT_FALSE(FileExists(dir.File("Bank.sf2")));
  // Old.sf2 was not extracted during this run, so removal leaves it in place.
  EXPECT_TRUE(FileExists(older));
}

TEST_F(SfArkTest, SavingAnSfArkBankKeepsItsSoundFont) {
  UseStandIn(banktest::SmallBank().Build());
  const std::string archive = Archive("Keep.sfark");
  TSf2Riff bank(archive, false);
  ASSERT_TRUE(bank.Loaded()) << bank.LastError;
  bank.SetSampleLoop(0, 3, 30);
  std::string name;
  ASSERT_TRUE(bank.WriteFile(name, false, false));
  // The save goes to the extracted .sf2, never to the archive.
  EXPECT_EQ(name, dir.File("Keep.sf2"));
  EXPECT_TRUE(quiet.Logged("The change will NOT be saved to the sfArk file"));
  SfArkExtractor().RemoveExtractedFiles(false);
  // The saved SoundFont survives when this run's extractions are removed.
  EXPECT_TRUE(FileExists(dir.File("Keep.sf2")));
  EXPECT_EQ(TSf2Riff(dir.File("Keep.sf2"), false).AllSamples[0].Startloop, 3u);
}

TEST_F(SfArkTest, ProgramFolderAndBadExtractions) {
  // Nothing is extracted into the program's own folder.
  UseStandIn(banktest::SmallBank().Build());
  // Making the archive's folder the program folder sends the extraction to the data folder
  // instead.
  SetProgramFolder(dir.path());
  const std::string archive = Archive("Prog.sfark");
  TSf2Riff bank(archive, false);
  ASSERT_TRUE(bank.Loaded()) << bank.LastError;
  EXPECT_EQ(bank.FileName, data.File("Prog.sf2"));
  EXPECT_FALSE(FileExists(dir.File("Prog.sf2")));
  SetProgramFolder(".");

  // A failing, a lying and a damaging decompressor leave no file to reuse.
  Bytes broken = banktest::SmallBank().Build();
  // A valid SoundFont's first 300 bytes, with the rest cut off.
  broken.resize(300);  // a SoundFont's start, cut off
  struct Case {
    const char* name;
    Bytes out;
    int result;
    const char* expected;
  };
  // The damaged case expects "", which every message contains, so it checks only that loading
  // fails and the folder stays clean.
  const Case cases[] = {
      {"fails half-way", broken, -7, "sfArk failed with error code: -7"},
      {"writes nothing", {}, 0, "did not decompress into a SoundFont"},
      {"writes junk", Bytes(100, 'x'), 0, "did not decompress into a SoundFont"},
      {"writes a damaged SoundFont", broken, 0, ""},
  };
  for (const Case& c : cases) {
    testdata::TempDir d;
    UseStandIn(c.out, c.result);
    const std::string path = testdata::WriteFile(d.File("x.sfark"), {'s'});
    TSf2Riff failed(path, false);
    EXPECT_FALSE(failed.Loaded()) << c.name;
    EXPECT_NE(failed.LastError.find(c.expected), std::string::npos) << c.name << ": " << failed.LastError;
    // Only the archive remains: partial or rejected output is removed.
    EXPECT_EQ(FolderNames(d.path()), std::set<std::string>{"x.sfark"}) << c.name;
  }

  // Without a decompressor: the message, and no bank.
  SfArkExtractor().SetLibrary(nullptr);
  TSf2Riff none(Archive("None.sfark"), false);
  EXPECT_FALSE(none.Loaded());
  EXPECT_TRUE(quiet.Logged("sfArkDLL.dll not found. Cannot decompress sfArk files."));
}

} // namespace
} // namespace tonalith
