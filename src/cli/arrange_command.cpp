// tonalith-cli arrange SONG [-o OUT.sfarr] [--bank FILE]: a new arrangement
// of a song as it sounds now, for scripts to edit and play.
#include <filesystem>
#include <iostream>

#include "app/arrangement.h"
#include "app/arrangement_format.h"
#include "app/song_loading.h"
#include "cli/commands.h"
#include "cli/messages.h"
#include "platform/file_system.h"
#include "platform/ini_file.h"

namespace tonalith::cli {
namespace {

// Printed to standard output for --help and to standard error when no song is named.
void Usage(std::ostream& out) {
  out << "Usage: tonalith-cli arrange SONG [-o OUT.sfarr] [--bank FILE]\n"
         "\n"
         "Writes an arrangement of SONG (a MIDI file, or an arrangement to copy) with every\n"
         "track's sound as it is now: bank file, bank and preset of each program change, mute\n"
         "and activation, mixer values, play range, tempo factor and volumes. Without -o it\n"
         "goes to the arrangement folder as SONG.sfarr. An existing OUT is replaced.\n"
         "\n"
         "  -o OUT.sfarr   the file to write\n"
         "  --bank FILE    the default SoundFont for this run\n";
}

} // namespace

// Returns 0 after printing the written file's absolute path, 2 for a wrong command line, and 1
// when the bank, the song or the output file fails.
int ArrangeCommand(const std::vector<std::string>& args) {
  std::string song, out, bank;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      Usage(std::cout);
      return 0;
    }
    // Checking before `++i` keeps a trailing -o or --bank from reading past the arguments.
    if ((a == "-o" || a == "--bank") && i + 1 >= args.size()) {
      Error(a + " needs a file name");
      return 2;
    }
    if (a == "-o") {
      out = args[++i];
    } else if (a == "--bank") {
      bank = args[++i];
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
  if (song.empty()) {
    Usage(std::cerr);
    return 2;
  }
  // A nonzero status from the --bank handling ends the command with that status.
  if (const int status = OpenBankOption(bank)) return status;
  // The arrangement names its song by its full path.
  std::error_code ec;
  // If the absolute path cannot be formed, `ec` is set and the name is loaded as given.
  const std::string path = std::filesystem::absolute(song, ec).lexically_normal().string();
  std::string error;
  if (!LoadSong(ec ? song : path, error)) {
    Error(AboutFile(song, error));
    return 1;
  }
  TArrangement& arrangement = Arrangement();
  // Without -o the name is folder + stem + extension, joined with no separator added: "piece.mid"
  // gives the arrangement folder followed by "piece" and kArrExtension.
  if (out.empty()) {
    if (arrangement.ArrFolder().empty()) {
      Error("there is no arrangement folder; name the file with -o");
      return 1;
    }
    std::string stem = ExtractFileName(arrangement.MidiFileName);
    // Only the last dot is cut, so "a.b.mid" gives the stem "a.b".
    if (const auto dot = stem.rfind('.'); dot != std::string::npos) stem.erase(dot);
    out = arrangement.ArrFolder() + stem + kArrExtension;
  }
  // A new file: nothing of an earlier one at that name stays.
  TIniFile ini;
  arrangement.StoreArrangement(ini, false, TArrPart::Whole);
  if (!ini.SaveToFile(out, &error)) {
    Error(AboutFile(out, error));
    return 1;
  }
  // `ec` is reused; a failed conversion prints an empty path.
  std::cout << std::filesystem::absolute(out, ec).string() << '\n';
  return 0;
}

} // namespace tonalith::cli
