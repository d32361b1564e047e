// tonalith-cli live: plays the synthesizer from MIDI input ports until
// Ctrl-C, and can keep what was played as a MIDI file.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "app/live_control.h"
#include "app/run_settings.h"
#include "app/settings_store.h"
#include "app/song_loading.h"
#include "cli/commands.h"
#include "cli/messages.h"
#include "engine/render.h"
#include "platform/audio_output.h"
#include "platform/diagnostics.h"
#include "platform/file_system.h"
#include "platform/midi_ports.h"

namespace tonalith::cli {
namespace {

const char* const kLiveUsage =
    "Usage: tonalith-cli live [--in PORT]... [--bank FILE] [--program P] [--record OUT.mid] [--device NAME]\n"
    "                         [--rate HZ] [--block FRAMES]\n"
    "Plays the synthesizer from MIDI input ports until Ctrl-C. Each --in names a port as\n"
    "`tonalith-cli ports --in` lists it; without --in every input port plays. The first port\n"
    "plays channels 1-16, the second channels 17-32 (its channel 1 is channel 17), any\n"
    "further port channels 1-16 again.\n"
    "  --bank FILE      the SoundFont (or other bank file) to play; default: the settings' default bank\n"
    "  --program P      the program (0-127) every channel starts with; a program change\n"
    "                   from the keyboard chooses another (bank select: controller 0)\n"
    "  --record OUT.mid also write what was played as a MIDI file when playing ends\n"
    "  --device NAME    the audio output (see tonalith-cli devices); default: the settings' device\n"
    "  --rate HZ        output sample rate (a JACK server's own rate is always taken)\n"
    "  --block FRAMES   frames rendered at a time (default: the settings' \"Samples / buffer\";\n"
    "                   a device with a shorter period, such as JACK's, sets it)\n";

// Set from the signal handler, read every 5 ms by the play loop, and cleared before the handlers
// are installed.
std::atomic<bool> stopLive{false};
extern "C" void OnLiveSignal(int) { stopLive = true; }

// Accepts only a base-10 number filling the whole text and lying in [low, high]; "12x", "" and
// values out of range fail and leave value unchanged.
bool ParseInt(const std::string& text, int low, int high, int& value) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < low || v > high) return false;
  value = static_cast<int>(v);
  return true;
}

// Block lengths at 44100 Hz, picked by the setting "Small Buffer Size" as an index from 0 to 4.
constexpr int kBlockSizes[] = {1024, 1536, 2048, 3072, 4096};

} // namespace

