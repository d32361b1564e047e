// The end of every block: audio tracks, effect buses, channel files, the mix,
// the master gain, the metronome, and the conversion for the sound card and
// the output file.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/audio_output.h"
#include "platform/diagnostics.h"
#include "sequence/midi_io.h"
#include "engine/file_block_queue.h"
#include "engine/metronome_click.h"
#include "engine/render.h"
#include "engine/rounding.h"

namespace tonalith {
namespace {

// Saturates to the int16 range, so 40000 becomes 32767.
inline int16_t Clip16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }
// The 24-bit files' upper limit is 8388352, the 16-bit full scale shifted up.
inline int32_t Clip24(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -8388608, 8388352)); }

// Stores the low three bytes, least significant first; the sign lives in the top byte.
inline void Put24(uint8_t* p, int32_t v) {
  p[0] = static_cast<uint8_t>(v & 0xff);
  p[1] = static_cast<uint8_t>((v >> 8) & 0xff);
  p[2] = static_cast<uint8_t>((v >> 16) & 0xff);
}

// Clamping to ±2^31 before rounding keeps the conversion to int64 in range for very large doubles
// and infinities.
inline int64_t RoundClamped(double v) {
  constexpr double kLimit = 2147483648.0;
  return RoundToLongLong(std::clamp(v, -kLimit, kLimit));
}

// Writes one stereo frame of the file format at frame `i`.
inline void PutFrame(uint8_t* block, TOutputBitFormat format, uint32_t i, double l, double r, double g24L,
                     double g24R) {
  // Offsets are i times FrameBytes: 4 bytes for 16-bit, 6 for 24-bit and 8 for float.
  switch (format) {
    case obf16: {
      const int16_t f[2] = {Clip16(RoundClamped(l)), Clip16(RoundClamped(r))};
      std::memcpy(block + i * 4, f, 4);
      break;
    }
    case obf24:
      // The ×256 moves the 16-bit scale into 24 bits. For example, l = 16384 with gain 1 gives
      // 4194304.
      Put24(block + i * 6, Clip24(RoundClamped(l * g24L * 256)));
      Put24(block + i * 6 + 3, Clip24(RoundClamped(r * g24R * 256)));
      break;
    case obfFloat: {
      // Dividing by 32767 puts 16-bit full scale at ±1.0.
      const float f[2] = {static_cast<float>(l * g24L / 32767), static_cast<float>(r * g24R / 32767)};
      std::memcpy(block + i * 8, f, 8);
      break;
    }
  }
}

} // namespace

// A stereo frame's size in the file format.
uint32_t FrameBytes(TOutputBitFormat format) { return format == obf16 ? 4 : format == obf24 ? 6 : 8; }

// The order matters. Audio tracks are added to the channel buffers before bus effects run, and bus
// effects run before channel files are written, so channel files get the processed signal.
// Channels 1 and up are then summed into buffer 0, which is the mix, before the main effects and
// the final output read it.
void TRender::BlockEnd(int n) {
  if (HasAudioTracks) HandleAudioTracks(n);
  if (HasVSTEffects) HandleVSTBusEffects(n);
  if (toChannelFiles) HandleChannelFiles(n);
  float* mixL = chnlBufL[0].data();
  float* mixR = chnlBufR[0].data();
  for (size_t c = 1; c < kChannels; ++c) {
    if (!ChannelHasNoteData[c]) continue;
    const float* l = chnlBufL[c].data();
    const float* r = chnlBufR[c].data();
    for (int k = 0; k < n; ++k) {
      mixL[k] += l[k];
      mixR[k] += r[k];
    }
  }
  if (HasMainVSTEffects) HandleMainVSTEffects(n);
  HandleFinalOutput(n);
  // Only the channels with notes are ever read (mixed, filed, sent to a bus).
  for (size_t c = 0; c < kChannels; ++c) {
    if (!ChannelHasNoteData[c]) continue;
    std::fill(chnlBufL[c].begin(), chnlBufL[c].end(), 0.0f);
    std::fill(chnlBufR[c].begin(), chnlBufR[c].end(), 0.0f);
  }
  // Levels are posted at the block's sample position, BlocksDone times VSTBufferSize.
  PostEventAt(BlocksDone * VSTBufferSize, TEventKind::Levels, 0, 0, maxLevelL.load(std::memory_order_relaxed),
              maxLevelR.load(std::memory_order_relaxed), 0);
}

