// The life of a file run: set-up of its outputs and event list, the run on
// its own thread, and the clean-up that finishes or removes every file.
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>

#include "platform/ask.h"
#include "platform/audio_output.h"
#include "platform/diagnostics.h"
#include "platform/file_system.h"
#include "platform/memory_mapped_file.h"
#include "platform/midi_ports.h"
#include "sequence/midi_io.h"
#include "banks/sf2_riff.h"
#include "engine/file_block_queue.h"
#include "engine/realtime_clock.h"
#include "engine/render.h"

namespace tonalith {
namespace {

// Names that go into file names lose what a file system would read as a
// folder or cannot show.
std::string SafeNamePart(const std::string& s) {
  std::string out;
  for (unsigned char c : s) out += (c == '/' || c == '\\' || c < 32 || c == 127) ? '_' : static_cast<char>(c);
  return out;
}

std::string WithoutExtension(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return name.substr(0, dot);
  return name;
}

// The first `bytes` bytes of `s` or fewer, never half a character.
std::string CutText(const std::string& s, size_t bytes) {
  if (s.size() <= bytes) return s;
  while (bytes > 0 && (static_cast<unsigned char>(s[bytes]) & 0xC0) == 0x80) --bytes;
  return s.substr(0, bytes);
}

void Report(bool quiet, const std::string& text) {
  if (quiet)
    Info(text);
  else
    ShowMessage(DlgType::Error, text);
}

} // namespace

std::unique_ptr<TEncoderOut> TRender::MakeWriter() const {
  return Config.MakeWriter ? Config.MakeWriter(Config.OutputFileFormat) : CreateEncoder(Config.OutputFileFormat);
}

std::string TRender::ChannelFileName(const std::string& base, int channel) const {
  const size_t c = static_cast<size_t>(channel & 31);
  const int bus = toVSTBus[c] ? Config.ChannelToBus[c] : 0;
  const std::string tag = bus ? Format("[BUS%.2d", bus) : Format("[CHL%.2d", channel + (Config.ChannelNumbersFrom1 ? 1 : 0));
  std::string part;  // the names of the long form
  if (Config.LongFileNames) {
    for (int t = 1; t <= NumTracks; ++t) {
      const TrackInfoRec& tr = Tracks[static_cast<size_t>(t)];
      if (tr.MidiChnl != channel || !tr.Active) continue;
      part += ',';
      if (!tr.Progs.empty() && tr.Progs[0].Sf2)
        part += SafeNamePart(WithoutExtension(ExtractFileName(tr.Progs[0].Sf2->FileName))) + ",";
      part += SafeNamePart(tr.TrName);
      if (bus)
        for (int u = 1; u <= NumTracks; ++u) {
          const TrackInfoRec& other = Tracks[static_cast<size_t>(u)];
          if (u == t || other.MidiChnl < 0 || !other.Active) continue;
          if (Config.ChannelToBus[static_cast<size_t>(other.MidiChnl & 31)] == bus) {
            part += '+';
            part += SafeNamePart(other.TrName);
          }
        }
      break;
    }
  }
  // Long names are cut, then the song's, so the name fits the file system
  // with its channel and the writer's extension.
  const std::string stem = WithoutExtension(base);
  const size_t slash = stem.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : stem.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? stem : stem.substr(slash + 1);
  const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  const size_t room = static_cast<size_t>(limit > 0 ? limit : 255) - std::strlen(FormatExtension(Config.OutputFileFormat)) -
                      tag.size() - 1;
  if (name.size() + part.size() > room) part = CutText(part, room > name.size() ? room - name.size() : 0);
  if (name.size() + part.size() > room) name = CutText(name, room - part.size());
  return folder + name + tag + part + "]" + FormatExtension(ofWAV);
}

double TRender::SongSeconds() const {
  // The tempo changes of the tracks the run plays, as the event list takes them.
  std::vector<std::pair<uint32_t, int32_t>> tempos;
  uint32_t end = 0;
  for (int t = 1; t <= NumTracks; ++t) {
    const TrackInfoRec& tr = Tracks[static_cast<size_t>(t)];
    const auto& data = TrackEvents(tr);
    if (data.empty() || !tr.Active || tr.VSTInstrument) continue;
    end = std::max(end, static_cast<uint32_t>(std::max(0, data.back().When)));
    for (const TrackDataRec& d : data)
      if (d.Ctrl == evMeta && d.Note == metaTempo && d.Tempo > 0)
        tempos.emplace_back(static_cast<uint32_t>(std::max(0, d.When)), d.Tempo);
  }
  if (StopTick != 0) end = std::min(end, StopTick);
  std::stable_sort(tempos.begin(), tempos.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  double micros = 0;
  uint32_t at = 0;
  double tempo = Tempo0;
  const auto upTo = [&](uint32_t tick) {
    const uint32_t from = std::max(at, StartTick);
    if (tick > from) micros += (tick - from) * tempo;
  };
  for (const auto& [tick, t] : tempos) {
    if (tick >= end) break;
    upTo(tick);
    at = tick;
    tempo = t;
  }
  upTo(end);
  const double decay = Config.FinalDecay > 1 ? Config.FinalDecay - 1 : Config.FinalDecay;
  return micros / std::max(1, static_cast<int>(MidiIO.PPQN)) / 1e6 / TempoFactor + decay + 1;
}

bool TRender::CheckRunLimits(const std::string& name, int files) {
  const auto duration = [](double seconds) {
    const auto s = static_cast<uint64_t>(std::min(seconds, 1e15));
    const uint64_t days = s / 86400;
    std::string text = Format("%d:%.2d:%.2d", static_cast<int>(s / 3600 % 24), static_cast<int>(s / 60 % 60),
                              static_cast<int>(s % 60));
    return days ? Format("%llu days %s", static_cast<unsigned long long>(days), text.c_str()) : text;
  };
  const auto size = [](double bytes) {
    const char* units[] = {"bytes", "kB", "MB", "GB", "TB", "PB", "EB"};
    size_t u = 0;
    while (bytes >= 1000 && u + 1 < std::size(units)) {
      bytes /= 1000;
      ++u;
    }
    return Format(u ? "%.1f %s" : "%.0f %s", bytes, units[u]);
  };
  const double seconds = SongSeconds();
  if (Config.MaxRenderSeconds > 0 && seconds > Config.MaxRenderSeconds) {
    RunError = Format("The song lasts %s, longer than the limit of %s for a render", duration(seconds).c_str(),
                      duration(Config.MaxRenderSeconds).c_str());
    Report(Config.PlayingFromList, RunError);
    return false;
  }
  // What the files will take: PCM as it is, lossless codecs about 60% of
  // it, lossy ones their bit rate.
  double perSecond = static_cast<double>(OutputSampleRate) * FrameBytes(Config.OutputBitFormat);
  if (Config.OutputFileFormat == ofFLAC || Config.OutputFileFormat == ofAPE)
    perSecond *= 0.6;
  else if (Config.OutputFileFormat != ofWAV)
    perSecond = Config.BitRate * 1000.0 / 8;
  const double need = seconds * perSecond * files;
  const std::string folder = ExtractFileDir(name);
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) == 0) {
    const double free = static_cast<double>(fs.f_bavail) * static_cast<double>(fs.f_frsize);
    if (need > free) {
      RunError = Format("The output would take about %s, but %s has only %s free", size(need).c_str(), folder.c_str(),
                        size(free).c_str());
      Report(Config.PlayingFromList, RunError);
      return false;
    }
  }
  return true;
}

