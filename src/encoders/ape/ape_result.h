#pragma once
// The result codes every compressor operation returns. Success is 0, so a
// caller that only asks "did it work" compares with TAPEResult::Success.
#include <cstdint>

namespace tonalith {

enum class TAPEResult : int32_t {
  Success = 0,
  CannotCreateFile = 1000,   // the temporary output file could not be created
  WriteFailed = 1001,        // writing, flushing or renaming the output failed
  ReadFailed = 1002,         // a file to be tagged could not be read
  InvalidWaveFormat = 1003,  // not 8, 16 or 24-bit integer PCM, mono or stereo
  InvalidArgument = 1004,    // an argument the compressor does not accept
  WrongState = 1005,         // the operation does not fit the compressor's state
  NoAudio = 1006,            // finished without a single block of audio
  PartialBlock = 1007,       // the audio ended in the middle of a block
  FileTooLarge = 1008,       // frame offsets no longer fit the 32-bit seek table
  NotAnAPEFile = 1009,       // the file to be tagged does not start with "MAC "
};

// A short English description of the code, for messages.
const char* APEResultText(TAPEResult result);

} // namespace tonalith
