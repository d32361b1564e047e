// tonalith-cli: the engine and the song model without a user interface.
#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "sequence/common.h"

namespace {

void Usage(std::ostream& out) {
  out << "Usage: tonalith-cli COMMAND [ARGS]\n"
         "\n"
         "Commands:\n"
         "  info SONG [--json]   tracks, channels, notes and timing of a MIDI file\n"
         "\n"
         "Errors go to stderr with a non-zero exit status.\n";
}

} // namespace

int main(int argc, char** argv) {
  tonalith::InitCommon();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
    Usage(args.empty() ? std::cerr : std::cout);
    return args.empty() ? 2 : 0;
  }
  if (args[0] == "--version") {
    std::cout << "tonalith-cli " << tonalith::GetVersionInfo() << '\n';
    return 0;
  }
  const std::string command = args[0];
  args.erase(args.begin());
  try {
    if (command == "info") return tonalith::cli::InfoCommand(args);
  } catch (const std::exception& e) {
    std::cerr << "tonalith-cli: " << e.what() << '\n';
    return 1;
  }
  std::cerr << "tonalith-cli: unknown command '" << command << "'\n";
  Usage(std::cerr);
  return 2;
}
