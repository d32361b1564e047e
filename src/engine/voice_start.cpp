// Making voices from a note and a preset, activating them at their note-on,
// releasing them and cutting them short.
#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <cstring>

#include "banks/sf2_riff.h"
#include "engine/render.h"
#include "platform/diagnostics.h"
#include "sequence/midi_io.h"

namespace tonalith {

// Builds the voices a note sounds from a preset, starts them with the channel's current controller
// state, and ends them by release or by a shortened cut. MakeChain walks the preset's layers and
// each instrument's splits and merges global and local generators into two TGenOverlay records,
// which hold a defined flag and a signed or unsigned amount per slot and which presetSet_ and
// instSet_ point at. MakeVoice is called for each split whose key, velocity and dimension ranges
// match, and it reads those generators through GetTempWithinLimits to set sample positions,
// envelope sample counts, LFO steps and filter settings. CreateWave fills heap records and
// CreatePoolWave fills records from the voice pool; in both, a right sample carries its left
// partner through WleftLink and only the right one is in the chain. ActivateVoice runs at the
// note-on, and ReleaseVoice and CutVoice later move the key state and retune the release.
struct TRender::TGenOverlay {
  TGenSet slots{};
  bool Defined(int g) const { return slots[static_cast<size_t>(g)].defined; }
  int Value(int g) const { return slots[static_cast<size_t>(g)].genAmount.shAmount; }
  int ValueOr0(int g) const { return Defined(g) ? Value(g) : 0; }
  uint16_t Word(int g) const { return slots[static_cast<size_t>(g)].genAmount.wAmount; }
};

namespace {

// Rounds to nearest, ties to even.
inline int64_t Round(double x) { return std::llrint(x); }
// Converts timecents to seconds as 2^(v/1200): -1200 gives 0.5 s and 0 gives 1 s, so a generator
// value of 0 means one second, not zero, in the envelopes below.
inline double TimeCents(int v) { return std::exp2(v / 1200.0); }

// A range generator includes both byLo and byHi; a slot that is not defined lets any value
// through.
bool InRange(const TGenSet& gens, int gen, int value) {
  const sfInstGenListX& slot = gens[static_cast<size_t>(gen)];
  if (!slot.defined) return true;
  return value >= slot.genAmount.ranges.byLo && value <= slot.genAmount.ranges.byHi;
}

// With no such dimension on the preset, or no entry of this type in the split, the split plays.
// Only the first entry of the type is checked: while the controller is off, levels 2 and up are
// refused, and a key switch must equal its low key exactly.
bool DimensionAllows(const RInstGenList& split, uint8_t type, bool hasDim, bool on, uint8_t current, bool keyswitch) {
  if (!hasDim) return true;
  for (const auto& d : split.Dims) {
    if (d.dimtype != type) continue;
    if (!(on || d.level < 2)) return false;
    // A zone's range includes its upper limit: the last zone ends at 127.
    return keyswitch ? d.lo == current : (d.lo <= current && current <= d.hi);
  }
  return true;
}

} // namespace

// Walks WNextRec and deletes each record together with its left partner, which is not itself in
// the chain; null does nothing.
void FreeVoiceChain(WNoteWaveRec* first) {
  while (first) {
    WNoteWaveRec* next = first->WNextRec;
    delete first->WleftLink;
    delete first;
    first = next;
  }
}

// Returns a table of kLfoSize gains for one depth, built once and keyed by the float's bit pattern
// so that equal depths share it. Returns null when no table exists and none may be built.
const float* TRender::LfoVolumeTable(float toVolume) {
  uint32_t key;
  std::memcpy(&key, &toVolume, sizeof key);
  // Real banks use a handful of depths; a bank with thousands of them gets
  // the power computed per sample rather than megabytes of tables.
  constexpr size_t kMaxTables = 256;
  if (const auto found = lfoVolumeTables_.find(key); found != lfoVolumeTables_.end()) return found->second.data();
  // While playing, a depth no note of the song had is computed per sample:
  // the render thread does not allocate.
  if (RealTime || lfoVolumeTables_.size() >= kMaxTables) return nullptr;
  std::vector<float>& table = lfoVolumeTables_[key];
  if (table.empty()) {
    table.resize(kLfoSize);
    for (size_t i = 0; i < table.size(); ++i) table[i] = std::pow(1.011579454f, Tables.LFO[i] * toVolume);
  }
  return table.data();
}

// Instrument value, or the limit's default when the instrument leaves it undefined, plus the
// preset's offset, clamped to Min..Max: default -12000 with preset +1200 gives -10800. It reads
// instSet_ and presetSet_, so it only works while MakeChain has them set.
int TRender::GetTempWithinLimits(int gen) const {
  const TGenLimits& lim = kGenLimits[static_cast<size_t>(gen)];
  int v = instSet_->Defined(gen) ? instSet_->Value(gen) : lim.Default;
  if (presetSet_->Defined(gen)) v += presetSet_->Value(gen);
  return std::clamp(v, lim.Min, lim.Max);
}

// Fills one voice from the merged generators and returns false, writing nothing to the voice, when
// the sample is missing, has rate 0, or has no wave data although GetWaveData asked for it. key is
// the transposed note; WNote keeps event.Note.
bool TRender::MakeVoice(WNoteWaveRec& voice, const EventRec& event, RPresetData& preset, const RInstGenList& split,
                        const RInstGenList* global, bool GetWaveData, int key) {
  TSf2Riff* bank = preset.Sf2;
  const TGenOverlay& in = *instSet_;
  const TGenOverlay& pr = *presetSet_;
  const int velocity = event.Vel;
  const double fs = OutputSampleRate;
  // P is the shortest decay and release time in seconds: 15 ms with Audigy holds and 5 ms without.
  const double P = UseAudigyHolds ? 0.015 : 0.005;

  RSampleData* rsd = in.Defined(sampleID) ? bank->GetRSampleDataPtr(in.Word(sampleID), GetWaveData) : nullptr;
  if (!rsd || rsd->SampleRate == 0) {
    if (!RealTime) ods("Bad RSD data!");
    return false;
  }
  if (GetWaveData && rsd->Wave.empty()) {
    if (!RealTime) ods(Format("Missing RSD.Wave data! %s", bank->FileName.c_str()));
    return false;
  }

  WNoteWaveRec* const v = &voice;
  // Data another thread may be loading right now is not looked at until
  // its flag says it is complete.
  const bool haveWave = (GetWaveData || rsd->Loaded.Value.load(std::memory_order_acquire)) && !rsd->Wave.empty();
  v->WTrack = event.Track;
  v->WChnl = event.aChnl;
  v->WPreset = preset.Program;
  v->WBank = preset.Bank;
  v->WNote = event.Note;
  v->WKeyState = KEY_DOWN;
  v->WPointr = event.Pointr;
  v->WSf2 = bank;
  v->WSampleIndex = rsd->Indx;
  v->WWavBank = bank->FileType == ftWav;

  // Pan.
  v->WLpan = v->WRpan = 0.5f;
  // Pan is in tenths of a percent: 250 gives WLpan 0.25 and WRpan 0.75.
  if (const int pan = GetTempWithinLimits(tonalith::pan); pan != 0) {
    v->WLpan = std::clamp(0.5f - pan / 1000.0f, 0.0f, 1.0f);
    v->WRpan = std::clamp(1.0f - v->WLpan, 0.0f, 1.0f);
  }
  if (in.Defined(exclusiveClass)) v->WExclusiveClass = static_cast<uint8_t>(in.Value(exclusiveClass));

  // Playable range, bounded by the data the bank holds for the sample.
  const int64_t numSamples = rsd->NumSamples;
  const bool stereoData = v->WWavBank ? bank->IsStereoWave() : rsd->SampleType == stInterleaved;
  // Frames come from the loaded wave, or from NumSamples when there is none, and are halved for
  // interleaved stereo: 2000 values give 1000 frames.
  const int64_t frames = (haveWave ? static_cast<int64_t>(rsd->Wave.size()) : numSamples) / (stereoData ? 2 : 1);
  int64_t s = in.ValueOr0(startAddrsOffset);
  // A start offset within 100 samples of the end would leave almost nothing to play, so it is
  // dropped; each coarse unit adds 32768 samples.
  if (s >= 0 && s >= numSamples - 100) s = 0;
  if (in.Defined(startAddrsCoarseOffset)) s = int64_t{in.Value(startAddrsCoarseOffset)} * 32768 + s;
  int64_t e = in.ValueOr0(endAddrsOffset);
  if (in.Defined(endAddrsCoarseOffset)) e += int64_t{in.Value(endAddrsCoarseOffset)} * 32768;
  if (e >= numSamples) e = numSamples - 1;
  // An end that falls less than 100 samples past the start sends the start back to 0.
  if (s > 0 && e > 0 && e - 100 < s) s = 0;
  // size is the end offset added to the sample length and kept within 0..frames; the start is then
  // held inside it, and becomes 0 when size is 0.
  const int64_t size = std::clamp<int64_t>(e + numSamples, 0, frames);
  s = std::clamp<int64_t>(s, 0, std::max<int64_t>(size - 1, 0));
  v->WSize = static_cast<uint32_t>(size);
  if (haveWave) {
    v->Wave = rsd->Wave.data();
    v->WaveLength = static_cast<uint32_t>(rsd->Wave.size());
  }

  // Root key and pitch.
  const double scale = in.Defined(scaleTuning) ? in.Value(scaleTuning) / 100.0 : 1.0;
  const int root = std::clamp(in.Defined(overridingRootKey) ? in.Value(overridingRootKey) : rsd->OriginalKey, 0, 127);
  const double cents = rsd->Correction + pr.ValueOr0(fineTune) + in.ValueOr0(fineTune) +
                       TuningScale[static_cast<size_t>(key)];
  const double semitones = (key - root) * scale + in.ValueOr0(coarseTune) + pr.ValueOr0(coarseTune);
  // A 22050 Hz sample played at 44100 Hz an octave above its root gives 0.5 × 2 = 1.0.
  v->WShiftFactor0 = static_cast<double>(rsd->SampleRate) / OutputSampleRate * std::exp2(semitones / 12.0) *
                     std::exp2(cents / 1200.0);

  // Loop, inside the playable data.
  if (in.Defined(sampleModes)) {
    v->WLoopType = static_cast<uint8_t>(in.Value(sampleModes));
    v->WDoLoop = (v->WLoopType & 1) != 0;
  }
  // le is one past the last looped frame. When the offset loop is inverted, the sample's own
  // points are used; if those are inverted too, looping stops but the points are still clamped.
  if (v->WDoLoop) {
    int64_t ls = int64_t{rsd->Startloop} + in.ValueOr0(startloopAddrsOffset) +
                 int64_t{in.ValueOr0(startloopAddrsCoarseOffset)} * 32768;
    int64_t le = int64_t{rsd->Endloop} + in.ValueOr0(endloopAddrsOffset) +
                 int64_t{in.ValueOr0(endloopAddrsCoarseOffset)} * 32768;
    if (le < ls) {
      if (!RealTime) ods("loop error 1");
      ls = rsd->Startloop;
      le = rsd->Endloop;
      if (le < ls) {
        if (!RealTime) ods("loop error 2");
        v->WDoLoop = false;
      }
    }
    if (numSamples < le) le = numSamples;
    // le is kept in 1..size and ls below it, so the loop holds at least one frame.
    le = std::clamp<int64_t>(le, 1, std::max<int64_t>(size, 1));
    ls = std::clamp<int64_t>(ls, 0, le - 1);
    v->WELoop = static_cast<int32_t>(le - 1);
    v->WSLoop = static_cast<int32_t>(ls);
    // This is minus the loop length: ls 100 and le 200 give WSLoop 100, WELoop 199 and -100.
    v->WSLoop_WELoop_1 = v->WSLoop - v->WELoop - 1;
  }

  // Attenuation (the generator's centibel taken as 0.04 dB).
  const int att = std::max(GetTempWithinLimits(initialAttenuation), -120);
  // 100 centibels gives about 0.632; the floor of -120 caps the boost at about 1.73.
  float g = static_cast<float>(std::pow(1.0046, -att));
  if (preset.GroupLink) g *= preset.GroupLink->LinkVolume;
  v->WLpan *= g;
  v->WRpan *= g;
  // The 0 copies keep pan times attenuation; ActivateVoice scales them by the velocity gain into
  // WLpan and WRpan.
  v->WLpan0 = v->WLpan;
  v->WRpan0 = v->WRpan;

  // Volume envelope.
  {
    // Envelope points are sample counts from the note start: WEnvAttack is delay plus attack, and
    // WEnvHold is the attack end plus the hold. A delay of 0 is a full second (fs samples), and a
    // delay under 1 ms becomes 0.
    int t33 = GetTempWithinLimits(delayVolEnv);
    if (t33 != 0) {
      const double t = TimeCents(t33);
      v->WDelayVolEnv = t < 0.001 ? 0 : static_cast<uint32_t>(Round(t * fs));
    } else {
      v->WDelayVolEnv = static_cast<uint32_t>(fs);
    }
    int a = GetTempWithinLimits(attackVolEnv);
    // Below -11999 the attack is 1 ms. Otherwise velToVolAttack adds velocity/127 of its amount,
    // and the attack is still at least 1 ms.
    if (a < -11999) {
      const double n = 0.001 * fs;
      v->WEnvAttDelta = static_cast<float>(1.0 / n);
      v->WEnvAttack = static_cast<uint32_t>(Round(n)) + v->WDelayVolEnv;
    } else {
      if (in.Defined(velToVolAttack)) a += in.Value(velToVolAttack) * velocity / 127;
      if (a == 0) {
        v->WEnvAttDelta = static_cast<float>(1.0 / fs);
        v->WEnvAttack = v->WDelayVolEnv + static_cast<uint32_t>(fs);
      } else {
        const double t = std::max(TimeCents(a), 0.001);
        const double n = t * fs;
        v->WEnvAttDelta = static_cast<float>(1.0 / n);
        v->WEnvAttack = static_cast<uint32_t>(Round(n)) + v->WDelayVolEnv;
      }
    }
    int h = GetTempWithinLimits(holdVolEnv);
    if (h < -11999) {
      v->WEnvHold = v->WEnvAttack;
    } else {
      // Key 72 with an amount of -100 adds (60 - 72) × -100 = +1200 timecents, which doubles the
      // hold.
      h += (60 - key) * in.ValueOr0(keynumToVolEnvHold);
      double t = (h != 0 && h < 32767) ? TimeCents(h) : 1.0;
      if (t < 0.001) t = 0;
      if (t > 0) {
        // Holds under 0.4 s snap to fixed steps: 0.1 s becomes 0.085 s and 0.3 s becomes 0.25 s.
        if (UseAudigyHolds) {
          if (t < 0.17) t = 0.085;
          else if (t < 0.25) t = 0.17;
          else if (t < 0.35) t = 0.25;
          else if (t < 0.4) t = 0.35;
        }
        v->WEnvHold = v->WEnvAttack + static_cast<uint32_t>(Round(t * fs));
      }
    }
    const int sus = GetTempWithinLimits(sustainVolEnv);
    // Sustain is attenuation in centibels: 200 gives 0.1, and 1000 or more gives 0.001. Only 0
    // skips the decay stage.
    v->WSustainLevel = sus == 0 ? 1.0f : (sus < 1000 ? std::max(static_cast<float>(std::pow(10.0, -sus / 200.0)), 0.001f) : 0.001f);
    if (v->WSustainLevel < 1.0f) {
      int d = GetTempWithinLimits(decayVolEnv);
      double t;
      if (d < -11999) {
        t = P;
      } else {
        d += (60 - key) * in.ValueOr0(keynumToVolEnvDecay);
        t = std::max(TimeCents(d), P);
      }
      t = std::min(t, 100.0);
      const double n = t * fs;
      v->WHasEnvDecay = true;
      // Decay is capped at 100 s and runs in steps of 1500 samples. With fewer than 3 steps, that
      // is under 3750 samples or about 85 ms at 44.1 kHz, it is linear, with WEnvDecayDec set to
      // 1/n.
      v->cWEnvDecayStep = static_cast<uint16_t>(Round(n / 1500));
      v->WEnvDecayLin = v->cWEnvDecayStep < 3;
      if (v->WEnvDecayLin) v->WEnvDecayDec = static_cast<float>(1.0 / n);
    }
    v->WHasEnvDecay0 = v->WHasEnvDecay;
    const int r = GetTempWithinLimits(releaseVolEnv);
    // Only exactly -12000 gets the minimum P, and 0 means one second. The step count is capped at
    // 65535 to fit its 16-bit field.
    const double t = r == -12000 ? P : (r != 0 ? TimeCents(r) : 1.0);
    const double n = t * fs;
    v->WEnvRelease = static_cast<uint32_t>(Round(n));
    v->cWEnvReleaseStep = static_cast<uint16_t>(std::min<int64_t>(Round(n / 1500), 65535));
    v->WEnvReleaseLin = v->cWEnvReleaseStep < 3;
    if (v->WEnvReleaseLin) v->WEnvReleaseDec = static_cast<float>(1.0 / n);
    // The 0 copies keep the preset's release, and ActivateVoice rescales the live one from them.
    v->WEnvReleaseDec0 = v->WEnvReleaseDec;
    v->WEnvRelease0 = v->WEnvRelease;
    v->cWEnvReleaseStep0 = v->cWEnvReleaseStep;
  }

  // LFOs.
  const auto lfoFactor = [&](int cents) {
    // 0 cents is 8.176 Hz, which at 44100 Hz gives round(8.176 × 65536 × 2000 / 44100) = 24300.
    const double f = 8.176 * std::exp2(cents / 1200.0);
    return static_cast<uint32_t>(Round(f * 65536.0 * 2000.0 / fs));
  };
  // The vibrato LFO's volume depth is set only when the instrument defines it, and it is stored
  // with its sign reversed.
  if (in.Defined(vibLfoToVolume)) v->WVibLFOToVol = static_cast<float>(-in.Value(vibLfoToVolume));
  v->WVolumeVibLFOValue = 1;
  v->WVibLFOToPitch = static_cast<float>(GetTempWithinLimits(vibLfoToPitch));
  {
    const int d = GetTempWithinLimits(delayVibLFO);
    v->WdelayVibLFO = d == -12000 ? 0 : static_cast<uint32_t>(Round(TimeCents(d) * fs));
    v->WVibLFOfactor = lfoFactor(GetTempWithinLimits(freqVibLFO));
  }
  v->WVolumeModLFOValue = 1;
  v->WModLFOfactor = lfoFactor(GetTempWithinLimits(freqModLFO));
  v->WModLFOToFilterFc = static_cast<float>(GetTempWithinLimits(modLfoToFilterFc));
  v->WModLFOToPitch = static_cast<float>(GetTempWithinLimits(modLfoToPitch));
  v->WModLFOToVolume = static_cast<float>(GetTempWithinLimits(modLfoToVolume));
  {
    const int d = GetTempWithinLimits(delayModLFO);
    v->WdelayModLFO = d >= -11999 ? static_cast<uint32_t>(Round(TimeCents(d) * fs)) : 0;
  }

  // Modulation envelope.
  {
    const int d = GetTempWithinLimits(delayModEnv);
    // Here too a delay of 0 means one second, and any delay is at least 1 ms.
    v->WModEnvDelay = d != 0 ? static_cast<uint32_t>(Round(fs * std::max(TimeCents(d), 0.001))) : static_cast<uint32_t>(fs);
    int a = GetTempWithinLimits(attackModEnv);
    double t = P;
    if (a >= -11999) {
      // This velocity-to-attack amount is read from the preset overlay; the volume envelope's
      // comes from the instrument.
      if (pr.Defined(velToModAttack)) a += pr.Value(velToModAttack) * velocity / 127;
      t = a != 0 ? std::max(TimeCents(a), P) : 1.0;
    }
    double n = fs * t;
    v->WModEnvAttack = v->WModEnvDelay + static_cast<uint32_t>(Round(n));
    v->cWModEnvAttackStep = v->cWModEnvAttackStepCtr = static_cast<uint16_t>(std::min<int64_t>(Round(n / 1500), 65535));
    v->WModEnvAttackLin = v->cWModEnvAttackStep < 3;
    if (v->WModEnvAttackLin) v->WModEnvAttackInc = static_cast<float>(1.0 / n);
    const int h = GetTempWithinLimits(holdModEnv);
    v->WModEnvHold = v->WModEnvAttack;
    if (h >= -11999) {
      if (h != 0) {
        double th = TimeCents(h);
        // Mod-envelope holds under 0.172 s become 1 ms.
        if (th < 0.172) th = 0.001;
        v->WModEnvHold = v->WModEnvAttack + static_cast<uint32_t>(Round(fs * th));
      } else {
        v->WModEnvHold = v->WModEnvAttack + static_cast<uint32_t>(fs);
      }
    }
    const int sus = GetTempWithinLimits(sustainModEnv);
    // Mod sustain is in tenths of a percent below full: 250 gives 0.75, 1000 or more gives 0, and
    // 0 or less gives 1.
    v->WModEnvSustainLevel = sus > 0 ? (sus < 1000 ? 1.0f - sus / 1000.0f : 0.0f) : 1.0f;
    const int dc = GetTempWithinLimits(decayModEnv);
    t = dc < -11999 ? P : std::max(TimeCents(dc), P);
    v->cWModEnvDecayStep = v->cWModEnvDecayStepCtr = static_cast<uint16_t>(std::min<int64_t>(Round(fs * t / 1500), 65535));
    const int rl = GetTempWithinLimits(releaseModEnv);
    t = rl < -11999 ? P : std::max(TimeCents(rl), P);
    n = fs * t;
    v->cWModEnvReleaseStep = v->cWModEnvReleaseStepCtr = static_cast<uint16_t>(std::min<int64_t>(Round(n / 1500), 65535));
    v->WModEnvReleaseLin = v->cWModEnvReleaseStep < 3;
    if (v->WModEnvReleaseLin) v->WModEnvReleaseDec = static_cast<float>(1.0 / n);
    v->WModEnvToFilterFc = static_cast<float>(GetTempWithinLimits(modEnvToFilterFc));
    v->WModEnvToPitch = static_cast<float>(GetTempWithinLimits(modEnvToPitch));
  }
  v->WModEnvToPitchNotZero = v->WModEnvToPitch != 0;
  v->WModEnvToFilterFcNotZero = v->WModEnvToFilterFc != 0;
  v->WModLFOToFilterFcNotZero = v->WModLFOToFilterFc != 0;
  v->WModLFOToPitchNotZero = v->WModLFOToPitch != 0;
  v->WVibLFOToPitchNotZero = v->WVibLFOToPitch != 0;
  v->WVolumeModLFONotZero = v->WModLFOToVolume != 0;
  // Records once which modulation paths have a nonzero depth.
  v->WNeedModEnv = v->WModEnvToPitchNotZero || v->WModEnvToFilterFcNotZero;
  v->WNeedModLFO = v->WModLFOToFilterFcNotZero || v->WModLFOToPitchNotZero || v->WVolumeModLFONotZero;
  if (v->WVolumeModLFONotZero) v->WModLFOVolumeTable = LfoVolumeTable(v->WModLFOToVolume);
  if (v->WVibLFOToVol != 0) v->WVibLFOVolumeTable = LfoVolumeTable(v->WVibLFOToVol);

  // Filter.
  {
    int q = GetTempWithinLimits(initialFilterQ);
    int row = 0;
    v->WFilterGain = 1;
    // Positive resonance picks coefficient row round(q/10), with q capped at 250 for rows up to
    // 25, and lowers the gain by 1.0046^-q: q 100 gives row 10 and a gain of about 0.632.
    if (q >= 1) {
      q = std::min(q, 250);
      row = static_cast<int>(Round(q / 10.0));
      v->WFilterGain = static_cast<float>(std::pow(1.0046, -q));
    }
    v->WFilter_c = Tables.FilterCTable[static_cast<size_t>(row)].data();
    v->WFilter_r = Tables.FilterRTable[static_cast<size_t>(row)].data();
    // Any cutoff modulation or nonzero row caps the cutoff at 12000 cents; otherwise the cap is
    // kFilterCentsMax.
    v->WFilterFcMax = (v->WModEnvToFilterFc != 0 || v->WModLFOToFilterFc != 0 || row != 0) ? 12000 : kFilterCentsMax;
    v->WlpFilterMix = 1;
    v->WlpFilterMix1 = 0;
    int fc = GetTempWithinLimits(initialFilterFc);
    TModDescription velMod;
    velMod.Destination = initialFilterFc;
    velMod.SourceIndex = 2;
    velMod.SourceIsController = false;
    int amount = 2400;
    // The default velocity depth of 2400 cents gives way to a split modulator from source 2 to the
    // cutoff when one is found with a nonzero amount.
    if (TSf2Riff::FindSplitModulator(split, velMod, global) >= 0 && velMod.Amount != 0) amount = velMod.Amount;
    // A cutoff at the cap drops with lower velocity: cap 12000, velocity 64 and depth 2400 give
    // round(12000 - 63/127 × 2400) = 10809.
    if (fc >= v->WFilterFcMax) fc = static_cast<int>(Round(v->WFilterFcMax - (1.0 - velocity / 127.0) * amount));
    fc = std::clamp(fc, kFilterCentsMin, static_cast<int>(v->WFilterFcMax));
    v->WFilterFc = static_cast<uint16_t>(fc);
    v->WFilterFreq = Tables.Omega(fc);
    // ActivateVoice clamps the cutoff to this and switches the filter off there.
    v->WFilterFreqMax = static_cast<float>(rsd->SampleRate * 0.5 * pi_fs);
    v->WlpFilter.defined = fc < kFilterCentsMax;
  }

  // Pitch state and start.
  v->WShiftFactorPW = v->WShiftFactor0;
  v->WPitchShiftFactor = 0;
  v->WShiftFactorOld = 1000000;
  // The pitch step in units of 1/32768: a factor of 1.0 gives 32768.
  v->cWShiftFactor = static_cast<uint32_t>(Round(v->WShiftFactor0 * 32768));
  v->WLpScl = kSmallFilterScale;
  v->WUseFilterUp = false;
  v->Wdhb = 32768;
  v->Wf = s * kPosOne;
  v->Wf0 = v->Wf;

  // Stereo data.
  v->WStereoData = stereoData;
  // In WAV banks only program 1 lets a note-off end the voice; ReleaseVoice and CutVoice leave
  // other WAV voices alone.
  if (v->WWavBank) v->WTriggerNoteOff = preset.Program == 1;
  if (bank->FileType == ftGiga && stereoData) v->WLpan0 = v->WRpan0 = 0.5f * g;

  // Velocity depth and play to end.
  if (in.Defined(velocityTracking)) {
    // velocityTracking is a percent. Without it, a velocity-to-attenuation modulator gives 1 -
    // 10^(-amount/200), so 960 gives almost 1; with neither, the full curve applies.
    v->WVelToVol = in.Value(velocityTracking) / 100.0f;
  } else {
    TModDescription velAtt;
    velAtt.Destination = initialAttenuation;
    velAtt.SourceIndex = 2;
    if (TSf2Riff::FindSplitModulator(split, velAtt, global) >= 0)
      v->WVelToVol = static_cast<float>(1.0 - std::pow(10.0, -velAtt.Amount / 200.0));
    else
      v->WVelToVol = 1;
  }
  // playToEnd plays the sample once without looping, and ReleaseVoice ignores such voices.
  if (GetTempWithinLimits(playToEnd) == 1) {
    v->WplaySampleToEnd = true;
    v->WDoLoop = false;
  }
  return true;
}

// Gets records from take() and hands unused or failed ones back through take.Back. Returns null
// for a missing bank, a preset with fewer than two layers, or no match. Layer 0 and split 0 are
// the globals that each layer and split override.
template <typename TTake>
WNoteWaveRec* TRender::MakeChain(const EventRec& event, RPresetData& preset, bool GetWaveData, int transpose,
                                 TTake&& take) {
  TSf2Riff* bank = preset.Sf2;
  if (!bank) return nullptr;
  // The key indexes the tuning table: it stays a key.
  const int key = std::clamp(event.Note + transpose, 1, 127);
  if (preset.Layers.size() < 2) {
    if (!RealTime) ods(Format("Bad preset for note %d in track %d", event.Note, event.Track));
    return nullptr;
  }

  // A note sounds at most this many samples at once; a bank with more
  // splits over one key and velocity plays the first ones.
  constexpr size_t kMaxMade = 256;
  std::array<WNoteWaveRec*, kMaxMade> made;
  size_t numMade = 0;
  // A SingleLayer or SingleSplit of at least 1 builds from that one only. A chosen layer with no
  // instrument moves to the next layer, and if that one has none either, nothing is built.
  size_t firstLayer = 1, lastLayer = preset.Layers.size() - 1;
  if (SingleLayer >= 1) {
    size_t l = static_cast<size_t>(SingleLayer);
    if (l < preset.Layers.size() && preset.Layers[l].InstIndex == -1) ++l;
    if (l >= preset.Layers.size() || preset.Layers[l].InstIndex == -1) return nullptr;
    firstLayer = lastLayer = l;
  }
  TGenOverlay presetSet, instSet;
  // GetTempWithinLimits reads through these pointers during every MakeVoice call below.
  presetSet_ = &presetSet;
  instSet_ = &instSet;
  for (size_t l = firstLayer; l <= lastLayer && numMade < kMaxMade; ++l) {
    const RPresetLayersData& layer = preset.Layers[l];
    presetSet = TGenOverlay{};
    if (UsePresetData) {
      // With preset data off, the preset overlay stays empty, so no layer range is checked and no
      // preset offset is added.
      if (key < layer.KeyLo || key > layer.KeyHi || event.Vel < layer.VelLo || event.Vel > layer.VelHi) continue;
      presetSet.slots = preset.Layers[0].Gens;
      for (int g = 0; g < kNumGenerators; ++g)
        if (layer.Gens[static_cast<size_t>(g)].defined) presetSet.slots[static_cast<size_t>(g)] = layer.Gens[static_cast<size_t>(g)];
    }
    const RInstData* inst = layer.InstData;
    if (!inst || inst->SplitIGENs.size() < 2) continue;
    size_t firstSplit = 1, lastSplit = inst->SplitIGENs.size() - 1;
    if (SingleSplit >= 1) {
      if (static_cast<size_t>(SingleSplit) >= inst->SplitIGENs.size()) continue;
      firstSplit = lastSplit = static_cast<size_t>(SingleSplit);
    }
    // For SFZ banks only splits with SeqPosition up to this limit play: 0 normally, or the forced
    // split's own position.
    const int seqLimit = SingleSplit >= 1 ? inst->SplitIGENs[firstSplit].SeqPosition : 0;
    const RInstGenList& global = inst->SplitIGENs[0];
    for (size_t z = firstSplit; z <= lastSplit && numMade < kMaxMade; ++z) {
      const RInstGenList& split = inst->SplitIGENs[z];
      if (bank->FileType == ftSfz && split.SeqPosition > seqLimit) continue;
      instSet.slots = global.Gens;
      // Loop offsets are not inherited from the global zone; every other global generator is.
      for (int g : {startloopAddrsOffset, endloopAddrsOffset, startloopAddrsCoarseOffset, endloopAddrsCoarseOffset})
        instSet.slots[static_cast<size_t>(g)].defined = false;
      for (int g = 0; g < kNumGenerators; ++g)
        if (split.Gens[static_cast<size_t>(g)].defined) instSet.slots[static_cast<size_t>(g)] = split.Gens[static_cast<size_t>(g)];
      if (!InRange(instSet.slots, keyRange, key) || !InRange(instSet.slots, velRange, event.Vel)) continue;
      if (bank->FileType == ftGiga) {
        // A split at level 2 of dimension type 128 is skipped; the three checks below pick the
        // key-switch, mod-wheel and breath zones.
        const bool rightChannelCopy =
            std::any_of(split.Dims.begin(), split.Dims.end(), [](const TGigaDimData& d) { return d.dimtype == 128 && d.level == 2; });
        if (rightChannelCopy) continue;
        if (!DimensionAllows(split, 133, preset.HasKeySwitchDim, preset.KeySwitchOn, preset.CurKeySwitch, true) ||
            !DimensionAllows(split, 1, preset.HasModWheelDim, preset.ModWheelOn, preset.CurModWheel, false) ||
            !DimensionAllows(split, 2, preset.HasBreathDim, preset.BreathOn, preset.CurBreath, false))
          continue;
      }
      WNoteWaveRec* v = take();
      // A refused take ends only this instrument's split loop; later layers still try.
      if (!v) break;
      bool madeIt = false;
      // On an exception this record and every voice made so far are handed back before the
      // exception is rethrown.
      try {
        madeIt = MakeVoice(*v, event, preset, split, &global, GetWaveData, key);
      } catch (...) {
        take.Back(v);
        for (size_t i = 0; i < numMade; ++i) take.Back(made[i]);
        throw;
      }
      if (madeIt)
        made[numMade++] = v;
      else
        take.Back(v);
    }
  }

  // Stereo pairs: a right sample takes its linked left sample as partner.
  const auto sampleOf = [](const WNoteWaveRec* v) -> const RSampleData& { return v->WSf2->AllSamples[v->WSampleIndex]; };
  // Each right voice takes the first unclaimed left voice whose sample index equals its
  // SampleLink. A claimed left voice serves one right voice only and stays out of the chain, and a
  // voice that already has a partner is never taken.
  std::bitset<kMaxMade> taken;
  for (size_t i = 0; i < numMade; ++i) {
    const RSampleData& right = sampleOf(made[i]);
    if (right.SampleType != stRight) continue;
    for (size_t j = 0; j < numMade; ++j) {
      if (j == i || taken[j] || made[j]->WleftLink) continue;
      const RSampleData& left = sampleOf(made[j]);
      if (left.SampleType == stLeft && left.Indx == right.SampleLink) {
        made[i]->WleftLink = made[j];
        taken[j] = true;
        break;
      }
    }
  }
  WNoteWaveRec* first = nullptr;
  WNoteWaveRec** link = &first;
  // Links the unclaimed voices in the order they were made, through a pointer to the next link
  // slot.
  for (size_t i = 0; i < numMade; ++i) {
    if (taken[i]) continue;
    *link = made[i];
    link = &made[i]->WNextRec;
  }
  return first;
}

// Replaces event.WTR with a new heap chain and returns its length, not counting left partners. A
// Giga key-switch note only selects the switch and returns 0. An exception sets AbortRender and
// leaves WTR null.
int TRender::CreateWave(EventRec& event, RPresetData& preset, bool GetWaveData, int transpose) {
  FreeVoiceChain(event.WTR);
  event.WTR = nullptr;
  if (!preset.Sf2) return 0;
  if (preset.Sf2->FileType == ftGiga && preset.KeySwitchOn && event.Note >= preset.DimKeyLo &&
      event.Note <= preset.DimKeyHi) {
    preset.CurKeySwitch = event.Note;
    return 0;
  }
  // Stored clamped to a signed byte, so 200 is kept as 127; the chain itself uses the full value.
  event.Transpose = static_cast<int8_t>(std::clamp(transpose, -128, 127));
  struct THeap {
    WNoteWaveRec* operator()() const { return new WNoteWaveRec; }
    void Back(WNoteWaveRec* v) const { delete v; }
  };
  try {
    event.WTR = MakeChain(event, preset, GetWaveData, transpose, THeap{});
  } catch (const std::exception&) {
    ods("CreateWave Exception");
    AbortRender = true;
    return 0;
  }
  int count = 0;
  for (const WNoteWaveRec* v = event.WTR; v; v = v->WNextRec) ++count;
  return count;
}

// Works like CreateWave with records from VoicePool, and each refusal is counted in VoicesRefused.
// Wave data is never requested, so a voice gets wave data only when its Loaded flag is set. The
// chain goes to the caller, not into the event.
WNoteWaveRec* TRender::CreatePoolWave(const EventRec& event, RPresetData& preset, int transpose) {
  if (!preset.Sf2) return nullptr;
  if (preset.Sf2->FileType == ftGiga && preset.KeySwitchOn && event.Note >= preset.DimKeyLo &&
      event.Note <= preset.DimKeyHi) {
    preset.CurKeySwitch = event.Note;
    return nullptr;
  }
  struct TPooled {
    TVoicePool& pool;
    std::atomic<uint32_t>& refused;
    WNoteWaveRec* operator()() const {
      WNoteWaveRec* v = pool.Take();
      if (!v) refused.fetch_add(1, std::memory_order_relaxed);
      return v;
    }
    void Back(WNoteWaveRec* v) const { pool.Give(v); }
  };
  return MakeChain(event, preset, false, transpose, TPooled{VoicePool, VoicesRefused});
}

// Applies the track and channel state at note-on: low-pass mix, velocity gain, volume, pitch wheel
// and master tuning, release scale and NRPN cutoff.
void TRender::ActivateVoice(WNoteWaveRec& v, uint8_t velocity) {
  const TTrackMix& tr = Mix[v.WTrack];
  v.WlpFilterMix = tr.LPFIlterAmount / 255.0f;
  v.WlpFilterMix1 = 1 - v.WlpFilterMix;
  v.WUseWlpFilterMix = v.WlpFilterMix < 1;
  float gain = 1;
  if (v.WVelToVol != 0) {
    int vel = velocity;
    // Velocity is stretched around 64: with VelDyn 51, velocity 100 stays 100; with 102 it becomes
    // 64 + 72 = 136, clamped to 127.
    if (tr.VelDyn != 0) vel = std::clamp(static_cast<int>(std::lrint((vel - 64) * 0.019607843137 * tr.VelDyn)) + 64, 0, 127);
    gain = std::clamp(1 - Tables.VelToVol[static_cast<size_t>(vel)] * v.WVelToVol, 0.0f, 1.0f);
  }
  v.WLpan = v.WLpan0 * gain;
  v.WRpan = v.WRpan0 * gain;
  if (WNoteWaveRec* p = v.WleftLink) {
    // The left partner gets the same gain, and the pair plays only as far as the shorter of the
    // two.
    v.WleftLinkLoopPoints = p->WDoLoop != v.WDoLoop || p->WELoop != v.WELoop;
    if (p->WSize < v.WSize) v.WSize = p->WSize;
    p->WLpan = p->WLpan0 * gain;
    p->WRpan = p->WRpan0 * gain;
  }
  ApplyVoiceVolume(v);
  v.WPerfectPitch = tr.PerfectPitch;

  const size_t ch = static_cast<size_t>(v.WChnl & 31);
  v.WShiftFactorPW = v.WShiftFactor0;
  if (CPitchWheel[ch] != 0) {
    // The total shift in cents is the master fine tuning plus the wheel times its factor.
    v.WPitchShiftFactor = -CPitchWheel[ch] * PitchWheelFactor[ch];
    v.WShiftFactorPW *= std::exp2((MasterFineTuning[ch] - v.WPitchShiftFactor) / 1200.0);
  } else if (MasterFineTuning[ch] != 0) {
    v.WShiftFactorPW *= std::exp2(MasterFineTuning[ch] / 1200.0);
  }
  if (MasterCoarseTuning[ch] != 0)
    v.WShiftFactorPW *= SemitoneFactor[static_cast<size_t>(std::clamp(MasterCoarseTuning[ch] + 64, 0, 128))];

  if (CReleaseTime[ch] != 1.0f) {
    // The countdown follows the new release length, so a longer release is
    // not ended early by the old one.
    const double n = v.WEnvRelease0 * static_cast<double>(CReleaseTime[ch]);
    v.WEnvRelease = static_cast<uint32_t>(std::llrint(n));
    v.cWEnvReleaseStep = static_cast<uint16_t>(std::min<int64_t>(std::llrint(n / 1500), 65535));
    v.WEnvReleaseLin = v.cWEnvReleaseStep < 3;
    if (v.WEnvReleaseLin && n > 0) v.WEnvReleaseDec = static_cast<float>(1.0 / n);
  }
  // A set NRPN cutoff that differs from the voice's replaces it, clamped to the table range.
  if (FilterFcNRPN[ch] != 0 && FilterFcNRPN[ch] != v.WFilterFc) {
    v.WFilterFc = static_cast<uint16_t>(std::clamp<int>(FilterFcNRPN[ch], kFilterCentsMin, kFilterCentsMax));
    v.WFilterFreq = Tables.Omega(v.WFilterFc);
  }
  if (v.WFilterFreq >= v.WFilterFreqMax) {
    v.WFilterFreq = v.WFilterFreqMax;
    v.WlpFilter.defined = false;
  }
  if (v.WlpFilter.defined) {
    // The coefficient tables start at kFilterCentsMin, so the cutoff is offset to index them.
    v.WlpFilter.c = v.WFilter_c[v.WFilterFc - kFilterCentsMin];
    v.WlpFilter.r = v.WFilter_r[v.WFilterFc - kFilterCentsMin];
  }
}

// Nothing happens for null, for a released or play-to-end voice, or for a WAV voice that ignores
// note-off. With honourHold and the channel's hold pedal down, the voice is only marked KEY_HOLD,
// and a cut voice keeps KEY_CUT.
void TRender::ReleaseVoice(WNoteWaveRec* v, bool honourHold) {
  if (!v || v->WKeyState == KEY_UP || v->WplaySampleToEnd || (v->WWavBank && !v->WTriggerNoteOff)) return;
  if (honourHold && CHoldPedal[static_cast<size_t>(v->WChnl & 31)]) {
    v->WKeyState = KEY_HOLD;
    return;
  }
  if (v->WKeyState != KEY_CUT) v->WKeyState = KEY_UP;
  // Sample mode 3 loops only until release, so the loop ends here.
  if ((v->WLoopType & 3) == 3) v->WDoLoop = false;
  v->WModEnvIx = 0;
  v->WVolEnvIx = 0;
  v->cWEnvStepCtr = v->cWEnvReleaseStep;
  // A voice whose WCount is still 0 is taken to be at full level.
  if (v->WCount == 0) v->WEnvelope = 1;
  // The release continues the curve from the voice's current level.
  if (!v->WEnvReleaseLin)
    while (v->WEnvelope < Tables.VolEnvCurve[v->WVolEnvIx] && v->WVolEnvIx < kEnvSteps - 1) ++v->WVolEnvIx;
  // The mod envelope is matched against its decay curve the same way; both searches stop at the
  // last step.
  if (!v->WModEnvReleaseLin)
    while (v->WModEnv < Tables.ModEnvDecayCurve[v->WModEnvIx] && v->WModEnvIx < kEnvSteps - 1) ++v->WModEnvIx;
}

// Shortens the release, then releases. Exclusive cuts allow 15 ms (661 samples at 44100 Hz). A
// retrigger or a repeat cut allows 0.2 s (8820 samples) unless NoteCutShort is set; otherwise
// NoteShutOff applies. The release is never lengthened, a zero limit changes nothing, and
// play-to-end voices are cut only when exclusive.
void TRender::CutVoice(WNoteWaveRec* v, bool retrigger, bool exclusive) {
  if (!v || (v->WplaySampleToEnd && !exclusive) || (v->WWavBank && !v->WTriggerNoteOff)) return;
  // A cut during the attack releases from the level reached so far.
  if (v->WCount < v->WEnvAttack) v->WMute = true;
  if (exclusive || ((v->WKeyState == KEY_CUT || NoteCutShort || retrigger) && v->WEnvRelease > NoteShutOff)) {
    uint32_t limit = NoteShutOff;
    if (exclusive)
      limit = static_cast<uint32_t>(OutputSampleRate * 0.015);
    else if (!NoteCutShort && (retrigger || v->WKeyState == KEY_CUT))
      limit = static_cast<uint32_t>(OutputSampleRate * 0.2);
    if (v->WEnvRelease > limit && limit > 0) {
      v->WEnvRelease = limit;
      // The step count and linear flag are rebuilt for the new length, as MakeVoice builds them.
      v->cWEnvReleaseStep = static_cast<uint16_t>(std::llrint(limit / 1500.0));
      v->WEnvReleaseLin = v->cWEnvReleaseStep < 3;
      if (v->WEnvReleaseLin) v->WEnvReleaseDec = 1.0f / static_cast<float>(limit);
    }
  }
  ReleaseVoice(v, false);
  // Set after ReleaseVoice, so a later cut counts as a repeat cut.
  v->WKeyState = KEY_CUT;
}

// Tracks outside 1..NumTracks are ignored. NewPan 0 gives b = 2 and equal gains of NewVol/127;
// NewPan 64 gives b = 4, which is all right and no left. Every sounding note of the track picks up
// the new gains.
void TRender::VolumeTrack(int track) {
  if (track < 1 || track > NumTracks) return;
  const TTrackMix& tr = Mix[static_cast<size_t>(track)];
  const float b = tr.NewPan / 32.0f + 2.0f;
  const float c = tr.NewVol / 127.0f / 2.0f;
  TrackVolume[static_cast<size_t>(track)] = {c * (4 - b), c * b};
  for (int i = 0; i <= LastNote; ++i)
    if (NoteInfo[static_cast<size_t>(i)] && NoteInfo[static_cast<size_t>(i)]->WTrack == track)
      ApplyVoiceVolume(*NoteInfo[static_cast<size_t>(i)]);
}

// Each side is aftertouch for this note × track gain × the voice's pan; the left partner gets the
// same product with its own pan.
void TRender::ApplyVoiceVolume(WNoteWaveRec& v) {
  const float a = CAftertouch[static_cast<size_t>(v.WChnl & 31)][v.WNote & 127];
  float L = a * TrackVolume[v.WTrack].left;
  float R = a * TrackVolume[v.WTrack].right;
  const TTrackMix& tr = Mix[v.WTrack];
  // Spread grows with distance from key 64: at an amount of 100, key 0 gives h = 2 and l = 0, and
  // key 64 gives 1 and 1. Type 1 puts h on the right, so low notes go right; type 2 mirrors it.
  if (tr.PanSpreadType == 1 || tr.PanSpreadType == 2) {
    const float s = tr.PanSpreadAmountLeft / 100.0f;
    const int k = v.WNote;
    float h, l;
    if (k < 65) {
      h = s * (64 - k) / 64 + 1;
      l = 2 - h;
    } else {
      l = s * (k - 64) / 64 + 1;
      h = 2 - l;
    }
    if (tr.PanSpreadType == 1) {
      L *= l;
      R *= h;
    } else {
      L *= h;
      R *= l;
    }
  }
  v.WVolumeL = L * v.WLpan;
  v.WVolumeR = R * v.WRpan;
  if (v.WleftLink) {
    v.WleftLink->WVolumeL = L * v.WleftLink->WLpan;
    v.WleftLink->WVolumeR = R * v.WleftLink->WRpan;
  }
}

} // namespace tonalith
