// tonalith-cli: the engine and the song model without a user interface.
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "app/settings_location.h"
#include "app/settings_store.h"
#include "cli/commands.h"
#include "cli/messages.h"
#include "platform/atomic_file.h"
#include "platform/diagnostics.h"
#include "platform/ini_file.h"
#include "sequence/common.h"

namespace {

// Printed to stdout for help, and to stderr with status 2 when no command or an unknown one is
// given.
void Usage(std::ostream& out) {
  out << "Usage: tonalith-cli [--config FILE] COMMAND [ARGS]\n"
         "\n"
         "Commands:\n"
         "  info SONG [--json] [--bank FILE]\n"
         "                       tracks, channels, notes, programs, their sounds and timing of a MIDI file\n"
         "  banks FILE [--json]  presets of a bank file (SoundFont 2, sfArk, DLS, GigaSampler, SFZ, GUS patch,\n"
         "                       404 or WAV)\n"
         "  banks FILE --save OUT.sf2\n"
         "                       write a bank file as a SoundFont 2 file\n"
         "  save SONG -o OUT.mid [--format 0|1]\n"
         "                       read, prepare and analyse a song and write it as a MIDI file\n"
         "  render SONG [-o OUT] [--format wav|mp3|ogg|flac|ape|wma] [--bits 16|24|32f] [--rate HZ]\n"
         "         [--bitrate KBPS] [--per-channel [--long-names]] [--bank FILE] [--start BAR:BEAT]\n"
         "         [--stop BAR:BEAT] [--tempo-factor F] [--gain DB] [--polyphony N] [--bandlimited]\n"
         "         [--max-length TIME]\n"
         "                       render a song to audio files; prints the files written\n"
         "  play SONG [--device NAME] [--bank FILE] [--start BAR:BEAT] [--stop BAR:BEAT] [--tempo-factor F]\n"
         "         [--gain DB] [--polyphony N] [--bandlimited] [--buffer FRAMES] [--midi-out TRACK=PORT]...\n"
         "                       play a song to the sound card (Ctrl-C stops)\n"
         "  arrange SONG [-o OUT.sfarr] [--bank FILE]\n"
         "                       write an arrangement of a song's present sounds and settings\n"
         "  devices              list the audio output devices\n"
         "  ports [--out | --in] list the MIDI output and input ports\n"
         "  live [--in PORT]... [--bank FILE] [--program P] [--record OUT.mid] [--device NAME]\n"
         "                       play the synthesizer from MIDI input ports (Ctrl-C stops)\n"
         "  config get SECTION KEY | set SECTION KEY VALUE [--force] | list [SECTION] | keys | path |\n"
         "         reset | restore\n"
         "                       read and change the settings file\n"
         "\n"
         "render, play and info take an arrangement (.sfarr) in place of SONG: the song it\n"
         "names plays as arranged.\n"
         "\n"
         "Options for every command:\n"
         "  --config FILE        use FILE as the settings file\n"
         "  --help               what the command does and takes\n"
         "  --version            the program's version\n"
         "\n"
         "Messages go to stderr, each on one line starting with \"tonalith-cli: \". Exit status: 0 done,\n"
         "1 failed, 2 wrong usage; a render or play ended by a signal (Ctrl-C, SIGTERM, SIGHUP) exits\n"
         "with 128 + the signal's number (130, 143, 129), a render keeping valid files of what it\n"
         "rendered.\n";
}

} // namespace

// Steps run in order: --config is stripped from anywhere, the settings file is located, help and
// --version are answered, and the file is test-read; only then is the command dispatched.
int main(int argc, char** argv) {
  tonalith::InitCommon();
  tonalith::cli::InstallMessageOutlet();
  std::vector<std::string> args(argv + 1, argv + argc);
  // --config FILE may come before or after the command name.
  std::string configFile;
  // i advances only when nothing was erased, because erasing moves the next argument into place i;
  // with several --config options the last one wins.
  for (size_t i = 0; i < args.size();) {
    if (args[i] == "--config" || args[i].rfind("--config=", 0) == 0) {
      // Longer than the 8 characters of "--config" means the joined form: "--config=a.ini" gives
      // "a.ini" through substr(9).
      const bool joined = args[i].size() > 8;
      if (!joined && i + 1 >= args.size()) {
        tonalith::cli::Error("--config needs a file name");
        return 2;
      }
      configFile = joined ? args[i].substr(9) : args[i + 1];
      // Removes the option and, in the separate form, its value too, so commands never see them.
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i + (joined ? 1 : 2)));
      // Catches both "--config=" and an empty separate value.
      if (configFile.empty()) {
        tonalith::cli::Error("--config needs a file name");
        return 2;
      }
      continue;
    }
    ++i;
  }
  // A named file may not exist yet, but its folder must.
  if (!configFile.empty() && !std::filesystem::is_directory(tonalith::ExtractFileDir(configFile))) {
    tonalith::cli::Error("--config: the folder of " + configFile + " does not exist");
    return 2;
  }
  // Finding the file writes nothing into it: only commands that change
  // settings write.
  auto& settings = tonalith::cli::SettingsLocation();
  // When no place is found, IniPath stays empty; commands that read settings then use defaults,
  // and config reports that there is no place for the file.
  if (tonalith::LocateSettingsFile(tonalith::DefaultSettingsPlaces(configFile), settings, false))
    tonalith::SetIniPath(settings.IniPath);
  else
    tonalith::ods("No place for the settings file");
  // A bare invocation is a usage error (stderr, status 2); an explicit help request succeeds
  // (stdout, status 0).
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
  // A settings file that exists but cannot be read would have every command
  // run on defaults without a word. Only the commands that find, reset or
  // restore the file still run.
  const bool repairs = command == "config" && !args.empty() &&
                       (args[0] == "path" || args[0] == "reset" || args[0] == "restore");
  if (!tonalith::IniPath().empty() && !repairs) {
    tonalith::TIniFile ini;
    std::string why;
    // The reason from why goes into the message, and the status is 1 before any command runs.
    if (!ini.LoadFromFile(tonalith::IniPath(), &why)) {
      tonalith::cli::Error("cannot read the settings file " + tonalith::IniPath() + ": " + why);
      return 1;
    }
  }
  // Any std::exception escaping a command is reported on one line and gives status 1.
  try {
    if (command == "info") return tonalith::cli::InfoCommand(args);
    if (command == "save") return tonalith::cli::SaveCommand(args);
    if (command == "banks") return tonalith::cli::BanksCommand(args);
    if (command == "config") return tonalith::cli::ConfigCommand(args);
    if (command == "render") return tonalith::cli::RenderCommand(args);
    if (command == "play") return tonalith::cli::PlayCommand(args);
    if (command == "devices") return tonalith::cli::DevicesCommand(args);
    if (command == "ports") return tonalith::cli::PortsCommand(args);
    if (command == "live") return tonalith::cli::LiveCommand(args);
    if (command == "arrange") return tonalith::cli::ArrangeCommand(args);
  } catch (const std::exception& e) {
    tonalith::cli::Error(e.what());
    return 1;
  }
  // Reached when no command name matched; the status is 2, as for wrong usage.
  tonalith::cli::Error("unknown command '" + command + "'");
  Usage(std::cerr);
  return 2;
}
