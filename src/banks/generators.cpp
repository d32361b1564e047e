/*
 * Holds the per-generator limits table and the helpers that read and write generator sets and
 * modulator records. GetGen and SetGen work on one slot each, SetGen consulting kGenLimits so that
 * a value at the default leaves the slot undefined, and CountDefined gives the count SetGen
 * returns. FindModulator and PackModulator convert between the packed 16-bit source words of
 * sfModList and the separate fields of TModDescription.
 */
#include "banks/generators.h"

#include <algorithm>

namespace tonalith {

// Indexed by generator number; each row gives a label, minimum, maximum and default. The range
// rows' default 32512 is 127 << 8, that is low 0 and high 127.
const std::array<TGenLimits, kNumGenerators> kGenLimits = {{
    {"Sample Beg, Fine", -32768, 32767, 0},
    {"Sample End, Fine", -32768, 32767, 0},
    {"Loop Beg, Fine", -32768, 32767, 0},
    {"Loop End, Fine", -32768, 32767, 0},
    {"Sample Beg, Coarse", -32768, 32767, 0},
    {"Mod LFO->Pitch  (c)", -1200, 1200, 0},
    {"Vib LFO->Pitch  (c)", -1200, 1200, 0},
    {"Mod Env->Pitch  (c)", -1200, 1200, 0},
    {"Filter Freq    (Hz)", -1500, 13508, 13508},
    {"Filter Reson   (dB)", 0, 960, 0},
    {"Mod LFO->Filter (c)", -7200, 7200, 0},
    {"Mod Env->Filter (c)", -7200, 7200, 0},
    {"Sample End, Coarse", -32768, 32767, 0},
    {"Mod LFO->Volum (dB)", -960, 960, 0},
    {"Vib LFO->Volum (dB)", -960, 960, 0},
    {"Chorus Send     (%)", 0, 1000, 0},
    {"Reverb Send     (%)", 0, 1000, 0},
    {"Pan             (%)", -500, 500, 0},
    {"!18", -12000, 5186, -12000},
    {"!19", -12000, 5186, -12000},
    {"Play To End     (?)", 0, 1, 0},
    {"Mod LFO Delay   (s)", -12000, 5000, -12000},
    {"Mod LFO Freq   (Hz)", -16000, 4500, 0},
    {"Vib LFO Delay   (s)", -12000, 5000, -12000},
    {"Vib LFO Freq   (Hz)", -16000, 4500, 0},
    {"Mod Env Delay   (s)", -12000, 5000, -12000},
    {"Mod Env Attack  (s)", -12000, 8000, -12000},
    {"Mod Env Hold    (s)", -12000, 5000, -12000},
    {"Mod Env Decay   (s)", -12000, 8000, -12000},
    {"Mod Env Sustain (%)", 0, 1000, 0},
    {"Mod Env Release (s)", -12000, 8000, -12000},
    {"Key->Mod E Hold (x)", -1200, 1200, 0},
    {"Key->Mod E Decay(x)", -1200, 1200, 0},
    {"Vol Env Delay   (s)", -12000, 5000, -12000},
    {"Vol Env Attack  (s)", -12000, 8000, -12000},
    {"Vol Env Hold    (s)", -12000, 5000, -12000},
    {"Vol Env Decay   (s)", -12000, 8000, -12000},
    {"Vol Env Sustain(dB)", 0, 1440, 0},
    {"Vol Env Release (s)", -12000, 8000, -12000},
    {"Key->Vol E Hold (x)", -1200, 1200, 0},
    {"Key->Vol E Decay(x)", -1200, 1200, 0},
    {"Instrument", 0, 0, 0},
    {"!42", 0, 0, 0},
    {"Key Range", 0, 127, 32512},
    {"Velocity Range", 0, 127, 32512},
    {"Loop Beg, Coarse", -32768, 32767, 0},
    {"Key number", 0, 127, 0},
    {"Velocity", 0, 127, 100},
    {"Attenuation    (dB)", -300, 1440, 0},
    {"!49", 0, 0, 0},
    {"Loop End, Coarse", -32768, 32767, 0},
    {"Tune, Coarse   (st)", -120, 120, 0},
    {"Tune, Fine      (c)", -99, 99, 0},
    {"SampleID", 0, 0, 0},
    {"Sample Mode (Loop?)", 0, 5, 0},
    {"!55", 0, 0, 0},
    {"Scale Tuning    (c)", 0, 1200, 100},
    {"Exclusive Class", 0, 127, 0},
    {"Root Key", 0, 127, -1},
}};

genAmountType GenAmount(int16_t amount) {
  genAmountType a;
  a.shAmount = amount;
  return a;
}

genAmountType GenRange(uint8_t lo, uint8_t hi) {
  genAmountType a;
  a.ranges.byLo = lo;
  a.ranges.byHi = hi;
  return a;
}

bool GetGen(const TGenSet& gens, int gen, genAmountType& amount) {
  // The amount is zeroed first, so an out-of-range or undefined generator returns false with 0.
  amount.wAmount = 0;
  if (gen < 0 || gen > kMaxGenOper) return false;
  const sfInstGenListX& slot = gens[static_cast<size_t>(gen)];
  if (slot.defined) {
    amount = slot.genAmount;
    return true;
  }
  if (gen == keyRange || gen == velRange) {
    amount = GenRange(0, 127);
    return true;
  }
  return false;
}

int CountDefined(const TGenSet& gens) {
  return static_cast<int>(std::count_if(gens.begin(), gens.end(), [](const sfInstGenListX& s) { return s.defined; }));
}

int SetGen(TGenSet& gens, int gen, genAmountType amount) {
  // gen must lie in 0–58; unlike GetGen, this function does not check it.
  sfInstGenListX& slot = gens[static_cast<size_t>(gen)];
  const TGenLimits& lim = kGenLimits[static_cast<size_t>(gen)];
  slot.defined = true;
  if (gen == keyRange || gen == velRange) {
    // Ranges clamp each byte; the full range is the default.
    amount.ranges.byLo = std::min<uint8_t>(amount.ranges.byLo, 127);
    amount.ranges.byHi = std::min<uint8_t>(amount.ranges.byHi, 127);
    // A range of 0–127 is the default and leaves the slot undefined, though the clamped bytes are
    // still stored.
    if (amount.ranges.byLo == 0 && amount.ranges.byHi == 127) slot.defined = false;
  } else if (gen != instrument && gen != sampleID) {
    // The default is tested before clamping, so the root key's -1 (below
    // its range) clears the override.
    const int32_t v = amount.shAmount;
    // Instrument and sampleID are stored as given, since their table rows allow only 0. Other
    // values are clamped: a pan of 600 is stored as 500, and an attenuation of 0 clears the slot.
    const int32_t clamped = std::clamp(v, lim.Min, lim.Max);
    if (v == lim.Default || clamped == lim.Default)
      slot.defined = false;
    else
      amount.shAmount = static_cast<int16_t>(clamped);
  }
  // The amount is stored even when the slot ends up undefined.
  slot.genAmount = amount;
  return CountDefined(gens);
}

namespace {

uint16_t PackSource(uint8_t index, bool controller, uint8_t dirPol, uint8_t curve) {
  // Bits 0–6 hold the index, bit 7 the controller flag, bits 8–9 direction and polarity, bits
  // 10–15 the curve: controller 1 with the rest 0 packs as 0x81.
  return static_cast<uint16_t>((index & 0x7F) | (controller ? 0x80 : 0) | ((dirPol & 3) << 8) | ((curve & 0x3F) << 10));
}

} // namespace

int FindModulator(const std::vector<sfModList>& mods, TModDescription& d) {
  for (size_t i = 0; i < mods.size(); ++i) {
    const sfModList& m = mods[i];
    // A match needs the same destination, source index and controller flag; curve, direction,
    // amount source and transform are not compared, and the first match wins.
    if (m.sfModDestOper != d.Destination || (m.sfModSrcOper & 0x7F) != d.SourceIndex ||
        ((m.sfModSrcOper & 0x80) != 0) != d.SourceIsController)
      continue;
    // The remaining fields of d are filled from the matched record, so d serves as both query and
    // result.
    d.SourceCurve = static_cast<uint8_t>(m.sfModSrcOper >> 10);
    d.SourceDirPol = static_cast<uint8_t>((m.sfModSrcOper >> 8) & 3);
    d.AmountSourceIndex = static_cast<uint8_t>(m.sfModAmtSrcOper & 0x7F);
    d.AmountSourceIsController = (m.sfModAmtSrcOper & 0x80) != 0;
    d.AmountSourceCurve = static_cast<uint8_t>(m.sfModAmtSrcOper >> 10);
    d.AmountSourceDirPol = static_cast<uint8_t>((m.sfModAmtSrcOper >> 8) & 3);
    d.Amount = m.modAmount;
    return static_cast<int>(i);
  }
  // -1 when no record matches; d is then unchanged.
  return -1;
}

void PackModulator(const TModDescription& d, sfModList& m) {
  m.sfModSrcOper = PackSource(d.SourceIndex, d.SourceIsController, d.SourceDirPol, d.SourceCurve);
  m.sfModDestOper = d.Destination;
  m.modAmount = d.Amount;
  // sfModTransOper is not written, so the record keeps whatever transform it held.
  m.sfModAmtSrcOper =
      PackSource(d.AmountSourceIndex, d.AmountSourceIsController, d.AmountSourceDirPol, d.AmountSourceCurve);
}

} // namespace tonalith
