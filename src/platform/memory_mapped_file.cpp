/*
 * Maps a whole file with POSIX open and MAP_SHARED mmap. SetFileName records the name and size
 * while inactive. SetActive(true) then opens the file with flags taken from FCreationDistribution
 * and maps FSize bytes. A size of zero leaves the object active with null data.
 */
#include "platform/memory_mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tonalith {

TMemoryMappedFile::~TMemoryMappedFile() {
  if (FFileData) ::munmap(FFileData, FSize);
  if (hFile >= 0) ::close(hFile);
}

void TMemoryMappedFile::SetFileName(const std::string& name) {
  if (FActive) return;
  FFileName = name;
  FSize = 0;
  // A file created new must not exist yet, so its size stays 0 and activating it maps nothing.
  if (FCreationDistribution == cdCreateNew) return;
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return;
  // The limit follows from FSize being uint32_t.
  if (static_cast<uint64_t>(st.st_size) >= (uint64_t{1} << 32)) {
    FFileName.clear();
    throw EMemoryMappedFile("Files larger than 4gig not supported");
  }
  FSize = static_cast<uint32_t>(st.st_size);
}

void TMemoryMappedFile::OpenFile() {
  // Reopening drops any descriptor left from an earlier activation.
  if (hFile >= 0) ::close(hFile);
  int flags = FAccessMode == amRead ? O_RDONLY : O_RDWR;
  switch (FCreationDistribution) {
    case cdCreateNew: flags |= O_CREAT | O_EXCL; break;
    case cdCreateAlways: flags |= O_CREAT | O_TRUNC; break;
    case cdOpenAlways: flags |= O_CREAT; break;
    case cdTruncateExisting: flags |= O_TRUNC; break;
    case cdOpenExisting: break;
  }
  hFile = ::open(FFileName.c_str(), flags | O_CLOEXEC, 0666);
  if (hFile < 0) {
    const int err = errno;
    FFileName.clear();
    FSize = 0;
    throw EMemoryMappedFile("CreateFile failed with Error Code: " + std::to_string(err));
  }
}

void TMemoryMappedFile::SetActive(bool active) {
  if (active == FActive) return;
  if (!active) {
    // Only the view is dropped; the descriptor stays open until the next OpenFile or the
    // destructor.
    if (FFileData) ::munmap(FFileData, FSize);
    FFileData = nullptr;
    FActive = false;
    return;
  }
  OpenFile();
  if (FSize == 0) {  // nothing to map; an empty file is an empty view
    FActive = true;
    return;
  }
  const int prot = FAccessMode == amRead ? PROT_READ : PROT_READ | PROT_WRITE;
  // With MAP_SHARED, writes through Data reach the file; Flush waits for them with MS_SYNC.
  void* p = ::mmap(nullptr, FSize, prot, MAP_SHARED, hFile, 0);
  if (p == MAP_FAILED) throw EMemoryMappedFile("MapViewOfFile failed with Error Code: " + std::to_string(errno));
  FFileData = static_cast<uint8_t*>(p);
  FActive = true;
}

void TMemoryMappedFile::Flush() {
  if (FActive && FFileData) ::msync(FFileData, FSize, MS_SYNC);
}

} // namespace tonalith