// Main effects are enabled only for single-file output. A bus effect also turns on toChnlBufs,
// because the channels must then be kept apart.
void TRender::UpdateVSTEffects() {
  toChnlBufs = toChannelFiles;
  HasVSTEffects = HasMainVSTEffects = false;
  BypassVST = Effects && Effects->BypassAll;
  MainVSTEffect.fill(false);
  if (Effects && toSingleWave && !BypassVST)
    for (size_t i = 0; i < std::min<size_t>(Effects->Main.size(), MainVSTEffect.size()); ++i) {
      MainVSTEffect[i] = Effects->Main[i].chk && Effects->Main[i].eff;
      if (MainVSTEffect[i]) HasMainVSTEffects = HasVSTEffects = true;
    }
  toVSTBus.fill(false);
  for (auto& b : BusVSTEffect) b.fill(false);
  if (!Effects || BypassVST) return;
  for (size_t c = 0; c < kChannels; ++c) {
    const int b = Config.ChannelToBus[c];
    // Only buses 1 to 16 can carry effects; a channel on any other bus is mixed dry.
    if (!ChannelHasNoteData[c] || b < 1 || b > 16 || Effects->Bus[static_cast<size_t>(b)].empty()) continue;
    const auto& chain = Effects->Bus[static_cast<size_t>(b)];
    bool any = false;
    for (size_t k = 0; k < std::min<size_t>(chain.size(), 16); ++k) {
      BusVSTEffect[static_cast<size_t>(b)][k] = chain[k].chk && chain[k].eff;
      any |= BusVSTEffect[static_cast<size_t>(b)][k];
    }
    if (any) toVSTBus[c] = toChnlBufs = HasVSTEffects = true;
  }
}

namespace {

// Layouts 0–1 use 1-byte samples, 2–3 use 2 bytes, 4–5 use 3 bytes, and 6 and up use 4-byte float.
// An odd layout is stereo, so layout 3 is 16-bit stereo with 4-byte frames.
uint32_t AudioSampleBytes(uint8_t layout) { return layout < 2 ? 1 : layout < 4 ? 2 : layout < 6 ? 3 : 4; }

} // namespace

void TRender::HandleAudioTracks(int n) {
  for (TAudioSource& a : AudioSources) {
    if (!a.Active || !Mix[static_cast<size_t>(a.Track)].Play) continue;
    // The channel number is masked to 0..31.
    float* l = chnlBufL[static_cast<size_t>(a.Channel & 31)].data();
    float* r = chnlBufR[static_cast<size_t>(a.Channel & 31)].data();
    const bool stereo = (a.Layout & 1) != 0;
    const uint32_t sampleBytes = AudioSampleBytes(a.Layout);
    const uint32_t frame = sampleBytes * (stereo ? 2 : 1);
    const auto value = [&](const uint8_t* p) -> float {
      switch (sampleBytes) {
        // 8-bit samples are unsigned and centred on 127, then scaled to the 16-bit range.
        case 1: return static_cast<float>((p[0] - 127) * 256);
        case 2: return static_cast<float>(static_cast<int16_t>(p[0] | (p[1] << 8)));
        // 24-bit samples keep only their top 16 bits.
        case 3: return static_cast<float>(static_cast<int16_t>(p[1] | (p[2] << 8)));
        default: {
          float f;
          std::memcpy(&f, p, 4);
          return f * 32767.0f;
        }
      }
    };
    for (int k = 0; k < n; ++k) {
      // A source is switched off once less than one whole frame is left; a trailing partial frame
      // is never read.
      if (a.Data + frame > a.Stop) {
        a.Active = false;
        break;
      }
      const float vl = value(a.Data);
      const float vr = stereo ? value(a.Data + sampleBytes) : vl;
      l[k] += vl;
      r[k] += vr;
      a.Data += frame;
    }
  }
}

// Positions every source `frames` frames in. For example, 1000 frames of 16-bit stereo give offset
// 4000. An offset past the end leaves the source inactive and Data at Stop.
void TRender::SeekAudioTracks(uint32_t frames) {
  for (TAudioSource& a : AudioSources) {
    if (!a.Begin) continue;
    const uint64_t offset = uint64_t{frames} * AudioSampleBytes(a.Layout) * ((a.Layout & 1) ? 2 : 1);
    const uint64_t length = static_cast<uint64_t>(a.Stop - a.Begin);
    a.Active = offset < length;
    a.Data = a.Begin + std::min(offset, length);
  }
}

