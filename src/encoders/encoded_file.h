#pragma once
// The output file of a writer that produces the bytes itself (MP3, Ogg
// Vorbis, FLAC): a stream on a file without a name that takes the final
// name when it is put in place. Every failure comes back as a message naming the final file.
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/atomic_file.h"

namespace tonalith {

class TEncodedFile {
 public:
  TEncodedFile() = default;
  ~TEncodedFile() { Abandon(); }
  TEncodedFile(const TEncodedFile&) = delete;
  TEncodedFile& operator=(const TEncodedFile&) = delete;

  bool Create(const std::string& finalName, std::string* error);
  bool IsOpen() const { return out_ != nullptr; }
  bool Write(const void* data, size_t size, std::string* error);
  bool Seek(uint64_t offset);
  bool Tell(uint64_t& offset);
  // Flushes and closes the stream; the file then waits in File() to be put
  // in place.
  bool Close(std::string* error);
  TPendingFile& File() { return file_; }
  // Closes and removes the temporary file.
  void Abandon();

 private:
  bool Failed(std::string* error, int err);
  TPendingFile file_;
  std::FILE* out_ = nullptr;
};

} // namespace tonalith
