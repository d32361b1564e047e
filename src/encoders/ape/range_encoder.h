#pragma once
// The carry-propagating range coder of a frame's payload. A byte whose value
// could still change through a carry is held back (the cache, and a run of
// 0xFF bytes after it) until a later byte decides it.
#include <cstdint>
#include <vector>

namespace tonalith {

class TAPERangeEncoder {
 public:
  // Bytes go to the end of `out`, the frame's logical stream.
  explicit TAPERangeEncoder(std::vector<uint8_t>& out) : out_(out) {}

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
  void EncodeUniform(uint32_t value, uint32_t total) {
    Normalize();
    const uint32_t r = range_ / total;
    low_ += r * value;
    range_ = r;
  }
  // Ends the payload with enough bytes that the decoder's look-ahead never
  // reads into the next frame.
  void Flush();

 private:
  static constexpr uint32_t kTop = 1u << 31;
  static constexpr uint32_t kBottom = 1u << 23;

  void Normalize() {
    while (range_ <= kBottom) ShiftByte();
  }
  void ShiftByte() {
    if (low_ < (0xFFu << 23)) {
      EmitPending(cache_, 0xFF);
      cache_ = low_ >> 23;
    } else if (low_ >= kTop) {
      EmitPending(cache_ + 1, 0x00);
      cache_ = (low_ >> 23) & 0xFF;
    } else {
      ++follow_;  // the top byte is 0xFF: a later carry may still turn it into 0x00
    }
    low_ = (low_ << 8) & (kTop - 1);
    range_ <<= 8;
  }
  void EmitPending(uint32_t head, uint8_t follower) {
    out_.push_back(static_cast<uint8_t>(head));
    if (follow_ > 0) {
      out_.insert(out_.end(), follow_, follower);
      follow_ = 0;
    }
  }

  std::vector<uint8_t>& out_;
  uint32_t low_ = 0;  // bit 31 catches the carry
  uint32_t range_ = kTop;
  uint32_t cache_ = 0;
  uint32_t follow_ = 0;
};

} // namespace tonalith
