#pragma once
// The carry-propagating range coder of a frame's payload.
//
// Every byte is written as soon as it leaves the top of `low`; a carry that
// turns up later adds one to the bytes already written (0xFF bytes roll over
// to 0x00 and pass it on). That is the same arithmetic as holding back a byte
// and a run of 0xFF bytes until the carry is decided, and so the same bytes,
// but the common case is a plain store instead of a branch three ways.
//
// The coder works on a buffer with room for the whole payload, and is meant to
// live in a local variable so that its state stays in registers.
#include <array>
#include <cstdint>

namespace tonalith {

namespace ape_divisor {

// TAPEDivisor's factors for the small divisors: 2^64 / d rounded up.
inline constexpr uint32_t kTableSize = 1u << 12;
constexpr std::array<uint64_t, kTableSize> MakeTable() {
  std::array<uint64_t, kTableSize> t{};
  for (uint32_t d = 2; d < kTableSize; ++d) t[d] = ~uint64_t(0) / d + 1;
  return t;
}
inline constexpr std::array<uint64_t, kTableSize> kTable = MakeTable();

} // namespace ape_divisor

// Division by a number fixed ahead of time, as a multiplication: the quotient
// of any 32-bit value by a divisor from 2 to 2^17 is the high half of its
// product with a 64-bit factor. Making the factor happens when the divisor is
// known, off the coder's chain of dependencies: a table for the small
// divisors most values meet, and above it a division in floating point,
// several times faster than an integer division of 64 bits.
class TAPEDivisor {
 public:
  static constexpr uint32_t kMaxDivisor = 1u << 17;

  TAPEDivisor() = default;  // divides everything to 0; only there to be assigned
  // With factor = 2^64 / divisor + f, value * factor / 2^64 exceeds
  // value / divisor by value * f / 2^64 < f / 2^32. Any f from 0 up to
  // 2^32 / divisor (2^15 at least here) therefore leaves every quotient of a
  // 32-bit value whole. The table holds the factors rounded up, f < 1. For
  // the others, 2^62 / divisor (at most 2^61) is within 2^8 in a double and
  // within 2^8 + 1 once truncated; times 4 plus 4096 puts f between 3068 and 5124.
  explicit TAPEDivisor(uint32_t divisor)
      : factor_(divisor < ape_divisor::kTableSize
                    ? ape_divisor::kTable[divisor]
                    : (static_cast<uint64_t>(static_cast<int64_t>(0x1p62 / divisor)) << 2) + 4096) {}
  uint32_t Divide(uint32_t value) const {
    return static_cast<uint32_t>((static_cast<unsigned __int128>(factor_) * value) >> 64);
  }

 private:
  uint64_t factor_ = 0;
};

class TAPERangeEncoder {
 public:
  // Most bytes one value (a symbol, two raw halves and two uniform parts) can
  // produce, and the bytes past the end the coder may scribble on.
  static constexpr uint32_t kMaxBytesPerValue = 12;
  static constexpr uint32_t kSlack = 16;

  // Bytes go to `out` onwards; the first is the 0 every payload starts with.
  explicit TAPERangeEncoder(uint8_t* out) : out_(out) { *out_++ = 0; }

  // One symbol of a model whose frequencies total 2^16.
  void EncodeSymbol(uint32_t cumulative, uint32_t width) {
    Normalize();
    const uint32_t r = range_ >> 16;
    low_ += r * cumulative;
    range_ = r * width;
  }
  // 16 bits as they are.
  void EncodeRaw16(uint32_t value) {
    Normalize();
    range_ >>= 16;
    low_ += range_ * value;
  }
  // A value in [0, total), every value equally likely; total is at most 2^16 + 1.
  void EncodeUniform(uint32_t value, const TAPEDivisor& total) {
    Normalize();
    const uint32_t r = total.Divide(range_);
    low_ += r * value;
    range_ = r;
  }
  // The same with a total of 2^bits (a total of 1 only normalises).
  void EncodeUniformBits(uint32_t value, int bits) {
    Normalize();
    const uint32_t r = range_ >> bits;
    low_ += r * value;
    range_ = r;
  }
  // Ends the payload with enough bytes that the decoder's look-ahead never
  // reads into the next frame, and returns the end of the payload.
  uint8_t* Flush() {
    Normalize();
    // The last byte is rounded up; that may carry as well.
    const uint32_t last = low_ + (1u << 23);
    AddCarry(last >> 31);
    out_[0] = static_cast<uint8_t>(last >> 23);
    out_[1] = out_[2] = out_[3] = 0;
    return out_ + 4;
  }

 private:
  static constexpr uint32_t kTop = 1u << 31;
  static constexpr uint32_t kBottom = 1u << 23;

  void Normalize() {
    // Whether a byte goes out is a coin toss (about half the time), and a
    // branch on it would be guessed wrong often: the first byte is shifted
    // out by arithmetic. Bit 31 of low is a carry into the bytes written;
    // bits 23 to 30 are the next byte, stored in any case and kept if shifted.
    const uint32_t shift = range_ <= kBottom;
    AddCarry((low_ >> 31) & shift);
    *out_ = static_cast<uint8_t>(low_ >> 23);
    out_ += shift;
    low_ = (low_ << (8 * shift)) & ~(shift << 31);
    range_ <<= 8 * shift;
    // A second byte is rare.
    while (range_ <= kBottom) [[unlikely]] ShiftByte();
  }
  void ShiftByte() {
    AddCarry(low_ >> 31);
    *out_++ = static_cast<uint8_t>(low_ >> 23);
    low_ = (low_ << 8) & (kTop - 1);
    range_ <<= 8;
  }
  // Adds `carry` (0 or 1) to the bytes written. A byte rolling over to 0
  // passes it on, which is rare; it never reaches the payload's first byte:
  // the coded value stays below the initial top, so the walk stops on a byte
  // below 0xFF.
  void AddCarry(uint32_t carry) {
    out_[-1] = static_cast<uint8_t>(out_[-1] + carry);
    if ((out_[-1] == 0) & (carry != 0)) [[unlikely]] {
      uint8_t* p = out_ - 2;
      while (*p == 0xFF) *p-- = 0;
      ++*p;
    }
  }

  uint8_t* out_;
  uint32_t low_ = 0;  // bit 31 catches the carry
  uint32_t range_ = kTop;
};

} // namespace tonalith
