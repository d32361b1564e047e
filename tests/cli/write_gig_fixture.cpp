// Writes the GigaSampler test bank for the command-line tests, and a song
// whose notes play its velocity split, soft and loud:
//   write_gig_fixture OUT.gig OUT.mid
#include "data/dls_builder.h"
#include "data/midi_builder.h"

int main(int argc, char** argv) {
  using namespace tonalith::testdata;
  if (argc != 3) return 2;
  WriteFile(argv[1], GigaSamplerFixture(3).Build());
  TrackBuilder t;
  t.Program(0, 0, 3);
  for (int vel : {40, 100, 40, 100}) t.NoteOn(0, 0, 69, vel).NoteOff(480, 0, 69);
  WriteFile(argv[2], SmfBuilder(0, 480).Add(t.End()).Build());
  return 0;
}
