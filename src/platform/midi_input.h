#pragma once
// MIDI input ports (ALSA sequencer and JACK MIDI), named as `ListMidiInputs`
// names them. Each message reaches a handler on the port's own thread with
// its time stamp on the steady clock: for JACK the time the message entered
// the graph (its cycle and its frame inside it), for ALSA the time it
// arrived. The handler runs on a real-time thread: it must not block,
// allocate or take a lock.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tonalith {

// `stampNs`: nanoseconds of std::chrono::steady_clock.
using TMidiInHandler = void (*)(void* user, int64_t stampNs, const uint8_t* bytes, size_t size);

class TMidiInput {
 public:
  virtual ~TMidiInput() = default;
  const std::string& Name() const { return name_; }

 protected:
  std::string name_;
};

// Opens an input port by name and starts delivering to `handler` (system
// exclusive and timing messages are left out); null with `error` set when
// there is no such port or it cannot be opened.
std::unique_ptr<TMidiInput> OpenMidiInput(const std::string& name, TMidiInHandler handler, void* user,
                                          std::string* error);

} // namespace tonalith
