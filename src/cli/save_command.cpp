// tonalith-cli save SONG -o OUT.mid [--format 0|1]
#include <iostream>

#include "cli/commands.h"
#include "cli/messages.h"
#include "app/song_loading.h"
#include "sequence/midi_io.h"

namespace tonalith::cli {

namespace {

const char* const kUsage =
    "Usage: tonalith-cli save SONG -o OUT.mid [--format 0|1]\n"
    "Reads, prepares and analyses a song as the player does and writes it as a MIDI file of format\n"
    "1 (default) or 0. An existing OUT is replaced only when the new file is complete.\n";

} // namespace

// Parses the arguments, loads the song as the player would, then writes it with MidiIO; status 2
// for usage errors, 1 when loading or saving fails, 0 on success.
int SaveCommand(const std::vector<std::string>& args) {
  std::string song, out;
  int format = 1;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    }
    // Checked before the value is taken, so a trailing -o or --format never reads past the
    // arguments.
    if ((a == "-o" || a == "--output" || a == "--format") && i + 1 >= args.size()) {
      Error(a + " needs a value");
      return 2;
    }
    // A repeated -o replaces the earlier one.
    if (a == "-o" || a == "--output") {
      out = args[++i];
    } else if (a == "--format") {
      const std::string f = args[++i];
      if (f != "0" && f != "1") {
        Error("--format must be 0 or 1");
        return 2;
      }
      format = f == "0" ? 0 : 1;
    } else if (!a.empty() && a[0] == '-') {
      Error("unknown option " + a);
      return 2;
    } else if (song.empty()) {
      song = a;
    } else {
      Error("only one song at a time");
      return 2;
    }
  }
  // A missing song or output prints the usage to stderr rather than stdout.
  if (song.empty() || out.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  std::string error;
  if (!LoadSong(song, error)) {
    Error(AboutFile(song, error));
    return 1;
  }
  // The format was chosen on the command line: the format-2 question and the
  // save dialog are answered by it.
  MidiIO.wasType2 = false;
  // Cleared so an error left from loading is not reported as the save's.
  MidiIO.LastError.clear();
  std::string target = out;
  if (!MidiIO.SaveFile(target, false, false, format)) {
    Error(target + ": " + (MidiIO.LastError.empty() ? "the file was not saved" : MidiIO.LastError));
    return 1;
  }
  // Format 0 reports one track; format 1 reports NumMidiTracks, in the singular when it is 1.
  std::cout << "Saved " << target << " (format " << format << ", " << (format == 0 ? 1 : NumMidiTracks)
            << (format == 0 || NumMidiTracks == 1 ? " track" : " tracks") << ")\n";
  return 0;
}

} // namespace tonalith::cli
