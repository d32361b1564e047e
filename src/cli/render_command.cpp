// tonalith-cli render | play | devices: a song through the engine to files or
// to the sound card.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>

#include "app/arrangement.h"
#include "app/event_pacer.h"
#include "app/run_settings.h"
#include "app/settings_store.h"
#include "cli/commands.h"
#include "cli/messages.h"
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
// The signal that ended the run; the exit status is 128 + its number, as a
// shell reports a program the signal ended.
std::atomic<int> interruptSignal{0};
// The run being set up: making the voices of every note runs on this
// thread, so the handler itself sets the flag that work polls.
std::atomic<TRender*> interruptedRun{nullptr};

extern "C" void OnInterrupt(int sig) {
  interrupted = true;
  interruptSignal = sig;
  if (TRender* r = interruptedRun.load()) r->StopRequested.store(true);
}

// Ctrl-C, and a terminal or session going away (SIGHUP) or a shutdown
// (SIGTERM), end a run the same way, from its set-up on: what was rendered
// is kept.
class TInterruptHandlers {
 public:
  explicit TInterruptHandlers(TRender& run) {
    interrupted = false;
    interruptSignal = 0;
    interruptedRun = &run;
    for (size_t i = 0; i < kSignals.size(); ++i) previous_[i] = std::signal(kSignals[i], OnInterrupt);
  }
  ~TInterruptHandlers() {
    for (size_t i = 0; i < kSignals.size(); ++i) std::signal(kSignals[i], previous_[i]);
    interruptedRun = nullptr;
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
    "         [--stop BAR:BEAT] [--tempo-factor F] [--gain DB] [--polyphony N] [--bandlimited]\n"
    "         [--max-length TIME]\n"
    "Renders a song to audio files and prints the files written.\n"
    "  -o OUT           the file (its extension chooses the format when --format is not given), or a\n"
    "                   folder to write SONG.ext in; default: SONG.ext in the current folder\n"
    "  --format F       wav (default), mp3, ogg, flac, ape or wma\n"
    "  --bits B         16, 24 or 32f (float) samples for wav; flac and ape take 16 or 24; the lossy\n"
    "                   formats are encoded from 16-bit samples\n"
    "  --rate HZ        sample rate, 8000 to 192000\n"
    "  --bitrate KBPS   mp3 8-320, ogg 32-500, wma 32-320 (the encoder takes the nearest rate it can\n"
    "                   do at the sample rate and says so)\n"
    "  --per-channel    one file per MIDI channel that sounds in the range (--long-names: with the\n"
    "                   track's name)\n"
    "  --start, --stop  the range, as BAR or BAR:BEAT counted from 1, inside the song\n"
    "  --gain DB        output gain for this run, -12 to 12 (default: the setting \"Output volume\n"
    "                   adjustment\"); a render that clipped says how many samples and which gain fits\n"
    "  --tempo-factor F 0.1 to 10;  --polyphony N  voices (1024 or more: no limit)\n"
    "  --bandlimited    the best interpolation for every track;  --bank FILE  the default SoundFont\n"
    "A song longer than --max-length (H:MM:SS, M:SS or seconds; 0: no limit; default: the setting\n"
    "[Options] \"Max render minutes\", 4 hours) or whose files would not fit the free space of the\n"
    "target folder is refused before any file is written. Ctrl-C, SIGTERM and SIGHUP stop the render;\n"
    "the files then hold what was rendered and the exit status is 128 + the signal's number.\n";

const char* const kPlayUsage =
    "Usage: tonalith-cli play SONG [--device NAME] [--bank FILE] [--start BAR:BEAT] [--stop BAR:BEAT]\n"
    "         [--tempo-factor F] [--gain DB] [--polyphony N] [--bandlimited] [--buffer FRAMES]\n"
    "         [--midi-out TRACK=PORT]...\n"
    "Plays a song to the sound card (--device null: a silent device at the sound card's pace).\n"
    "--midi-out sends a track to an external MIDI port (as `tonalith-cli ports` lists them) instead.\n"
    "q ends it with status 0; Ctrl-C, SIGTERM and SIGHUP with 128 + the signal's number.\n"
    "On a terminal a status line follows the song (bar:beat, time, tempo and factor, volume,\n"
    "voices, level meters) and these keys work:\n";

struct TOptions {
  std::string song, out, bank, device;
  TRunConfig config;
  bool perChannel = false;
  bool bandlimited = false;
  bool tempoGiven = false;
  bool formatGiven = false;
  std::string bits, bitRate;  // as given, checked once the format is known
  std::string start, stop;
  bool help = false;
  std::vector<std::pair<int, std::string>> midiOut;  // --midi-out TRACK=PORT
};

constexpr TOutputFileFormat kFormats[] = {ofWAV, ofMP3, ofOGG, ofFLAC, ofAPE, ofWMA};

// The bit rates (kbit/s) a lossy format takes at some sample rate; {0, 0}
// for the lossless ones. Which of them a rate allows the encoder settles.
std::pair<int, int> BitRateRange(TOutputFileFormat f) {
  switch (f) {
    case ofMP3: return {8, 320};
    case ofOGG: return {32, 500};
    case ofWMA: return {32, 320};
    default: return {0, 0};
  }
}

// A whole decimal number, nothing before or after it.
bool ParseNumber(const std::string& text, double& value) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return *end == '\0' && std::isfinite(value);
}

bool ParseInteger(const std::string& text, long& value) {
  double v = 0;
  if (!ParseNumber(text, v) || v != std::floor(v) || std::abs(v) > 1e9) return false;
  value = static_cast<long>(v);
  return true;
}

// Prints a usage error; false.
bool Usage(const std::string& text) {
  Error(text);
  return false;
}

// H:MM:SS, M:SS or S (seconds, fractions allowed); false when it is none.
bool ParseDuration(const std::string& text, double& seconds) {
  double total = 0;
  size_t at = 0;
  for (int part = 0; part < 3; ++part) {
    const size_t colon = text.find(':', at);
    const std::string field = text.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
    if (field.empty() || field.find_first_not_of("0123456789.") != std::string::npos) return false;
    char* end = nullptr;
    const double v = std::strtod(field.c_str(), &end);
    if (*end != '\0' || !std::isfinite(v)) return false;
    total = total * 60 + v;
    if (colon == std::string::npos) {
      seconds = total;
      return true;
    }
    at = colon + 1;
  }
  return false;
}

// BAR or BAR:BEAT of the loaded song as a tick; empty when the text names
// no position in the song, with `why` saying what is wrong.
std::optional<uint32_t> ParseBarBeat(const std::string& option, const std::string& text, std::string& why) {
  const size_t colon = text.find(':');
  long bar = 0, beat = 1;
  if (!ParseInteger(text.substr(0, colon), bar) ||
      (colon != std::string::npos && !ParseInteger(text.substr(colon + 1), beat))) {
    why = option + " " + text + ": positions are BAR or BAR:BEAT, whole numbers counted from 1";
    return std::nullopt;
  }
  const int32_t beats = MidiIO.BarLength();
  if (bar < 1 || beat < 1 || beat > beats) {
    why = option + " " + text + ": " +
          (bar < 1 ? "bars are counted from 1" : Format("a bar of this song has beats 1 to %d", beats));
    return std::nullopt;
  }
  int32_t lastBar = 0, lastBeat = 0;
  MidiIO.GetBarBeat(MidiIO.FullStopWhen, lastBar, lastBeat);
  const int64_t tick = MidiIO.GetWhenFromBarBeat(static_cast<double>(bar), static_cast<double>(beat));
  if (tick > int64_t{MidiIO.FullStopWhen}) {
    why = option + " " + text + Format(": the song ends at %d:%d", lastBar, lastBeat);
    return std::nullopt;
  }
  return static_cast<uint32_t>(tick);
}

// The play range: a start before the song's end, a stop after the start.
bool CheckRange(TOptions& o) {
  std::string why;
  if (!o.start.empty()) {
    const auto tick = ParseBarBeat("--start", o.start, why);
    if (!tick) return Usage(why);
    if (*tick >= MidiIO.FullStopWhen && MidiIO.FullStopWhen > 0) return Usage("--start " + o.start + ": the song ends there");
    o.config.StartTick = *tick;
  }
  if (!o.stop.empty()) {
    const auto tick = ParseBarBeat("--stop", o.stop, why);
    if (!tick) return Usage(why);
    if (*tick <= o.config.StartTick)
      return Usage("--stop " + o.stop + " must come after the start (" + (o.start.empty() ? "1:1" : o.start) + ")");
    o.config.StopTick = *tick;
  }
  return true;
}

// The output name, format, bit rate and sample format of a render, checked
// against each other; false after printing why.
bool CheckOutputChoices(TOptions& o) {
  TRunConfig& c = o.config;
  if (!o.out.empty()) {
    std::error_code ec;
    const bool folder = std::filesystem::is_directory(o.out, ec);
    if (!folder && o.out.back() == '/') return Usage("-o " + o.out + ": no such folder");
    if (folder) {
      // The song's own name, in that folder.
      o.out = JoinPath(o.out, ExtractFileName(o.song));
    } else {
      const std::string ext = LowCaseFileExt(o.out);
      const auto* f = std::find_if(std::begin(kFormats), std::end(kFormats),
                                   [&](TOutputFileFormat k) { return ext == FormatExtension(k); });
      if (f != std::end(kFormats)) {
        if (o.formatGiven && *f != c.OutputFileFormat)
          return Usage("-o " + o.out + " names a " + FormatName(*f) + " file, but --format is " +
                       (FormatExtension(c.OutputFileFormat) + 1));
        c.OutputFileFormat = *f;
      }
    }
  }
  const char* name = FormatName(c.OutputFileFormat);
  const auto [low, high] = BitRateRange(c.OutputFileFormat);
  if (!o.bitRate.empty()) {
    long kbps = 0;
    if (high == 0) return Usage(std::string("--bitrate does not apply to ") + name + " (only to mp3, ogg and wma)");
    if (!ParseInteger(o.bitRate, kbps) || kbps < low || kbps > high)
      return Usage(Format("--bitrate: %s takes %d to %d kbit/s", name, low, high));
    c.BitRate = static_cast<uint16_t>(kbps);
  }
  if (!o.bits.empty()) {
    if (high != 0 && o.bits != "16")
      Error(std::string(name) + " is encoded from 16-bit samples; --bits " + o.bits + " does not change it");
    else if (o.bits == "32f" && (c.OutputFileFormat == ofFLAC || c.OutputFileFormat == ofAPE))
      Error(std::string(name) + " holds no floating-point samples; the file is written with 24-bit samples");
  }
  return true;
}

// Parses the options shared by render and play; false after printing why.
bool ParseOptions(const std::vector<std::string>& args, bool render, TOptions& o) {
  o.config = RunConfigFromSettings();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) return Usage(a + " needs a value");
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
      double f = 0;
      if (!ParseNumber(v, f) || f < 0.1 || f > 10) return Usage("--tempo-factor must be a number from 0.1 to 10");
      o.config.TempoFactor = f;
      o.tempoGiven = true;
    } else if (render && a == "-o") {
      if (!value(o.out)) return false;
    } else if (render && a == "--format") {
      if (!value(v)) return false;
      const auto* f = std::find_if(std::begin(kFormats), std::end(kFormats),
                                   [&](TOutputFileFormat k) { return v == FormatExtension(k) + 1; });
      if (f == std::end(kFormats)) return Usage("unknown --format " + v + " (wav, mp3, ogg, flac, ape, wma)");
      o.config.OutputFileFormat = *f;
      o.formatGiven = true;
    } else if (render && a == "--bits") {
      if (!value(o.bits)) return false;
      if (o.bits == "16")
        o.config.OutputBitFormat = obf16;
      else if (o.bits == "24")
        o.config.OutputBitFormat = obf24;
      else if (o.bits == "32f")
        o.config.OutputBitFormat = obfFloat;
      else
        return Usage("--bits must be 16, 24 or 32f");
    } else if (render && a == "--bitrate") {
      if (!value(o.bitRate)) return false;
    } else if (a == "--rate") {
      if (!value(v)) return false;
      long rate = 0;
      if (!ParseInteger(v, rate) || rate < 8000 || rate > 192000)
        return Usage("--rate must be a whole number of Hz from 8000 to 192000");
      o.config.OutputSampleRate = static_cast<int>(rate);
    } else if (a == "--gain") {
      if (!value(v)) return false;
      double db = 0;
      if (!ParseNumber(v, db) || db < -12 || db > 12) return Usage("--gain must be a number of dB from -12 to 12");
      o.config.OutputGain = static_cast<float>(std::pow(10.0, db / 20.0));
    } else if (a == "--polyphony") {
      if (!value(v)) return false;
      long voices = 0;
      if (!ParseInteger(v, voices) || voices < 1)
        return Usage("--polyphony must be a whole number, at least 1 (1024 or more: no limit)");
      o.config.PolyphonyLimit = static_cast<int>(std::min(voices, 100000L));
    } else if (a == "--bandlimited") {
      o.bandlimited = true;
    } else if (render && a == "--max-length") {
      if (!value(v)) return false;
      if (!ParseDuration(v, o.config.MaxRenderSeconds))
        return Usage("--max-length takes H:MM:SS, M:SS or seconds (0: no limit)");
    } else if (render && a == "--per-channel") {
      o.perChannel = true;
    } else if (render && a == "--long-names") {
      o.config.LongFileNames = true;
    } else if (a == "--midi-out") {
      if (!value(v)) return false;
      const size_t eq = v.find('=');
      const int track = eq == std::string::npos ? 0 : std::atoi(v.substr(0, eq).c_str());
      if (track < 1 || track > kMaxTracks || eq + 1 >= v.size())
        return Usage("--midi-out takes TRACK=PORT (a track number and a port as `ports` lists it)");
      o.midiOut.emplace_back(track, v.substr(eq + 1));
    } else if (!render && a == "--device") {
      if (!value(o.device)) return false;
    } else if (!render && a == "--buffer") {
      if (!value(v)) return false;
      long frames = 0;
      if (!ParseInteger(v, frames) || frames < 16 || frames > 8192)
        return Usage("--buffer must be a whole number of frames from 16 to 8192");
      o.config.BlockSize = static_cast<int>(frames);
    } else if (!a.empty() && a[0] == '-') {
      return Usage("unknown option " + a);
    } else if (o.song.empty()) {
      o.song = a;
    } else {
      return Usage("more than one song given");
    }
  }
  if (o.help) return true;
  if (o.song.empty()) return Usage(std::string(render ? "render" : "play") + " needs a MIDI file");
  return !render || CheckOutputChoices(o);
}

