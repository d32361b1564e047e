/*
 * Holds a fixed array of voice records and a stack of pointers to the free ones: Take pops and
 * clears one, Give pushes one back together with its partner.
 */
#include "engine/voice_pool.h"

namespace tonalith {

void TVoicePool::Reserve(size_t records) {
  records_.assign(records, WNoteWaveRec{});
  free_.clear();
  free_.reserve(records);
  // Pushed last to first, so Take hands out records in array order, starting with the first.
  for (auto it = records_.rbegin(); it != records_.rend(); ++it) free_.push_back(&*it);
}

WNoteWaveRec* TVoicePool::Take() {
  if (free_.empty()) return nullptr;
  WNoteWaveRec* v = free_.back();
  free_.pop_back();
  *v = WNoteWaveRec{};
  return v;
}

void TVoicePool::Give(WNoteWaveRec* v) {
  // The free list never grows past its reserve, so giving never allocates.
  if (!Owns(v) || free_.size() >= records_.size()) return;
  WNoteWaveRec* partner = v->WleftLink;
  v->WleftLink = nullptr;
  v->WNextRec = nullptr;
  v->WInSlot = false;
  free_.push_back(v);
  // A partner from outside the pool is ignored by Owns.
  if (partner) Give(partner);
}

} // namespace tonalith
