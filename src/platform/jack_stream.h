#pragma once
// A JACK client of our own for a pulled stream: two audio outputs
// ("Tonalith:outport 0" and "outport 1", connected to the system's playback
// ports) and MIDI inputs read in the same process cycle, so each message
// reaches the source stamped with the frame it came at, on the same clock
// the source maps its own frames with.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio_output.h"
#include "platform/frame_clock.h"
#include "platform/midi_input.h"

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

namespace tonalith {

class TJackStream {
 public:
  ~TJackStream();
  // Opens and starts the client; false with `error` set.
  bool Open(TPullSource* source, std::string& error);
  void Close();
  uint32_t Rate() const { return rate_; }
  uint32_t Period() const { return period_; }
  TPlayPosition Position() const;
  // A MIDI input of this client connected from the JACK port `source`
  // ("client:port"); null with `error` set.
  std::unique_ptr<TMidiInput> OpenMidiInput(const std::string& name, const std::string& source, TMidiInHandler handler,
                                            void* user, std::string* error);

 private:
  static int Process(uint32_t nframes, void* self);
  struct TMidiSlot {
    jack_port_t* Port = nullptr;
    TMidiInHandler Handler = nullptr;
    void* User = nullptr;
    std::atomic<bool> Active{false};
  };
  static constexpr int kMaxMidi = 8;

  jack_client_t* client_ = nullptr;
  jack_port_t* out_[2] = {};
  std::atomic<TPullSource*> source_{nullptr};
  std::vector<std::shared_ptr<TMidiSlot>> slots_;  // room for kMaxMidi, made at open
  std::atomic<int> midiCount_{0};
  std::vector<int16_t> scratch_;
  uint32_t rate_ = 0, period_ = 0;
  uint64_t frames_ = 0;  // process thread
  std::atomic<uint64_t> position_{0};
  std::atomic<int64_t> positionAt_{0};
  TFrameClock clock_;
};

} // namespace tonalith
