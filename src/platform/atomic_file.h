#pragma once
// Replacing a file so that a crash, a kill or a full disk never leaves it
// missing or half-written: the new contents go to a file without a name in the
// same folder (a hidden name where the file system cannot make one without),
// are flushed to the disk, and only then take the target's name.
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
  Unnamed,     // true: the file system cannot make files without a name
};

// Test seam: a hook that returns true makes the save fail at that stage as if
// the system call had failed (it may also end the process to simulate a kill).
using TSaveFaultHook = std::function<bool(TSaveStage stage, const std::string& target)>;
// Installs a hook (an empty one removes it); returns the previous hook.
TSaveFaultHook SetSaveFaultHook(TSaveFaultHook hook);
// Asks the hook whether a stage should fail. Writers that stream into a
// temporary file of their own call it so they offer the same test seam.
bool SaveFaultInjected(TSaveStage stage, const std::string& target);

// The new contents of a file, written beside it and put in place whole. On
// Linux the file has no name until Commit (O_TMPFILE, then linkat), so even
// kill -9 leaves nothing behind; where the file system cannot do that it
// gets a hidden name of its own that Commit renames.
//
// A symbolic link is followed, so the file it points to is replaced and the
// link stays. A file replaced keeps its permissions, and a file the user made
// read-only is never replaced.
class TPendingFile {
 public:
  TPendingFile() = default;
  ~TPendingFile() { Abandon(); }
  TPendingFile(const TPendingFile&) = delete;
  TPendingFile& operator=(const TPendingFile&) = delete;

  // Creates the new, empty file for `target`. False with `error` set when the
  // folder cannot take it or the target is read-only.
  bool Begin(const std::string& target, std::string* error);
  bool IsOpen() const { return fd_ >= 0; }
  // Open for reading and writing until Commit or Abandon.
  int Descriptor() const { return fd_; }
  // A name that opens the same file, for libraries that take a name.
  const std::string& TempName() const { return temp_; }
  // The name given to Begin.
  const std::string& FinalName() const { return final_; }
  bool Unnamed() const { return unnamed_; }
  // Flushes the file to the disk, where a failure of the disk shows, and
  // checks that the target may still be replaced. On failure the file is
  // abandoned.
  bool Flush(std::string* error);
  // Flushes the file (unless that was done) and gives it the target's name
  // (an existing file of that name is replaced). On failure the file is
  // abandoned.
  bool Commit(std::string* error);
  // Closes and removes the file, if any.
  void Abandon();

 private:
  std::string final_;   // as given
  std::string target_;  // links followed
  std::string temp_;
  int fd_ = -1;
  bool unnamed_ = false;
  bool flushed_ = false;
};

// Writes `data` as the new contents of `path`. A symbolic link is followed, so
// the file it points to is replaced and the link stays. An existing file keeps
// its permissions. On failure the old file is untouched, the temporary file is
// removed and `error` (when given) says what went wrong, `failedAt` (when
// given) at which step: CreateTemp, Write or Rename.
bool WriteFileAtomic(const std::string& path, std::string_view data, std::string* error = nullptr,
                     TSaveStage* failedAt = nullptr);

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
