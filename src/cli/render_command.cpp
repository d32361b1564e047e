// tonalith-cli render | play | devices: a song through the engine to files or
// to the sound card.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>

#include "app/arrangement.h"
#include "app/event_pacer.h"
#include "app/run_settings.h"
#include "app/settings_store.h"
#include "cli/commands.h"
#include "cli/terminal_player.h"
#include "app/song_loading.h"
#include "engine/render.h"
#include "platform/audio_output.h"
#include "platform/diagnostics.h"
#include "platform/file_system.h"
#include "platform/midi_ports.h"
#include "sequence/midi_io.h"

namespace tonalith::cli {
namespace {

std::atomic<bool> interrupted{false};

extern "C" void OnInterrupt(int) { interrupted = true; }

// Ctrl-C, and a terminal or session going away, end a run the same way:
// what was rendered is kept.
class TInterruptHandlers {
 public:
  TInterruptHandlers() {
    interrupted = false;
    for (size_t i = 0; i < kSignals.size(); ++i) previous_[i] = std::signal(kSignals[i], OnInterrupt);
  }
  ~TInterruptHandlers() {
    for (size_t i = 0; i < kSignals.size(); ++i) std::signal(kSignals[i], previous_[i]);
  }
  TInterruptHandlers(const TInterruptHandlers&) = delete;
  TInterruptHandlers& operator=(const TInterruptHandlers&) = delete;

