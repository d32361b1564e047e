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

bool TSf2Riff::LoadValues(const std::string& file, uint64_t pos, TSampleFormat f, uint64_t count,
                          const TByteRange* region, TWave& out) {
  if (count == 0) return false;
  const uint64_t width = BytesPerValue(f);
  const uint64_t bytes = count * width;
  std::lock_guard lock(blocksMutex_);
  const auto holds = [&](const TValueBlock& b) {
    return b.Values && pos >= b.Pos && pos + bytes <= b.Pos + b.Bytes && (pos - b.Pos) % width == 0;
  };
  const auto share = [&](const TValueBlock& b) {
    out = TWave(b.Values, (pos - b.Pos) / width, count);
    return true;
  };
  if (region && holds(region_)) return share(region_);

  // The blocks are kept apart: the one before `pos` may hold the stretch,
  // it and the next may overlap it.
  const TBlockKey key{file, static_cast<int>(f), pos};
  const auto next = blocks_.upper_bound(key);
  bool overlaps = false;
  if (next != blocks_.begin()) {
    const auto& [k, b] = *std::prev(next);
    if (std::get<0>(k) == file && std::get<1>(k) == static_cast<int>(f)) {
      if (holds(b)) return share(b);
      overlaps = b.Pos + b.Bytes > pos;
    }
  }
  if (next != blocks_.end() && std::get<0>(next->first) == file && std::get<1>(next->first) == static_cast<int>(f))
    overlaps = overlaps || next->second.Pos < pos + bytes;

  TFilePtr stream(std::fopen(file.c_str(), "rb"));
  if (!stream) {
    ShowMessage(DlgType::Error, "Could not open the file \"" + file + "\". Any idea why?");
    return false;
  }
  // Nothing is read, or allocated, beyond what the file holds.
  struct stat st {};
  if (::fstat(fileno(stream.get()), &st) != 0) return false;
  const auto size = static_cast<uint64_t>(st.st_size);
  TValueBlock block{pos, bytes, nullptr};
  if (overlaps && region) block = {region->Pos, std::min(region->Bytes, size > region->Pos ? size - region->Pos : 0), nullptr};
  if (block.Pos + block.Bytes > size || pos + bytes > block.Pos + block.Bytes) return false;
  auto values = std::make_shared<std::vector<int16_t>>(block.Bytes / width);
  if (!ReadValues(stream.get(), block.Pos, f, values->size(), values->data())) {
    ods(Format("%s: short read at %llu", file.c_str(), static_cast<unsigned long long>(block.Pos)));
    return false;
  }
  block.Values = std::move(values);
  if (overlaps && region) {
    region_ = block;
  } else {
    blocks_.emplace(key, block);  // a stretch starting where another does keeps the first
  }
  return share(block);
}

void TSf2Riff::ForgetLoadedBlocks() {
  // Samples keep the blocks they use; only the sharing of later loads ends.
  std::lock_guard lock(blocksMutex_);
  blocks_.clear();
  region_ = TValueBlock{};
}

bool TSf2Riff::LoadSample(RSampleData& s) {
  TWave wave;
  if (s.SourceBank) {
    // The source bank loads (or already holds) the data; both share them.
    const RSampleData* source = s.SourceBank->GetRSampleDataPtr(s.SourceIndex, true);
    if (!source || !source->Loaded.Value.load(std::memory_order_acquire)) return false;
    wave = source->Wave;
    s.NumSamples = source->NumSamples;
  } else if (s.sampleFile) {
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
    // A stereo file's values (both channels) come interleaved, a pair per frame.
    if (!LoadValues(sf.sFilename, sf.FPos, f, sf.NumSmpls, nullptr, wave)) return false;
    s.NumSamples = sf.NumSmpls;
  } else if (FileType == ftDls || FileType == ftGiga || FileType == ft404) {
    // The data lie at their own place in the bank file, 8, 16 or 24 bits
    // wide, one value per channel and frame.
    TSampleFormat f;
    const unsigned channels = s.SampleType == stInterleaved ? 2 : 1;
    if (!FormatOfWidth(s.SmplSize, f) || f == TSampleFormat::F32) return false;
    if (!LoadValues(FileName, s.FileOfs, f, uint64_t{s.NumSamples} * channels, nullptr, wave)) return false;
  } else {
    // SoundFont data are 16-bit; a WAV bank's are as wide as its file says.
    const TSampleFormat f = FileType == ftWav ? wavFormat_ : TSampleFormat::S16;
    // A ROM sample has no data here, and nothing is read outside the
    // bank's sample data, whatever the records claim.
    if (s.SampleType > stRomLimit) return false;
    const uint64_t values = static_cast<uint64_t>(SampleChunkSize) / BytesPerValue(f);
    if (uint64_t{s.FileOfs} + s.NumSamples > values) return false;
    const TByteRange data{SampleFPos, values * BytesPerValue(f)};
    if (!LoadValues(FileName, SampleFPos + uint64_t{BytesPerValue(f)} * s.FileOfs, f, s.NumSamples, &data, wave))
      return false;
  }
  s.Wave = std::move(wave);
  s.Loaded.Value.store(!s.Wave.empty(), std::memory_order_release);
  return !s.Wave.empty();
}

} // namespace tonalith
