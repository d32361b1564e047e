#pragma once
// Readers that take a file name read the input from a file of the target's
// own: in memory (/dev/shm) where there is one, named after the process, and
// rewritten for every input; the folder goes when the process ends.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace tonalith::fuzz {

inline std::string ScratchPath() {
  const std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return base + "/tonalith-fuzz-" + std::to_string(::getpid());
}

inline const std::string& ScratchFolder() {
  static const std::string folder = [] {
    std::string f = ScratchPath();
    ::mkdir(f.c_str(), 0700);
    // The path is made again: at exit the string above may be gone already.
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(ScratchPath(), ignored);
    });
    return f;
  }();
  return folder;
}

// Writes the bytes as `name` in the scratch folder; its path, or empty.
inline std::string WriteScratch(const std::string& name, const uint8_t* data, size_t size) {
  const std::string path = ScratchFolder() + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return {};
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok ? path : std::string();
}

template <typename Bytes>
inline std::string WriteScratchBytes(const std::string& name, const Bytes& bytes) {
  return WriteScratch(name, bytes.data(), bytes.size());
}

} // namespace tonalith::fuzz
