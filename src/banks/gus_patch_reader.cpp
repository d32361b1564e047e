/*
 * Reads a GF1 patch in one forward pass through TFileCursor: the file header, then each instrument
 * header, each layer header, and each sample header followed at once by its data. Each sample
 * becomes an RSampleData appended to the bank's AllSamples and one split of its instrument. That
 * split's generators carry the key range, sample index, loop mode, envelope times and scale tuning
 * taken from the sample header. TotNumWavs numbers the samples as they come. At the end the
 * instruments are handed to SetInstrumentPresets.
 */
#include "banks/gus_patch_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "banks/generator_units.h"
#include "banks/instrument_presets.h"
#include "banks/file_cursor.h"
#include "banks/sf2_riff.h"
#include "platform/file_system.h"
#include "platform/text_codec.h"

namespace tonalith {
namespace {

// Every record is read whole at its fixed size before its fields are picked out by offset.
constexpr size_t kHeaderSize = 129, kInstrumentSize = 63, kLayerSize = 47, kSampleSize = 96;

// Little-endian reads, independent of the host's byte order.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) { return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24); }

// Equal-tempered frequency of a MIDI key with key 9 at 13.75 Hz, so key 69 gives 13.75 * 2^5 = 440
// Hz.
double KeyHz(int key) { return 13.75 * std::exp2((key - 9) / 12.0); }

// A name field: up to its first zero byte, without the blanks that pad it.
std::string FieldText(const uint8_t* p, size_t width) {
  // Without a zero byte strnlen stops at `width`, so a full field is taken whole.
  size_t n = strnlen(reinterpret_cast<const char*>(p), width);
  while (n > 0 && p[n - 1] == ' ') --n;
  return AnsiToUtf8(std::string_view(reinterpret_cast<const char*>(p), n));
}

// Decodes `bytes` of sample data as the patch's mode bits say.
TWave Decode(const uint8_t* p, size_t bytes, bool sixteen, bool isUnsigned) {
  // Sixteen-bit data hold two bytes per value, so an odd trailing byte is dropped by the division.
  std::vector<int16_t> w(sixteen ? bytes / 2 : bytes);
  for (size_t i = 0; i < w.size(); ++i) {
    if (sixteen) {
      const uint16_t v = U16(p + 2 * i);
      // Unsigned values are moved down by 32768, so 0x0000 becomes -32768 and 0xFFFF becomes
      // 32767.
      w[i] = static_cast<int16_t>(isUnsigned ? v - 32768 : static_cast<int16_t>(v));
    } else {
      // Eight-bit values are scaled by 256: unsigned 0x80 becomes 0 and 0xFF becomes 32512.
      w[i] = static_cast<int16_t>(isUnsigned ? (p[i] - 128) * 256 : static_cast<int8_t>(p[i]) * 256);
    }
  }
  return w;
}

} // namespace

// Linear search by absolute Hz distance over keys 0..127, where the strict comparison keeps the
// lower key on a tie. For example, 440000 gives 69, and 0 gives key 0.
int TGUSFile::NearestKey(uint32_t milliHz) {
  const double f = milliHz / 1000.0;
  int best = 0;
  for (int k = 1; k < 128; ++k)
    if (std::fabs(KeyHz(k) - f) < std::fabs(KeyHz(best) - f)) best = k;
  return best;
}

// The low six bits count steps and the top two bits pick a factor of 1, 8, 64 or 512. The time is
// 4096 * factor / steps * 22.41 µs, so 0x41 (factor 8, one step) gives about 0.734 s. Times of 2
// ms or less count as instant.
int TGUSFile::RateTimecents(uint8_t rate) {
  static constexpr double kFactor[4] = {1, 8, 64, 512};
  const int steps = rate & 63;
  if (rate == 63 || steps == 0) return -12000;
  const double seconds = 4096.0 * kFactor[rate >> 6] / steps * 0.00002241;
  return seconds <= 0.002 ? -12000 : SecondsToTimecents(seconds);
}

int TGUSFile::ReadFile(const std::string& filename, TSf2Riff& Sf2) {
  TotNumWavs = 0;
  TFileCursor in;
  if (const int opened = in.Open(filename, Sf2.LastError); opened != brOk) return opened;
  const auto cutShort = [&](const char* what) {
    Sf2.LastError = filename + ": the file ends inside " + what;
    return brShortRead;
  };

  std::vector<uint8_t> h;
  // The header must be read whole and begin with the signature.
  if (!in.Take(h, kHeaderSize) || std::memcmp(h.data(), "GF1PATCH", 8) != 0) {
    Sf2.LastError = filename + " is not a GUS patch file";
    return brBadFormat;
  }
  // Byte 82 counts the instruments, and a count of 0 is read as one.
  const int instruments = std::max<int>(h[82], 1);
  std::vector<RInstData> insts(static_cast<size_t>(instruments));

  for (int q = 0; q < instruments; ++q) {
    if (!in.Take(h, kInstrumentSize)) return cutShort("an instrument header");
    std::string name = FieldText(h.data() + 2, 16);
    const int layers = h[22];
    if (layers == 0) {
      Sf2.LastError = filename + ": an instrument without layers";
      return brBadFormat;
    }
    // A nameless instrument takes the file name up to its last dot, at most 14 characters. When
    // there is no dot, rfind gives npos and min keeps 14.
    if (name.empty()) {
      const std::string base = ExtractFileName(filename);
      name = base.substr(0, std::min<size_t>(base.rfind('.'), 14));
    }
    RInstData& inst = insts[static_cast<size_t>(q)];
    inst.Name = name;
    // Entry 0 is the empty global split, and each sample adds one split after it.
    inst.SplitIGENs.assign(1, RInstGenList{});

    for (int l = 0; l < layers; ++l) {
      if (!in.Take(h, kLayerSize)) return cutShort("a layer header");
      const int samples = h[6];
      for (int s = 0; s < samples; ++s) {
        if (!in.Take(h, kSampleSize)) return cutShort("a sample header");
        const uint8_t* sh = h.data();
        // waveSize is in bytes, and so are the loop points at 12 and 16, which are divided by `w`
        // to become sample positions.
        const uint32_t waveSize = U32(sh + 8);
        const uint8_t modes = sh[55];
        const bool sixteen = (modes & 1) != 0;
        const uint32_t w = sixteen ? 2 : 1;
        std::vector<uint8_t> data;
        if (!in.Take(data, waveSize)) return cutShort("a sample's data");
        // Sample indices and split counts are 16-bit in the bank, so an entry that would exceed
        // 65535 is refused before anything is stored.
        if (Sf2.AllSamples.size() >= 65535 || inst.SplitIGENs.size() >= 65535) {
          Sf2.LastError = filename + ": more samples than a bank can hold";
          return brBadFormat;
        }

        RSampleData r;
        r.Name = FieldText(sh, 7);
        r.SampleRate = U16(sh + 20);
        r.Wave = Decode(data.data(), data.size(), sixteen, (modes & 2) != 0);
        r.NumSamples = static_cast<uint32_t>(r.Wave.size());
        // Loop points are clamped to the decoded length and cannot point past the data.
        r.Startloop = std::min(U32(sh + 12) / w, r.NumSamples);
        r.Endloop = std::min(U32(sh + 16) / w, r.NumSamples);
        r.Indx = static_cast<uint16_t>(TotNumWavs);
        r.SampleLink = kNoSampleLink;
        r.SampleType = stMono;
        // The root frequency need not be a key's: the difference becomes the
        // sample's pitch correction, so every key sounds at its own pitch.
        const uint32_t root = U32(sh + 30);
        // For example, a root of 261626 maps to key 60 (261.63 Hz) with a correction of 0 cents,
        // while a root a quarter tone higher gets about -50.
        r.OriginalKey = static_cast<uint8_t>(NearestKey(root));
        // A zero root leaves Correction as it was.
        if (root > 0)
          r.Correction = static_cast<int8_t>(std::clamp(
              std::nearbyint(1200.0 * std::log2(KeyHz(r.OriginalKey) / (root / 1000.0))), -99.0, 99.0));
        r.Loaded.Value.store(!r.Wave.empty());

        RInstGenList split;
        // The frequencies at offsets 22 and 26 become the key range by the same nearest-key rule.
        split.Gens[keyRange] = {true, GenRange(static_cast<uint8_t>(NearestKey(U32(sh + 22))),
                                                static_cast<uint8_t>(NearestKey(U32(sh + 26))))};
        split.Gens[sampleID].defined = true;
        split.Gens[sampleID].genAmount.wAmount = r.Indx;
        // Mode bit 4 marks a looping sample, and sampleModes 1 loops it continuously.
        if (modes & 4) PutGen(split.Gens, sampleModes, 1);
        const uint8_t* rates = sh + 37;
        const std::pair<uint8_t, int> envelope[] = {{rates[0], attackVolEnv}, {rates[1], decayVolEnv}, {rates[3], releaseVolEnv}};
        for (const auto& [rate, gen] : envelope)
          if (const int tc = RateTimecents(rate); tc >= -11999) PutGen(split.Gens, gen, tc);
        // A scale factor other than 1024 lets keys move the pitch less (0:
        // not at all, as for most drums) or more; the format's factors end
        // at 2048, larger ones are damage and left out.
        if (const uint16_t factor = U16(sh + 58); factor != 1024 && factor <= 2048)
          PutGen(split.Gens, scaleTuning, factor * 100.0 / 1024);
        // The split is stored before the sample, and the sample's index is the value of TotNumWavs
        // before the increment.
        inst.SplitIGENs.push_back(split);
        Sf2.AllSamples.push_back(std::move(r));
        ++TotNumWavs;
      }
    }
  }
  // The instruments move into the bank, which also gains one preset per instrument.
  SetInstrumentPresets(Sf2, std::move(insts));
  return brOk;
}

} // namespace tonalith
