/*
 * Maps each compressor result code to a short English message for display.
 */
#include "encoders/ape/ape_result.h"

namespace tonalith {

const char* APEResultText(TAPEResult result) {
  // Every enumerator has its own case. A value outside the enum, such as an integer cast to
  // TAPEResult, falls out of the switch to the generic text below.
  switch (result) {
    case TAPEResult::Success: return "success";
    case TAPEResult::CannotCreateFile: return "cannot create the output file";
    case TAPEResult::WriteFailed: return "cannot write the output file";
    case TAPEResult::ReadFailed: return "cannot read the file";
    case TAPEResult::InvalidWaveFormat: return "unsupported audio format";
    case TAPEResult::InvalidArgument: return "invalid argument";
    case TAPEResult::WrongState: return "operation out of order";
    case TAPEResult::NoAudio: return "no audio to compress";
    case TAPEResult::PartialBlock: return "the audio ends inside a block";
    case TAPEResult::FileTooLarge: return "the file grows beyond 4 GiB";
    case TAPEResult::NotAnAPEFile: return "not a Monkey's Audio file";
  }
  return "unknown error";
}

} // namespace tonalith