 private:
  static constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};
  std::array<void (*)(int), 3> previous_{};
};

// The position of a file render, for its progress bar.
class TProgressNotify final : public TEngineNotify {
 public:
  uint32_t tick = 0;
  void Progress(uint32_t, uint32_t t, uint32_t, int) override { tick = t; }
};

const char* const kRenderUsage =
    "Usage: tonalith-cli render SONG [-o OUT] [--format wav|mp3|ogg|flac|ape|wma] [--bits 16|24|32f]\n"
    "         [--rate HZ] [--bitrate KBPS] [--per-channel [--long-names]] [--bank FILE] [--start BAR:BEAT]\n"
    "         [--stop BAR:BEAT] [--tempo-factor F] [--polyphony N] [--bandlimited]\n"
    "Renders a song to audio files and prints the files written.\n";

const char* const kPlayUsage =
    "Usage: tonalith-cli play SONG [--device NAME] [--bank FILE] [--start BAR:BEAT] [--stop BAR:BEAT]\n"
    "         [--tempo-factor F] [--polyphony N] [--bandlimited] [--buffer FRAMES] [--midi-out TRACK=PORT]...\n"
    "Plays a song to the sound card (--device null: a silent device at the sound card's pace).\n"
    "--midi-out sends a track to an external MIDI port (as `tonalith-cli ports` lists them) instead.\n"
    "On a terminal a status line follows the song (bar:beat, time, tempo and factor, volume,\n"
    "voices, level meters) and these keys work:\n";

struct TOptions {
  std::string song, out, bank, device;
  TRunConfig config;
  bool perChannel = false;
  bool bandlimited = false;
  bool tempoGiven = false;
  std::string start, stop;
  bool help = false;
  std::vector<std::pair<int, std::string>> midiOut;  // --midi-out TRACK=PORT
};

bool ParseBarBeat(const std::string& text, uint32_t& tick) {
  const size_t colon = text.find(':');
  try {
    const double bar = std::stod(text.substr(0, colon));
    const double beat = colon == std::string::npos ? 1 : std::stod(text.substr(colon + 1));
    if (bar < 1 || beat < 1) return false;
    tick = static_cast<uint32_t>(MidiIO.GetWhenFromBarBeat(bar, beat));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Parses the options shared by render and play; false after printing why.
bool ParseOptions(const std::vector<std::string>& args, bool render, TOptions& o) {
  o.config = RunConfigFromSettings();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) {
        std::cerr << "tonalith-cli: " << a << " needs a value\n";
        return false;
      }
      into = args[++i];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      o.help = true;
      return true;
    } else if (a == "--bank") {
      if (!value(o.bank)) return false;
    } else if (a == "--start") {
      if (!value(o.start)) return false;
    } else if (a == "--stop") {
      if (!value(o.stop)) return false;
    } else if (a == "--tempo-factor") {
      if (!value(v)) return false;
      o.config.TempoFactor = std::atof(v.c_str());
      o.tempoGiven = true;
      if (!(o.config.TempoFactor >= 0.1 && o.config.TempoFactor <= 10)) {
        std::cerr << "tonalith-cli: --tempo-factor must lie between 0.1 and 10\n";
        return false;
      }
    } else if (render && a == "-o") {
      if (!value(o.out)) return false;
    } else if (render && a == "--format") {
      if (!value(v)) return false;
      static const std::pair<const char*, TOutputFileFormat> formats[] = {
          {"wav", ofWAV}, {"mp3", ofMP3}, {"ogg", ofOGG}, {"flac", ofFLAC}, {"ape", ofAPE}, {"wma", ofWMA}};
      bool known = false;
      for (const auto& [name, f] : formats)
        if (v == name) {
          o.config.OutputFileFormat = f;
          known = true;
        }
      if (!known) {
        std::cerr << "tonalith-cli: unknown --format " << v << " (wav, mp3, ogg, flac, ape, wma)\n";
        return false;
      }
    } else if (render && a == "--bits") {
      if (!value(v)) return false;
      if (v == "16")
        o.config.OutputBitFormat = obf16;
      else if (v == "24")
        o.config.OutputBitFormat = obf24;
      else if (v == "32f")
        o.config.OutputBitFormat = obfFloat;
      else {
        std::cerr << "tonalith-cli: --bits must be 16, 24 or 32f\n";
        return false;
      }
    } else if (render && a == "--bitrate") {
      if (!value(v)) return false;
      o.config.BitRate = static_cast<uint16_t>(std::atoi(v.c_str()));
    } else if (a == "--rate") {
      if (!value(v)) return false;
      o.config.OutputSampleRate = std::atoi(v.c_str());
      if (o.config.OutputSampleRate < 8000 || o.config.OutputSampleRate > 192000) {
        std::cerr << "tonalith-cli: --rate must lie between 8000 and 192000\n";
        return false;
      }
    } else if (a == "--polyphony") {
      if (!value(v)) return false;
      o.config.PolyphonyLimit = std::atoi(v.c_str());
      if (o.config.PolyphonyLimit < 1) {
        std::cerr << "tonalith-cli: --polyphony must be at least 1 (1024 or more: no limit)\n";
        return false;
      }
    } else if (a == "--bandlimited") {
      o.bandlimited = true;
    } else if (render && a == "--per-channel") {
      o.perChannel = true;
    } else if (render && a == "--long-names") {
      o.config.LongFileNames = true;
    } else if (a == "--midi-out") {
      if (!value(v)) return false;
      const size_t eq = v.find('=');
      const int track = eq == std::string::npos ? 0 : std::atoi(v.substr(0, eq).c_str());
      if (track < 1 || track > kMaxTracks || eq + 1 >= v.size()) {
        std::cerr << "tonalith-cli: --midi-out takes TRACK=PORT (a track number and a port as `ports` lists it)\n";
        return false;
      }
      o.midiOut.emplace_back(track, v.substr(eq + 1));
    } else if (!render && a == "--device") {
      if (!value(o.device)) return false;
    } else if (!render && a == "--buffer") {
      if (!value(v)) return false;
      o.config.BlockSize = std::atoi(v.c_str());
      if (o.config.BlockSize < 16 || o.config.BlockSize > 8192) {
        std::cerr << "tonalith-cli: --buffer must lie between 16 and 8192 frames\n";
        return false;
      }
    } else if (!a.empty() && a[0] == '-') {
      std::cerr << "tonalith-cli: unknown option " << a << '\n';
      return false;
    } else if (o.song.empty()) {
      o.song = a;
    } else {
      std::cerr << "tonalith-cli: more than one song given\n";
      return false;
    }
  }
  if (o.song.empty()) {
    std::cerr << "tonalith-cli: " << (render ? "render" : "play") << " needs a MIDI file\n";
    return false;
  }
  return true;
}

