/*
 * Replaces files by writing new contents to a temporary file beside the target, flushing it to
 * disk and only then giving it the target's name. Begin first tries an O_TMPFILE file without a
 * name, reached through its /proc/self/fd path; otherwise it falls back to a hidden, exclusively
 * created name. Commit links or renames that file into place and then syncs the folder. Abandon
 * closes the descriptor and removes any named leftover. A process-wide fault hook, guarded by
 * hookMutex, can fail each stage. WriteFileAtomic and CopyFileAtomic drive one TPendingFile
 * through Begin, writing and Commit, and TFolderLock serialises whole cycles with flock.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tonalith {
namespace {

std::mutex hookMutex;
TSaveFaultHook faultHook;

// The hook is copied under the mutex and called outside it, so a hook that itself calls
// SetSaveFaultHook does not lock the non-recursive mutex twice.
bool Fault(TSaveStage stage, const std::string& target) {
  TSaveFaultHook hook;
  {
    std::lock_guard lock(hookMutex);
    hook = faultHook;
  }
  return hook && hook(stage, target);
}

void SetError(std::string* error, const std::string& what, int err) {
  if (error) *error = what + ": " + std::strerror(err);
}

// The real file behind a symbolic link; the path itself otherwise.
std::string ResolveTarget(const std::string& path) {
  struct stat st {};
  // lstat sees the link itself, and realpath resolves the whole chain of links. If realpath fails,
  // the path is used as given.
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf)) return buf;
  }
  return path;
}

bool WriteAll(int fd, const char* p, size_t n) {
  // write may take fewer bytes than asked, so the loop advances by what was written and retries
  // calls interrupted by a signal.
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

void SyncFolder(const std::string& folder) {
  // The folder is opened only so that fsync can make the new name itself reach the disk.
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  ::fsync(dfd);  // best effort: some file systems refuse it for folders
  ::close(dfd);
}

} // namespace

TSaveFaultHook SetSaveFaultHook(TSaveFaultHook hook) {
  std::lock_guard lock(hookMutex);
  TSaveFaultHook previous = std::move(faultHook);
  faultHook = std::move(hook);
  return previous;
}

bool SaveFaultInjected(TSaveStage stage, const std::string& target) { return Fault(stage, target); }

namespace {

// A hidden name beside `target` that no other file has (O_EXCL keeps
// concurrent writers apart). The target's name is cut so that the hidden
// one still fits the file system's limit on names.
int CreateHidden(const std::string& target, int flags, std::string& name) {
  // The process id and a shared counter keep names apart between processes and threads. After 100
  // names already taken, it gives up with EEXIST.
  static std::atomic<unsigned> counter{0};
  const std::string folder = ExtractFileDir(target);
  std::string base = ExtractFileName(target);
  constexpr size_t kMaxBase = 160;
  if (base.size() > kMaxBase) {
    size_t cut = kMaxBase;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;  // whole characters
    base.resize(cut);
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = JoinPath(folder, "." + base + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    const int fd = ::open(name.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Any error other than a taken name ends the attempts at once.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

std::string ReadOnlyMessage(const std::string& name) { return "cannot replace " + name + ": the file is read-only"; }

} // namespace

bool TPendingFile::Begin(const std::string& target, std::string* error) {
  // A second Begin on the same object first drops the earlier temporary file.
  Abandon();
  final_ = target;
  target_ = ResolveTarget(target);
  const std::string folder = ExtractFileDir(target_);
  // A file the user made read-only stays as it is, as any editor would leave it.
  if (IsReadOnlyFile(target_)) {
    if (error) *error = ReadOnlyMessage(final_);
    return false;
  }
  if (Fault(TSaveStage::CreateTemp, target_)) {
    SetError(error, "cannot create " + final_, EIO);
    return false;
  }
  // A hook that answers true for Unnamed skips O_TMPFILE, so tests can reach the hidden-name path.
  if (!Fault(TSaveStage::Unnamed, target_)) {
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      // Its name under /proc both reopens it and links it into place; without
      // /proc the file could never get a name.
      temp_ = "/proc/self/fd/" + std::to_string(fd_);
      unnamed_ = ::access(temp_.c_str(), F_OK) == 0;
      if (!unnamed_) {
        ::close(fd_);
        fd_ = -1;
      }
    }
  }
  if (fd_ < 0) {
    fd_ = CreateHidden(target_, O_RDWR, temp_);
    if (fd_ < 0) {
      const int err = errno;
      temp_.clear();
      SetError(error, "cannot create " + final_, err);
      return false;
    }
  }
  struct stat old {};
  // Only a regular target's permission bits are copied. A new file keeps the 0666 it was created
  // with, less the umask.
  if (::stat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode))
    ::fchmod(fd_, old.st_mode & 07777);  // keep the owner's choice of permissions
  return true;
}

bool TPendingFile::Flush(std::string* error) {
  if (fd_ < 0) {
    if (error) *error = "no output file was open";
    return false;
  }
  const auto fail = [&](const std::string& what, int err) {
    SetError(error, what, err);
    Abandon();
    return false;
  };
  if (Fault(TSaveStage::Sync, target_)) return fail("cannot write " + final_, EIO);
  if (::fsync(fd_) != 0) return fail("cannot write " + final_, errno);
  // The read-only check runs again after the flush, because the target can change between Begin
  // and now.
  if (IsReadOnlyFile(target_)) {
    if (error) *error = ReadOnlyMessage(final_);
    Abandon();
    return false;
  }
  flushed_ = true;
  return true;
}

bool TPendingFile::Commit(std::string* error) {
  if (!flushed_ && !Flush(error)) return false;
  const auto fail = [&](const std::string& what, int err) {
    SetError(error, what, err);
    Abandon();
    return false;
  };
  const std::string where = "cannot put " + final_ + " in place";
  if (Fault(TSaveStage::Rename, target_)) return fail(where, EIO);
  if (unnamed_) {
    // AT_SYMLINK_FOLLOW makes linkat link the file behind the /proc name, not the link itself.
    // linkat never overwrites, so an existing target fails with EEXIST.
    if (::linkat(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno != EEXIST) return fail(where, errno);
      // A file of that name is replaced in one step: the new one takes a
      // hidden name for the moment of the rename.
      std::string hidden;
      // The probe only reserves a name no other file has. It is removed again, so that linkat can
      // create it, and rename then replaces the target in one step.
      const int probe = CreateHidden(target_, O_WRONLY, hidden);
      if (probe < 0) return fail(where, errno);
      ::close(probe);
      ::unlink(hidden.c_str());
      if (::linkat(AT_FDCWD, temp_.c_str(), AT_FDCWD, hidden.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return fail(where, errno);
      if (::rename(hidden.c_str(), target_.c_str()) != 0) {
        const int err = errno;
        ::unlink(hidden.c_str());
        return fail(where, err);
      }
    }
  } else if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    return fail(where, errno);
  }
  ::close(fd_);
  // Clearing temp_ leaves nothing for Abandon in the destructor to remove.
  fd_ = -1;
  temp_.clear();
  flushed_ = false;
  SyncFolder(ExtractFileDir(target_));
  return true;
}

void TPendingFile::Abandon() {
  if (fd_ >= 0) ::close(fd_);
  // An unnamed file disappears when its descriptor closes, so only a named temporary file needs
  // unlinking.
  if (!unnamed_ && !temp_.empty()) ::unlink(temp_.c_str());
  fd_ = -1;
  temp_.clear();
  unnamed_ = false;
  flushed_ = false;
}

bool WriteFileAtomic(const std::string& path, std::string_view data, std::string* error, TSaveStage* failedAt) {
  const auto at = [&](TSaveStage stage) {
    if (failedAt) *failedAt = stage;
    return false;
  };
  TPendingFile file;
  if (!file.Begin(path, error)) return at(TSaveStage::CreateTemp);
  const auto fail = [&](int err) {
    SetError(error, "cannot write " + path, err);
    return at(TSaveStage::Write);
  };
  // The data goes in two halves so that the Write fault fires with half of it written. Seven bytes
  // go as 3 and then 4, and empty data writes nothing.
  const size_t half = data.size() / 2;
  if (!WriteAll(file.Descriptor(), data.data(), half)) return fail(errno);
  if (Fault(TSaveStage::Write, path)) return fail(EIO);
  if (!WriteAll(file.Descriptor(), data.data() + half, data.size() - half)) return fail(errno);
  // Any failure inside Commit, its flush included, is reported as Rename.
  return file.Commit(error) || at(TSaveStage::Rename);
}

bool ReadWholeFile(const std::string& path, std::string& data) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  std::string out;
  // The size only reserves memory; reading goes on until read returns 0.
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  data = std::move(out);
  return true;
}

bool CopyFileAtomic(const std::string& from, const std::string& to, std::string* error) {
  std::string data;
  // errno is cleared first, so a failure that sets no errno, such as a path that is not a regular
  // file, is reported as EIO.
  errno = 0;
  if (!ReadWholeFile(from, data)) {
    SetError(error, "cannot read " + from, errno ? errno : EIO);
    return false;
  }
  return WriteFileAtomic(to, data, error);
}

TFolderLock::TFolderLock(const std::string& folder) {
  fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return;
  // flock blocks until another holder releases the lock. Any error other than EINTR leaves the
  // folder unlocked, and Locked() then returns false.
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    ::close(fd_);
    fd_ = -1;
    return;
  }
}

TFolderLock::~TFolderLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

} // namespace tonalith
