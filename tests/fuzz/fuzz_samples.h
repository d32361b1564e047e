/*
 * Writes sample files into a folder and gives SFZ texts whose regions name them. Some names differ
 * from the written files in letter case or folder, and some name files that are never written, so
 * both lookups and misses are reached. The texts only find samples once WriteSfzSamples has filled
 * the folder they are read beside.
 */
#pragma once
// The sample files the SFZ fuzzer's texts may name, and SFZ texts that name
// them as seeds.
#include <cmath>
#include <string>
#include <vector>

#include "data/midi_builder.h"
#include "data/ogg_builder.h"
#include "data/wav_builder.h"

namespace tonalith::fuzz {

inline void WriteSfzSamples(const std::string& folder) {
  using namespace testdata;
  // 2000 values of 8000·sin(i/7), a period of about 44 samples, stay within ±8000, well inside
  // int16.
  std::vector<int16_t> tone(2000);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(8000 * std::sin(static_cast<double>(i) / 7));
  WriteFile(folder + "/Piano C4.wav", Wav16(1, tone));
  WriteFile(folder + "/stereo.wav", Wav16(2, tone, 44100));
  // The first argument is the WAV format tag: 1 is integer PCM, 3 is IEEE float and 0x11 is IMA
  // ADPCM. Each data block is one repeated filler byte.
  WriteFile(folder + "/u8.wav", WavFileOf(1, 1, 8, 11025, Bytes(300, 0x90)));
  WriteFile(folder + "/s24.wav", WavFileOf(1, 2, 24, 48000, Bytes(600, 0x21)));
  WriteFile(folder + "/float.wav", WavFileOf(3, 1, 32, 44100, Bytes(400, 0x3e)));
  WriteFile(folder + "/adpcm.wav", WavFileOf(0x11, 1, 4, 22050, Bytes(100, 0x77)));
  WriteFile(folder + "/tone.ogg", OggVorbisFile(1, 22050, tone, 0.1f));
  // 64 bytes of 'O' are no Ogg stream, so opening this file must fail.
  WriteFile(folder + "/bad.ogg", Bytes(64, 'O'));
}

// The last text ends in a "<region" header with no closing bracket, after a block comment spread
// over two lines.
inline std::vector<std::string> SfzSeeds() {
  return {
      "<control> default_path=samples\\\n<global> ampeg_release=0.3\n<group> lovel=1 hivel=90 volume=-3\n"
      "<region> sample=piano c4.wav lokey=c3 hikey=c5 pitch_keycenter=60 loop_mode=loop_continuous loop_start=10 "
      "loop_end=1500 // comment\n<region> sample=Piano C4.WAV key=72 tune=-20 ampeg_sustain=0 offset=40000\n",
      "<group> sample=stereo.wav trigger=attack\n<region> lokey=0 hikey=63 pan=-50 cutoff=800 resonance=3 "
      "fil_veltrack=2400\n<region> lokey=64 transpose=12 seq_length=2 seq_position=2 <region> sample=u8.wav "
      "trigger=release\n",
      "<region> sample=..\\Samples\\s24.wav ampeg_attack=0.01 ampeg_decay=1 fileg_depth=1200 fileg_sustain=20 "
      "pitchlfo_freq=5 pitchlfo_depth=30\n<region> sample=float.wav loop_mode=one_shot amp_veltrack=50 group=2 "
      "off_by=3\n<region> sample=tone.ogg lovel=64 key=db4\n<region> sample=bad.ogg\n<region> sample=adpcm.wav\n"
      "<region> sample=missing.wav\n<region> sample=x.flac\n/* block\ncomment */ <region sample=tone.ogg\n",
  };
}

} // namespace tonalith::fuzz