bool LoadForRun(TOptions& o) {
  if (!o.bank.empty() && !FileExists(o.bank)) {
    std::cerr << "tonalith-cli: bank file not found: " << o.bank << '\n';
    return false;
  }
  SetRunDefaultBank(o.bank);
  std::string error;
  if (!LoadSong(o.song, error)) {
    std::cerr << "tonalith-cli: " << o.song << ": " << error << '\n';
    return false;
  }
  // An arrangement brings its play range, loop, tempo factor, volumes and
  // final decay; the options given here still win.
  if (!Arrangement().ArrFileName.empty()) {
    const double factor = o.config.TempoFactor;
    CopyPanelToRunConfig(Arrangement().Panel, o.config);
    if (o.tempoGiven) o.config.TempoFactor = factor;
  }
  // Tracks sent to external MIDI ports: the ports are numbered in the order given.
  for (const auto& [track, port] : o.midiOut) {
    if (track > NumTracks) {
      std::cerr << "tonalith-cli: --midi-out: the song has no track " << track << " (it has " << NumTracks << ")\n";
      return false;
    }
    const auto outputs = ListMidiOutputs();
    if (std::find(outputs.begin(), outputs.end(), port) == outputs.end()) {
      std::cerr << "tonalith-cli: no MIDI output port named \"" << port << "\" (see tonalith-cli ports)\n";
      return false;
    }
    auto& ports = o.config.MidiOutPorts;
    auto at = std::find(ports.begin(), ports.end(), port);
    if (at == ports.end()) at = ports.insert(ports.end(), port);
    Tracks[static_cast<size_t>(track)].MidiOutPort = static_cast<int8_t>(at - ports.begin() + 1);
  }
  // Every track gets the bandlimited interpolation, as its own setting would give it.
  if (o.bandlimited)
    for (int t = 1; t <= NumTracks; ++t) Tracks[static_cast<size_t>(t)].PerfectPitch = true;
  if ((!o.start.empty() && !ParseBarBeat(o.start, o.config.StartTick)) ||
      (!o.stop.empty() && !ParseBarBeat(o.stop, o.config.StopTick))) {
    std::cerr << "tonalith-cli: positions are BAR or BAR:BEAT, counted from 1\n";
    return false;
  }
  o.config.PlayingFromList = true;  // messages go to the log, questions get their quiet answers
  return true;
}

// Renders on the engine's own thread and shows progress until it ends;
// true when the run started and ended without error.
bool RunRender(TRender& r, bool showProgress) {
  if (!r.StartMidiFile()) {
    std::cerr << "tonalith-cli: " << (r.RunError.empty() ? "Nothing to play!" : r.RunError) << '\n';
    return false;
  }
  const uint32_t endTick = r.OwnEventList.empty() ? 1 : std::max<uint32_t>(1, r.OwnEventList.back().Start);
  TInterruptHandlers handlers;
  TProgressNotify notify;
  TEventPacer pacer(r, notify, nullptr);
  r.StartThread();
  int shown = -1;
  while (!r.Finished) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (interrupted) r.Stop();
    pacer.Poll();
    if (showProgress) {
      const int percent = static_cast<int>(std::min<uint64_t>(100, uint64_t{notify.tick} * 100 / endTick));
      if (percent != shown) {
        shown = percent;
        const int bar = percent * 30 / 100;
        std::fprintf(stderr, "\rRendering [%.*s%*s] %3d%%", bar, "##############################", 30 - bar, "",
                     percent);
        std::fflush(stderr);
      }
    }
  }
  r.Join();
  if (showProgress) std::fprintf(stderr, "\n");
  if (!r.RunError.empty()) {
    std::cerr << "tonalith-cli: " << r.RunError << '\n';
    return false;
  }
  return true;
}

} // namespace

