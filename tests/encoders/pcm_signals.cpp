/*
 * Builds repeatable interleaved PCM byte buffers from one of six synthetic signals. MakePcm seeds
 * a Mersenne Twister and fills two double channels of roughly -1..1; the Music variants get theirs
 * from Score and RenderMusic. It then packs each frame with PutSample. Every random draw comes
 * from that one engine in a fixed order, so the same seed, signal and length always give the same
 * bytes, and reordering any draw changes every later value.
 */
#include "pcm_signals.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace tonalith::testdata {
namespace {

// Note starts, lengths and the sine period are turned into sample indices with this rate.
constexpr double kRate = 44100.0;
constexpr double kPi = 3.14159265358979323846;

// A few bars of notes that start every 0.2 s and ring for up to a second,
// each with four harmonics, an attack and an exponential decay.
struct TNote {
  double start, length, frequency, gain, pan;
};

// Two voices per 0.2 s step, the second 10 ms later, with lengths 0.3–1.0 s, gains 0.15–0.30 and
// pan from 0 (left) to 1 (right). Keys 36..84 map by equal temperament with key 69 at 440 Hz, so
// key 81 gives 880 Hz and key 57 gives 220 Hz. A braced list evaluates left to right, so the draws
// always come in the order length, key, gain, pan.
std::vector<TNote> Score(std::mt19937& random, double seconds) {
  std::vector<TNote> notes;
  std::uniform_int_distribution<int> key(36, 84);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (double t = 0; t < seconds; t += 0.2)
    for (int voice = 0; voice < 2; ++voice)
      notes.push_back({t + 0.01 * voice, 0.3 + 0.7 * unit(random), 440.0 * std::pow(2.0, (key(random) - 69) / 12.0),
                       0.15 + 0.15 * unit(random), unit(random)});
  return notes;
}

void RenderMusic(std::vector<double>& left, std::vector<double>& right, std::mt19937& random) {
  const size_t blocks = left.size();
  std::normal_distribution<double> hiss(0.0, 0.002);
  // Score covers the whole duration blocks/kRate. Notes near the end are cut at blocks by the min
  // below, and a note starting at or past the end renders nothing.
  for (const TNote& note : Score(random, blocks / kRate)) {
    const size_t first = static_cast<size_t>(note.start * kRate);
    const size_t last = std::min(blocks, first + static_cast<size_t>(note.length * kRate));
    for (size_t i = first; i < last; ++i) {
      const double t = (i - first) / kRate;
      // A 5 ms linear attack times exp(-4t): at 5 ms the envelope is about 0.98, and after one
      // second about 0.018.
      const double envelope = std::min(1.0, t / 0.005) * std::exp(-4.0 * t);
      double v = 0;
      // Harmonic h is weighted 1/h², so the fourth is 1/16 of the fundamental.
      for (int h = 1; h <= 4; ++h) v += std::sin(2 * kPi * note.frequency * h * t) / (h * h);
      v *= note.gain * envelope;
      // Linear pan: pan 0.25 puts 75% of the note on the left and 25% on the right.
      left[i] += v * (1.0 - note.pan);
      right[i] += v * note.pan;
    }
  }
  // Hiss is drawn after every note, alternating left and right per sample, so it never changes the
  // notes a seed produces.
  for (size_t i = 0; i < blocks; ++i) {
    left[i] += hiss(random);
    right[i] += hiss(random);
  }
}

void PutSample(uint8_t* p, int bits, double value) {
  const double full = std::ldexp(1.0, bits - 1);
  const int32_t v = static_cast<int32_t>(std::clamp(std::lround(value * (full - 1)), long(-full), long(full - 1)));
  if (bits == 8) {
    p[0] = static_cast<uint8_t>(v + 128);
  } else {
    for (int b = 0; b < bits / 8; ++b) p[b] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * b));
  }
}

} // namespace

std::string SignalName(TSignal signal) {
  switch (signal) {
    case TSignal::Silence: return "Silence";
    case TSignal::Sine: return "Sine";
    case TSignal::Noise: return "Noise";
    case TSignal::Music: return "Music";
    case TSignal::SameChannels: return "SameChannels";
    case TSignal::OneSideSilent: return "OneSideSilent";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

// first and second are the two channels; with one channel only first is written. In stereo, frame
// i's second sample sits at byte (2i+1)·bytes, right after its first.
std::vector<uint8_t> MakePcm(TSignal signal, int bitsPerSample, int channels, uint32_t blocks, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<double> first(blocks, 0.0), second(blocks, 0.0);
  switch (signal) {
    case TSignal::Silence: break;
    case TSignal::Sine:
      for (uint32_t i = 0; i < blocks; ++i) {
        first[i] = 0.95 * std::sin(2 * kPi * 440.0 * i / kRate);
        // The same 440 Hz tone, one radian ahead.
        second[i] = 0.95 * std::sin(2 * kPi * 440.0 * i / kRate + 1.0);
      }
      break;
    case TSignal::Noise: {
      std::uniform_real_distribution<double> any(-1.0, 1.0);
      for (uint32_t i = 0; i < blocks; ++i) {
        first[i] = any(random);
        second[i] = any(random);
      }
      break;
    }
    case TSignal::Music: RenderMusic(first, second, random); break;
    case TSignal::SameChannels:
      RenderMusic(first, second, random);
      // The rendered second channel is dropped, but its draws were still made, so first equals
      // Music's first channel for the same seed.
      second = first;
      break;
    case TSignal::OneSideSilent:
      RenderMusic(first, second, random);
      // As with SameChannels, first matches Music's first channel for the same seed.
      std::fill(second.begin(), second.end(), 0.0);
      break;
  }
  const int bytes = bitsPerSample / 8;
  std::vector<uint8_t> pcm(size_t(blocks) * channels * bytes);
  for (uint32_t i = 0; i < blocks; ++i) {
    PutSample(&pcm[size_t(i) * channels * bytes], bitsPerSample, first[i]);
    if (channels == 2) PutSample(&pcm[(size_t(i) * 2 + 1) * bytes], bitsPerSample, second[i]);
  }
  return pcm;
}

} // namespace tonalith::testdata
