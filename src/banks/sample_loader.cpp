// Loading a sample's data when a preset or a note first needs it.
#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "banks/ogg_sample.h"
#include "banks/sf2_riff.h"
#include "platform/ask.h"
#include "platform/diagnostics.h"

namespace tonalith {

namespace {

struct TFileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using TFilePtr = std::unique_ptr<std::FILE, TFileCloser>;

// Reads `count` values of format `f` at `pos` and converts them.
bool ReadValues(std::FILE* file, uint64_t pos, TSampleFormat f, size_t count, int16_t* dst) {
  const size_t width = BytesPerValue(f);
  std::vector<uint8_t> raw(count * width);
  if (::fseeko(file, static_cast<off_t>(pos), SEEK_SET) != 0) return false;
  const size_t got = std::fread(raw.data(), 1, raw.size(), file);
  if (got != raw.size()) return false;
  ConvertToS16(f, raw.data(), count, dst);
  return true;
}

bool FormatOfWidth(size_t bytes, TSampleFormat& f) {
  switch (bytes) {
    case 1: f = TSampleFormat::U8; return true;
    case 2: f = TSampleFormat::S16; return true;
    case 3: f = TSampleFormat::S24; return true;
    case 4: f = TSampleFormat::F32; return true;
    default: return false;
  }
}

} // namespace

bool TSf2Riff::LoadSample(RSampleData& s) {
  TWave wave;
  if (s.sampleFile) {
    const TsampleFile& sf = *s.sampleFile;
    if (sf.Ftype == TFileTypes::OFFLINE) return false;
    if (sf.Ftype == TFileTypes::OGG) {
      std::string why;
      if (!DecodeOggSample(sf.sFilename, wave, why)) {
        ShowMessage(DlgType::Error, why);
        return false;
      }
      s.NumSamples = static_cast<uint32_t>(wave.size());
      s.Wave = std::move(wave);
      s.Loaded.Value.store(!s.Wave.empty(), std::memory_order_release);
      return !s.Wave.empty();
    }
    TSampleFormat f;
    const size_t width = sf.IsStereo ? sf.SmplSize / 2u : sf.SmplSize;
    if (!FormatOfWidth(width, f)) return false;
    TFilePtr file(std::fopen(sf.sFilename.c_str(), "rb"));
    if (!file) {
      ShowMessage(DlgType::Error, "Could not open the file \"" + sf.sFilename + "\". Any idea why?");
      return false;
    }
    // A stereo file's values (both channels) come interleaved, a pair per frame.
    struct stat st {};
    if (::fstat(fileno(file.get()), &st) != 0 ||
        uint64_t{sf.FPos} + uint64_t{sf.NumSmpls} * width > static_cast<uint64_t>(st.st_size))
      return false;
    wave.resize(sf.NumSmpls);
    if (!ReadValues(file.get(), sf.FPos, f, sf.NumSmpls, wave.data())) return false;
    s.NumSamples = sf.NumSmpls;
  } else if (FileType == ftDls || FileType == ftGiga || FileType == ft404) {
    // The data lie at their own place in the bank file, 8, 16 or 24 bits
    // wide, one value per channel and frame.
    TSampleFormat f;
    const unsigned channels = s.SampleType == stInterleaved ? 2 : 1;
    if (!FormatOfWidth(s.SmplSize, f) || f == TSampleFormat::F32) return false;
    TFilePtr file(std::fopen(FileName.c_str(), "rb"));
    if (!file) {
      ShowMessage(DlgType::Error, "Could not open the file \"" + FileName + "\". Any idea why?");
      return false;
    }
    const uint64_t count = uint64_t{s.NumSamples} * channels;
    struct stat st {};
    if (::fstat(fileno(file.get()), &st) != 0 || uint64_t{s.FileOfs} + count * s.SmplSize > static_cast<uint64_t>(st.st_size))
      return false;
    wave.resize(count);
    if (!ReadValues(file.get(), s.FileOfs, f, count, wave.data())) {
      ods(Format("GetRSampleDataWav, GIGA: bad readsize for %s", s.Name.c_str()));
      return false;
    }
  } else {
    TFilePtr file(std::fopen(FileName.c_str(), "rb"));
    if (!file) {
      ShowMessage(DlgType::Error, "Could not open the file \"" + FileName + "\". Any idea why?");
      return false;
    }
    // SoundFont data are 16-bit; a WAV bank's are as wide as its file says.
    const TSampleFormat f = FileType == ftWav ? wavFormat_ : TSampleFormat::S16;
    // A ROM sample has no data here, and nothing is read outside the
    // bank's sample data, whatever the records claim.
    if (s.SampleType > stRomLimit) return false;
    const uint64_t values = static_cast<uint64_t>(SampleChunkSize) / BytesPerValue(f);
    if (uint64_t{s.FileOfs} + s.NumSamples > values) return false;
    const uint64_t pos = SampleFPos + uint64_t{BytesPerValue(f)} * s.FileOfs;
    wave.resize(s.NumSamples);
    if (!ReadValues(file.get(), pos, f, s.NumSamples, wave.data())) {
      ods(Format("Sample %s: short read", s.Name.c_str()));
      return false;
    }
  }
  s.Wave = std::move(wave);
  s.Loaded.Value.store(!s.Wave.empty(), std::memory_order_release);
  return !s.Wave.empty();
}

} // namespace tonalith