bool TRender::CreateFile(int channel, const std::string& name) {
  const size_t c = static_cast<size_t>(channel & 31);
  const std::string fileName = name.empty() ? Format("Chnl %d.wav", channel) : name;
  WaveFileOutChannelName[c] = fileName;
  TChnlFile& f = ChannelFile[c];
  f.WaveDataSize = 0;
  f.Buffer.assign(SizeOfFileBuffer, 0);
  const bool threaded = waveOutLine && waveOutFile;
  if (threaded) f.WriterBuffer.assign(SizeOfFileBuffer, 0);
  f.Writer = MakeWriter();
  std::string error;
  if (f.Writer) f.Writer->DeferPlacing();  // the files of a run take their names together
  if (!f.Writer) {
    EncoderAvailable(Config.OutputFileFormat, &error);
  } else {
    TEncoderParams p;
    p.FileName = fileName;
    p.SampleRate = OutputSampleRate;
    p.BitRate = Config.BitRate;
    p.Source = threaded ? f.WriterBuffer.data() : f.Buffer.data();
    p.Bits = Config.OutputBitFormat == obf16 ? 16 : Config.OutputBitFormat == obf24 ? 24 : 32;
    if (f.Writer->Prepare(p)) {
      f.WaveFileOutOK = true;
      return true;
    }
    error = f.Writer->LastError();
  }
  f.Writer.reset();
  if (error.empty()) error = "Cannot create output wave file: Unknown reason.";
  Report(Config.PlayingFromList, error);
  if (RunError.empty()) RunError = error;
  return false;
}