// For each bus, every channel routed to it is summed into the effect input at ±1.0 scale and then
// cleared. The processed result is written back into the bus's first channel only, so the mix and
// the channel files hear the bus through that one channel.
void TRender::HandleVSTBusEffects(int n) {
  float* inL = VSTInputBufferLMain.data();
  float* inR = VSTInputBufferRMain.data();
  for (size_t b = 1; b <= 16; ++b) {
    int first = -1;
    for (size_t c = 0; c < kChannels; ++c) {
      if (!toVSTBus[c] || Config.ChannelToBus[c] != b) continue;
      if (first < 0) {
        first = static_cast<int>(c);
        std::fill(inL, inL + n, 0.0f);
        std::fill(inR, inR + n, 0.0f);
      }
      for (int k = 0; k < n; ++k) {
        inL[k] += chnlBufL[c][static_cast<size_t>(k)] * (1.0f / 32767);
        inR[k] += chnlBufR[c][static_cast<size_t>(k)] * (1.0f / 32767);
      }
      // The bus carries this channel from now on; it is not also mixed dry.
      std::fill(chnlBufL[c].begin(), chnlBufL[c].begin() + n, 0.0f);
      std::fill(chnlBufR[c].begin(), chnlBufR[c].begin() + n, 0.0f);
    }
    if (first < 0) continue;
    const auto& chain = Effects->Bus[b];
    for (size_t k = 0; k < std::min<size_t>(chain.size(), 16); ++k)
      if (BusVSTEffect[b][k]) (void)chain[k].eff->Process(inL, inR, n);  // a failing plug-in is skipped
    for (int k = 0; k < n; ++k) {
      chnlBufL[static_cast<size_t>(first)][static_cast<size_t>(k)] = inL[k] * 32767;
      chnlBufR[static_cast<size_t>(first)][static_cast<size_t>(k)] = inR[k] * 32767;
    }
  }
}

void TRender::HandleMainVSTEffects(int n) {
  float* inL = VSTInputBufferLMain.data();
  float* inR = VSTInputBufferRMain.data();
  for (int k = 0; k < n; ++k) {
    inL[k] = chnlBufL[0][static_cast<size_t>(k)] * (1.0f / 32767);
    inR[k] = chnlBufR[0][static_cast<size_t>(k)] * (1.0f / 32767);
  }
  for (size_t i = 0; i < std::min<size_t>(Effects->Main.size(), MainVSTEffect.size()); ++i)
    if (MainVSTEffect[i] && !Effects->Main[i].eff->Process(inL, inR, n)) break;  // a failure ends the chain
  for (int k = 0; k < n; ++k) {
    chnlBufL[0][static_cast<size_t>(k)] = inL[k] * 32767;
    chnlBufR[0][static_cast<size_t>(k)] = inR[k] * 32767;
  }
}

void TRender::HandleChannelFiles(int n) {
  const TOutputBitFormat format = Config.OutputBitFormat;
  for (size_t c = 0; c < kChannels; ++c) {
    TChnlFile& f = ChannelFile[c];
    if (!f.Writing || !f.Writer) continue;
    const float* l = chnlBufL[c].data();
    const float* r = chnlBufR[c].data();
    // Channel files get no master gain; the 16-bit frames are only rounded and clipped.
    for (int k = 0; k < n; ++k) PutFrame(f.Buffer.data(), format, static_cast<uint32_t>(k), l[k], r[k], 1.0, 1.0);
    HandOnFileBlock(static_cast<int>(c), static_cast<uint32_t>(n) * FrameBytes(format));
  }
}

