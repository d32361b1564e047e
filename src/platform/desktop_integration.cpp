#include "platform/desktop_integration.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace tonalith {

namespace {

// Starts the program; false with `error` when it could not be started.
bool Spawn(const std::vector<std::string>& argv, const posix_spawnattr_t* attr, pid_t& pid, std::string& error) {
  if (argv.empty()) {
    error = "no program named";
    return false;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int rc = posix_spawnp(&pid, args[0], nullptr, attr, args.data(), environ);
  if (rc != 0) {
    error = argv[0] + ": " + std::strerror(rc);
    return false;
  }
  return true;
}

} // namespace

bool RunProgram(const std::vector<std::string>& argv, std::string& error) {
  pid_t pid = 0;
  if (!Spawn(argv, nullptr, pid, error)) return false;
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

bool StartProgram(const std::vector<std::string>& argv, std::string& error) {
  // A session of its own: the new program does not end with this one's
  // terminal.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const bool ok = Spawn(argv, &attr, pid, error);
  posix_spawnattr_destroy(&attr);
  return ok;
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
