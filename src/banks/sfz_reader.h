#pragma once
// SFZ files: a text of opcodes in sections. Every region becomes one split
// of the bank's single instrument; the samples stay in their WAV or Ogg
// Vorbis files and are loaded when a note needs them.
#include <string>

namespace tonalith {

class TSf2Riff;

// Reads the SFZ file into `bank` (cleared before). 0 on success; brBadFormat
// when the file does not exist, brCannotOpen when it cannot be read (with
// `LastError` saying so). A damaged file keeps the regions read before the
// damage.
int ReadSFZFile(const std::string& FileName, TSf2Riff& bank);

// A key as SFZ files write it: a number, or a note name such as "c4" (60),
// "c#-1" (1) or "db4" (61), without regard to case. -1 for anything else.
int SfzKeyValue(const std::string& text);

} // namespace tonalith
