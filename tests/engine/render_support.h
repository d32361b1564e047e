#pragma once
// Whole-run helpers for engine tests: a song built in code and read like a
// file, a bank built in code that answers every program, and writers that
// keep the rendered file blocks in memory.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "banks/sf2_riff.h"
#include "data/midi_builder.h"
#include "data/sf2_builder.h"
#include "data/temp_dir.h"
#include "encoders/encoder.h"
#include "engine/render.h"

namespace tonalith::testdata {

// Programs resolve in one bank: the preset asked for, else the same program
// of bank 0 (128 for drums), else the bank's first preset.
class TBankPresetFinder final : public TPresetFinder {
 public:
  explicit TBankPresetFinder(TSf2Riff* bank) : bank_(bank) {}
  TSf2Riff* DefaultBank() override { return bank_; }
  RPresetData* Find_Preset(int track, TSf2Riff* bank, bool ignoreDefaultBanks, int bankNumber, int program) override;

 private:
  TSf2Riff* bank_;
};

// The bytes each writer received, by the file name it was given.
struct TMemoryFiles {
  std::map<std::string, std::vector<uint8_t>> Data;
  std::vector<std::string> Done;
};
// A writer factory for TRunConfig::MakeWriter that keeps blocks in `files`.
std::function<std::unique_ptr<TEncoderOut>(TOutputFileFormat)> MemoryWriters(TMemoryFiles& files);

// A bank of one preset over one sample: a constant value, looped, with an
// instant attack and full sustain, so a note sounds from its first sample at
// a level that does not change until it is released. `releaseTimecents` sets
// the release.
Bytes SteadyBank(int16_t value = 8000, int releaseTimecents = -6000);

// Reads `song` as the program opens a file (tracks analysed, default tempo).
bool LoadSongBytes(const Bytes& song, const std::string& path);

// Renders the loaded song with `config` (file output to memory, 32-bit float
// unless the config says otherwise) and returns the left channel of the
// mixed file. `render` (when given) receives the engine after the run.
struct TRunResult {
  std::vector<float> Left, Right;
  bool Started = false;
  std::string Error;
  int MaxVoices = 0;
};
TRunResult RenderSong(TRunConfig config, TSf2Riff& bank, TEngineNotify* notify = nullptr,
                      const std::function<void(TRender&)>& beforeRun = {});

// The first sample at or after `from` whose magnitude exceeds `threshold`; -1 if none.
long FirstSound(const std::vector<float>& s, size_t from = 0, float threshold = 1e-6f);

} // namespace tonalith::testdata
