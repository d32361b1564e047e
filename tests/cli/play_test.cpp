// tonalith-cli play as a user meets it: on a terminal it follows the song and
// takes keys; without one it plays quietly; an audio server that goes away
// ends it with a message instead of a hang.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "data/processes.h"
#include "data/temp_dir.h"

namespace tonalith {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Tests the play command three ways: on a pseudo-terminal through TerminalRun, which forks it with
// forkpty, gathers everything it prints into one growing screen buffer and sends typed keys
// through the master side; through a shell with stdin from /dev/null and stderr caught in a file;
// and against a JACK server the test starts and then kills. WaitFor only searches text that
// arrived after its previous match, so successive calls check that texts appear in order. The
// destructor SIGKILLs the child unless Exit has already reaped it.
const std::string kSong = "/usr/share/games/openttd/baseset/openmsx/keep_on_rolling.mid";
const std::string kBank = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// The command line on a pseudo-terminal: what it shows, and keys typed into it.
class TerminalRun {
 public:
  explicit TerminalRun(const std::vector<std::string>& args) {
    // The child gets the terminal's slave side as its controlling terminal and standard streams;
    // the parent keeps the master descriptor to read the screen and type keys.
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      std::vector<char*> argv;
      // execv takes non-const pointers; the strings are not changed.
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only if execv failed; the parent then sees exit status 127 instead of a second
      // copy of the test running on.
      _exit(127);
    }
  }
  ~TerminalRun() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  // Reads what the terminal shows until `text` appears after the last call
  // (true) or `wait` passes (false).
  bool WaitFor(const std::string& text, std::chrono::milliseconds wait = 10s) {
    const auto end = Clock::now() + wait;
    for (;;) {
      // Searching from mark_ makes a repeated text count only if shown again: the last key step
      // expects "voices" anew.
      if (screen_.find(text, mark_) != std::string::npos) {
        mark_ = screen_.size();
        return true;
      }
      // A closed terminal does not end the wait early; false comes only once the deadline has
      // passed.
      if (Clock::now() > end || !Read(50)) {
        if (Clock::now() > end) return false;
      }
    }
  }
  // Bytes written to the master arrive as the program's keyboard input; the write result is
  // deliberately discarded.
  void Type(const std::string& keys) { (void)!write(master_, keys.data(), keys.size()); }
  // Waits for the program to end; its exit status or -1.
  int Exit(std::chrono::milliseconds wait = 10s) {
    const auto end = Clock::now() + wait;
    while (Clock::now() < end) {
      // Output keeps being read while waiting, so the screen stays complete up to the exit.
      Read(20);
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        // Death by a signal gives -1, the same as a timeout.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
    }
    return -1;
  }
  const std::string& Screen() const { return screen_; }

 private:
  // False once the terminal is closed.
  bool Read(int ms) {
    pollfd p{master_, POLLIN, 0};
    // A timeout or a poll error still counts as an open terminal.
    if (poll(&p, 1, ms) <= 0) return true;
    char buf[4096];
    const ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    screen_.append(buf, static_cast<size_t>(n));
    return true;
  }
  pid_t pid_ = -1;
  int master_ = -1;
  bool exited_ = false;
  std::string screen_;
  size_t mark_ = 0;
};

class Play : public ::testing::Test {
 protected:
  std::vector<std::string> Command(std::vector<std::string> rest) {
    std::vector<std::string> args{TONALITH_CLI, "--config", dir.File("Tonalith.ini"), "play", kSong, "--bank", kBank};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
  }
  testdata::TempDir dir;
};

TEST_F(Play, OnATerminalTheStatusLineFollowsTheSongAndTakesKeys) {
  TerminalRun run(Command({"--device", "null"}));
  ASSERT_TRUE(run.WaitFor("voices")) << run.Screen();
  ASSERT_TRUE(run.WaitFor("   2:")) << "the bar count moves on with the song\n" << run.Screen();
  struct Step {
    const char* keys;
    const char* shows;
  } steps[] = {
      {" ", "PAUSED"}, {" +", "x1.05"}, {"-", "x1.00"}, {"]", "vol 110%"},  {"[[", "vol  90%"},
      {"l", "loop"},   {"t", "track "}, {"m", "(muted)"}, {"s", "(solo)"}, {"\x1b[C", "voices"},
  };
  // Each step's text must appear after the previous step's, since WaitFor moves its mark past
  // every match.
  for (const Step& s : steps) {
    run.Type(s.keys);
    EXPECT_TRUE(run.WaitFor(s.shows, 5s)) << "after '" << s.keys << "' the line should show '" << s.shows << "'";
  }
  run.Type("q");
  EXPECT_EQ(run.Exit(), 0) << run.Screen();
}

TEST_F(Play, WithoutATerminalItPlaysQuietlyToTheEnd) {
  const std::string err = dir.File("err.txt");
  const pid_t pid = testdata::Spawn({"sh", "-c",
                                     std::string(TONALITH_CLI) + " --config " + dir.File("Tonalith.ini") + " play " +
                                         kSong + " --bank " + kBank + " --device null --stop 2 </dev/null 2>" + err});
  ASSERT_GT(pid, 0);
  // With stdin from /dev/null there is no terminal, so no status line may be drawn.
  EXPECT_EQ(testdata::Wait(pid), 0);
  FILE* f = std::fopen(err.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buf[256];
  // Any byte read means something reached stderr; up to 256 of them are shown.
  const size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  EXPECT_EQ(n, 0u) << std::string(buf, n);
}

TEST_F(Play, HelpListsTheKeys) {
  TerminalRun run({TONALITH_CLI, "play", "--help"});
  EXPECT_TRUE(run.WaitFor("solo the chosen track"));
  EXPECT_EQ(run.Exit(), 0);
}

TEST_F(Play, AStoppedAudioServerEndsPlayWithinASecond) {
  if (!testdata::HasProgram("jackd")) GTEST_SKIP() << "jackd missing";
  testdata::JackServer server;
  ASSERT_TRUE(server.Ready());
  TerminalRun run(Command({"--device", "jack:system"}));
  ASSERT_TRUE(run.WaitFor("   2:")) << run.Screen();
  const auto killed = Clock::now();
  // SIGKILL ends the server without warning its clients; the second allowed is counted from here.
  server.Kill(SIGKILL);
  const int status = run.Exit(5s);
  const auto took = Clock::now() - killed;
  EXPECT_EQ(status, 1) << run.Screen();
  EXPECT_LT(took, 1s);
  EXPECT_NE(run.Screen().find("tonalith-cli: The sound card stopped"), std::string::npos) << run.Screen();
  EXPECT_EQ(run.Screen().find("RtApi"), std::string::npos) << "one message, ours, not the library's";
}

}  // namespace
}  // namespace tonalith
