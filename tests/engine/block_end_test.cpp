/*
 * Exercises the engine's end-of-block stage. HandleFinalOutput turns channel 0's float mix into
 * frames of a WAV file held in memory and into the 16-bit StereoBuffer. HandleAudioTracks adds raw
 * audio-track frames into a channel. The fixture clears the global track table before each test.
 * Engine prepares a TRender in a fixed order (start, size the file and stereo buffers, create the
 * file) before loading the mix, and FileSample reads a frame's left sample back from the captured
 * bytes. Mix values use a 16-bit scale where 32767 is full scale.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/metronome_click.h"
#include "engine/render_support.h"
#include "platform/memory_mapped_file.h"
#include "sequence/midi_io.h"

namespace tonalith {
namespace {

class BlockEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& t : Tracks) t = TrackInfoRec{};
    NumTracks = NumMidiTracks = 0;
  }
  // An engine writing the mixed file to memory, with `mix` as channel 0's
  // left and right samples of the block.
  std::unique_ptr<TRender> Engine(TRunConfig config, const std::vector<float>& mix) {
    config.waveOutFile = true;
    config.MakeWriter = testdata::MemoryWriters(files);
    auto r = std::make_unique<TRender>(config);
    r->waveOutFile = true;
    r->RenderStart_Common();
    // The file buffer holds one VST block of frames in the chosen output format, sized only once
    // RenderStart_Common has run.
    r->SizeOfFileBuffer = r->VSTBufferSize * FrameBytes(config.OutputBitFormat);
    // Two interleaved 16-bit values (left, right) per frame, so StereoBuffer[2] is frame 1's left.
    r->StereoBuffer.assign(size_t{r->VSTBufferSize} * 2, 0);
    EXPECT_TRUE(r->CreateFile(0, "x.wav"));
    // Left and right get the same value, so every check reads only the left sample.
    for (size_t i = 0; i < mix.size(); ++i) r->chnlBufL[0][i] = r->chnlBufR[0][i] = mix[i];
    return r;
  }
  int32_t FileSample(TOutputBitFormat format, size_t frame) {
    const auto& d = files.Data["x.wav"];
    if (format == obf16) {
      int16_t v;
      // A 16-bit stereo frame is 4 bytes; the left sample is its first two, read in host byte
      // order.
      std::memcpy(&v, &d.at(frame * 4), 2);
      return v;
    }
    // 24-bit stereo frames are 6 bytes, packed little-endian.
    const size_t p = frame * 6;
    int32_t v = d.at(p) | (d.at(p + 1) << 8) | (d.at(p + 2) << 16);
    // Shifting up by 8 and arithmetically back down copies bit 23 into the top byte: bytes FF FF
    // FF give -1.
    return (v << 8) >> 8;
  }
  testdata::TMemoryFiles files;
};

TEST_F(BlockEnd, MixValuesAreLimitedNeverWrapped) {
  const std::vector<float> mix = {40000, -40000, 1000.4f, -1000.6f};
  struct Case {
    TOutputBitFormat format;
    std::vector<int32_t> file;
  } cases[] = {{obf16, {32767, -32768, 1000, -1001}}, {obf24, {8388352, -8388608, 256102, -256154}}};
  for (const auto& c : cases) {
    TRunConfig config;
    config.OutputBitFormat = c.format;
    auto r = Engine(config, mix);
    r->HandleFinalOutput(4);
    for (size_t i = 0; i < mix.size(); ++i) EXPECT_EQ(FileSample(c.format, i), c.file[i]) << c.format << " " << i;
    EXPECT_EQ(r->StereoBuffer[0], 32767);
    EXPECT_EQ(r->StereoBuffer[2], -32768);
    // The level meter keeps the peak from before limiting.
    EXPECT_EQ(r->maxLevelL.load(), 40000);
  }
}

TEST_F(BlockEnd, FloatFilesHoldTheMixAtFullScaleOne) {
  TRunConfig config;
  config.OutputBitFormat = obfFloat;
  auto r = Engine(config, {32767, -16383.5f, 40000});
  r->HandleFinalOutput(3);
  const auto& d = files.Data["x.wav"];
  float f[6];
  std::memcpy(f, d.data(), sizeof f);
  // Frames are interleaved left/right floats, so f[0], f[2] and f[4] are the left samples of
  // frames 0..2. The mix is divided by 32767, so -16383.5 becomes -0.5.
  EXPECT_FLOAT_EQ(f[0], 1.0f);
  EXPECT_FLOAT_EQ(f[2], -0.5f);
  EXPECT_FLOAT_EQ(f[4], 40000 / 32767.0f) << "float files keep what the integers would clip";
}

TEST_F(BlockEnd, VolumeSlidersReachFilesOnlyWhenAskedTo) {
  // Master gain 0.5 (left slider 25), output gain 1.
  for (bool fileVolume : {false, true}) {
    TRunConfig config;
    config.VolumeLeft = config.VolumeRight = 25;
    config.FileVolume = fileVolume;
    auto r = Engine(config, {10000, 3});
    r->HandleFinalOutput(2);
    // 10000 × 0.5 reaches the stereo buffer whatever FileVolume is; 3 × 0.5 = 1.5 rounds to 2.
    EXPECT_EQ(r->StereoBuffer[0], 5000);
    EXPECT_EQ(r->StereoBuffer[2], 2) << "round half to even";
    // Only with FileVolume does the file get the halved value.
    EXPECT_EQ(FileSample(obf16, 0), fileVolume ? 5000 : 10000);
  }
}

TEST_F(BlockEnd, TheMetronomeClickIsScaledWithTheMix) {
  TRunConfig config;
  config.VolumeLeft = config.VolumeRight = 25;
  config.MetroVol = 1.0f;
  auto r = Engine(config, {1000, 1000});
  // Frames 0 and 1 take click samples 1 and 2; the click is added before the master gain of 0.5 is
  // applied.
  r->MetronomeClickPos = 1;
  r->HandleFinalOutput(2);
  const auto& click = MetronomeClick();
  EXPECT_EQ(r->StereoBuffer[0], std::lrint((1000 + click[1]) * 0.5));
  EXPECT_EQ(r->StereoBuffer[2], std::lrint((1000 + click[2]) * 0.5));
}

TEST_F(BlockEnd, AudioTracksAddTheirFramesToTheirChannel) {
  // 8-bit unsigned mono. The expected values show that byte b becomes (b − 127) × 256: 127 → 0,
  // 255 → 32768, 0 → -32512, 128 → 256.
  const uint8_t bytes[] = {127, 255, 0, 128};
  NumTracks = 1;
  Tracks[1].MidiChnl = 2;
  Tracks[1].Play = true;
  TRender r{TRunConfig{}};
  r.TakeTrackMix();
  TRender::TAudioSource src;
  src.Track = 1;
  src.Channel = 2;
  src.Layout = 0;  // 8-bit unsigned mono
  src.Begin = src.Data = bytes;
  src.Stop = bytes + sizeof bytes;
  src.Active = true;
  r.AudioSources.push_back(std::move(src));
  // Six frames are asked for but the source has four, so the last two add nothing.
  r.HandleAudioTracks(6);
  const float expected[] = {0, 32768, -32512, 256, 0, 0};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(r.chnlBufL[2][i], expected[i]) << i;
    EXPECT_EQ(r.chnlBufR[2][i], expected[i]) << i;
  }
  const TRender::TAudioSource& a = r.AudioSources[0];
  EXPECT_FALSE(a.Active) << "the track stops for good at its end";
  // Seeking to frame 1 reactivates the source one byte past Begin, since one mono 8-bit frame is
  // one byte.
  r.SeekAudioTracks(1);
  EXPECT_TRUE(a.Active);
  EXPECT_EQ(a.Data, bytes + 1);
}

} // namespace
} // namespace tonalith
