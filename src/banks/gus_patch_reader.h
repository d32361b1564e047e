#pragma once
// Gravis Ultrasound patch files (".pat", the GF1 layout): instruments of
// layers of samples, each sample one split; the sample data are decoded into
// memory while the file is read.
#include <cstdint>
#include <string>

namespace tonalith {

class TSf2Riff;

class TGUSFile {
 public:
  // Reads the patch file into `Sf2` (cleared before). 0 on success;
  // brBadFormat when the file is missing, is not a patch file or an
  // instrument has no layers; brCannotOpen when it cannot be opened;
  // brShortRead when it ends inside a header or a sample's data. `LastError`
  // of the bank says why.
  int ReadFile(const std::string& filename, TSf2Riff& Sf2);

  // The key whose frequency is nearest (in Hz) to `milliHz` thousandths of
  // Hz; the first of two equally near ones.
  static int NearestKey(uint32_t milliHz);
  // An envelope rate byte as timecents; -12000 for an instant rate, and
  // also for the byte whose rate part is 0, which never moves.
  static int RateTimecents(uint8_t rate);

  int TotNumWavs = 0;  // samples read so far
};

} // namespace tonalith
