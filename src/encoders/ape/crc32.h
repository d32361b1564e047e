#pragma once
// The CRC-32 of zlib and PNG (reflected 0xEDB88320), which every frame carries
// over its PCM bytes.
#include <cstddef>
#include <cstdint>

namespace tonalith {

// Continues `crc` (0 for a fresh start) over `size` bytes.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0);

} // namespace tonalith
