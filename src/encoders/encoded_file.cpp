/*
 * Writes an encoder's bytes through a stdio stream opened on the temporary name of a pending file.
 * Any failure in Write or Close closes the stream, drops the temporary file and reports the
 * strerror text with the final name. Create must succeed before Write, Seek, Tell or Close; after
 * Close the pending file waits for the caller to commit it.
 */
#include "encoders/encoded_file.h"

#include <cerrno>
#include <cstring>

#include "platform/atomic_file.h"

namespace tonalith {

bool TEncodedFile::Failed(std::string* error, int err) {
  if (error) *error = "cannot write " + file_.FinalName() + ": " + std::strerror(err);
  Abandon();
  return false;
}

bool TEncodedFile::Create(const std::string& finalName, std::string* error) {
  // A second Create drops whatever an earlier one left open.
  Abandon();
  if (!file_.Begin(finalName, error)) return false;
  out_ = std::fopen(file_.TempName().c_str(), "wb");
  if (!out_) {
    if (error) *error = "cannot create " + finalName + ": " + std::strerror(errno);
    file_.Abandon();
    return false;
  }
  return true;
}

bool TEncodedFile::Write(const void* data, size_t size, std::string* error) {
  if (!out_) return Failed(error, EBADF);
  if (size == 0) return true;
  // An injected save fault at the write stage fails the way a full disk would.
  if (SaveFaultInjected(TSaveStage::Write, file_.FinalName())) return Failed(error, ENOSPC);
  if (std::fwrite(data, 1, size, out_) != size) return Failed(error, errno);
  return true;
}

bool TEncodedFile::Seek(uint64_t offset) {
  return out_ && std::fseek(out_, static_cast<long>(offset), SEEK_SET) == 0;
}

bool TEncodedFile::Tell(uint64_t& offset) {
  if (!out_) return false;
  const long pos = std::ftell(out_);
  if (pos < 0) return false;
  offset = static_cast<uint64_t>(pos);
  return true;
}

bool TEncodedFile::Close(std::string* error) {
  if (!out_) return Failed(error, EBADF);
  if (std::fflush(out_) != 0) return Failed(error, errno);
  const bool closed = std::fclose(out_) == 0;
  // errno is taken at once, before the stream pointer is cleared and Failed runs.
  const int err = errno;
  out_ = nullptr;
  if (!closed) return Failed(error, err);
  return true;
}

void TEncodedFile::Abandon() {
  if (out_) std::fclose(out_);
  out_ = nullptr;
  file_.Abandon();
}

} // namespace tonalith
