#pragma once
// A JACK client of the test's own that records what reaches it in the JACK
// graph — two audio inputs and a MIDI input — on the graph's own frame clock,
// so the frames of audio and MIDI from another client can be compared. It
// also plays a keyboard: two MIDI outputs send messages at chosen frames of
// the same clock.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

namespace tonalith::testdata {

class JackRecorder {
 public:
  struct MidiEvent {
    uint64_t Frame = 0;  // frames since recording started
    uint8_t Size = 0;
    uint8_t Bytes[3] = {};
  };

  // Room for `seconds` of audio at the server's rate; the client's name.
  explicit JackRecorder(double seconds, std::string name = "recorder");
  ~JackRecorder();
  JackRecorder(const JackRecorder&) = delete;
  JackRecorder& operator=(const JackRecorder&) = delete;

  // A message to send from output `Port` (0: "midi_out_1", 1: "midi_out_2")
  // at `Frame` frames after recording started.
  struct Outgoing {
    uint64_t Frame = 0;
    uint8_t Port = 0;
    uint8_t Size = 3;
    uint8_t Bytes[3] = {};
  };
  // A channel message of `size` bytes.
  static Outgoing Message(uint64_t frame, int port, uint8_t status, uint8_t data1, uint8_t data2 = 0, uint8_t size = 3) {
    Outgoing o;
    o.Frame = frame;
    o.Port = static_cast<uint8_t>(port);
    o.Size = size;
    o.Bytes[0] = status;
    o.Bytes[1] = data1;
    o.Bytes[2] = data2;
    return o;
  }

  // Opens the client (ports "in_l", "in_r", "midi_in", "midi_out_1",
  // "midi_out_2") on the server JACK_DEFAULT_SERVER names; false when it
  // cannot. A client that plays into another and records what comes back
  // would close a loop in the graph, which JACK breaks with a period's
  // delay: playing and recording take two clients.
  bool Open();
  bool Connect(const std::string& from, const std::string& to);
  // The connections of one of our ports ("midi_out_1").
  int Connections(const std::string& port) const;
  // What to send, in order of frame; set before Start. A cycle the server
  // dropped, or one this client missed, sends its messages late:
  // SentFrames says when each went out.
  void Send(std::vector<Outgoing> messages) {
    outgoing_ = std::move(messages);
    sentAt_.assign(outgoing_.size(), 0);
  }
  // After Stop: the frame each message entered the graph at, in Send's order.
  const std::vector<uint64_t>& SentFrames() const { return sentAt_; }
  // Every message has gone out.
  bool SentAll() const { return sent_.load(std::memory_order_acquire) >= outgoing_.size(); }
  // Cycles the server reported late since the client opened.
  uint32_t Xruns() const { return xruns_.load(std::memory_order_relaxed); }
  // The server's DSP load, percent of the period (its running average).
  float CpuLoad() const;
  void Start() { recording_.store(true, std::memory_order_release); }
  void Stop() { recording_.store(false, std::memory_order_release); }

  // After Stop: what was recorded.
  std::vector<float> Left() const;
  std::vector<MidiEvent> Midi() const;
  uint32_t Rate() const { return rate_; }
  uint32_t Period() const { return period_; }
  // After Stop: the server's frame where recording began.
  uint64_t StartFrame() const { return startFrame_; }

 private:
  static int Process(uint32_t nframes, void* self);

  std::string name_;
  jack_client_t* client_ = nullptr;
  jack_port_t *inL_ = nullptr, *inR_ = nullptr, *midi_ = nullptr;
  jack_port_t* out_[2] = {};
  std::vector<Outgoing> outgoing_;
  std::vector<uint64_t> sentAt_;
  std::atomic<size_t> sent_{0};
  std::atomic<uint32_t> xruns_{0};
  uint32_t rate_ = 0, period_ = 0;
  std::vector<float> left_;
  std::vector<MidiEvent> midiEvents_;
  std::atomic<bool> recording_{false};
  std::atomic<size_t> frames_{0}, midiCount_{0};
  bool started_ = false;
  uint64_t startFrame_ = 0;
};

} // namespace tonalith::testdata
