#pragma once
// Builds Standard MIDI Files byte by byte for tests.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace tonalith::testdata {

using Bytes = std::vector<uint8_t>;

void PutVarLen(Bytes& out, uint32_t v);
void PutBE32(Bytes& out, uint32_t v);
void PutBE16(Bytes& out, uint16_t v);

// One track chunk's events, written in order; times are deltas.
class TrackBuilder {
 public:
  TrackBuilder& Raw(std::initializer_list<uint8_t> bytes);
  TrackBuilder& Raw(const Bytes& bytes);
  TrackBuilder& Event(uint32_t delta, std::initializer_list<uint8_t> bytes);
  TrackBuilder& NoteOn(uint32_t delta, int chnl, int key, int vel);
  TrackBuilder& NoteOff(uint32_t delta, int chnl, int key, int vel = 64);
  TrackBuilder& Program(uint32_t delta, int chnl, int program);
  TrackBuilder& Control(uint32_t delta, int chnl, int controller, int value);
  TrackBuilder& Meta(uint32_t delta, int type, const Bytes& data);
  TrackBuilder& Text(uint32_t delta, int type, const std::string& text);
  TrackBuilder& Tempo(uint32_t delta, uint32_t usPerQuarter);
  TrackBuilder& TimeSig(uint32_t delta, int num, int denPow);
  TrackBuilder& End(uint32_t delta = 0);
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// A whole file. `declaredTracks` < 0 means the number of tracks added.
class SmfBuilder {
 public:
  SmfBuilder(int format, int division) : format_(format), division_(division) {}
  SmfBuilder& Add(const TrackBuilder& t) { return AddChunk("MTrk", t.bytes()); }
  SmfBuilder& AddChunk(const std::string& id, const Bytes& body, int64_t declaredLength = -1);
  SmfBuilder& DeclareTracks(int n) {
    declared_ = n;
    return *this;
  }
  Bytes Build() const;
  // Wrapped in a RIFF "RMID" container.
  Bytes BuildRmid() const;

 private:
  int format_;
  int division_;
  int declared_ = -1;
  int chunks_ = 0;
  int mtrks_ = 0;
  Bytes body_;
};

// Writes bytes to a file; returns its path.
std::string WriteFile(const std::string& path, const Bytes& bytes);

} // namespace tonalith::testdata