bool TRender::StartMidiFile() {
  waveOutLine = Config.waveOutLine;
  waveOutFile = Config.waveOutFile;
  Device = Config.Device;
  Effects = Config.Effects;
  testMode = !waveOutLine && !waveOutFile;
  LiveMode = false;
  StartTick = Config.StartTick;
  StopTick = Config.StopTick;
  bool deviceOpen = false;
  const auto fail = [&] {
    if (deviceOpen) Device->Close();
    // Whatever failed, files opened so far are dropped: an older file of the
    // same name stays as it was.
    Playing = false;
    ReleaseRun();
    PlayMode = NotPlaying;
    return false;
  };
  if (StartTick != 0 && StopTick != 0 && StartTick >= StopTick) {
    if (!Config.PlayingFromList &&
        Ask().Question(DlgType::Warning,
                       "You have selected a bad combination of Start and Stop markers.\r\nDo you want to change the "
                       "Stop marker to \"End\"?",
                       mbYes | mbNo, mrYes) != mrYes)
      return fail();
    StopTick = 0;
  }
  if (Config.OutputFileFormat == ofMP3 || Config.OutputFileFormat == ofOGG || Config.OutputFileFormat == ofWMA)
    Config.OutputBitFormat = obf16;
  RenderStart_Common();
  AbortRender = false;
  toSingleWave = testMode || waveOutLine || !Config.SeparateChannels;
  VSTInputBufferLMain.assign(VSTBufferSize, 0.0f);
  VSTInputBufferRMain.assign(VSTBufferSize, 0.0f);
  for (size_t c = 0; c < kChannels; ++c) std::fill(CModWheel0[c].begin(), CModWheel0[c].end(), CModWheel[c].Val);
  VSTIx = 0;
  StereoBuffer.assign(size_t{VSTBufferSize} * 2, 0);
  SizeOfFileBuffer = VSTBufferSize * FrameBytes(Config.OutputBitFormat);

  if (waveOutFile) {
    std::string name = Config.OutputFileName;
    if (LowCaseFileExt(name).empty()) name += ".wav";
    if (Config.SeparateChannels) {
      for (int t = 1; t <= NumTracks; ++t) {
        const TrackInfoRec& tr = Tracks[static_cast<size_t>(t)];
        if (!tr.Active || tr.MidiChnl < 0 || (tr.VSTInstrument && !tr.Play)) continue;
        if (HasNoteOn(tr)) ChannelHasNoteData[static_cast<size_t>(tr.MidiChnl & 31)] = true;
      }
      for (int t = 1; t <= NumTracks; ++t) {
        const TrackInfoRec& tr = Tracks[static_cast<size_t>(t)];
        // A channel silent in the rendered range gets no file of silence.
        if (tr.Play && tr.Active && tr.MidiChnl >= 0 && ChannelHasNoteData[static_cast<size_t>(tr.MidiChnl & 31)] &&
            HasNoteOn(tr, StartTick, StopTick))
          ChannelFile[static_cast<size_t>(tr.MidiChnl & 31)].Writing = true;
      }
      toChannelFiles = true;
      UpdateVSTEffects();
      std::array<bool, 17> busHasFile{};
      int files = 0;
      for (size_t c = 0; c < kChannels; ++c) {
        if (!ChannelFile[c].Writing) continue;
        if (toVSTBus[c]) {
          // One file per bus: it goes to the bus's first channel.
          const uint8_t bus = Config.ChannelToBus[c];
          if (busHasFile[bus]) {
            ChannelFile[c].Writing = false;
            continue;
          }
          busHasFile[bus] = true;
        }
        ++files;
      }
      if (!CheckRunLimits(name, files)) return fail();
      for (size_t c = 0; c < kChannels; ++c)
        if (ChannelFile[c].Writing && !CreateFile(static_cast<int>(c), ChannelFileName(name, static_cast<int>(c))))
          break;
    } else {
      toChannelFiles = false;
      if (!CheckRunLimits(name, 1)) return fail();
      CreateFile(0, name);
    }
    if (!RunError.empty()) {
      // Without a file the run plays to the sound card, when there is one.
      if (!Device) return fail();
      for (auto& f : ChannelFile) f = TChnlFile{};
      RunError.clear();
      waveOutFile = false;
      waveOutLine = true;
      toChannelFiles = false;
    }
  }
  UpdateVSTEffects();

  // Audio tracks are mixed in from their files, mapped for the run.
  HasAudioTracks = false;
  for (int t = 1; t <= NumTracks; ++t) {
    const TrackInfoRec& tr = Tracks[static_cast<size_t>(t)];
    const AudioTrackRec* a = tr.AudioData;
    if (!a || a->FileName.empty() || tr.MidiChnl < 0) continue;
    TAudioSource src;
    src.Track = t;
    src.Channel = tr.MidiChnl;
    src.Layout = a->typ;
    src.Map = std::make_unique<TMemoryMappedFile>();
    src.Map->FAccessMode = amRead;
    src.Map->FCreationDistribution = cdOpenExisting;
    try {
      src.Map->SetFileName(a->FileName);
      src.Map->SetActive(true);
    } catch (const EMemoryMappedFile& e) {
      Info(Format("Audio track %s: %s", a->FileName.c_str(), e.what()));
      continue;
    }
    const uint8_t* begin = src.Map->Data();
    const uint64_t size = src.Map->Size();
    if (!begin || a->HeaderSize >= size) continue;
    const uint64_t bytes = uint64_t{a->NumSmpls} * (a->Bits / 8) * a->Chnls;
    src.Begin = src.Data = begin + a->HeaderSize;
    // A header that claims more than the file holds is read only as far as the file goes.
    src.Stop = src.Begin + std::min<uint64_t>(bytes, size - a->HeaderSize);
    src.Active = true;
    ChannelHasNoteData[static_cast<size_t>(tr.MidiChnl & 31)] = true;
    AudioSources.push_back(std::move(src));
    HasAudioTracks = true;
  }

  // External MIDI ports are only heard with the sound card: elsewhere the
  // events of their tracks go nowhere.
  if (waveOutLine) OpenMidiOutPorts();

  if (!BuildEventList()) return fail();

  if (waveOutLine) {
    if (!Device) {
      RunError = "No sound card to play to";
      Report(Config.PlayingFromList, RunError);
      return fail();
    }
    if (!Device->Open(OutputSampleRate, VSTBufferSize, std::clamp(Config.RingBlocks, 2, 64))) {
      RunError = Device->LastError().empty() ? "Could not open wave out device" : Device->LastError();
      Report(Config.PlayingFromList, RunError);
      return fail();
    }
    deviceOpen = true;
    if (Config.Metronome) MetronomeClickPos = -1;
  }
  if (HasMidiOut) {
    std::vector<TMidiOutput*> ports;
    for (const auto& p : MidiOutHandles) ports.push_back(p.get());
    CurrentRealtime = std::make_unique<TPlayRealtime>(*this, *Device, std::move(ports));
  }
  if (waveOutLine && waveOutFile) {
    FileQueue = std::make_unique<TFileBlockQueue>(
        32, SizeOfFileBuffer, [this](int ch, const uint8_t* data, uint32_t bytes, std::string& error) {
          TChnlFile& f = ChannelFile[static_cast<size_t>(ch)];
          std::copy(data, data + bytes, f.WriterBuffer.begin());
          if (f.Writer->DoOutput(bytes)) return true;
          error = f.Writer->LastError();
          return false;
        });
  }
  polyphony = 0;
  BeatsPerBar0 = MidiIO.BeatsPerBar;
  if (!waveOutLine && !waveOutFile && !testMode) {
    Report(Config.PlayingFromList, "No output destination available! Aborting.");
    return fail();
  }
  // Notes made while playing (keys, a preset or transposition changed)
  // take their records from here.
  VoicePool.Reserve(2 * static_cast<size_t>(std::min(std::max(PolyphonyLimit, 32), 1024) + 64));
  if (Notify) {
    std::string to = "to speakers";
    if (waveOutFile) to = std::string("to ") + FormatName(Config.OutputFileFormat) + " file(s)";
    Notify->StatusText(Format("Playing... %s - Output rate = %d Hz", to.c_str(), static_cast<int>(OutputSampleRate)));
  }
  return true;
}

