#pragma once
// Per key and channel, a first-in first-out queue of event indexes, kept in
// flat arrays so that a pass over a track allocates once, not per key.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "sequence/sequence_types.h"

namespace tonalith {

class TNoteQueues {
 public:
  static constexpr int32_t kEmpty = -1;

  explicit TNoteQueues(size_t events) : head_(kKeys, kEmpty), tail_(kKeys, kEmpty), next_(events, kEmpty) {}

  static size_t Key(const TrackDataRec& e) { return static_cast<size_t>(e.Chnl & 31) * 128 + (e.Note & 127); }

  void Push(size_t key, size_t index) {
    next_[index] = kEmpty;
    if (tail_[key] == kEmpty)
      head_[key] = static_cast<int32_t>(index);
    else
      next_[static_cast<size_t>(tail_[key])] = static_cast<int32_t>(index);
    tail_[key] = static_cast<int32_t>(index);
  }
  // The oldest index of the key, removed; kEmpty when there is none.
  int32_t Pop(size_t key) {
    const int32_t i = head_[key];
    if (i == kEmpty) return kEmpty;
    head_[key] = next_[static_cast<size_t>(i)];
    if (head_[key] == kEmpty) tail_[key] = kEmpty;
    return i;
  }
  void Clear() {
    std::fill(head_.begin(), head_.end(), kEmpty);
    std::fill(tail_.begin(), tail_.end(), kEmpty);
  }

 private:
  static constexpr size_t kKeys = 32 * 128;
  std::vector<int32_t> head_, tail_, next_;
};

} // namespace tonalith
