/*
 * Test helpers that build a bank and a song in code, look up presets inside one bank, and keep
 * rendered file output in memory. RenderSong ties them together: it installs a factory for the
 * memory writer, runs a TRender to the end, then decodes the bytes stored under the config's
 * output file name. Each writer appends its blocks to a map keyed by that name, in the order they
 * arrive.
 */
#include "engine/render_support.h"

#include <cmath>
#include <cstring>

#include "sequence/midi_io.h"

namespace tonalith::testdata {
namespace {

class TMemoryWriter final : public TEncoderOut {
 public:
  explicit TMemoryWriter(TMemoryFiles& files) : files_(files) {}
  bool Prepare(const TEncoderParams& params) override {
    outputName_ = params.FileName;
    source_ = static_cast<const uint8_t*>(params.Source);
    // Clearing here means a second run under the same name replaces the earlier bytes instead of
    // adding to them.
    files_.Data[outputName_].clear();
    return true;
  }
  bool DoOutput(uint32_t len) override {
    auto& d = files_.Data[outputName_];
    // Copies len bytes from the Source pointer kept at Prepare, so blocks are appended in call
    // order.
    d.insert(d.end(), source_, source_ + len);
    return true;
  }
  bool Done() override {
    files_.Done.push_back(outputName_);
    return true;
  }

 private:
  TMemoryFiles& files_;
  const uint8_t* source_ = nullptr;
};

} // namespace

RPresetData* TBankPresetFinder::Find_Preset(int, TSf2Riff*, bool, int bankNumber, int program) {
  RPresetData* pd = nullptr;
  if (!bank_ || bank_->Presets.empty()) return nullptr;
  if (bank_->GetRPresetData(static_cast<uint16_t>(bankNumber), static_cast<uint16_t>(program), true, false, pd, false))
    return pd;
  // Fallback: the same program in bank 0, or in bank 128 for any bank number of 128 or more.
  if (bank_->GetRPresetData(bankNumber >= 128 ? 128 : 0, static_cast<uint16_t>(program), true, false, pd, false))
    return pd;
  // Last resort, reached only when both lookups fail; the empty check above keeps Presets[0]
  // valid.
  const RPresetData& first = bank_->Presets[0];
  bank_->GetRPresetData(first.Bank, first.Program, true, false, pd, false);
  return pd;
}

std::function<std::unique_ptr<TEncoderOut>(TOutputFileFormat)> MemoryWriters(TMemoryFiles& files) {
  return [&files](TOutputFileFormat) { return std::make_unique<TMemoryWriter>(files); };
}

Bytes SteadyBank(int16_t value, int releaseTimecents) {
  Sf2Builder b;
  b.AddSample("steady", std::vector<int16_t>(2000, value), 100, 1900);
  // Casting through int16_t keeps the two's-complement bit pattern of a negative value, e.g. -6000
  // becomes 59536.
  const auto tc = static_cast<uint16_t>(static_cast<int16_t>(releaseTimecents));
  const uint16_t instant = static_cast<uint16_t>(static_cast<int16_t>(-12000));
  b.instruments.push_back({"steady", {{{{34, instant}, {38, tc}, {54, 1}, {53, 0}}, {}}}});
  b.presets.push_back({"steady", 0, 0, {{{{41, 0}}, {}}}});
  return b.Build();
}

bool LoadSongBytes(const Bytes& song, const std::string& path) {
  WriteFile(path, song);
  MidiIO.Positions.Clear();
  MidiIO.DoSplitTracks = splitNotAsked;
  MidiIO.Rearrange = true;
  if (!MidiIO.ReadFile(path, true)) return false;
  // A song that sets no tempo gets 500000 microseconds per quarter, 120 bpm.
  if (InitialTempo == 0) InitialTempo = 500000;
  MidiIO.AnalyzeTracks(0);
  return true;
}

TRunResult RenderSong(TRunConfig config, TSf2Riff& bank, TEngineNotify* notify,
                      const std::function<void(TRender&)>& beforeRun) {
  TMemoryFiles files;
  TBankPresetFinder finder(&bank);
  // A config that chooses no output gets file output in 32-bit float, the only format decoded
  // below.
  if (!config.waveOutFile && !config.waveOutLine) {
    config.waveOutFile = true;
    config.OutputBitFormat = obfFloat;
  }
  if (config.OutputFileName.empty()) config.OutputFileName = "song.wav";
  config.MakeWriter = MemoryWriters(files);
  TRunResult result;
  {
    TRender r(config);
    r.PresetFinder = &finder;
    r.Notify = notify;
    if (beforeRun) beforeRun(r);
    result.Started = r.StartMidiFile();
    r.Execute();
    result.Error = r.RunError;
    result.MaxVoices = r.MaxVoices;
  }
  const auto& d = files.Data[config.OutputFileName];
  if (config.OutputBitFormat == obfFloat) {
    // Each float stereo frame takes 8 bytes, left then right; a partial frame at the end is
    // dropped, so 20 bytes give 2 frames.
    const size_t frames = d.size() / 8;
    result.Left.resize(frames);
    result.Right.resize(frames);
    for (size_t i = 0; i < frames; ++i) {
      std::memcpy(&result.Left[i], &d[i * 8], 4);
      std::memcpy(&result.Right[i], &d[i * 8 + 4], 4);
    }
  }
  return result;
}

long FirstSound(const std::vector<float>& s, size_t from, float threshold) {
  for (size_t i = from; i < s.size(); ++i)
    if (std::fabs(s[i]) > threshold) return static_cast<long>(i);
  return -1;
}

} // namespace tonalith::testdata