// Opens the bank and the song of a run; the exit status when it cannot run
// (2: the options do not fit the song), else 0.
int LoadForRun(TOptions& o) {
  if (int status = OpenBankOption(o.bank)) return status;
  std::string error;
  if (!LoadSong(o.song, error)) {
    Error(AboutFile(o.song, error));
    return 1;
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
      Error(Format("--midi-out: the song has no track %d (it has %d)", track, NumTracks));
      return 2;
    }
    const auto outputs = ListMidiOutputs();
    if (std::find(outputs.begin(), outputs.end(), port) == outputs.end()) {
      Error("no MIDI output port named \"" + port + "\" (see tonalith-cli ports)");
      return 1;
    }
    auto& ports = o.config.MidiOutPorts;
    auto at = std::find(ports.begin(), ports.end(), port);
    if (at == ports.end()) at = ports.insert(ports.end(), port);
    Tracks[static_cast<size_t>(track)].MidiOutPort = static_cast<int8_t>(at - ports.begin() + 1);
  }
  // Every track gets the bandlimited interpolation, as its own setting would give it.
  if (o.bandlimited)
    for (int t = 1; t <= NumTracks; ++t) Tracks[static_cast<size_t>(t)].PerfectPitch = true;
  if (!CheckRange(o)) return 2;
  o.config.PlayingFromList = true;  // messages go to the log, questions get their quiet answers
  return 0;
}

