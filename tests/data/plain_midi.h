#pragma once
// A deliberately plain Standard MIDI File parser, written from the file
// format alone, that tests use as an independent reader.
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "data/midi_builder.h"

namespace tonalith::testdata {

struct PlainSong {
  int format = 0;
  int tracks = 0;      // track chunks found
  int division = 0;
  std::array<int, 16> notes{};                          // note ons with a velocity, per channel
  std::vector<std::pair<uint32_t, uint32_t>> tempos;    // absolute tick and tempo, in file order
  std::vector<std::vector<uint8_t>> chunkEnds;          // the last four bytes of each track chunk
};

// Throws std::out_of_range on a file that runs past its end.
PlainSong PlainParse(const Bytes& file);

} // namespace tonalith::testdata
