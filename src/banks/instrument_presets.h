#pragma once
// The presets of banks whose readers build instruments directly (SFZ, GUS
// patch, 404): every instrument is played by one preset of bank 0.
#include <vector>

#include "banks/bank_model.h"

namespace tonalith {

class TSf2Riff;

// Makes `instruments` (entry 0 of each its global split) the bank's
// instruments, with the terminal entry after them, and gives instrument i
// the preset of program i named like it: an empty global layer and one
// layer over the instrument.
void SetInstrumentPresets(TSf2Riff& bank, std::vector<RInstData> instruments);

} // namespace tonalith