// Why a run did not start.
std::string NotStarted(const TRender& r) {
  if (!r.RunError.empty()) return r.RunError;
  return r.StopRequested ? "stopped before the song began" : "Nothing to play!";
}

// Renders on the engine's own thread and shows progress until it ends;
// true when the run started and ended without error.
bool RunRender(TRender& r, bool showProgress) {
  TInterruptHandlers handlers(r);
  if (!r.StartMidiFile()) {
    Error(NotStarted(r));
    return false;
  }
  const uint32_t endTick = r.OwnEventList.empty() ? 1 : std::max<uint32_t>(1, r.OwnEventList.back().Start);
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
    Error(r.RunError);
    return false;
  }
  return true;
}

// One line after a run whose mix went beyond full scale, with the gain that
// would have kept it whole.
void ReportClipping(const TRender& r, const TRunConfig& config) {
  if (r.ClippedSamples == 0) return;
  const double over = 20 * std::log10(static_cast<double>(r.PeakSample) / 32767.0);
  const double gainNow = 20 * std::log10(static_cast<double>(config.OutputGain));
  const int fits = static_cast<int>(std::floor(gainNow - over - 0.05));
  Error(Format("%llu samples %s (the loudest %.1f dB over full scale); --gain %d would keep them whole",
               static_cast<unsigned long long>(r.ClippedSamples),
               config.OutputBitFormat == obfFloat ? "lie beyond full scale, where players clip them," : "were clipped",
               over, std::clamp(fits, -12, 12)));
}

} // namespace

