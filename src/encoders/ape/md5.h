#pragma once
// MD5 (RFC 1321), for the file checksum in the descriptor that Monkey's Audio
// tools use to verify a file without decoding it.
#include <array>
#include <cstddef>
#include <cstdint>

namespace tonalith {

class TMD5 {
 public:
  TMD5();
  void Update(const uint8_t* data, size_t size);
  // The digest of everything updated so far; the object must not be updated after.
  std::array<uint8_t, 16> Final();

 private:
  void Transform(const uint8_t* block);

  uint32_t state_[4];
  uint64_t length_ = 0;  // bytes seen
  uint8_t buffer_[64];
};

} // namespace tonalith
