#pragma once
// Encodes Ogg Vorbis files in code for tests (libvorbisenc).
#include <cstdint>
#include <vector>

#include "data/midi_builder.h"

namespace tonalith::testdata {

// `values` interleaved for two channels; `quality` as vorbis_encode_init_vbr.
Bytes OggVorbisFile(int channels, uint32_t rate, const std::vector<int16_t>& values, float quality = 0.6f);

} // namespace tonalith::testdata
