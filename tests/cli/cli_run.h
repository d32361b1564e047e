#pragma once
// One run of tonalith-cli (TONALITH_CLI) with its own settings file and its
// output caught in files, for the command-line tests.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "data/temp_dir.h"

namespace tonalith::testdata {

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names in a folder, sorted.
inline std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// One run of the command line with its output caught in files.
class CliRun {
 public:
  CliRun(const TempDir& dir, std::vector<std::string> args) : dir_(dir) {
    args.insert(args.begin(), {TONALITH_CLI, "--config", dir.File("Tonalith.ini")});
    pid_ = fork();
    if (pid_ == 0) {
      freopen(dir.File("stdout.txt").c_str(), "w", stdout);
      freopen(dir.File("stderr.txt").c_str(), "w", stderr);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~CliRun() {
    if (pid_ > 0 && !done_) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }
  void Signal(int sig) const { kill(pid_, sig); }
  // The raw wait status; `peakKb` gets the child's largest resident size.
  int Wait(long* peakKb = nullptr) {
    int status = 0;
    rusage usage{};
    wait4(pid_, &status, 0, &usage);
    done_ = true;
    if (peakKb) *peakKb = usage.ru_maxrss;
    out = Slurp(dir_.File("stdout.txt"));
    err = Slurp(dir_.File("stderr.txt"));
    std::filesystem::remove(dir_.File("stdout.txt"));
    std::filesystem::remove(dir_.File("stderr.txt"));
    return status;
  }
  std::string out, err;

 private:
  const TempDir& dir_;
  pid_t pid_ = -1;
  bool done_ = false;
};

} // namespace tonalith::testdata
