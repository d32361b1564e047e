/*
 * Wraps TAPECompress in handle-based free functions. Each call checks its handle (and format) for
 * null before forwarding to the member of the same role. Create allocates the handle and Destroy
 * deletes it.
 */
#include "encoders/ape/ape_library.h"

#include <new>

namespace tonalith {

TAPECompress* c_APECompress_Create(TAPEResult* errorCode) {
  TAPECompress* handle = new (std::nothrow) TAPECompress();
  // A failed allocation is reported as InvalidArgument, and nullptr is returned.
  if (errorCode) *errorCode = handle ? TAPEResult::Success : TAPEResult::InvalidArgument;
  return handle;
}

TAPEResult c_APECompress_Destroy(TAPECompress* handle) {
  if (!handle) return TAPEResult::InvalidArgument;
  // Deleting the handle runs the destructor, which abandons a file that was never committed.
  delete handle;
  return TAPEResult::Success;
}

TAPEResult c_APECompress_Start(TAPECompress* handle, const std::string& fileName, const TWaveFormatEx* format,
                               int64_t maxAudioBytes, int32_t compressionLevel, const void* headerData,
                               int64_t headerBytes) {
  if (!handle || !format) return TAPEResult::InvalidArgument;
  return handle->Start(fileName, *format, maxAudioBytes, compressionLevel, headerData, headerBytes);
}

TAPEResult c_APECompress_StartFile(TAPECompress* handle, int fd, const std::string& name, const TWaveFormatEx* format,
                                   int64_t maxAudioBytes, int32_t compressionLevel) {
  if (!handle || !format) return TAPEResult::InvalidArgument;
  return handle->StartOnFile(fd, name, *format, maxAudioBytes, compressionLevel);
}

uint8_t* c_APECompress_LockBuffer(TAPECompress* handle, int64_t* bytesAvailable) {
  int64_t available = 0;
  // A null handle gives nullptr and 0 bytes. `bytesAvailable` is written only when it is not null.
  uint8_t* buffer = handle ? handle->LockBuffer(available) : nullptr;
  if (bytesAvailable) *bytesAvailable = available;
  return buffer;
}

TAPEResult c_APECompress_UnlockBuffer(TAPECompress* handle, int64_t bytesAdded, bool process) {
  if (!handle) return TAPEResult::InvalidArgument;
  return handle->UnlockBuffer(bytesAdded, process);
}

TAPEResult c_APECompress_Finish(TAPECompress* handle, const void* terminatingData, int64_t terminatingBytes,
                                int64_t wavTerminatingBytes) {
  if (!handle) return TAPEResult::InvalidArgument;
  return handle->Finish(terminatingData, terminatingBytes, wavTerminatingBytes);
}

} // namespace tonalith