// Parses options, checks the ports, opens the bank and the device, and starts the engine. It then
// polls until a signal sets stopLive, and after stopping reports lost messages and writes the
// recording. Status 2 means wrong usage, 1 a failure.
int LiveCommand(const std::vector<std::string>& args) {
  std::vector<std::string> ports;
  std::string bank, record, deviceName;
  int program = 0, rate = 0, block = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the option's value from the next argument and moves i past it; it reports and fails
    // when no argument is left.
    const auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        Error("live: " + a + " needs a value");
        return false;
      }
      out = args[++i];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      std::cout << kLiveUsage;
      return 0;
    } else if (a == "--in") {
      if (!value(v)) return 2;
      ports.push_back(v);
    } else if (a == "--bank") {
      if (!value(bank)) return 2;
    } else if (a == "--record") {
      if (!value(record)) return 2;
    } else if (a == "--device") {
      if (!value(deviceName)) return 2;
    } else if (a == "--program" || a == "--rate" || a == "--block") {
      if (!value(v)) return 2;
      // One branch parses all three numbers: program 0-127, rate 8000-192000 Hz, block 16-8192
      // frames.
      int& target = a == "--program" ? program : a == "--rate" ? rate : block;
      const bool ok = a == "--program" ? ParseInt(v, 0, 127, target)
                      : a == "--rate"  ? ParseInt(v, 8000, 192000, target)
                                       : ParseInt(v, 16, 8192, target);
      if (!ok) {
        Error("live: bad value for " + a + ": " + v);
        return 2;
      }
    } else {
      Error("live: unknown option " + a);
      return 2;
    }
  }
  const auto inputs = ListMidiInputs();
  // Without --in every listed input plays. Named ports must match a listed name exactly, and the
  // count is checked after the names, so an unknown name is reported first.
  if (ports.empty()) {
    ports = inputs;
    if (ports.empty()) {
      Error("no MIDI input port found (see tonalith-cli ports --in)");
      return 1;
    }
  }
  for (const auto& p : ports)
    if (std::find(inputs.begin(), inputs.end(), p) == inputs.end()) {
      Error("no MIDI input port named \"" + p + "\" (see tonalith-cli ports --in)");
      return 1;
    }
  if (ports.size() > static_cast<size_t>(kMaxLivePorts)) {
    Error("live plays from at most " + std::to_string(kMaxLivePorts) + " ports");
    return 2;
  }

  // The --bank file becomes the default first; OpenDefaultBank then needs some default bank,
  // either from --bank or from the settings.
  if (const int status = OpenBankOption(bank)) return status;
  std::string error;
  if (!OpenDefaultBank(error)) {
    Error(error + " (name a bank with --bank FILE)");
    return 1;
  }
  if (deviceName.empty() && !IniPath().empty()) deviceName = Settings().Setting("Options", "AudioOutputPortName");
  std::unique_ptr<TAudioOutput> device = CreateAudioOutput(deviceName, &error);
  if (!device) {
    Error(error);
    return 1;
  }
  TRunConfig config = RunConfigFromSettings();
  config.Mode = LiveMidiInput;
  config.MidiInputPorts = ports;
  config.LiveProgram = program;
  if (rate) config.OutputSampleRate = rate;
  // A device with its own rate overrides --rate, so the default block below is scaled by the rate
  // actually used.
  if (const uint32_t fixed = device->FixedRate()) config.OutputSampleRate = static_cast<int>(fixed);
  if (!block) {
    // Index 3 is used without a settings file, and the setting is clamped to 0-4. At 48000 Hz,
    // index 3 gives 3072 * 48000 / 44100 = 3343 frames, the integer division dropping the
    // fraction.
    const int index = IniPath().empty() ? 3 : Settings().SettingInteger("Options", "Small Buffer Size");
    block = kBlockSizes[std::clamp(index, 0, 4)] * config.OutputSampleRate / 44100;
  }
  config.BlockSize = block;

  TLiveControl live(EnginePresetFinder());
  live.Recording = !record.empty();
  stopLive = false;
  // The handlers go in before Start, so a signal during start-up already sets stopLive; the
  // previous handlers are put back once playing stops.
  const auto previousInt = std::signal(SIGINT, OnLiveSignal);
  const auto previousTerm = std::signal(SIGTERM, OnLiveSignal);
  const auto previousHup = std::signal(SIGHUP, OnLiveSignal);
  if (!live.Start(config, std::move(device), error)) {
    Error(error);
    return 1;
  }
  TRender& r = *live.Render();
  int open = 0;
  // MidiIns runs parallel to ports: a port whose In is empty did not open and is skipped. Only the
  // second port (index 1) is shown as playing channels 17-32.
  for (size_t i = 0; i < ports.size(); ++i)
    if (r.MidiIns[i].In) {
      ++open;
      std::fprintf(stderr, "Playing from %s (channels %s)\n", ports[i].c_str(), i == 1 ? "17-32" : "1-16");
    }
  if (open == 0) {
    live.Stop();
    Error("no MIDI input port could be opened");
    return 1;
  }
  // While a JACK stream is open its library's noise on std::cerr is muted:
  // what we say meanwhile goes straight to stderr.
  std::fprintf(stderr, "%d Hz, %d frames a block; Ctrl-C stops\n", static_cast<int>(r.OutputSampleRate),
               static_cast<int>(r.VSTBufferSize));
  // The loop only calls Poll every 5 ms until a signal arrives.
  while (!stopLive) {
    live.Poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  uint32_t lost = 0;
  // Lost counts of every input are summed before Stop.
  for (const auto& p : r.MidiIns) lost += p.Lost.load();
  live.Stop();
  std::signal(SIGINT, previousInt);
  std::signal(SIGTERM, previousTerm);
  std::signal(SIGHUP, previousHup);
  if (lost) Error(std::to_string(lost) + " MIDI messages were lost (the input came faster than it could be played)");
  // The recording is written only after Stop; on success its file name goes to stdout.
  if (!record.empty()) {
    if (!live.SaveRecording(record, error)) {
      Error(AboutFile(record, error));
      return 1;
    }
    std::cout << record << '\n';
  }
  return 0;
}

} // namespace tonalith::cli
