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
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf)) return buf;
  }
  return path;
}

bool WriteAll(int fd, const char* p, size_t n) {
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

bool WriteFileAtomic(const std::string& path, std::string_view data, std::string* error) {
  const std::string target = ResolveTarget(path);
  const std::string folder = ExtractFileDir(target);
  const auto slash = target.rfind('/');
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);

  struct stat old {};
  const bool hadTarget = ::stat(target.c_str(), &old) == 0;

  // A hidden name of our own in the same folder, so the rename stays on one
  // file system; O_EXCL keeps concurrent writers apart.
  static std::atomic<unsigned> counter{0};
  std::string temp;
  int fd = -1;
  if (Fault(TSaveStage::CreateTemp, target)) {
    SetError(error, "cannot create a temporary file in " + folder, EIO);
    return false;
  }
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = folder + "/." + base + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    SetError(error, "cannot create a temporary file in " + folder, errno);
    return false;
  }
  auto fail = [&](const std::string& what, int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    SetError(error, what, err);
    return false;
  };
  if (hadTarget) ::fchmod(fd, old.st_mode & 07777);  // keep the owner's choice of permissions

  const size_t half = data.size() / 2;
  if (!WriteAll(fd, data.data(), half)) return fail("cannot write " + temp, errno);
  if (Fault(TSaveStage::Write, target)) return fail("cannot write " + temp, EIO);
  if (!WriteAll(fd, data.data() + half, data.size() - half)) return fail("cannot write " + temp, errno);
  if (Fault(TSaveStage::Sync, target)) return fail("cannot flush " + temp, EIO);
  if (::fsync(fd) != 0) return fail("cannot flush " + temp, errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    SetError(error, "cannot close " + temp, err);
    return false;
  }
  int err = 0;
  if (Fault(TSaveStage::Rename, target))
    err = EIO;
  else if (::rename(temp.c_str(), target.c_str()) != 0)
    err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    SetError(error, "cannot replace " + target, err);
    return false;
  }
  SyncFolder(folder);
  return true;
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
