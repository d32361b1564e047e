#include "platform/desktop_integration.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace tonalith {

namespace {

// Starts `argv` (looked up on PATH, no shell) in `folder` (empty: ours), in a
// session of its own when asked; false with `error` when it did not start.
bool Spawn(const std::vector<std::string>& argv, const std::string& folder, bool ownSession, pid_t& pid,
           std::string& error) {
  if (argv.empty()) {
    error = "no program named";
    return false;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (ownSession) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  const int rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) error = argv[0] + ": " + std::strerror(rc);
  return rc == 0;
}

} // namespace

bool RunProgram(const std::vector<std::string>& argv, std::string& error) {
  pid_t pid = 0;
  if (!Spawn(argv, "", false, pid, error)) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) {
      error = argv[0] + ": " + std::strerror(errno);
      return false;
    }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  error = argv[0] + (WIFEXITED(status) ? " ended with status " + std::to_string(WEXITSTATUS(status))
                                       : std::string(" was killed"));
  return false;
}

bool StartProgram(const std::vector<std::string>& argv, const std::string& folder, std::string& error) {
  // Its own session: closing our terminal or ending our process group does
  // not end it.
  pid_t pid = 0;
  if (!Spawn(argv, folder, true, pid, error)) return false;
  // Reaped when it ends, so it never lingers as a zombie.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

const std::vector<std::string>& TonalithMimeTypes() {
  static const std::vector<std::string> types{"audio/midi", "audio/x-midi", "application/x-tonalith-arrangement"};
  return types;
}

bool AssociateFileTypes(std::string& error) {
  std::vector<std::string> argv{"xdg-mime", "default", "tonalith.desktop"};
  argv.insert(argv.end(), TonalithMimeTypes().begin(), TonalithMimeTypes().end());
  return RunProgram(argv, error);
}

} // namespace tonalith
