// tonalith-cli save SONG -o OUT.mid [--format 0|1]
#include <iostream>

#include "cli/commands.h"
#include "app/song_loading.h"
#include "sequence/midi_io.h"

namespace tonalith::cli {

int SaveCommand(const std::vector<std::string>& args) {
  std::string song, out;
  int format = 1;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if ((a == "-o" || a == "--output") && i + 1 < args.size()) {
      out = args[++i];
    } else if (a == "--format" && i + 1 < args.size()) {
      const std::string f = args[++i];
      if (f != "0" && f != "1") {
        std::cerr << "tonalith-cli save: --format must be 0 or 1\n";
        return 2;
      }
      format = f == "0" ? 0 : 1;
    } else if (!a.empty() && a[0] == '-') {
      std::cerr << "tonalith-cli save: unknown option '" << a << "'\n";
      return 2;
    } else if (song.empty()) {
      song = a;
    } else {
      std::cerr << "tonalith-cli save: only one song at a time\n";
      return 2;
    }
  }
  if (song.empty() || out.empty()) {
    std::cerr << "Usage: tonalith-cli save SONG -o OUT.mid [--format 0|1]\n";
    return 2;
  }
  std::string error;
  if (!LoadSong(song, error)) {
    std::cerr << "tonalith-cli save: " << song << ": " << error << '\n';
    return 1;
  }
  // The format was chosen on the command line: the format-2 question and the
  // save dialog are answered by it.
  MidiIO.wasType2 = false;
  MidiIO.LastError.clear();
  std::string target = out;
  if (!MidiIO.SaveFile(target, false, false, format)) {
    std::cerr << "tonalith-cli save: " << target << ": "
              << (MidiIO.LastError.empty() ? "the file was not saved" : MidiIO.LastError) << '\n';
    return 1;
  }
  std::cout << "Saved " << target << " (format " << format << ", " << (format == 0 ? 1 : NumMidiTracks)
            << (format == 0 || NumMidiTracks == 1 ? " track" : " tracks") << ")\n";
  return 0;
}

} // namespace tonalith::cli
