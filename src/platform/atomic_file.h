#pragma once
// Replacing a file so that a crash, a kill or a full disk never leaves it
// missing or half-written: the new contents go to a temporary file in the same
// folder, are flushed to the disk, and only then renamed over the target.
#include <functional>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace tonalith {

// The steps of a save, in order; the fault hook below can fail any of them.
enum class TSaveStage {
  CreateTemp,  // the temporary file is being created
  Write,       // half of the data is in the temporary file
  Sync,        // all data written, before fsync
  Rename,      // before the temporary file replaces the target
};

// Test seam: a hook that returns true makes the save fail at that stage as if
// the system call had failed (it may also end the process to simulate a kill).
using TSaveFaultHook = std::function<bool(TSaveStage stage, const std::string& target)>;
// Installs a hook (an empty one removes it); returns the previous hook.
TSaveFaultHook SetSaveFaultHook(TSaveFaultHook hook);
// Asks the hook whether a stage should fail. Writers that stream into a
// temporary file of their own call it so they offer the same test seam.
bool SaveFaultInjected(TSaveStage stage, const std::string& target);

// Writes `data` as the new contents of `path`. A symbolic link is followed, so
// the file it points to is replaced and the link stays. An existing file keeps
// its permissions. On failure the old file is untouched, the temporary file is
// removed and `error` (when given) says what went wrong.
bool WriteFileAtomic(const std::string& path, std::string_view data, std::string* error = nullptr);

// Copies `from` over `to` the same way; `to` is never missing meanwhile.
bool CopyFileAtomic(const std::string& from, const std::string& to, std::string* error = nullptr);

// Reads a whole file. False when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& data);

// An advisory lock on a folder that serialises read-modify-write cycles of the
// files in it between processes (the GUI and tonalith-cli, two instances).
// Locking is best effort: without it the saves are still atomic.
class TFolderLock {
 public:
  explicit TFolderLock(const std::string& folder);
  ~TFolderLock();
  TFolderLock(const TFolderLock&) = delete;
  TFolderLock& operator=(const TFolderLock&) = delete;
  bool Locked() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

} // namespace tonalith
