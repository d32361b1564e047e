// Files written beside their target: without a name until they are complete
// (so nothing is left by a kill at any moment), with a hidden name where the
// file system cannot do that, never over a file the user made read-only.
#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "data/temp_dir.h"

namespace tonalith {
namespace {

using testdata::TempDir;

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string Slurp(const std::string& path) {
  std::string data;
  EXPECT_TRUE(ReadWholeFile(path, data)) << path;
  return data;
}

void Spit(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

bool WriteAll(int fd, const std::string& data) {
  return ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
}

// Makes every file a hidden one, as on a file system without O_TMPFILE.
class TNoUnnamedFiles {
 public:
  TNoUnnamedFiles() {
    previous_ = SetSaveFaultHook([](TSaveStage s, const std::string&) { return s == TSaveStage::Unnamed; });
  }
  ~TNoUnnamedFiles() { SetSaveFaultHook(previous_); }

 private:
  TSaveFaultHook previous_;
};

TEST(PendingFile, HasNoNameUntilCommittedAndThenReplacesTheTarget) {
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "replacing a file" : "a new file");
    TempDir dir;
    const std::string target = dir.File("song.wav");
    if (existing) Spit(target, "old");
    TPendingFile f;
    ASSERT_TRUE(f.Begin(target, nullptr));
    EXPECT_TRUE(f.Unnamed());
    ASSERT_TRUE(WriteAll(f.Descriptor(), "new contents"));
    // A library that wants a name reaches the same file through it.
    std::ofstream(f.TempName(), std::ios::app) << "!";
    EXPECT_EQ(FolderEntries(dir.path()), existing ? std::vector<std::string>{"song.wav"} : std::vector<std::string>{});
    std::string error;
    ASSERT_TRUE(f.Commit(&error)) << error;
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"song.wav"});
    EXPECT_EQ(Slurp(target), "new contents!");
  }
}

TEST(PendingFile, WithoutUnnamedFilesAHiddenNameStandsInUntilCommit) {
  TNoUnnamedFiles hidden;
  TempDir dir;
  const std::string target = dir.File("song.wav");
  TPendingFile f;
  ASSERT_TRUE(f.Begin(target, nullptr));
  EXPECT_FALSE(f.Unnamed());
  ASSERT_TRUE(WriteAll(f.Descriptor(), "data"));
  const auto during = FolderEntries(dir.path());
  ASSERT_EQ(during.size(), 1u);
  EXPECT_EQ(during[0].rfind(".song.wav.tmp-", 0), 0u) << during[0];
  ASSERT_TRUE(f.Commit(nullptr));
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"song.wav"});
  EXPECT_EQ(Slurp(target), "data");

  // Abandoned, it leaves nothing either.
  TPendingFile g;
  ASSERT_TRUE(g.Begin(dir.File("other.wav"), nullptr));
  g.Abandon();
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"song.wav"});
}

// kill -9 at any moment: the folder holds what it held before, nothing more.
TEST(PendingFile, AKilledWriterLeavesNothingBehind) {
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "replacing a file" : "a new file");
    TempDir dir;
    const std::string target = dir.File("out.ape");
    if (existing) Spit(target, "old");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      TPendingFile f;
      if (!f.Begin(target, nullptr) || !WriteAll(f.Descriptor(), std::string(100000, 'x'))) ::_exit(1);
      ::kill(::getpid(), SIGKILL);
      ::_exit(2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(FolderEntries(dir.path()), existing ? std::vector<std::string>{"out.ape"} : std::vector<std::string>{});
    if (existing) {
      EXPECT_EQ(Slurp(target), "old");
    }
  }
}

// Even as root, a file without any write permission stays as it is: at the
// start, and when the user makes it read-only while the new one is written.
TEST(PendingFile, AReadOnlyTargetIsNeverReplaced) {
  TempDir dir;
  const std::string target = dir.File("Tonalith.ini");
  Spit(target, "[Options]\n");
  ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
  std::string error;
  EXPECT_FALSE(WriteFileAtomic(target, "[Files]\n", &error));
  EXPECT_NE(error.find("read-only"), std::string::npos) << error;
  EXPECT_NE(error.find(target), std::string::npos) << error;

  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  TPendingFile f;
  ASSERT_TRUE(f.Begin(target, &error)) << error;
  ASSERT_TRUE(WriteAll(f.Descriptor(), "[Files]\n"));
  ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
  EXPECT_FALSE(f.Commit(&error));
  EXPECT_NE(error.find("read-only"), std::string::npos) << error;
  EXPECT_EQ(Slurp(target), "[Options]\n");
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"Tonalith.ini"});
}

// A target whose name is as long as the file system allows is replaced too
// (the moment of the replacement uses a hidden name that still fits).
TEST(PendingFile, NamesAtTheFileSystemsLimitAreReplaced) {
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "hidden name");
    std::optional<TNoUnnamedFiles> hidden;
    if (!unnamed) hidden.emplace();
    TempDir dir;
    const std::string target = dir.File(std::string(250, 'n') + ".wav");
    Spit(target, "old");
    std::string error;
    ASSERT_TRUE(WriteFileAtomic(target, "new", &error)) << error;
    EXPECT_EQ(Slurp(target), "new");
    EXPECT_EQ(FolderEntries(dir.path()).size(), 1u);
  }
}

} // namespace
} // namespace tonalith
