#pragma once
// Other programs for tests: started, waited for, and a JACK server with its
// dummy driver of the test's own name, so a test never meets the user's.
#include <sys/types.h>

#include <string>
#include <vector>

namespace tonalith::testdata {

// Starts a program found on PATH; -1 when it cannot be started.
pid_t Spawn(const std::vector<std::string>& args);
// Waits for it; its exit status, or -1 when it did not exit normally.
int Wait(pid_t pid);
// Whether a program is on PATH.
bool HasProgram(const char* name);

class JackServer {
 public:
  // Starts `jackd -d dummy` at `rate` with `period` frames and waits until
  // clients can connect; JACK_DEFAULT_SERVER names it for this process and
  // its children. The server dies with the test process. Its name is one of
  // a few fixed ones (the first free one), because JACK frees the registry
  // entry of a killed server only when a server of the same name starts.
  explicit JackServer(int rate = 44100, int period = 1024);
  ~JackServer();
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;
  bool Ready() const { return ready_; }
  // Ends the server with `signal`, as a crash or a shutdown would.
  void Kill(int signal);
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

} // namespace tonalith::testdata