void TRender::HandleFinalOutput(int n) {
  const float* mixL = chnlBufL[0].data();
  const float* mixR = chnlBufR[0].data();
  const std::vector<int16_t>& click = MetronomeClick();
  const int lastClick = static_cast<int>(click.size()) - 1;
  TChnlFile& file = ChannelFile[0];
  const bool single = waveOutFile && !toChannelFiles && file.WaveFileOutOK && file.Writer;
  const TOutputBitFormat format = Config.OutputBitFormat;
  // The 24-bit and float file gains: OutputGain when volume control is off, otherwise the master
  // gains.
  const double g24L = NoVolumeCtrl ? OutputGain : MasterGainL;
  const double g24R = NoVolumeCtrl ? OutputGain : MasterGainR;
  int64_t peakL = 0, peakR = 0;
  uint64_t clipped = 0;
  int16_t* out = StereoBuffer.data();
  for (int i = 0; i < n; ++i) {
    const double l = mixL[i], r = mixR[i];
    // The peaks are taken before the metronome click is added, so the level meters do not show the
    // click.
    int64_t A = RoundClamped(l * MasterGainL);
    int64_t B = RoundClamped(r * MasterGainR);
    peakL = std::max(peakL, std::abs(A));
    peakR = std::max(peakR, std::abs(B));
    if (MetronomeClickPos >= 0) {
      const double c = click[static_cast<size_t>(MetronomeClickPos)] * MetroVol;
      // The click is added before the master gain, so the gain scales it with the music.
      A = RoundClamped((l + c) * MasterGainL);
      B = RoundClamped((r + c) * MasterGainR);
      // After the click's last sample, MetronomeClickPos goes back to -1, which means idle.
      if (++MetronomeClickPos > lastClick) MetronomeClickPos = -1;
    }
    // Each channel sample outside the int16 range counts once, so both sides clipping adds 2.
    clipped += static_cast<uint64_t>(A > 32767 || A < -32768) + static_cast<uint64_t>(B > 32767 || B < -32768);
    out[2 * i] = Clip16(A);
    out[2 * i + 1] = Clip16(B);
    if (single) {
      // With volume control on, a 16-bit file gets exactly the samples sent to the device.
      if (format == obf16 && !NoVolumeCtrl) {
        const int16_t f[2] = {out[2 * i], out[2 * i + 1]};
        std::memcpy(file.Buffer.data() + i * 4, f, 4);
      } else if (format == obf16) {
        PutFrame(file.Buffer.data(), format, static_cast<uint32_t>(i), l * OutputGain, r * OutputGain, 1.0, 1.0);
      } else {
        PutFrame(file.Buffer.data(), format, static_cast<uint32_t>(i), l, r, g24L, g24R);
      }
    }
    // Each beat restarts the countdown. A click starts only when none is playing and the play mode
    // is not PlayKeyboard.
    if (--MetronomeCountdown < 1) {
      MetronomeCountdown = MetronomeBeatSamples;
      if (PlayMode != PlayKeyboard && MetronomeClickPos == -1) MetronomeClickPos = 0;
    }
    // NextEventStart advances once every samplesPerTickW samples.
    if (--samplesPerTickWCtr == 0) {
      samplesPerTickWCtr = samplesPerTickW;
      ++NextEventStart;
    }
  }
  PeakSample = std::max({PeakSample, peakL, peakR});
  ClippedSamples += clipped;
  maxLevelL.store(static_cast<int>(std::min<int64_t>(peakL, INT32_MAX)), std::memory_order_relaxed);
  maxLevelR.store(static_cast<int>(std::min<int64_t>(peakR, INT32_MAX)), std::memory_order_relaxed);
  if (single) HandOnFileBlock(0, static_cast<uint32_t>(n) * FrameBytes(format));
  if (waveOutLine && Device && !Pulled) {
    // The device always takes a whole VSTBufferSize block, so a short block is padded with
    // silence.
    if (n < VSTBufferSize) std::fill(out + 2 * n, out + 2 * VSTBufferSize, int16_t{0});
    WriteToDevice(out);
  }
}

void TRender::HandOnFileBlock(int ch, uint32_t bytes) {
  TChnlFile& f = ChannelFile[static_cast<size_t>(ch)];
  // Once RunError is set, no more blocks are handed on, so the first failure stops all writing.
  if (!f.Writer || bytes == 0 || !RunError.empty()) return;
  // WaveDataSize counts the bytes handed on, whether they are queued or written directly.
  f.WaveDataSize += bytes;
  if (FileQueue) {
    if (!FileQueue->Push(ch, f.Buffer.data(), bytes)) FailRun(FileQueue->Error());
    return;
  }
  if (!f.Writer->DoOutput(bytes))
    FailRun(f.Writer->LastError().empty() ? Format("cannot write %s", f.Writer->OutputFileName().c_str())
                                          : f.Writer->LastError());
}

void TRender::FailRun(const std::string& message) {
  // Only the first message is kept, and every failure sets AbortRender.
  if (RunError.empty()) RunError = message;
  AbortRender = true;
}

} // namespace tonalith
