/*
 * Writes output under a temporary name and puts it in place later. Begin creates an empty file
 * with a random hidden name in the final name's folder. Commit flushes that file to the disk and
 * renames it over the final name. Abandon unlinks it. A non-empty temp_ marks a pending file, and
 * any failure in Commit abandons it.
 */
#include "encoders/partial_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "platform/atomic_file.h"
#include "platform/file_system.h"

namespace tonalith {

bool TPartialFile::Begin(const std::string& finalName, std::string* error) {
  Abandon();
  const std::string dir = ExtractFileDir(finalName);
  const std::string base = ExtractFileName(finalName);
  std::random_device rd;
  // Up to 100 random names are tried, each like ".song.mp3.part-" plus eight hex digits. O_EXCL
  // makes a name that is taken fail with EEXIST, which leads to another try; any other error stops
  // at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(rd()));
    std::string name = std::string(1, '.') + base + ".part-" + suffix;
    std::string path = dir.empty() ? name : JoinPath(dir, name);
    if (SaveFaultInjected(TSaveStage::CreateTemp, finalName)) {
      if (error) *error = "cannot create a file in the folder of " + finalName;
      return false;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      temp_ = std::move(path);
      final_ = finalName;
      return true;
    }
    if (errno != EEXIST) {
      if (error) *error = "cannot create " + finalName + ": " + std::strerror(errno);
      return false;
    }
  }
  if (error) *error = "cannot create a temporary file beside " + finalName;
  return false;
}

bool TPartialFile::Commit(std::string* error) {
  if (temp_.empty()) {
    if (error) *error = "no output file was open";
    return false;
  }
  const int fd = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
  const bool synced = fd >= 0 && !SaveFaultInjected(TSaveStage::Sync, final_) && ::fsync(fd) == 0;
  // errno is saved before close can change it.
  const int syncErr = errno;
  if (fd >= 0) ::close(fd);
  if (!synced) {
    if (error) *error = "cannot write " + final_ + ": " + std::strerror(syncErr);
    Abandon();
    return false;
  }
  // The temporary file sits in the same folder, so the rename stays on one file system and
  // replaces any existing final file in one step.
  if (SaveFaultInjected(TSaveStage::Rename, final_) || std::rename(temp_.c_str(), final_.c_str()) != 0) {
    if (error) *error = "cannot put " + final_ + " in place: " + std::strerror(errno);
    Abandon();
    return false;
  }
  // Clearing temp_ keeps the destructor's Abandon from unlinking anything once the rename is done.
  temp_.clear();
  return true;
}

void TPartialFile::Abandon() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

} // namespace tonalith