int RenderCommand(const std::vector<std::string>& args) {
  TOptions o;
  if (!ParseOptions(args, true, o)) return 2;
  if (o.help) {
    std::cout << kRenderUsage;
    return 0;
  }
  std::string why;
  if (!EncoderAvailable(o.config.OutputFileFormat, &why)) {
    Error(why);
    return 2;
  }
  if (const int status = LoadForRun(o)) return status;
  for (int t = 1; t <= NumTracks; ++t)
    if (Tracks[static_cast<size_t>(t)].MidiOutPort > 0) {
      Error(Format("Track %d can not play both to Midi Out and to a file at the same time!\r\nPlease select "
                   "a SoundFont or a VST instrument.",
                   t));
      return 1;
    }
  if (o.config.Loop && o.config.LoopCount == 0) {
    // A file cannot hold an endless loop.
    Error("the arrangement loops without end; its range is rendered once");
    o.config.Loop = false;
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
  ReportClipping(r, o.config);
  if (r.StopRequested) {
    Error("stopped; the files hold what was rendered");
    return interruptSignal ? 128 + interruptSignal : 1;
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
  if (const int status = LoadForRun(o)) return status;
  if (o.device.empty() && !IniPath().empty()) o.device = Settings().Setting("Options", "AudioOutputPortName");
  std::string error;
  std::unique_ptr<TAudioOutput> device = CreateAudioOutput(o.device, &error);
  if (!device) {
    Error(error);
    return 1;
  }
  o.config.waveOutLine = true;
  o.config.Device = device.get();
  TRender r(o.config);
  r.PresetFinder = &EnginePresetFinder();
  TInterruptHandlers handlers(r);
  if (!r.StartMidiFile()) {
    Error(NotStarted(r));
    return 1;
  }
  // Keys and the status line need a terminal on both sides; otherwise the
  // song plays quietly to its end.
  const bool interactive = isatty(STDIN_FILENO) && isatty(STDERR_FILENO);
  PlayOnTerminal(r, *device, o.config, interactive, interrupted);
  r.Join();
  if (!r.RunError.empty()) {
    Error(r.RunError);
    return 1;
  }
  return interruptSignal ? 128 + interruptSignal : 0;
}

int DevicesCommand(const std::vector<std::string>& args) {
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << "Usage: tonalith-cli devices\n"
                 "Lists the audio output devices as play --device takes them; \"null\" plays nothing at the\n"
                 "sound card's pace.\n";
    return 0;
  }
  if (!args.empty()) {
    Error("devices takes no arguments");
    return 2;
  }
  const auto list = ListAudioOutputs();
  // The silent device is always there, so a machine without sound can still
  // try playing.
  if (list.empty()) Error("no audio output device found");
  for (const auto& d : list) std::cout << d.Name << (d.IsDefault ? "  (default)" : "") << '\n';
  std::cout << "null\n";
  return 0;
}

} // namespace tonalith::cli
