#pragma once
// Voice records for notes made while a run plays (keys, notes after a
// preset or transposition change), made before the run starts: taking and
// giving back a record never allocates.
#include <cstddef>
#include <vector>

#include "engine/voice.h"

namespace tonalith {

class TVoicePool {
 public:
  // Makes `records` records; every earlier one must have been given back.
  void Reserve(size_t records);
  // A cleared record, or null when every one is in use.
  WNoteWaveRec* Take();
  // A record (and its partner) back to the pool.
  void Give(WNoteWaveRec* v);
  bool Owns(const WNoteWaveRec* v) const {
    return !records_.empty() && v >= records_.data() && v < records_.data() + records_.size();
  }
  size_t Free() const { return free_.size(); }
  size_t Size() const { return records_.size(); }

 private:
  std::vector<WNoteWaveRec> records_;
  std::vector<WNoteWaveRec*> free_;
};

} // namespace tonalith
