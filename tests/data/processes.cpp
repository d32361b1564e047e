#include "data/processes.h"

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace tonalith::testdata {

pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HasProgram(const char* name) {
  const pid_t pid = Spawn({"sh", "-c", std::string("command -v ") + name + " >/dev/null"});
  return pid > 0 && Wait(pid) == 0;
}

namespace {

// Starts a program that ends when this process ends, however it ends.
pid_t SpawnTied(const std::vector<std::string>& args) {
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(1);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

} // namespace

JackServer::JackServer(int rate, int period) {
  setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
  for (int slot = 0; slot < 4 && !ready_; ++slot) {
    name_ = "tonalith-test-" + std::to_string(slot);
    setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    pid_ = SpawnTied({"jackd", "--no-realtime", "-n", name_, "-d", "dummy", "-r", std::to_string(rate), "-p",
                      std::to_string(period)});
    for (int i = 0; i < 100 && pid_ > 0; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;  // the name is taken by another test's server: the next one
        break;
      }
      const pid_t probe = Spawn({"sh", "-c", "jack_lsp >/dev/null 2>&1"});
      if (probe > 0 && Wait(probe) == 0) {
        // The server that answered is ours only if ours still runs: one that
        // lost the name to another test's server has ended by now.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        ready_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
}

void JackServer::Kill(int signal) {
  if (pid_ <= 0) return;
  kill(pid_, signal);
  Wait(pid_);
  pid_ = -1;
}

JackServer::~JackServer() {
  Kill(SIGTERM);
  unsetenv("JACK_DEFAULT_SERVER");
}

} // namespace tonalith::testdata
