// A single WAV file used as a bank: one sample offered through three presets
// that tell the engine how notes trigger it.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "banks/sf2_riff.h"
#include "platform/ask.h"
#include "platform/file_system.h"

namespace tonalith {
namespace {

// Accepts only 32-bit IEEE float or PCM of 8, 16, 24 or 32 bits; any other tag or width returns
// false and leaves `f` as it was.
bool SampleFormatOf(uint16_t tag, uint16_t bits, TSampleFormat& f) {
  if (tag == WAVE_FORMAT_IEEE_FLOAT && bits == 32) {
    f = TSampleFormat::F32;
    return true;
  }
  if (tag != WAVE_FORMAT_PCM) return false;
  switch (bits) {
    case 8: f = TSampleFormat::U8; return true;
    case 16: f = TSampleFormat::S16; return true;
    case 24: f = TSampleFormat::S24; return true;
    case 32: f = TSampleFormat::S32; return true;
    default: return false;
  }
}

} // namespace

// Returns brOk after building a bank of one instrument, one sample and three presets over the
// file's data; any failure sets the error through Fail and returns its code before any member is
// changed.
int TSf2Riff::ReadWavBank() {
  if (!FileExists(FileName)) {
    Fail(brBadFormat, FileMissingText(FileName));
    return brBadFormat;
  }
  TWaveFormatEx fmt;
  uint32_t dataSize = 0, dataOffset = 0;
  uint16_t subFormat = 0;
  // The probe separates a file that exists but cannot be opened (brCannotOpen, with a message box)
  // from a missing one (brBadFormat).
  if (std::FILE* probe = std::fopen(FileName.c_str(), "rb")) {
    std::fclose(probe);
  } else {
    ShowMessage(DlgType::Error, "Could not access the file!");
    Fail(brCannotOpen, "Could not access the file " + FileName);
    return brCannotOpen;
  }
  if (!ReadWaveHeader(FileName, fmt, dataSize, dataOffset, subFormat)) {
    Fail(brBadFormat, FileName + " is not a WAV file with sample data");
    return brBadFormat;
  }
  TSampleFormat sf;
  // The `subFormat` that ReadWaveHeader yields, not `fmt`'s own tag, chooses the format; only 1 or
  // 2 channels and a nonzero rate pass.
  if (!SampleFormatOf(subFormat, fmt.wBitsPerSample, sf) || fmt.nChannels < 1 || fmt.nChannels > 2 ||
      fmt.nSamplesPerSec == 0) {
    Fail(brBadFormat, Format("%s: a WAV bank needs 8, 16, 24 or 32-bit PCM or 32-bit float, mono or stereo",
                             FileName.c_str()));
    return brBadFormat;
  }
  WavFmts.assign(1, fmt);
  wavFormat_ = sf;
  BitsPerSample = static_cast<uint8_t>(fmt.wBitsPerSample);
  SampleChunkSize = dataSize;
  SampleFPos = dataOffset;

  const std::string base = ExtractFileName(FileName);
  const std::string short19 = base.substr(0, 19);

  // The second record carries only wInstBagNdx 1, marking where the first instrument's splits end.
  INSTEX.assign(2, sfInstEX{});
  sfInstEX& x = INSTEX[0];
  std::memcpy(x.achInstName, short19.data(), short19.size());
  x.wInstBagNdx = 0;
  INSTEX[1].wInstBagNdx = 1;
  RInstData& inst = x.InstDat;
  inst.Indx = 0;
  inst.Name = base;
  inst.numSplits = 2;
  // Split 0 stays empty; split 1 plays sample 0 over keys 0 to 127, and numGens 4 counts the four
  // generators set here.
  inst.SplitIGENs.assign(2, RInstGenList{});
  RInstGenList& split = inst.SplitIGENs[1];
  split.Gens[keyRange] = {true, GenRange(0, 127)};
  split.Gens[holdVolEnv] = {true, GenAmount(32767)};
  split.Gens[scaleTuning] = {true, GenAmount(0)};
  split.Gens[sampleID].defined = true;
  split.Gens[sampleID].genAmount.wAmount = 0;
  split.numGens = 4;
  numInsts = 1;

  // The data's real width decides how many values it holds.
  AllSamples.assign(2, RSampleData{});
  RSampleData& s = AllSamples[0];
  s.Name = short19;
  // With a BytesPerValue of 2, 4000 data bytes give 2000 values, and the loop end is put at that
  // count.
  s.NumSamples = static_cast<uint32_t>(dataSize / BytesPerValue(sf));
  s.SampleRate = fmt.nSamplesPerSec;
  s.OriginalKey = 60;
  s.SampleLink = kNoSampleLink;
  s.SampleType = fmt.nChannels == 2 ? stWavStereo : stWavMono;
  s.FileOfs = 0;
  s.Endloop = s.NumSamples;
  // The record named "EOS" closes the sample list, so AllSamples has two entries for one sample.
  AllSamples[1].Name = "EOS";
  AllSamples[1].Indx = 1;

  static constexpr const char* kNames[3] = {"Trigger Note ON", "Trigger Note ON/OFF", "No Triggers"};
  Presets.assign(3, RPresetData{});
  for (int p = 0; p < 3; ++p) {
    RPresetData& pd = Presets[static_cast<size_t>(p)];
    pd.Sf2 = this;
    pd.Name = kNames[p];
    pd.Bank = 0;
    pd.Program = static_cast<uint8_t>(p);
    pd.numLayers = 2;
    pd.Layers.assign(2, RPresetLayersData{});
    // The layer points into INSTEX, so INSTEX must not be reassigned or grown while these presets
    // are in use.
    RPresetLayersData& layer = pd.Layers[1];
    layer.InstIndex = 0;
    layer.InstData = &INSTEX[0].InstDat;
    layer.Gens[instrument].defined = true;
    layer.numGens = 1;
  }
  numPresets = 3;
  // Other code checks ftWav, for example to count one sample rather than the two records of
  // AllSamples.
  FileType = ftWav;
  return brOk;
}

} // namespace tonalith
