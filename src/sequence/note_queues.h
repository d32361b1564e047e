#pragma once
// Per key and channel, a first-in first-out queue of event indexes, kept in
// flat arrays so that a pass over a track allocates once, not per key. The
// queues' ends live in a small open-addressed table sized by the track, not
// by the 4,096 keys: a song of many short tracks would otherwise fill 32 KB
// for every one of them.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "sequence/sequence_types.h"

namespace tonalith {

class TNoteQueues {
 public:
  static constexpr int32_t kEmpty = -1;

  // A track of `events` events uses at most that many keys, and never more
  // than there are keys: twice that many slots keep the table half empty.
  explicit TNoteQueues(size_t events)
      : slots_(std::bit_ceil(2 * std::clamp<size_t>(events, 1, kKeys))), next_(events, kEmpty) {}

  static size_t Key(const TrackDataRec& e) { return static_cast<size_t>(e.Chnl & 31) * 128 + (e.Note & 127); }

  void Push(size_t key, size_t index) {
    next_[index] = kEmpty;
    TSlot& s = Find(key);
    if (s.Tail == kEmpty)
      s.Head = static_cast<int32_t>(index);
    else
      next_[static_cast<size_t>(s.Tail)] = static_cast<int32_t>(index);
    s.Tail = static_cast<int32_t>(index);
  }
  // The oldest index of the key, removed; kEmpty when there is none.
  int32_t Pop(size_t key) {
    TSlot& s = Find(key);
    const int32_t i = s.Head;
    if (i == kEmpty) return kEmpty;
    s.Head = next_[static_cast<size_t>(i)];
    if (s.Head == kEmpty) s.Tail = kEmpty;
    return i;
  }
  // The last event index noted for the key (kEmpty at first), to set.
  int32_t& LastOf(size_t key) { return Find(key).Last; }
  // Every queue empty and every last index forgotten, at the cost of the
  // keys used since the last time.
  void Clear() {
    for (uint32_t i : used_) slots_[i] = TSlot{};
    used_.clear();
  }

 private:
  static constexpr size_t kKeys = 32 * 128;
  struct TSlot {
    int32_t Key = -1, Head = kEmpty, Tail = kEmpty, Last = kEmpty;
  };

  // The key's slot, taken when it has none. The keys asked for are the
  // events' own, so the table never fills.
  TSlot& Find(size_t key) {
    const size_t mask = slots_.size() - 1;
    for (size_t i = (key * 0x9E3779B1u) & mask;; i = (i + 1) & mask) {
      TSlot& s = slots_[i];
      if (s.Key == static_cast<int32_t>(key)) return s;
      if (s.Key < 0) {
        s.Key = static_cast<int32_t>(key);
        used_.push_back(static_cast<uint32_t>(i));
        return s;
      }
    }
  }

  std::vector<TSlot> slots_;
  std::vector<int32_t> next_;
  std::vector<uint32_t> used_;
};

} // namespace tonalith
