#pragma once
// The compressor's entry points in the shape the Monkey's Audio output calls
// them: create a compressor, start it on a file, feed PCM through lock/unlock
// rounds, finish, destroy, then tag the finished file. Every call returns a
// result to check; a failed compressor has already removed its unfinished file.
//
//   TAPEResult err;
//   TAPECompress* h = c_APECompress_Create(&err);
//   TWaveFormatEx wfx;
//   FillWaveFormatEx(wfx, 44100, 16, 2);
//   c_APECompress_Start(h, "song.ape", &wfx, TAPECompress::kMaxAudioBytesUnknown, 2000, nullptr, 0);
//   while (bytes remain) {
//     int64_t avail; uint8_t* p = c_APECompress_LockBuffer(h, &avail);
//     copy n = min(avail, remaining) bytes to p;
//     c_APECompress_UnlockBuffer(h, n, true);
//   }
//   c_APECompress_Finish(h, nullptr, 0, 0);
//   c_APECompress_Destroy(h);
//   TagFileSimple("song.ape", "", "", "song", "Made with Tonalith", "", "2026", "", true, false);
#include <cstdint>
#include <string>

#include "encoders/ape/ape_compress.h"
#include "encoders/ape/ape_result.h"
#include "encoders/ape/ape_tag.h"
#include "encoders/ape/wave_format.h"

namespace tonalith {

// A new compressor, or nullptr with `errorCode` set.
TAPECompress* c_APECompress_Create(TAPEResult* errorCode);
// Frees the compressor; an unfinished file is removed.
TAPEResult c_APECompress_Destroy(TAPECompress* handle);
TAPEResult c_APECompress_Start(TAPECompress* handle, const std::string& fileName, const TWaveFormatEx* format,
                               int64_t maxAudioBytes, int32_t compressionLevel, const void* headerData,
                               int64_t headerBytes);
// The same on a file the caller opened and puts in place itself (the
// library's start on an I/O object of the caller's).
TAPEResult c_APECompress_StartFile(TAPECompress* handle, int fd, const std::string& name, const TWaveFormatEx* format,
                                   int64_t maxAudioBytes, int32_t compressionLevel);
// The buffer to fill and, in `bytesAvailable`, how much fits; nullptr on failure.
uint8_t* c_APECompress_LockBuffer(TAPECompress* handle, int64_t* bytesAvailable);
TAPEResult c_APECompress_UnlockBuffer(TAPECompress* handle, int64_t bytesAdded, bool process);
TAPEResult c_APECompress_Finish(TAPECompress* handle, const void* terminatingData, int64_t terminatingBytes,
                                int64_t wavTerminatingBytes);

} // namespace tonalith