bool TRender::OpenMidiOutPorts() {
  HasMidiOut = false;
  MidiOutHandles.clear();
  MidiOutHandles.resize(Config.MidiOutPorts.size());
  std::vector<bool> tried(Config.MidiOutPorts.size(), false);
  for (int t = 1; t <= NumTracks; ++t) {
    TTrackMix& m = Mix[static_cast<size_t>(t)];
    if (m.Port < 1) continue;
    const size_t index = static_cast<size_t>(m.Port - 1);
    if (index < tried.size() && !tried[index]) {
      tried[index] = true;
      std::string error;
      MidiOutHandles[index] = OpenMidiOutput(Config.MidiOutPorts[index], &error);
      if (!MidiOutHandles[index]) Report(Config.PlayingFromList, "Could not open MIDI Port: " + error);
    }
    // A track whose port is not there plays with its own sound instead.
    if (index >= MidiOutHandles.size() || !MidiOutHandles[index])
      m.Port = 0;
    else
      HasMidiOut = true;
  }
  // Before the clock that reads it starts; most runs never send.
  if (HasMidiOut && MidiOut.Capacity() == 0) MidiOut.Allocate(kMidiOutQueueSize);
  return HasMidiOut;
}

void TRender::Execute() {
  struct TFinish {
    std::atomic<bool>& flag;
    ~TFinish() { flag = true; }
  } finish{Finished};
  if (PlayMode == NotPlaying) {
    PostEvent(TEventKind::Ended, 0, 0, 1);
    return;
  }
  // From here on the tables stay as they are: nothing is allocated.
  RealTime = true;
  const auto started = std::chrono::steady_clock::now();
  if (Playing) {
    try {
      RenderMidiFile();
      ods(Format("Render time=%d", static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(
                                                         std::chrono::steady_clock::now() - started)
                                                         .count())));
    } catch (const std::exception& e) {
      ods("!! Render exception !!");
      FailRun(std::string("The render failed: ") + e.what());
    }
  }
  RenderStopped();
  RealTime = false;
  ods("Done Execute");
  PostEvent(TEventKind::Ended);
}

