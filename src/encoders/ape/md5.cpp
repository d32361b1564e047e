/*
 * Computes an MD5 digest incrementally. Update collects input into 64-byte blocks and hands each
 * full block to Transform. Transform runs the 64 steps on a copy of the four-word state and adds
 * the result back. Final feeds the padding and the bit length through Update itself, then reads
 * the state out as bytes.
 */
#include "encoders/ape/md5.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tonalith {
namespace {

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr int kRotate[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                             5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                             4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                             6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// n always lies between 4 and 23 here, so neither shift reaches 32.
constexpr uint32_t RotateLeft(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// One of the 64 steps, with everything that depends on the step number known
// at compile time: the round's function, the message word and the rotation.
// The functions are written so that most of their work is ready before b is.
template <int I>
inline void Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, const uint32_t* m) {
  constexpr int round = I / 16;
  // Round 0 takes the words in order, and the other rounds stride through them. For example, step
  // 17 uses (5*17+1)&15 = 6 and step 33 uses (3*33+5)&15 = 8.
  constexpr int word = round == 0 ? I : round == 1 ? (5 * I + 1) & 15 : round == 2 ? (3 * I + 5) & 15 : (7 * I) & 15;
  uint32_t f;
  if constexpr (round == 0)
    f = d ^ (b & (c ^ d));  // (b & c) | (~b & d)
  else if constexpr (round == 1)
    f = (b & d) + (c & ~d);  // (d & b) | (~d & c): the two parts never share a bit
  else if constexpr (round == 2)
    f = b ^ c ^ d;
  else
    f = c ^ (b | ~d);
  // Only a changes. FourSteps passes the registers in turned order so the same code serves every
  // step.
  a = b + RotateLeft(a + f + kSine[I] + m[word], kRotate[I]);
}

// Four steps, the roles of a, b, c and d turning by one each time.
template <int I>
inline void FourSteps(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const uint32_t* m) {
  Step<I>(a, b, c, d, m);
  Step<I + 1>(d, a, b, c, m);
  Step<I + 2>(c, d, a, b, m);
  Step<I + 3>(b, c, d, a, m);
}

template <size_t... Group>
inline void AllSteps(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const uint32_t* m,
                     std::index_sequence<Group...>) {
  (FourSteps<int(4 * Group)>(a, b, c, d, m), ...);
}

} // namespace

TMD5::TMD5() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

void TMD5::Transform(const uint8_t* block) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i)
    m[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 | uint32_t(block[4 * i + 2]) << 16 |
           uint32_t(block[4 * i + 3]) << 24;
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  AllSteps(a, b, c, d, m, std::make_index_sequence<16>());
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void TMD5::Update(const uint8_t* data, size_t size) {
  // The bytes waiting in buffer_ number length_ mod 64. With 60 waiting and 10 new, 4 complete the
  // block for Transform and the last 6 move to the start of buffer_.
  size_t used = static_cast<size_t>(length_ & 63);
  length_ += size;
  if (used > 0) {
    const size_t take = std::min(size, 64 - used);
    std::memcpy(buffer_ + used, data, take);
    data += take;
    size -= take;
    used += take;
    if (used < 64) return;
    Transform(buffer_);
  }
  for (; size >= 64; data += 64, size -= 64) Transform(data);
  std::memcpy(buffer_, data, size);
}

std::array<uint8_t, 16> TMD5::Final() {
  // The bit count is taken before padding, because the padding bytes also pass through Update and
  // raise length_.
  const uint64_t bits = length_ * 8;
  const uint8_t one = 0x80;
  Update(&one, 1);
  const uint8_t zero = 0;
  while ((length_ & 63) != 56) Update(&zero, 1);
  uint8_t tail[8];
  for (int i = 0; i < 8; ++i) tail[i] = static_cast<uint8_t>(bits >> (8 * i));
  Update(tail, 8);
  std::array<uint8_t, 16> digest;
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<uint8_t>(state_[i] >> (8 * k));
  return digest;
}

} // namespace tonalith
