// Writes the starting corpora of the SFZ, GUS patch and 404 fuzzers into
// FOLDER/sfz_reader, FOLDER/gus_reader and FOLDER/bank404_reader (the first
// two also get a real patch from freepats when it is installed).
#include <cmath>
#include <filesystem>
#include <string>

#include "data/bank404_builder.h"
#include "data/gus_builder.h"
#include "fuzz_samples.h"

int main(int argc, char** argv) {
  using namespace tonalith::testdata;
  // Exactly one argument, the output folder, is accepted; anything else returns 2 before any
  // folder or file is made.
  if (argc != 2) return 2;
  const std::string root = argv[1];
  // create_directories also makes the root when it is missing and does nothing for folders that
  // already exist, so a second run over the same folder works.
  for (const char* sub : {"sfz_reader", "gus_reader", "bank404_reader"}) std::filesystem::create_directories(root + "/" + sub);

  // n numbers the SFZ seeds seed0, seed1, ... in the order SfzSeeds returns them.
  int n = 0;
  for (const std::string& text : tonalith::fuzz::SfzSeeds())
    WriteFile(root + "/sfz_reader/seed" + std::to_string(n++), Bytes(text.begin(), text.end()));

  GusPatch patch;
  patch.instruments.resize(2);
  GusSample s;
  s.data = GusWave16(std::vector<int16_t>(200, 1200));
  s.modes = 1 | 4;
  s.loopStart = 40;
  s.loopEnd = 360;
  s.rates[1] = 0x45;
  s.rates[3] = 0x81;
  // Instrument 0's first layer gets two copies of s; the second copy is then given its own
  // lowFreq, modes and 150 bytes of 0x80 data, so one layer holds two unlike samples.
  patch.instruments[0].layers[0] = {s, s};
  patch.instruments[0].layers[0][1].lowFreq = 300000;
  patch.instruments[0].layers[0][1].modes = 2;
  patch.instruments[0].layers[0][1].data = Bytes(150, 0x80);
  patch.instruments[1].layers[0] = {s};
  // Instrument 1 has a single sample whose scaleFactor is zero.
  patch.instruments[1].layers[0][0].scaleFactor = 0;
  WriteFile(root + "/gus_reader/seed0", patch.Build());
  const std::filesystem::path real = "/usr/share/midi/freepats/Drum_000/033_Metronome_Click.pat";
  // The copy is made only when that file exists; overwrite_existing keeps copy_file from failing
  // when seed1 is left over from an earlier run.
  if (std::filesystem::exists(real)) std::filesystem::copy_file(real, root + "/gus_reader/seed1",
                                                                std::filesystem::copy_options::overwrite_existing);

  Bank404 bank;
  // Each patch gets 35 parameters; the first is then set to 0 for Keys and 1/15 for Pad.
  bank.patches.push_back({"Keys", std::vector<float>(35, 0.5f)});
  bank.patches.push_back({"Pad", std::vector<float>(35, 0.3f)});
  bank.patches[0].params[0] = 0;
  bank.patches[1].params[0] = 1.0f / 15;
  bank.keyMaps.push_back({0, {{0, 0, 59}, {1, 60, 127, 0, 100}}});
  bank.keyMaps.push_back({1, {{2, 0, 127}}});
  // Makes three samples, ids 0 to 2, named s0 to s2, each of 40 values of 1000, 2000 and 3000;
  // only sample 2 is marked as a stereo half, and all three name 1 as partner.
  for (uint32_t id = 0; id < 3; ++id) {
    Bank404Sample smp;
    smp.id = id;
    smp.name = "s" + std::to_string(id);
    smp.data = std::vector<int16_t>(40, static_cast<int16_t>(1000 * (id + 1)));
    smp.loopMode = 1;
    smp.loopEnd = 30;
    smp.stereoHalf = id == 2;
    smp.partner = 1;
    bank.samples.push_back(smp);
  }
  WriteFile(root + "/bank404_reader/seed0", bank.Build());
  // The second seed is the same bank built again after multi is turned off and keyMapMarker is
  // set, so the two seeds differ only in those fields.
  bank.multi = false;
  bank.keyMapMarker = "Ms10100A";
  WriteFile(root + "/bank404_reader/seed1", bank.Build());
  return 0;
}
