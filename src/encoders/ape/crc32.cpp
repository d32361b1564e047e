#include "encoders/ape/crc32.h"

#include <array>

#if (defined(__x86_64__) || defined(__i386__)) && !defined(TONALITH_APE_SCALAR)
#include <emmintrin.h>
#include <wmmintrin.h>
#define TONALITH_APE_CLMUL 1
#endif

namespace tonalith {
namespace {

// Slicing by eight: a frame's PCM is up to 432 KiB, and a table per byte
// lane keeps the checksum far below the cost of the entropy coder.
using TCrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr TCrcTables MakeTables() {
  TCrcTables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i)
    for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  return t;
}

constexpr TCrcTables kTables = MakeTables();

// The register `c` (already inverted) carried over `size` bytes.
uint32_t Tables(const uint8_t* data, size_t size, uint32_t c) {
  while (size >= 8) {
    const uint32_t lo = c ^ (uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24);
    const uint32_t hi = uint32_t(data[4]) | uint32_t(data[5]) << 8 | uint32_t(data[6]) << 16 | uint32_t(data[7]) << 24;
    c = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^ kTables[4][lo >> 24] ^
        kTables[3][hi & 0xFF] ^ kTables[2][(hi >> 8) & 0xFF] ^ kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
    data += 8;
    size -= 8;
  }
  while (size-- > 0) c = kTables[0][(c ^ *data++) & 0xFF] ^ (c >> 8);
  return c;
}

#ifdef TONALITH_APE_CLMUL
// Folding with carry-less multiplication, where the processor has it.
//
// The checksum is the message, as a polynomial over GF(2), times x^32 modulo
// P = 0x104C11DB7; in this reflected CRC the first bit of the message is its
// highest power. A 128-bit vector loaded from the message holds a polynomial
// R of degree below 128, bit i standing for x^(127 - i). R followed by N more
// bits of message counts as R * x^N, and modulo P that is
//   (top 64 bits of R) * (x^(64 + N) mod P) + (bottom 64 bits) * (x^N mod P),
// two products of degree below 96 that fit a vector again. Added (XOR) to
// the next N bits, that folds 128 + N bits into 128. Carry-less products of
// reflected operands come out one bit too low, so the constants are taken
// one power lower. At the end the folded 128 bits are 16 bytes of message
// with the same checksum as everything folded into them, and the tables
// finish the job.

// x^n mod P, bit d standing for x^d.
constexpr uint32_t PowerModP(int n) {
  uint64_t r = 1;
  for (int i = 0; i < n; ++i) {
    r <<= 1;
    if (r >> 32) r ^= 0x104C11DB7ull;
  }
  return static_cast<uint32_t>(r);
}

// A polynomial of degree below 32 as a reflected 64-bit operand: x^d at bit 63 - d.
constexpr uint64_t Reflected(uint32_t k) {
  uint64_t r = 0;
  for (int d = 0; d < 32; ++d)
    if ((k >> d) & 1) r |= uint64_t(1) << (63 - d);
  return r;
}

// The pair of constants that moves a vector N bits on: for the low qword
// (the top powers) and for the high one.
constexpr std::array<uint64_t, 2> FoldConstants(int n) {
  return {Reflected(PowerModP(64 + n - 1)), Reflected(PowerModP(n - 1))};
}

constexpr std::array<uint64_t, 2> kFold512 = FoldConstants(512);
constexpr std::array<uint64_t, 2> kFold128 = FoldConstants(128);

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i r, __m128i constants, __m128i next) {
  const __m128i top = _mm_clmulepi64_si128(r, constants, 0x00);
  const __m128i bottom = _mm_clmulepi64_si128(r, constants, 0x11);
  return _mm_xor_si128(_mm_xor_si128(top, bottom), next);
}

// Folds whole 16-byte blocks (at least 64 bytes) with the register `c`;
// returns the register and leaves the rest to the tables.
__attribute__((target("pclmul,sse2"))) uint32_t Folding(const uint8_t*& data, size_t& size, uint32_t c) {
  const auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  const __m128i fold512 = _mm_set_epi64x(static_cast<long long>(kFold512[1]), static_cast<long long>(kFold512[0]));
  const __m128i fold128 = _mm_set_epi64x(static_cast<long long>(kFold128[1]), static_cast<long long>(kFold128[0]));

  // Starting from register c is starting from 0 with c added to the first 4 bytes.
  __m128i x0 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(c)));
  __m128i x1 = load(data + 16), x2 = load(data + 32), x3 = load(data + 48);
  data += 64;
  size -= 64;
  for (; size >= 64; data += 64, size -= 64) {
    x0 = Fold(x0, fold512, load(data));
    x1 = Fold(x1, fold512, load(data + 16));
    x2 = Fold(x2, fold512, load(data + 32));
    x3 = Fold(x3, fold512, load(data + 48));
  }
  __m128i r = Fold(Fold(Fold(x0, fold128, x1), fold128, x2), fold128, x3);
  for (; size >= 16; data += 16, size -= 16) r = Fold(r, fold128, load(data));

  alignas(16) uint8_t bytes[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(bytes), r);
  return Tables(bytes, 16, 0);
}

bool HasClmul() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
  return has;
}
#endif

} // namespace

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc) {
  uint32_t c = ~crc;
#ifdef TONALITH_APE_CLMUL
  if (size >= 64 && HasClmul()) c = Folding(data, size, c);
#endif
  return ~Tables(data, size, c);
}

} // namespace tonalith
