/*
 * Checks helpers from sequence/common: file kinds by extension, note and drum-kit names, white-key
 * positions, the version text, and GetWaveInfo, which reads a WAV header. Wav assembles WAV bytes
 * in memory: a RIFF header, a format chunk of any declared length with byte rate and block align
 * derived from channels and bits, optional chunks, then a data chunk. Its declared data length can
 * differ from the bytes that actually follow. Each case is written to a temporary file and read
 * back, so the size, offset and refusal rules are checked on real files.
 */
#include "sequence/common.h"

#include <gtest/gtest.h>

#include "data/midi_builder.h"
#include "data/temp_dir.h"

namespace tonalith {
namespace {

using testdata::Bytes;

TEST(Common, FileKindsByExtension) {
  // Each row gives what the three predicates must answer: a MIDI file, a name accepted for
  // loading, and a sound source. Case matters only for the bare name ".MID", and an extension on a
  // directory does not count.
  struct Case {
    const char* name;
    bool midi, good, sound;
  } cases[] = {
      {"song.mid", true, true, false},       {"SONG.MID", true, true, false},
      {".mid", true, true, false},           {".MID", false, false, false},
      {"a/b.Midi", true, true, false},       {"x.kar", true, true, false},
      {"x.rmi", true, true, false},          {"./song.mid", true, true, false},
      {"song.sfarr", false, true, false},    {"bank.SF2", false, false, true},
      {"bank.sfArk", false, false, true},    {"drum.pat", false, false, true},
      {"kit.404", false, false, true},       {"g.sfgrp", false, false, true},
      {"x.sfz", false, false, true},         {"x.wav", false, false, true},
      {"x.gig", false, false, true},         {"x.dls", false, false, true},
      {"dir.mid/file", false, false, false}, {"noext", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsMidiFile(c.name), c.midi) << c.name;
    EXPECT_EQ(IsGoodFileExt(c.name), c.good) << c.name;
    EXPECT_EQ(SupportedSoundSourceType(c.name), c.sound) << c.name;
  }
}

TEST(Common, NoteAndDrumNames) {
  // Octaves count from C0, so note 60 is C5 and 127 is G10.
  EXPECT_EQ(LongNoteName(60), "C5");
  EXPECT_EQ(LongNoteName(61), "C#5");
  EXPECT_EQ(LongNoteName(0), "C0");
  EXPECT_EQ(LongNoteName(127), "G10");
  EXPECT_EQ(NoteName(-3), "C");
  EXPECT_EQ(NoteName(70), "A#");
  EXPECT_EQ(DrumPatch(3), "UNK perc set");
  EXPECT_EQ(DrumPatch(25), "TR-909");
  EXPECT_EQ(DrumPatch(127), "CM 64/32");
  // GetWhiteKey maps the n-th white key to its semitone above C0. Key 35 is five whole octaves of
  // seven white keys, so it gives 5 × 12 = 60. A negative index gives 0.
  const int white[] = {0, 2, 4, 5, 7, 9, 11, 12, 14};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(GetWhiteKey(i), white[i]);
  EXPECT_EQ(GetWhiteKey(35), 60);
  EXPECT_EQ(GetWhiteKey(-1), 0);
}

TEST(Common, VersionTextDropsInnerDots) {
  const std::string v = GetVersionInfo();
  ASSERT_GE(v.size(), 3u);
  // The text keeps exactly one dot, at index 1; any dots after it are dropped.
  EXPECT_EQ(v.find('.'), 1u);
  EXPECT_EQ(v.find('.', 2), std::string::npos);
}

// A WAV file with the given format chunk body and chunks between it and data.
Bytes Wav(uint16_t tag, uint16_t chans, uint16_t bits, uint32_t fmtLen, const Bytes& between, uint32_t dataLen,
          uint32_t dataBytes) {
  Bytes out;
  // Little-endian writers for the RIFF fields, appending straight to out.
  auto le16 = [&](uint16_t v) { out.insert(out.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}); };
  auto le32 = [&](uint32_t v) {
    for (int s = 0; s < 32; s += 8) out.push_back(static_cast<uint8_t>(v >> s));
  };
  auto id = [&](const char* s) { out.insert(out.end(), s, s + 4); };
  id("RIFF");
  // The RIFF size is left at 0, and the valid cases still pass, so GetWaveInfo does not rely on
  // it.
  le32(0);
  id("WAVE");
  id("fmt ");
  le32(fmtLen);
  le16(tag);
  le16(chans);
  le32(44100);
  // The byte rate follows from channels and bits. For example, 2 channels of 16 bits give 44100 ×
  // 2 × 2 = 176400 bytes a second.
  le32(44100u * chans * bits / 8);
  // Widened to 32 bits before multiplying, so the absurd-width case wraps when narrowed instead of
  // overflowing int arithmetic.
  le16(static_cast<uint16_t>(uint32_t{chans} * bits / 8));
  le16(bits);
  // Pads the format body past its 16 standard bytes up to fmtLen. A fmtLen below 16 still writes
  // 16 bytes, which is how the short-format case declares 14.
  for (uint32_t i = 16; i < fmtLen; ++i) out.push_back(0);
  out.insert(out.end(), between.begin(), between.end());
  id("data");
  le32(dataLen);
  // dataBytes bytes follow regardless of dataLen, so a declared size of 0 or past the end can be
  // tested.
  out.insert(out.end(), dataBytes, 0x11);
  return out;
}

TEST(Common, GetWaveInfoReadsFormatSizeAndOffset) {
  testdata::TempDir dir;
  // A LIST chunk of 6 bytes: stepping in 4-byte words would lose the data chunk.
  const Bytes list = {'L', 'I', 'S', 'T', 6, 0, 0, 0, 'I', 'N', 'F', 'O', 'a', 'b'};
  // A fact chunk of 12 bytes; with the LIST chunk it moves the data 26 bytes later.
  const Bytes fact = {'f', 'a', 'c', 't', 4, 0, 0, 0, 1, 2, 3, 4};
  struct Case {
    const char* name;
    Bytes file;
    bool ok;
    // offset is where sample bytes begin: 12 for RIFF and WAVE, 8 + fmtLen for the format chunk,
    // any chunks between, and 8 for the data header. So fmt 16 gives 44, fmt 18 gives 46 and fmt
    // 40 gives 68.
    uint32_t size, offset;
    uint16_t bits;
  } cases[] = {
      {"plain 16-bit", Wav(1, 2, 16, 16, {}, 400, 400), true, 400, 44, 16},
      {"fmt 18", Wav(1, 1, 16, 18, {}, 100, 100), true, 100, 46, 16},
      {"extensible 40", Wav(0xFFFE, 2, 24, 40, {}, 60, 60), true, 60, 68, 24},
      {"list and fact before data", Wav(1, 2, 16, 16, [&] {
         Bytes b = list;
         b.insert(b.end(), fact.begin(), fact.end());
         return b;
       }(), 40, 40), true, 40, 44 + 14 + 12, 16},
      {"size 0 means rest", Wav(1, 2, 16, 16, {}, 0, 80), true, 80, 44, 16},
      {"size past end means rest", Wav(1, 2, 16, 16, {}, 9999, 80), true, 80, 44, 16},
      {"float 32", Wav(3, 2, 32, 16, {}, 80, 80), true, 80, 44, 32},
      {"int 32 refused", Wav(1, 2, 32, 16, {}, 80, 80), false, 0, 0, 0},
      {"no channels", Wav(1, 0, 16, 16, {}, 80, 80), false, 0, 0, 0},
      {"absurd widths do not overflow", Wav(1, 0xA203, 0xFFFF, 16, {}, 80, 80), true, 80, 44, 0xFFFF},
      {"short fmt", Wav(1, 2, 16, 14, {}, 80, 80), false, 0, 0, 0},
      {"not riff", Bytes{'R', 'I', 'F', 'X', 0, 0, 0, 0}, false, 0, 0, 0},
      {"no data chunk", [] {
         Bytes b = Wav(1, 2, 16, 16, {}, 0, 0);
         // With no data bytes, the last 8 bytes are the data chunk's id and length, so removing
         // them leaves a file with no data chunk.
         b.erase(b.end() - 8, b.end());
         return b;
       }(), false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // Every case reuses the same path, overwriting the previous file.
    const std::string path = testdata::WriteFile(dir.File("x.wav"), c.file);
    TWaveFormatEx fmt;
    uint32_t size = 0, offset = 0;
    EXPECT_EQ(GetWaveInfo(path, fmt, size, offset), c.ok) << c.name;
    // A refused file leaves the outputs unspecified, so only accepted cases are compared.
    if (!c.ok) continue;
    EXPECT_EQ(size, c.size) << c.name;
    EXPECT_EQ(offset, c.offset) << c.name;
    EXPECT_EQ(fmt.wBitsPerSample, c.bits) << c.name;
    EXPECT_EQ(fmt.nSamplesPerSec, 44100u) << c.name;
  }
  TWaveFormatEx fmt;
  uint32_t size, offset;
  // A file that does not exist is refused like a damaged one.
  EXPECT_FALSE(GetWaveInfo(dir.File("missing.wav"), fmt, size, offset));
}

} // namespace
} // namespace tonalith
