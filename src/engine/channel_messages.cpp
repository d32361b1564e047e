// Control changes, parameter numbers, pitch bend and pressure, and the
// smoothed channel controllers that apply them to the channel buffers.
#include <algorithm>
#include <cmath>

#include "banks/sf2_riff.h"
#include "engine/render.h"
#include "sequence/midi_io.h"

namespace tonalith {
namespace {

// Glide steps are 0.001 of the value, one per output sample.
constexpr double kGlideStep = 0.001;

// Zero-based channels 9 and 25 count as percussion; bank select on them is moved up into the 128
// and above range.
bool IsPercussion(int ch) { return ch == 9 || ch == 25; }

} // namespace

// Scans every voice slot from 0 through LastNote and stops at the first voice on the channel; the
// answer decides whether a controller change glides or jumps.
bool TRender::ChannelSounds(int ch) const {
  for (int i = 0; i <= LastNote; ++i) {
    const WNoteWaveRec* v = NoteInfo[static_cast<size_t>(i)];
    if (v && v->WChnl == ch) return true;
  }
  return false;
}

// Settings with the same time as the previous one, or marked immediate, set Init and land at once;
// Init then stays set, so the following setting also jumps. Otherwise a sounding channel glides.
// Example: Val 1.0 to value 0.5 gives d 0.5 and m 500 steps of Delta 0.001. The first step is
// taken here (Val 0.999, Ix 2). ChannelGainStage takes the rest and reaches 0.5 on the 499th
// sample.
void TRender::SetController(TControllers& array, int ch, bool immediate, uint32_t time, float value, uint8_t raw) {
  TController& e = array[static_cast<size_t>(ch & 31)];
  e.TargetVal = value;
  const bool sameTime = time == e.When;
  if (sameTime || immediate) e.Init = true;
  e.When = time;
  if (e.Init) {
    e.NewVal = false;
    e.Target = raw;
    e.Val = value;
    if (!sameTime && !immediate) e.Init = false;
    return;
  }
  // Only a change of the raw byte counts: a new value with the same raw byte is dropped.
  if (raw == e.Target) return;
  if (ChannelSounds(ch)) {
    const float d = e.Val - value;
    const auto m = static_cast<int16_t>(std::lrint(std::fabs(d) / kGlideStep));
    e.MaxIx = m;
    e.Target = raw;
    e.Ix = 2;
    // A difference of one step or less (m of 0 or 1) is not worth a glide and jumps straight to
    // the value.
    e.NewVal = m > 1;
    if (m > 1) {
      e.Delta = d / m;
      e.Val -= d / m;
    } else {
      e.Val = value;
    }
  } else {
    e.NewVal = false;
    e.Target = raw;
    e.Val = value;
  }
}

void TRender::SetPan(int ch, int raw, bool immediate) {
  TPanController& p = CPan[static_cast<size_t>(ch & 31)];
  raw = std::min(raw, 127);
  const float pan = (raw - 64) / 128.0f;
  p.TargetVal = pan;
  const auto setGains = [&p] {
    p.LeftGain = 0.5f - p.Val;
    p.RightGain = 1.0f - p.LeftGain;
  };
  if (immediate) p.Init = true;
  if (p.Init) {
    p.NewVal = false;
    p.Target = static_cast<uint8_t>(raw);
    p.Val = pan;
    setGains();
    if (!immediate) p.Init = false;
    return;
  }
  // Target is updated before the glide check, so a repeat of the same raw byte during a glide is
  // ignored.
  if (raw == p.Target) return;
  p.Target = static_cast<uint8_t>(raw);
  if (ChannelSounds(ch)) {
    const float d = p.Val - pan;
    const auto m = static_cast<int16_t>(std::lrint(std::fabs(d) / kGlideStep));
    p.MaxIx = m;
    p.Ix = 2;
    p.NewVal = m > 1;
    p.Val = m > 1 ? p.Val - d / m : pan;
    if (m > 1) p.Delta = d / m;
  } else {
    p.NewVal = false;
    p.Val = pan;
  }
  setGains();
}

// Scales samples from..to of each channel's buffers by volume × channel pressure × expression and
// the pan gains. Keyboard play mode and channels without note data are skipped.
void TRender::ChannelGainStage(int from, int to) {
  if (PlayMode == PlayKeyboard) return;
  for (size_t ch = 0; ch < kChannels; ++ch) {
    if (!ChannelHasNoteData[ch]) continue;
    float* l = chnlBufL[ch].data();
    float* r = chnlBufR[ch].data();
    // Fast path: none of the four controllers is gliding.
    if (!CVolume[ch].NewVal && !CChnlPress[ch].NewVal && !CExpression[ch].NewVal && !CPan[ch].NewVal) {
      // No controller moving: the same products for every sample.
      const float g = CVolume[ch].Val * CChnlPress[ch].Val * CExpression[ch].Val;
      const float gl = g * CPan[ch].LeftGain, gr = g * CPan[ch].RightGain;
      for (int k = from; k < to; ++k) {
        l[k] *= gl;
        r[k] *= gr;
      }
      continue;
    }
    // The gain for a sample uses the values from before this sample's step, so a glide shows one
    // sample late.
    for (int k = from; k < to; ++k) {
      const float g = CVolume[ch].Val * CChnlPress[ch].Val * CExpression[ch].Val;
      l[k] *= g * CPan[ch].LeftGain;
      r[k] *= g * CPan[ch].RightGain;
      for (TControllers* c : {&CVolume, &CChnlPress, &CExpression}) {
        TController& e = (*c)[ch];
        if (!e.NewVal) continue;
        e.Val -= e.Delta;
        // A glide that overshoots below zero stops at 0 and ends there.
        if (e.Val < 0) {
          e.Val = 0;
          e.NewVal = false;
        } else if (e.Ix != e.MaxIx) {
          ++e.Ix;
        } else {
          // Summed steps drift; the glide ends on its target.
          e.Val = e.TargetVal;
          e.NewVal = false;
        }
      }
      // Pan has no floor; its gains are recomputed after each step and apply from the next sample.
      TPanController& p = CPan[ch];
      if (p.NewVal) {
        p.Val -= p.Delta;
        if (p.Ix != p.MaxIx) {
          ++p.Ix;
        } else {
          p.Val = p.TargetVal;
          p.NewVal = false;
        }
        p.LeftGain = 0.5f - p.Val;
        p.RightGain = 1.0f - p.LeftGain;
      }
    }
  }
}

// Does nothing unless playing. A negative channel resets all channels, including volume and pan. A
// single channel, as sent by controller 121, keeps its volume and pan. Immediate settings jump
// with no glide. RPN bytes of 127 mean none is selected. A pitch wheel factor of 0.024414063 ×
// 8192 gives 200 cents, a two-semitone bend.
void TRender::ResetControllers(int ch) {
  if (!Playing) return;
  const int first = ch < 0 ? 0 : ch & 31;
  const int last = ch < 0 ? kChannels - 1 : ch & 31;
  for (int c = first; c <= last; ++c) {
    const size_t i = static_cast<size_t>(c);
    SetController(CChnlPress, c, true, 0, 1.0f, 127);
    SetController(CExpression, c, true, 0, 1.0f, 127);
    if (ch < 0) {
      SetController(CVolume, c, true, 0, 1.0f, 127);
      SetPan(c, 64, true);
    }
    SetController(CModWheel, c, true, 0, 0.0f, 0);
    CReleaseTime[i] = 1.0f;
    CHoldPedal[i] = CLegato[i] = false;
    CSoundVariation[i] = 0;
    RPNFine_100[i] = RPNCoarse_101[i] = 127;
    NRPN99[i] = NRPN98[i] = 0;
    PitchWheelFactor[i] = 0.024414063f;
    MasterCoarseTuning[i] = 0;
    MasterFineTuning[i] = 0;
    CPitchWheel[i] = 0;
    CAftertouch[i].fill(1.0f);
  }
}

// The pitch of the channel's sounding voices from the note, the bend and the
// channel's fine and coarse tuning (a bend must not drop the tuning).
void TRender::RepitchChannel(int ch) {
  // For each voice on the channel: the bend in cents, negated, then 2^((fine − that)/1200) on the
  // voice's base factor. Example: a bend of 8191 at the default factor gives about −200, so the
  // exponent is about +1/6 and the factor grows about 1.122×. Coarse tuning indexes SemitoneFactor
  // at coarse+64, clamped to 0..128.
  const size_t c = static_cast<size_t>(ch & 31);
  for (int i = 0; i <= LastNote; ++i) {
    WNoteWaveRec* v = NoteInfo[static_cast<size_t>(i)];
    if (!v || v->WChnl != ch) continue;
    v->WPitchShiftFactor = -CPitchWheel[c] * PitchWheelFactor[c];
    v->WShiftFactorPW = v->WShiftFactor0 * std::exp2((MasterFineTuning[c] - v->WPitchShiftFactor) / 1200.0);
    if (MasterCoarseTuning[c] != 0)
      v->WShiftFactorPW *= SemitoneFactor[static_cast<size_t>(std::clamp(MasterCoarseTuning[c] + 64, 0, 128))];
  }
}

// The bend must already be centred on 0; it is clamped to the signed 14-bit range.
void TRender::PitchBend(int ch, int bend) {
  CPitchWheel[static_cast<size_t>(ch & 31)] = static_cast<int16_t>(std::clamp(bend, -8192, 8191));
  RepitchChannel(ch);
}

// A value of 0 is treated as 100. Gain is (round(value × 0.6) + 50) / 100: 127 gives 1.26, 1 gives
// 0.51 and 0 gives 1.10. The event time lets several settings at one time jump.
void TRender::ChannelPressure(int ch, int value, uint32_t time) {
  if (value == 0) value = 100;
  const int raw = static_cast<int>(std::lrint(value * 0.6)) + 50;
  SetController(CChnlPress, ch, false, time, raw / 100.0f, static_cast<uint8_t>(raw));
}

// Per-key gain, not smoothed: 0.7 at value 0 up to 1.0 at 127.
void TRender::PolyAftertouch(int ch, int key, int value) {
  CAftertouch[static_cast<size_t>(ch & 31)][static_cast<size_t>(key & 127)] = 0.7f + 0.3f * value / 127.0f;
}

// Writes the cents to every key of the pitch class (for example 2, 14, 26 and so on). A value of 0
// cents leaves the table as it is.
void TRender::SetScaleTuning(int cents, int pitchClass) {
  if (cents == 0 || pitchClass < 0 || pitchClass > 11) return;
  for (int k = pitchClass; k < 128; k += 12) TuningScale[static_cast<size_t>(k)] = static_cast<int8_t>(cents);
}

// Converts to output samples, for example 0.5 s at 48000 Hz gives 24000.
void TRender::SetnoteShutOff(double seconds) {
  NoteShutOff = static_cast<uint32_t>(std::llrint(OutputSampleRate * seconds));
}

// Data 0 gives kFilterCentsMax. Otherwise data × 62 Hz becomes cents above 8.176 Hz, that is
// 1200·log2(hz/8.176): data 64 is 3968 Hz, about 10708 cents, then clamped.
void TRender::CalcFilterFc(int ch, int data) {
  int cents = kFilterCentsMax;
  if (data != 0) {
    const double hz = data * 62.0;
    cents = std::clamp(static_cast<int>(std::lrint(1200.0 * std::log10(hz / 8.176) / std::log10(2.0))),
                       kFilterCentsMin, kFilterCentsMax);
  }
  FilterFcNRPN[static_cast<size_t>(ch & 31)] = static_cast<int16_t>(cents);
}

// Parameter 76/76 clears the parameter numbers and is ignored. If either NRPN byte is 0, the value
// goes to the RPN selected by controllers 100/101; otherwise only NRPN 127/21 with an LSB is used.
void TRender::DataEntry(int ch, int value) {
  const size_t c = static_cast<size_t>(ch & 31);
  TDataEntryLSB& lsb = DataEntryLSB[c];
  if (NRPN99[c] == 76 && NRPN98[c] == 76) {
    NRPN99[c] = NRPN98[c] = 0;
    lsb.pending = false;
    return;
  }
  // The LSB may follow the MSB as the very next event of the file's list.
  if (!lsb.pending && EventList && NextEvent + 1 < static_cast<int>(EventList->size())) {
    const EventRec& next = (*EventList)[static_cast<size_t>(NextEvent) + 1];
    if (next.Ctrl == evControl && next.Note == 38 && (next.aChnl & 31) == static_cast<int>(c)) {
      lsb = {next.Vel, true};
      ++NextEvent;
    }
  }
  if (NRPN99[c] == 0 || NRPN98[c] == 0) {
    // An LSB of 127 leaves the MSB alone as the number, so 101=0 with 100=127 still selects
    // parameter 0.
    const int P = RPNFine_100[c] > 126 ? RPNCoarse_101[c] : RPNFine_100[c] + 128 * RPNCoarse_101[c];
    if (P == 0) {
      // Semitones are capped at 24, and 0.01220703125 × 8192 is 100 cents. Example: 12 gives 1200
      // cents at full bend.
      PitchWheelFactor[c] = std::min(value, 24) * 0.01220703125f;
      RepitchChannel(ch);
    } else if (P == 1) {
      int n = value * 128;
      if (lsb.pending) n += lsb.value;
      // MSB/LSB 64/0 (n 8192) gives 0 cents, 0/0 gives −100 and 127/127 gives about +99.99.
      MasterFineTuning[c] = (n * 100.0f - 819200.0f) / 8192.0f;
    } else if (P == 2) {
      // Only 40..88 is taken, meaning −24..+24 semitones; other values are ignored.
      if (value >= 40 && value <= 88) MasterCoarseTuning[c] = static_cast<int8_t>(value - 64);
    }
    // The RPN selection is cleared to "none" after one data entry.
    RPNFine_100[c] = RPNCoarse_101[c] = 127;
    lsb.pending = false;
    return;
  }
  if (NRPN99[c] == 127 && NRPN98[c] == 21 && lsb.pending) {
    lsb.pending = false;
    CalcFilterFc(ch, value);
  }
  NRPN99[c] = NRPN98[c] = 0;
  lsb.pending = false;
}

// Controllers outside this list are reported as not handled by ApplyController.
bool TRender::TestController(int number) {
  switch (number) {
    case 0: case 1: case 2: case 4: case 6: case 7: case 8: case 10: case 11: case 32: case 38: case 64: case 68:
    case 70: case 72: case 98: case 99: case 100: case 101: case 120: case 121: case 123:
      return true;
    default:
      return false;
  }
}

// A non-null event supplies the channel, number, value and time, replacing the arguments; without
// one the time is 0. With testOnly set, it only reports whether the number is handled.
bool TRender::ApplyController(const EventRec* event, int channel, int number, bool testOnly, int value) {
  uint32_t time = 0;
  if (event) {
    channel = event->aChnl;
    number = event->Note;
    value = event->Vel;
    time = event->Start;
  }
  if (!TestController(number)) return false;
  if (testOnly) return true;
  const size_t c = static_cast<size_t>(channel & 31);
  const int v = std::clamp(value, 0, 255);
  RPresetData* preset = Presets[c];
  const bool giga = preset && preset->Sf2 && preset->Sf2->FileType == ftGiga;
  switch (number) {
    case 0:
    case 32:
      // Only in live mode, and only the bank controller chosen by DefBankCC (1 means 32, otherwise
      // 0); the other one is ignored. Example: bank 0 on channel 9 becomes 128.
      if (LiveMode && number == (DefBankCC == 1 ? 32 : 0)) {
        int bank = v;
        if (IsPercussion(channel) && bank < 128) bank += 128;
        // The tracks take the bank with the program change that follows
        // (FindPreset, on the user interface's thread, which owns them).
        LiveBank[c] = static_cast<uint8_t>(bank);
      }
      break;
    case 1:
      // A Giga preset with its mod wheel enabled takes the raw value. Otherwise the smoothed value
      // reaches 0.02 at 127.
      if (giga && preset->ModWheelOn)
        preset->CurModWheel = static_cast<uint8_t>(v);
      else
        SetController(CModWheel, channel, false, time, v * 0.02f / 127.0f, static_cast<uint8_t>(v));
      break;
    case 2:
      if (giga && preset->BreathOn) preset->CurBreath = static_cast<uint8_t>(v);
      break;
    case 4:
      break;
    case 6:
      DataEntry(channel, v);
      break;
    case 7:
      // Squared curve: 127 gives 1.0 and 64 gives about 0.254; values above 127 can exceed 1.
      SetController(CVolume, channel, false, time, v * v / 16129.0f, static_cast<uint8_t>(v));
      break;
    case 8:
    case 10:
      // Controllers 8 and 10 both set pan.
      SetPan(channel, v, false);
      break;
    case 11:
      SetController(CExpression, channel, false, time, v * v / 16129.0f, static_cast<uint8_t>(v));
      break;
    case 38:
      // The LSB waits for the next data entry unless the filter NRPN is selected, in which case it
      // sets the cutoff at once from the LSB's value.
      DataEntryLSB[c] = {static_cast<uint8_t>(v), true};
      if (NRPN99[c] == 127 && NRPN98[c] == 21) {
        DataEntryLSB[c].pending = false;
        CalcFilterFc(channel, v);
      }
      break;
    case 64:
      // Values above 63 hold. Letting go releases the channel's voices that were kept in the hold
      // state.
      CHoldPedal[c] = v > 63;
      if (!CHoldPedal[c])
        for (int i = 0; i <= LastNote; ++i) {
          WNoteWaveRec* w = NoteInfo[static_cast<size_t>(i)];
          if (w && w->WChnl == channel && w->WKeyState == KEY_HOLD) ReleaseVoice(w, false);
        }
      break;
    case 68:
      CLegato[c] = v > 63;
      break;
    case 70:
      CSoundVariation[c] = static_cast<uint8_t>(v);
      break;
    case 72:
      // 0 leaves the factor at 1.0; otherwise 64 gives about 1.008 and 127 gives 2.0.
      CReleaseTime[c] = v == 0 ? 1.0f : v * 2.0f / 127.0f;
      break;
    case 98:
      NRPN98[c] = static_cast<uint8_t>(v);
      break;
    case 99:
      NRPN99[c] = static_cast<uint8_t>(v);
      break;
    case 100:
      RPNFine_100[c] = static_cast<uint8_t>(v);
      break;
    case 101:
      RPNCoarse_101[c] = static_cast<uint8_t>(v);
      break;
    // Controllers 120 and 123 both release every voice on the channel the same way.
    case 120:
    case 123:
      for (int i = 0; i <= LastNote; ++i) {
        WNoteWaveRec* w = NoteInfo[static_cast<size_t>(i)];
        if (w && w->WChnl == channel) ReleaseVoice(w, false);
      }
      break;
    case 121:
      // Controller 121 clears the pending LSB and resets the channel, keeping volume and pan.
      DataEntryLSB[c] = {};
      ResetControllers(channel);
      break;
  }
  return true;
}

} // namespace tonalith
