#pragma once
// The records of live play: a message as an input port's callback queues
// it, the port with its queue, and an entry of the engine's own list of
// messages waiting for their sample.
#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/spsc_queue.h"
#include "platform/midi_input.h"

namespace tonalith {

class TRender;

// What the callback keeps of a message: the bytes and when it came.
struct TLiveMessage {
  int64_t Stamp = 0;  // steady clock, nanoseconds
  uint8_t Status = 0, Data1 = 0, Data2 = 0;
};

// One of the input ports (`MidiIns`): index 1 plays channels 16..31, the
// others channels 0..15. Its queue has one producer (the port's thread)
// and one consumer (the engine).
struct TLivePort {
  TRender* Render = nullptr;
  uint8_t Index = 0;
  std::unique_ptr<TMidiInput> In;
  TSpscQueue<TLiveMessage> Queue;  // its room is made when a live run starts
  std::atomic<uint32_t> Lost{0};  // messages that found the queue full
};

// A message in the engine's list (`LiveEventQueue`), due at an output frame.
// `Kind` is the status without its channel (128 note-off, 144 note-on, 160
// key pressure, 176 controller, 192 program, 224 pitch bend; 0 done); a
// note-off's `Data2` counts the blocks it may still wait for its note.
struct TLiveEntry {
  uint64_t Due = 0;
  uint8_t Chnl = 0, Kind = 0, Data1 = 0, Data2 = 0;
};
inline constexpr int kLiveQueueSize = 1024;
inline constexpr int kMaxLivePorts = 8;
inline constexpr size_t kLivePortQueueSize = 4096;  // messages a port may have waiting
// Tries of a note-off that finds no note: at its own sample and at the
// start of the next two blocks, for a note-on not yet applied.
inline constexpr uint8_t kNoteOffRetries = 3;

} // namespace tonalith
