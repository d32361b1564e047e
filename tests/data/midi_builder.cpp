/*
 * Writes Standard MIDI File bytes. TrackBuilder appends delta-timed events to one track body.
 * SmfBuilder stores such bodies as length-prefixed chunks and puts the MThd header in front of
 * them on Build. BuildRmid wraps that result in a RIFF container. The SMF parts are big-endian,
 * with delta times and meta lengths as variable-length quantities. The declared track count and
 * chunk lengths can be overridden to produce files whose headers disagree with their contents.
 */
#include "data/midi_builder.h"

#include <fstream>
#include <stdexcept>

namespace tonalith::testdata {

// Seven bits per byte, most significant group first, with bit 7 set on every byte but the last;
// groups are collected low first and emitted reversed, e.g. 200 gives 81 48, and a 32-bit value
// needs at most five bytes.
void PutVarLen(Bytes& out, uint32_t v) {
  uint8_t tmp[5];
  int n = 0;
  tmp[n++] = v & 0x7F;
  while (v >>= 7) tmp[n++] = static_cast<uint8_t>(0x80 | (v & 0x7F));
  while (n > 0) out.push_back(tmp[--n]);
}

// Most significant byte first, as every SMF header field is.
void PutBE32(Bytes& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

void PutBE16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

TrackBuilder& TrackBuilder::Raw(std::initializer_list<uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes);
  return *this;
}
TrackBuilder& TrackBuilder::Raw(const Bytes& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}
TrackBuilder& TrackBuilder::Event(uint32_t delta, std::initializer_list<uint8_t> bytes) {
  PutVarLen(bytes_, delta);
  return Raw(bytes);
}
// chnl is ORed into the status byte without a check, so it must be 0 to 15.
TrackBuilder& TrackBuilder::NoteOn(uint32_t delta, int chnl, int key, int vel) {
  return Event(delta, {static_cast<uint8_t>(0x90 | chnl), static_cast<uint8_t>(key), static_cast<uint8_t>(vel)});
}
TrackBuilder& TrackBuilder::NoteOff(uint32_t delta, int chnl, int key, int vel) {
  return Event(delta, {static_cast<uint8_t>(0x80 | chnl), static_cast<uint8_t>(key), static_cast<uint8_t>(vel)});
}
// Program change carries a single data byte.
TrackBuilder& TrackBuilder::Program(uint32_t delta, int chnl, int program) {
  return Event(delta, {static_cast<uint8_t>(0xC0 | chnl), static_cast<uint8_t>(program)});
}
TrackBuilder& TrackBuilder::Control(uint32_t delta, int chnl, int controller, int value) {
  return Event(delta,
               {static_cast<uint8_t>(0xB0 | chnl), static_cast<uint8_t>(controller), static_cast<uint8_t>(value)});
}
// Meta events are FF, the type, a variable-length size, then the data.
TrackBuilder& TrackBuilder::Meta(uint32_t delta, int type, const Bytes& data) {
  PutVarLen(bytes_, delta);
  bytes_.push_back(0xFF);
  bytes_.push_back(static_cast<uint8_t>(type));
  PutVarLen(bytes_, static_cast<uint32_t>(data.size()));
  return Raw(data);
}
TrackBuilder& TrackBuilder::Text(uint32_t delta, int type, const std::string& text) {
  return Meta(delta, type, Bytes(text.begin(), text.end()));
}
TrackBuilder& TrackBuilder::Tempo(uint32_t delta, uint32_t us) {
  // Three big-endian bytes of microseconds per quarter note; bits above 24 are dropped, e.g.
  // 500000 gives 07 A1 20.
  return Meta(delta, 0x51, {static_cast<uint8_t>(us >> 16), static_cast<uint8_t>(us >> 8), static_cast<uint8_t>(us)});
}
TrackBuilder& TrackBuilder::TimeSig(uint32_t delta, int num, int denPow) {
  // denPow is the denominator's power of two; the two trailing bytes are fixed at 24 and 8.
  return Meta(delta, 0x58, {static_cast<uint8_t>(num), static_cast<uint8_t>(denPow), 24, 8});
}
TrackBuilder& TrackBuilder::End(uint32_t delta) { return Meta(delta, 0x2F, {}); }

SmfBuilder& SmfBuilder::AddChunk(const std::string& id, const Bytes& body, int64_t declaredLength) {
  if (id.size() != 4) throw std::invalid_argument("chunk id must have 4 characters");
  body_.insert(body_.end(), id.begin(), id.end());
  // A non-negative declaredLength replaces the real body size in the chunk header.
  PutBE32(body_, static_cast<uint32_t>(declaredLength >= 0 ? declaredLength : static_cast<int64_t>(body.size())));
  body_.insert(body_.end(), body.begin(), body.end());
  ++chunks_;
  // Only MTrk chunks count toward the track number that Build writes.
  if (id == "MTrk") ++mtrks_;
  return *this;
}

Bytes SmfBuilder::Build() const {
  Bytes out = {'M', 'T', 'h', 'd'};
  PutBE32(out, 6);
  PutBE16(out, static_cast<uint16_t>(format_));
  // A count set with DeclareTracks replaces the counted MTrk chunks.
  PutBE16(out, static_cast<uint16_t>(declared_ >= 0 ? declared_ : mtrks_));
  PutBE16(out, static_cast<uint16_t>(division_));
  out.insert(out.end(), body_.begin(), body_.end());
  return out;
}

Bytes SmfBuilder::BuildRmid() const {
  const Bytes smf = Build();
  Bytes out = {'R', 'I', 'F', 'F'};
  const auto le32 = [&](uint32_t v) {
    for (int s = 0; s < 32; s += 8) out.push_back(static_cast<uint8_t>(v >> s));
  };
  // The RIFF size covers "RMID" plus the 8-byte data chunk header, hence +12; a 100-byte SMF gives
  // 112.
  le32(static_cast<uint32_t>(smf.size() + 12));
  out.insert(out.end(), {'R', 'M', 'I', 'D', 'd', 'a', 't', 'a'});
  le32(static_cast<uint32_t>(smf.size()));
  out.insert(out.end(), smf.begin(), smf.end());
  return out;
}

std::string WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Checking the stream after the write makes both an unopenable path and a failed write throw.
  if (!f) throw std::runtime_error("cannot write " + path);
  return path;
}

} // namespace tonalith::testdata
