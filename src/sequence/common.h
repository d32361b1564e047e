#pragma once
// Small helpers every subsystem uses: file kinds, note and drum-kit names,
// WAV header probing, the version text and the diagnostic outlets.
#include <cstdint>
#include <string>

#include "platform/diagnostics.h"
#include "platform/file_system.h"

namespace tonalith {

bool IsMidiFile(const std::string& name);
bool IsGoodFileExt(const std::string& name);
bool SupportedSoundSourceType(const std::string& name);

std::string NoteName(int key);
std::string LongNoteName(int key);
std::string DrumPatch(int program);
// The General MIDI name of a program 0..127; empty outside.
std::string GMProgramName(int program);
int GetWhiteKey(int index);

// The format block of a WAV file (the first 18 bytes of its "fmt " chunk).
struct TWaveFormatEx {
  uint16_t wFormatTag = 0;
  uint16_t nChannels = 0;
  uint32_t nSamplesPerSec = 0;
  uint32_t nAvgBytesPerSec = 0;
  uint16_t nBlockAlign = 0;
  uint16_t wBitsPerSample = 0;
  uint16_t cbSize = 0;
};
inline constexpr uint16_t WAVE_FORMAT_PCM = 1;
inline constexpr uint16_t WAVE_FORMAT_IEEE_FLOAT = 3;
inline constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

// Reads the format, the size of the sample data and its offset in the file.
// 32-bit integer data is refused.
bool GetWaveInfo(const std::string& FileName, TWaveFormatEx& format, uint32_t& dataSize, uint32_t& dataOffset);
// The same for any PCM or float width; `subFormat` gets the format tag that
// an extensible format names (else the format's own tag).
bool ReadWaveHeader(const std::string& FileName, TWaveFormatEx& format, uint32_t& dataSize, uint32_t& dataOffset,
                    uint16_t& subFormat);

// The program's version as shown to users, such as "0.100" for 0.1.0.0.
std::string GetVersionInfo();

// Resets the global paths and notes the program folder.
void InitCommon();

} // namespace tonalith