int RenderCommand(const std::vector<std::string>& args) {
  TOptions o;
  if (!ParseOptions(args, true, o)) return 2;
  if (o.help) {
    std::cout << kRenderUsage;
    return 0;
  }
  if (!LoadForRun(o)) return 1;
  for (int t = 1; t <= NumTracks; ++t)
    if (Tracks[static_cast<size_t>(t)].MidiOutPort > 0) {
      std::cerr << "tonalith-cli: "
                << Format("Track %d can not play both to Midi Out and to a file at the same time!\r\nPlease select "
                          "a SoundFont or a VST instrument.",
                          t)
                << '\n';
      return 1;
    }
  if (o.config.Loop && o.config.LoopCount == 0) {
    // A file cannot hold an endless loop.
    std::cerr << "tonalith-cli: the arrangement loops without end; its range is rendered once\n";
    o.config.Loop = false;
  }
  std::string why;
  if (!EncoderAvailable(o.config.OutputFileFormat, &why)) {
    std::cerr << "tonalith-cli: " << why << '\n';
    return 2;
  }
  if (o.out.empty()) o.out = ExtractFileName(o.song);
  o.config.OutputFileName = o.out;
  o.config.waveOutFile = true;
  o.config.SeparateChannels = o.perChannel;
  o.config.ChannelNumbersFrom1 = true;  // channels as people count them
  TRender r(o.config);
  r.PresetFinder = &EnginePresetFinder();
  const bool ok = RunRender(r, isatty(STDERR_FILENO));
  for (const auto& f : r.FilesWritten) std::cout << std::filesystem::absolute(f).string() << '\n';
  if (!ok) return 1;
  if (r.StopRequested) {
    std::cerr << "tonalith-cli: stopped; the files hold what was rendered\n";
    return 1;
  }
  return r.FilesWritten.empty() ? 1 : 0;
}

int PlayCommand(const std::vector<std::string>& args) {
  TOptions o;
  if (!ParseOptions(args, false, o)) return 2;
  if (o.help) {
    std::cout << kPlayUsage << kPlayKeys;
    return 0;
  }
  if (!LoadForRun(o)) return 1;
  if (o.device.empty() && !IniPath().empty()) o.device = Settings().Setting("Options", "AudioOutputPortName");
  std::string error;
  std::unique_ptr<TAudioOutput> device = CreateAudioOutput(o.device, &error);
  if (!device) {
    std::cerr << "tonalith-cli: " << error << '\n';
    return 1;
  }
  o.config.waveOutLine = true;
  o.config.Device = device.get();
  TRender r(o.config);
  r.PresetFinder = &EnginePresetFinder();
  if (!r.StartMidiFile()) {
    std::cerr << "tonalith-cli: " << (r.RunError.empty() ? "Nothing to play!" : r.RunError) << '\n';
    return 1;
  }
  // Keys and the status line need a terminal on both sides; otherwise the
  // song plays quietly to its end.
  const bool interactive = isatty(STDIN_FILENO) && isatty(STDERR_FILENO);
  TInterruptHandlers handlers;
  PlayOnTerminal(r, *device, o.config, interactive, interrupted);
  r.Join();
  if (!r.RunError.empty()) {
    std::cerr << "tonalith-cli: " << r.RunError << '\n';
    return 1;
  }
  return 0;
}

int DevicesCommand(const std::vector<std::string>& args) {
  if (!args.empty()) {
    std::cerr << "tonalith-cli: devices takes no arguments\n";
    return 2;
  }
  const auto list = ListAudioOutputs();
  if (list.empty()) {
    std::cerr << "tonalith-cli: no audio output device found\n";
    return 1;
  }
  for (const auto& d : list) std::cout << d.Name << (d.IsDefault ? "  (default)" : "") << '\n';
  std::cout << "null\n";
  return 0;
}

} // namespace tonalith::cli