void TRender::Stop() {
  // Also during the final decay after the song's end, which can last long.
  if (AbortRender) return;
  ods("Stop");
  StopRequested = true;
  AbortRender = true;
  // Frees the engine wherever it waits: paused, or for the sound card.
  Bell.Ring();
  if (Device && waveOutLine) Device->Interrupt();
}

void TRender::StartThread() {
  thread_ = std::thread([this] { Execute(); });
}

void TRender::Join() {
  if (thread_.joinable()) thread_.join();
}

void TRender::RenderStopped() {
  ods("RenderStopped");
  if (!AppClosing && Playing) {
    for (int i = 0; i <= LastNote; ++i) ReleaseVoice(NoteInfo[static_cast<size_t>(i)], false);
    AbortRender = true;
    // What the last, unfinished block holds so far still goes out.
    if (VSTIx > 0 && RunError.empty()) {
      BlockEnd(VSTIx);
      VSTIx = 0;
    }
  }
  if (Device && waveOutLine) {
    if (StopRequested || !RunError.empty())
      Device->Reset();
    else
      Device->Drain(static_cast<int>(1000 + 1000.0 * Config.RingBlocks * VSTBufferSize / OutputSampleRate));
    // The external synthesizers end with our sound.
    if (CurrentRealtime) CurrentRealtime->Finish();
    Device->Close();
  }
  ReleaseRun();
  Playing = false;
}

void TRender::ReleaseRun() {
  if (FileQueue) {
    if (!FileQueue->Finish() && RunError.empty()) RunError = FileQueue->Error();
    FileQueue.reset();
  }
  // A run that failed leaves no files. Otherwise every file is finished
  // first and only then do they all take their names, so a file that cannot
  // be finished fails the run with every older file of those names intact.
  const auto failed = [this](const TEncoderOut& w) {
    if (RunError.empty())
      RunError = w.LastError().empty() ? Format("cannot finish %s", w.OutputFileName().c_str()) : w.LastError();
  };
  if (RunError.empty() && Playing) {
    for (TChnlFile& f : ChannelFile)
      if (f.Writer && RunError.empty() && !f.Writer->Done()) failed(*f.Writer);
    for (TChnlFile& f : ChannelFile) {
      if (!f.Writer || !RunError.empty()) continue;
      if (f.Writer->Place())
        FilesWritten.push_back(f.Writer->OutputFileName());
      else
        failed(*f.Writer);
    }
  }
  for (TChnlFile& f : ChannelFile) {
    f.Writer.reset();
    f.WaveFileOutOK = false;
  }
  // The track table is the user interface's: the run changed only its own
  // copies, so nothing of it needs restoring here.
  for (int i = 0; i <= LastNote; ++i) {
    WNoteWaveRec*& slot = NoteInfo[static_cast<size_t>(i)];
    if (slot) RetireVoice(slot);
    slot = nullptr;
  }
  LastNote = -1;
  FreeEventArray(OwnEventList);
  AudioSources.clear();
  CurrentRealtime.reset();
  MidiOutHandles.clear();
  Presets.fill(nullptr);
  StopRender = false;
}

} // namespace tonalith
