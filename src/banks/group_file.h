#pragma once
// Group files (".sfgrp"): ini-format lists that assemble a bank from presets
// of other bank files. Section "Bank 0" maps MIDI programs, section
// "Bank 128" the rows of the drum-kit table; the keys are line numbers from
// "0", and each value reads "ppp|path|"preset name"|bbb:qqq|volume".
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tonalith {

inline constexpr const char* kGroupMelodicSection = "Bank 0";
inline constexpr const char* kGroupPercussionSection = "Bank 128";
inline constexpr int kMaxGroupLines = 128;

// The program of each drum-kit row.
inline constexpr std::array<uint8_t, 16> kDrumKitPrograms = {0, 1, 7, 8, 16, 24, 25, 26, 32, 40, 48, 49, 50, 56, 57, 127};

struct TGroupLine {
  int Row = 0;       // the MIDI program, or the drum-kit row
  std::string Path;  // the source file; a plug-in (".dll", ".so") is a VST instrument
  std::string PresetName;
  uint16_t Bank = 0;     // the preset in the source file
  uint16_t Program = 0;
  int Volume = 100;  // percent, 1..1000
};

struct TGroupFile {
  std::vector<TGroupLine> Melodic, Percussion;
};

// Whether a source path names a VST instrument rather than a bank file.
bool IsGroupPlugin(const std::string& path);

// One value of a section. False, with `why`, when the line cannot be used:
// fewer than four fields, or a row or preset number that is not a number
// or is out of range (rows 0..127, or 0..15 for drum kits). A volume that
// is not a number is 100; one outside 1..1000 is taken to the nearer end.
bool ParseGroupLine(std::string_view value, bool percussion, TGroupLine& line, std::string& why);
std::string FormatGroupLine(const TGroupLine& line);

// Reads both sections up to the first missing key. Lines that cannot be
// used are left out, each noted in `problems`. False, with `error`, when
// the file cannot be read or holds neither section.
bool LoadGroupFile(const std::string& path, TGroupFile& group, std::vector<std::string>& problems,
                   std::string& error);
// Gives both sections exactly these lines (a section without lines goes),
// keeping the rest of an existing file, and replaces the file safely.
bool SaveGroupFile(const std::string& path, const TGroupFile& group, std::string& error);

} // namespace tonalith
