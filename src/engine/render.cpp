#include "engine/render.h"

#include <cmath>

namespace tonalith {

TRender::TRender(const TRunConfig& config)
    : Tables(EngineTables(config.OutputSampleRate)),
      OutputSampleRate(static_cast<uint32_t>(config.OutputSampleRate)),
      pi_fs(static_cast<float>(2.0 * M_PI / config.OutputSampleRate)),
      NoteShutOff(static_cast<uint32_t>(std::llrint(config.OutputSampleRate * (config.CutShortPosition * 0.025 + 0.015)))),
      VSTBufferSize(static_cast<uint16_t>(config.BlockSize > 0 ? config.BlockSize
                                                               : std::lrint(config.OutputSampleRate / 44100.0 * 2048))),
      UseAudigyHolds(config.UseAudigyHolds),
      NoteCutShort(config.NoteCutShort),
      LiveMode(config.Mode == PlayKeyboard || config.Mode == LiveMidiInput) {
  for (int k = 0; k < 128; ++k) TuningScale[static_cast<size_t>(k)] = static_cast<int8_t>(config.ScaleTuning[static_cast<size_t>(k % 12)]);
  for (int i = 0; i <= 128; ++i) SemitoneFactor[static_cast<size_t>(i)] = static_cast<float>(std::exp2((i - 64) / 12.0));
  for (auto& row : CAftertouch) row.fill(1.0f);
  CReleaseTime.fill(1.0f);
  PitchWheelFactor.fill(200.0f / 8192.0f);  // two semitones up and down
  // Every buffer the block loop touches is made here, never in it.
  for (size_t c = 0; c < kChannels; ++c) {
    CModWheel0[c].assign(VSTBufferSize, 0.0f);
    chnlBufL[c].assign(VSTBufferSize, 0.0f);
    chnlBufR[c].assign(VSTBufferSize, 0.0f);
  }
}

TRender::~TRender() = default;

} // namespace tonalith
