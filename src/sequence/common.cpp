/*
 * Holds small lookups and probes used across the program: file-type tests by extension, note,
 * drum-kit and General MIDI program names, the map from white-key index to key number, a WAV
 * header reader, the version text shown to users and program-folder setup. GetWaveInfo is
 * ReadWaveHeader plus a refusal of 32-bit data that is not float. ReadWaveHeader walks the RIFF
 * chunks from the start of the file to the data chunk, filling the caller's format record and the
 * data's size and offset.
 */
#include "sequence/common.h"

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>

namespace tonalith {
namespace {

// Reduces a file name to its lower-cased extension; a short argument (an
// extension such as ".mid") is taken as it stands.
std::string ExtOf(const std::string& name) { return name.size() > 4 ? LowCaseFileExt(name) : name; }

// Indexed by key % 12, so key 0 and every multiple of 12 is a C.
constexpr std::array<const char*, 12> kNoteNames = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

} // namespace

// Through ExtOf a name of at most four characters is compared as it stands, so ".mid" or ".kar"
// may be passed instead of a file name.
bool IsMidiFile(const std::string& name) {
  const std::string ext = ExtOf(name);
  return ext == ".mid" || ext == ".midi" || ext == ".kar" || ext == ".rmi";
}

bool IsGoodFileExt(const std::string& name) { return IsMidiFile(name) || ExtOf(name) == ".sfarr"; }

// Unlike the tests above, `name` always goes through LowCaseFileExt, with no shortcut for short
// arguments.
bool SupportedSoundSourceType(const std::string& name) {
  static constexpr std::array<const char*, 10> kTypes = {".sf2", ".gig", ".dls", ".sfark", ".wav",
                                                         ".404", ".pat", ".sfgrp", ".dll", ".sfz"};
  const std::string ext = LowCaseFileExt(name);
  for (const char* t : kTypes)
    if (ext == t) return true;
  return false;
}

// A negative key gives "C"; otherwise key % 12 picks the name, e.g. 61 gives "C#".
std::string NoteName(int key) { return key < 0 ? "C" : kNoteNames[static_cast<size_t>(key % 12)]; }

// The octave is key / 12 with no offset, so key 60 reads "C5" and any negative key "C0".
std::string LongNoteName(int key) { return NoteName(key) + std::to_string(key < 0 ? 0 : key / 12); }

std::string DrumPatch(int program) {
  switch (program) {
    case 0: return "Standard 1";
    case 1: return "Standard 2";
    case 7: return "Room 1";
    case 8: return "Room 2";
    case 16: return "Power";
    case 24: return "Electronic";
    case 25: return "TR-909";
    case 26: return "Dance";
    case 32: return "Jazz";
    case 40: return "Brush";
    case 48: return "Orchestra";
    case 49: return "Ethnic";
    case 50: return "Kick & Snare";
    case 56: return "SFX";
    case 57: return "Rythm FX";
    case 127: return "CM 64/32";
    default: return "UNK perc set";
  }
}

std::string GMProgramName(int program) {
  static constexpr const char* kNames[128] = {
      "Acoustic Grand Piano", "Bright Acoustic Piano", "Electric Grand Piano", "Honky-tonk Piano",
      "Electric Piano 1", "Electric Piano 2", "Harpsichord", "Clavinet",
      "Celesta", "Glockenspiel", "Music Box", "Vibraphone",
      "Marimba", "Xylophone", "Tubular Bells", "Dulcimer",
      "Drawbar Organ", "Percussive Organ", "Rock Organ", "Church Organ",
      "Reed Organ", "Accordion", "Harmonica", "Tango Accordion",
      "Acoustic Guitar (nylon)", "Acoustic Guitar (steel)", "Electric Guitar (jazz)", "Electric Guitar (clean)",
      "Electric Guitar (muted)", "Overdriven Guitar", "Distortion Guitar", "Guitar Harmonics",
      "Acoustic Bass", "Electric Bass (finger)", "Electric Bass (pick)", "Fretless Bass",
      "Slap Bass 1", "Slap Bass 2", "Synth Bass 1", "Synth Bass 2",
      "Violin", "Viola", "Cello", "Contrabass",
      "Tremolo Strings", "Pizzicato Strings", "Orchestral Harp", "Timpani",
      "String Ensemble 1", "String Ensemble 2", "Synth Strings 1", "Synth Strings 2",
      "Choir Aahs", "Voice Oohs", "Synth Voice", "Orchestra Hit",
      "Trumpet", "Trombone", "Tuba", "Muted Trumpet",
      "French Horn", "Brass Section", "Synth Brass 1", "Synth Brass 2",
      "Soprano Sax", "Alto Sax", "Tenor Sax", "Baritone Sax",
      "Oboe", "English Horn", "Bassoon", "Clarinet",
      "Piccolo", "Flute", "Recorder", "Pan Flute",
      "Blown Bottle", "Shakuhachi", "Whistle", "Ocarina",
      "Lead 1 (square)", "Lead 2 (sawtooth)", "Lead 3 (calliope)", "Lead 4 (chiff)",
      "Lead 5 (charang)", "Lead 6 (voice)", "Lead 7 (fifths)", "Lead 8 (bass + lead)",
      "Pad 1 (new age)", "Pad 2 (warm)", "Pad 3 (polysynth)", "Pad 4 (choir)",
      "Pad 5 (bowed)", "Pad 6 (metallic)", "Pad 7 (halo)", "Pad 8 (sweep)",
      "FX 1 (rain)", "FX 2 (soundtrack)", "FX 3 (crystal)", "FX 4 (atmosphere)",
      "FX 5 (brightness)", "FX 6 (goblins)", "FX 7 (echoes)", "FX 8 (sci-fi)",
      "Sitar", "Banjo", "Shamisen", "Koto",
      "Kalimba", "Bagpipe", "Fiddle", "Shanai",
      "Tinkle Bell", "Agogo", "Steel Drums", "Woodblock",
      "Taiko Drum", "Melodic Tom", "Synth Drum", "Reverse Cymbal",
      "Guitar Fret Noise", "Breath Noise", "Seashore", "Bird Tweet",
      "Telephone Ring", "Helicopter", "Applause", "Gunshot",
  };
  return program >= 0 && program < 128 ? kNames[program] : std::string();
}

// Seven white keys per 12-key octave: e.g. index 9 is octave 1, step 2, so 12 + 4 = 16. A negative
// index gives 0.
int GetWhiteKey(int index) {
  static constexpr int kSteps[7] = {0, 2, 4, 5, 7, 9, 11};
  if (index < 0) return 0;
  return (index / 7) * 12 + kSteps[index % 7];
}

bool GetWaveInfo(const std::string& FileName, TWaveFormatEx& format, uint32_t& dataSize, uint32_t& dataOffset) {
  uint16_t subFormat;
  if (!ReadWaveHeader(FileName, format, dataSize, dataOffset, subFormat)) return false;
  // Only 32-bit data is checked: it passes when the sub-format is IEEE float, so 8-, 16- and
  // 24-bit data always pass.
  return !(format.wBitsPerSample == 32 && subFormat != WAVE_FORMAT_IEEE_FLOAT);
}

bool ReadWaveHeader(const std::string& FileName, TWaveFormatEx& format, uint32_t& dataSize, uint32_t& dataOffset,
                    uint16_t& subFormat) {
  std::ifstream f(FileName, std::ios::binary);
  if (!f) return false;
  f.seekg(0, std::ios::end);
  // The file size caps the data size below when the data chunk's declared length is 0 or too
  // large.
  const auto fileSize = static_cast<uint64_t>(f.tellg());
  f.seekg(0);

  // Both readers report a short read as false, which each caller turns into a refused file.
  auto u32 = [&](uint32_t& v) {
    uint8_t b[4];
    if (!f.read(reinterpret_cast<char*>(b), 4)) return false;
    v = b[0] | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
    return true;
  };
  auto id = [&](char out[4]) { return static_cast<bool>(f.read(out, 4)); };

  char tag[4];
  uint32_t riffSize, fmtLen;
  // The RIFF size is read only to step past it; the walk relies on chunk lengths and the file size
  // instead.
  if (!id(tag) || std::memcmp(tag, "RIFF", 4) != 0 || !u32(riffSize)) return false;
  if (!id(tag) || std::memcmp(tag, "WAVE", 4) != 0) return false;
  if (!id(tag) || std::memcmp(tag, "fmt ", 4) != 0 || !u32(fmtLen) || fmtLen < 16) return false;

  uint8_t raw[40] = {};
  // Reads the 18 bytes of the basic format block, all 40 of an extensible one, or fewer when the
  // chunk is shorter; e.g. a 16-byte block reads 16 and leaves cbSize 0, a 20-byte block reads 18
  // and its last 2 are skipped below.
  const uint32_t take = fmtLen == 40 ? 40 : (fmtLen <= 18 ? fmtLen : 18);
  if (!f.read(reinterpret_cast<char*>(raw), take)) return false;
  auto le16 = [&](int o) { return static_cast<uint16_t>(raw[o] | (raw[o + 1] << 8)); };
  auto le32 = [&](int o) {
    return static_cast<uint32_t>(raw[o] | (raw[o + 1] << 8) | (raw[o + 2] << 16) | (uint32_t{raw[o + 3]} << 24));
  };
  format.wFormatTag = le16(0);
  format.nChannels = le16(2);
  format.nSamplesPerSec = le32(4);
  format.nAvgBytesPerSec = le32(8);
  format.nBlockAlign = le16(12);
  format.wBitsPerSample = le16(14);
  format.cbSize = take >= 18 ? le16(16) : 0;
  // In an extensible block the sub-format GUID starts at offset 24, and its first two bytes hold
  // the format tag.
  subFormat = format.wFormatTag == WAVE_FORMAT_EXTENSIBLE && take == 40 ? le16(24) : format.wFormatTag;
  // Skips what was not read of the fmt chunk plus its pad byte when the length is odd; e.g. fmtLen
  // 17 reads 17, then 0 + 1 = 1 byte is skipped.
  f.seekg(static_cast<std::streamoff>(fmtLen - take + (fmtLen & 1)), std::ios::cur);

  // Chunks before the data are skipped by their length (and pad byte), so
  // any "LIST" or other chunk keeps the walk in step.
  for (;;) {
    uint32_t len;
    if (!id(tag) || !u32(len)) return false;
    if (std::memcmp(tag, "data", 4) == 0) {
      const auto pos = static_cast<uint64_t>(f.tellg());
      const uint64_t rest = fileSize - pos;
      dataOffset = static_cast<uint32_t>(pos);
      // A length of 0, or one past the end, makes the rest of the file the data; e.g. a 1000-byte
      // file with data at 44 gets 956.
      dataSize = (len == 0 || len > rest) ? static_cast<uint32_t>(rest) : len;
      break;
    }
    f.seekg(static_cast<std::streamoff>(len) + (len & 1), std::ios::cur);
    if (!f) return false;
  }
  // A format with 0 bits per sample or 0 channels is refused even when the data chunk was found.
  return uint32_t{format.wBitsPerSample} * format.nChannels != 0;
}

std::string GetVersionInfo() {
  // "1.4.2.0" reads "1.420": the dots after the first are dropped.
  std::string v = TONALITH_VERSION;
  // Only the first seven characters count, and the two erases rely on single-character parts as in
  // the example above.
  if (v.size() > 7) v.resize(7);
  if (v.size() > 3) v.erase(3, 1);
  if (v.size() > 4) v.erase(4, 1);
  return v;
}

void InitCommon() { SetProgramFolder(ExecutableFolder()); }

} // namespace tonalith
