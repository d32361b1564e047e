#include "platform/desktop_integration.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace tonalith {

bool RunProgram(const std::vector<std::string>& argv, std::string& error) {
  if (argv.empty()) {
    error = "no program named";
    return false;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (rc != 0) {
    error = argv[0] + ": " + std::strerror(rc);
    return false;
  }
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
  // Its own session: closing our terminal or ending our process group does
  // not end it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    error = argv[0] + ": " + std::strerror(rc);
    return false;
  }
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
