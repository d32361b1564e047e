/*
 * Drives playing the open song to speakers, a file or both through a TRender run, on the caller's
 * thread. PlayCommand either stops a running run, or checks the song, settles the output file and
 * calls PlayStart. PlayStart builds the run config from the settings and the player panel, opens
 * the sound card and starts the engine thread. The caller's timer calls Poll, which passes engine
 * events through TEventPacer to the notify methods below. When the engine finishes, Poll tears the
 * run down in DonePlaying and schedules a play list's next song. PlayCommandBusy guards against
 * re-entry while the stop loops pump messages.
 */
#include "app/playback_control.h"

#include <algorithm>
#include <cctype>
#include <thread>

#include "app/arrangement.h"
#include "app/event_pacer.h"
#include "app/player_panel.h"
#include "app/run_settings.h"
#include "app/settings_store.h"
#include "encoders/encoder.h"
#include "engine/render.h"
#include "platform/ask.h"
#include "platform/audio_output.h"
#include "platform/diagnostics.h"
#include "platform/file_system.h"
#include "sequence/midi_io.h"

namespace tonalith {

namespace {

// These are the formats for which the code forces 16 bit samples.
bool Compressed(TOutputFileFormat f) { return f == ofMP3 || f == ofOGG || f == ofWMA; }

std::string WithExtension(const std::string& name, TOutputFileFormat format) {
  const size_t slash = name.find_last_of('/');
  const size_t dot = name.find_last_of('.');
  // A dot counts only after the last slash, so "/a.b/song" becomes "/a.b/song.wav" rather than
  // being cut at "/a".
  const std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? name.substr(0, dot)
                                                                                                    : name;
  return stem + FormatExtension(format);
}

// A stop gives up after this long; the run then goes on playing.
constexpr int kStopWaitMs = 10000;

} // namespace

// This default wait only sleeps, so nothing else is handled while the stop loops wait.
void TPlaybackHost::ProcessMessages(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

TOutputFileFormat FormatOfFileName(const std::string& name) {
  // With no dot, find_last_of gives npos, which min clamps to the size, leaving an empty
  // extension. The comparison is lowercase, so "SONG.MP3" is MP3.
  std::string ext = name.substr(std::min(name.size(), name.find_last_of('.')));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (TOutputFileFormat f : {ofWAV, ofMP3, ofOGG, ofFLAC, ofAPE})
    if (ext == FormatExtension(f)) return f;
  // Any extension not listed, including none, is taken as WMA.
  return ofWMA;
}

void OutputFormatChosen(TOutputChoices& choices, TOutputFileFormat format) {
  choices.Format = format;
  if (!choices.FileName.empty()) choices.FileName = WithExtension(choices.FileName, format);
  // Choosing a compressed format forces 16 bit and warns the user.
  if (Compressed(format) && choices.Bits != obf16) {
    ShowMessage(DlgType::Warning, "Only 16 bit integer format is allowed for compressed files!");
    choices.Bits = obf16;
  }
}

bool ConfirmOutputChoice(const TOutputChoices& choices) {
  // With Overwrite set, or no existing file, there is nothing to ask.
  if (choices.Overwrite || !FileExists(choices.FileName)) return true;
  return Ask().Question(DlgType::Confirmation, "Overwrite existing file?", mbYes | mbNo, mrYes) == mrYes;
}

TPlaybackControl::TPlaybackControl(TPlayerPanel& panel, TPlaybackHost& host) : panel_(panel), host_(host) {}

TPlaybackControl::~TPlaybackControl() {
  // A window closing with a run still going ends it first.
  if (render_) {
    // Stop and then Join, so the engine thread has ended before the panel's engine is cleared.
    render_->Stop();
    render_->Join();
    panel_.SetEngine(nullptr, false);
  }
}

void TPlaybackControl::Abandon() {
  // Undoes what a started command set, so the next PlayCommand is accepted.
  PlayTarget = ptNone;
  PlayCommandBusy = false;
  host_.PlayStateChanged();
}

void TPlaybackControl::PlayCommand(TPlayTarget target, bool ctrlHeld, int listSource) {
  // Ignored while a command is still in progress (the stop loops re-enter through host messages)
  // or while a stop is already under way.
  if (PlayCommandBusy || (render_ && render_->StopRequested)) return;
  if (!host_.SongLoaded()) {
    if (Ask().Question(DlgType::Information, "No midi file loaded! Do you want to load one now?", mbYes | mbNo,
                       mrNo) != mrYes)
      return;
    if (!host_.OpenSong() || !host_.SongLoaded()) return;
  }
  PlayCommandBusy = true;
  if (render_) {
    // The button of a running run only stops it.
    if (IsPlaying && PlayTarget > ptSpeakers && PlayListSource > 0 && PlayList) {
      PlayList = nullptr;
      PlayListSource = 0;
      if (Ask().Question(DlgType::Confirmation, "Do you want to play this file to the end before stopping?",
                         mbYes | mbNo, mrNo) == mrYes) {
        while (render_) {
          Poll();
          if (render_) host_.ProcessMessages(50);
        }
      }
    }
    // PlayStop waits at most kStopWaitMs; a run still present afterwards keeps playing and the
    // error is shown.
    if (render_) PlayStop();
    PlayCommandBusy = false;
    if (render_) ShowMessage(DlgType::Error, "Cannot stop synth engine!");
    return;
  }

  PlayTarget = target;
  PlayListSource = listSource;
  const bool fromList = listSource > 0;
  const bool toFile = target == ptFile || target == ptBoth;
  // These checks apply only to a single song written to a file: an endless loop would never finish
  // writing, and a track sent to a MIDI out port would not reach the file.
  if (!fromList && toFile) {
    const TPlayerPanelValues& v = panel_.Values();
    if (v.Loop && v.LoopCount == 0) {
      ShowMessage(DlgType::Error,
                  "It is not allowed to play to a file while looping indefinitely (Loop Count = \"oo\")");
      return Abandon();
    }
    for (int t = 1; t <= NumTracks; ++t)
      if (Tracks[static_cast<size_t>(t)].MidiOutPort > 0) {
        ShowMessage(DlgType::Error, Format("Track %d can not play both to Midi Out and to a file at the same "
                                           "time!\r\nPlease select a SoundFont or a VST instrument.",
                                           t));
        return Abandon();
      }
  }
  if (toFile) {
    // A name set in advance, as from a play request, is used once without the dialog, and its
    // format is taken from the extension.
    if (!PresetOutputFileName.empty()) {
      Output.FileName = PresetOutputFileName;
      Output.Format = FormatOfFileName(PresetOutputFileName);
      if (Compressed(Output.Format)) Output.Bits = obf16;
      PresetOutputFileName.clear();
    } else if (!PrepareOutput()) {
      return Abandon();
    }
  }
  PlayStart(ctrlHeld);
  PlayCommandBusy = false;
}

std::string TPlaybackControl::ProposedOutputName() const {
  const TArrangement& a = Arrangement();
  const std::string& named = a.ArrFileName.empty() ? a.MidiFileName : a.ArrFileName;
  // The folder is the song's, while the name follows the arrangement when there is one. Example:
  // arrangement "live.arr" with song "/m/tune.mid" proposes "/m/live.wav" for WAV.
  std::string dir = ExtractFileDir(a.MidiFileName);
  std::string name = ExtractFileName(named);
  if (name.empty()) name = "song";
  return WithExtension(dir.empty() ? name : dir + "/" + name, Output.Format);
}

bool TPlaybackControl::PrepareOutput() {
  // Play lists bring their own folder and format choices.
  if (PlayListSource > 0) {
    // List runs keep their own choices, but separate channel files and long file names are
    // switched off.
    Output.SeparateChannels = Output.LongFileNames = false;
    if (Compressed(Output.Format)) Output.Bits = obf16;
    return true;
  }
  TSettingsStore settings = Settings();
  // The reminder is skipped once Yes to all has stored Ign2 as true; Yes stores false, so the
  // reminder appears again next time.
  if (!IniPath().empty() && !settings.ReadBool("Options", "Ign2", false)) {
    std::string text;
    if (PlayTarget == ptBoth) text += "NOTE: \"Play to File\" only would be faster!\n";
    text +=
        "Be sure to set the Start and Stop markers at the correct\npositions and to activate the VST Effects you "
        "want.\nPress Cancel now if you want to change something.\nPress Yes to All to never see this message "
        "again.";
    const int answer = Ask().Question(DlgType::Information, text, mbYes | mbCancel | mbYesToAll, mrYes);
    if (answer == mrCancel) return false;
    settings.WriteBool("Options", "Ign2", answer == mrYesToAll);
  }
  TOutputChoices choices = Output;
  choices.FileName = ProposedOutputName();
  if (!host_.ChooseOutput(choices)) return false;
  Output = choices;
  if (Compressed(Output.Format)) Output.Bits = obf16;
  // The effect-bus notes ("Ign0", "Ign1") concern effects that no run has
  // yet: every channel file is its own mix.
  return true;
}

void TPlaybackControl::PlayStart(bool ctrlHeld) {
  if (IsPlaying || PlayTarget == ptNone) return;
  bool line = PlayTarget == ptSpeakers || PlayTarget == ptBoth;
  const bool file = PlayTarget == ptFile || PlayTarget == ptBoth;
  // Ctrl held drops the speakers; with target ptSpeakers that leaves neither output, which is a
  // dry run.
  if (ctrlHeld) line = false;
  dryRun_ = !line && !file;
  lastError_.clear();
  FilesWritten.clear();
  ended_ = false;
  Paused = false;
  LoopsLeft = -1;
  // Clears the per-track display, and track -1 sets ActivityMax back to 1.
  for (TTrackShown& s : Shown) s = TTrackShown{};
  Show_TrackActivity(-1);

  TRunConfig config = RunConfigFromSettings();
  CopyPanelToRunConfig(panel_.Values(), config);
  config.PlayingFromList = PlayListSource > 0;
  config.waveOutLine = line;
  config.waveOutFile = file;
  if (file) {
    config.OutputFileName = Output.FileName;
    config.OutputFileFormat = Output.Format;
    config.OutputBitFormat = Output.Bits;
    config.BitRate = Output.BitRate;
    config.SeparateChannels = Output.SeparateChannels;
    config.LongFileNames = Output.LongFileNames;
  }
  if (line) {
    std::string error;
    device_ = host_.OpenSoundCard(error);
    if (!device_) {
      lastError_ = error.empty() ? "No sound card" : error;
      ShowMessage(DlgType::Error, lastError_);
      return Abandon();
    }
    // The run only borrows the device; device_ owns it and is reset after render_ in every
    // teardown.
    config.Device = device_.get();
  }
  render_ = std::make_unique<TRender>(config);
  render_->PresetFinder = &host_.PresetFinder();
  // IsPlaying is set before StartMidiFile and cleared again when the start fails.
  IsPlaying = true;
  if (!render_->StartMidiFile()) {
    lastError_ = render_->RunError.empty() ? "Nothing to play!" : render_->RunError;
    render_.reset();
    device_.reset();
    IsPlaying = false;
    ShowMessage(DlgType::Error, lastError_);
    return Abandon();
  }
  // The pacer exists exactly while render_ does, which Poll relies on when it calls it without a
  // check.
  pacer_ = std::make_unique<TEventPacer>(*render_, *this, device_.get());
  panel_.SetEngine(render_.get(), line);
  panel_.RunStarted(true);
  // The engine thread starts only after the pacer and the panel are attached to the run.
  render_->StartThread();
  host_.PlayStateChanged();
}

void TPlaybackControl::Poll() {
  // The next list song is started from this timer once 200 ms have passed after the previous run
  // ended; a list with no further song ends list play.
  if (nextSongDue_ && std::chrono::steady_clock::now() >= nextSongAt_) {
    nextSongDue_ = false;
    if (PlayList && PlayListSource > 0 && !PlayList->PlayNext()) PlayListSource = 0;
  }
  if (!render_) return;
  pacer_->Poll();
  panel_.ShowVolLevels();
  if (!render_->Finished) return;
  // Flush hands on the events still queued before the run is torn down.
  pacer_->Flush();
  DonePlaying();
}

void TPlaybackControl::DonePlaying() {
  IsPlaying = false;
  // Join comes before FilesWritten and RunError are read, so the engine thread has stopped by
  // then.
  render_->Join();
  FilesWritten = render_->FilesWritten;
  // An error recorded earlier, such as one from RunEnded, takes precedence over the engine's.
  if (lastError_.empty()) lastError_ = render_->RunError;
  panel_.RunEnded();
  pacer_.reset();
  render_.reset();
  device_.reset();
  PlayTarget = ptNone;
  Paused = false;
  // A play list goes on with its next song after a short pause.
  nextSongDue_ = PlayListSource > 0 && PlayList;
  nextSongAt_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  host_.StatusText("Done");
  host_.PlayStateChanged();
}

void TPlaybackControl::PlayStop() {
  if (!render_) return;
  // Pause toggles, so here it unpauses the run before the stop is requested.
  if (Paused) Pause();
  render_->Stop();
  // Waits in 50 ms steps, up to 200 rounds. Only Poll, through DonePlaying, clears render_ and so
  // ends the loop early.
  for (int waited = 0; render_ && waited < kStopWaitMs; waited += 50) {
    Poll();
    if (render_) host_.ProcessMessages(50);
  }
}

void TPlaybackControl::Pause() {
  // Pausing is refused once a stop has been requested.
  if (!render_ || render_->StopRequested) return;
  Paused = !Paused;
  render_->PostPause(Paused);
  host_.PlayStateChanged();
}

void TPlaybackControl::Show_TrackActivity(int track) {
  // Track -1 resets the scale, 0 updates every track and a positive number updates that track
  // only. Without a run, only the reset does anything.
  if (!render_ && track >= 0) return;
  if (track < 0) {
    ActivityMax = 1;
    return;
  }
  int sum = 0;
  for (int t = 1; t <= NumTracks; ++t) {
    const TrackInfoRec& tr = Tracks[static_cast<size_t>(t)];
    // The scale is the largest sum of note peaks over active playing tracks since the reset.
    // Example: peaks 3 and 5 make ActivityMax at least 8, so a track with peak 4 shows 0.5.
    if (tr.MidiChnl >= 0 && tr.Play && tr.Active) sum += Shown[static_cast<size_t>(t)].MostNotes;
  }
  ActivityMax = std::max(ActivityMax, sum);
  const int first = track == 0 ? 1 : track, last = track == 0 ? NumTracks : std::min(track, NumTracks);
  for (int t = first; t <= last; ++t) {
    TTrackShown& s = Shown[static_cast<size_t>(t)];
    // Tracks with AudioData are scaled against 32767 instead of the note scale.
    const int max = Tracks[static_cast<size_t>(t)].AudioData ? 32767 : ActivityMax;
    s.Activity = max > 0 ? std::min(1.0, static_cast<double>(s.MostNotes) / max) : 0.0;
    // The count starts again from what sounds now.
    s.MostNotes = s.Notes;
  }
}

void TPlaybackControl::RunEnded(bool couldNotStart) {
  ended_ = true;
  if (couldNotStart && lastError_.empty()) lastError_ = "Nothing to play!";
}

void TPlaybackControl::Progress(uint32_t milliseconds, uint32_t tick, uint32_t beat, int voices) {
  panel_.Progress(milliseconds, tick, beat, voices, dryRun_, false);
}

void TPlaybackControl::TrackNotes(int track, int sounding, int most) {
  // Tracks outside the display table are ignored, and slot 0 is never used.
  if (track < 1 || track >= static_cast<int>(Shown.size())) return;
  TTrackShown& s = Shown[static_cast<size_t>(track)];
  s.Notes = sounding;
  s.MostNotes = std::max(s.MostNotes, most);
}

void TPlaybackControl::TempoChanged(int32_t tempo) { panel_.SongTempo = tempo; }

void TPlaybackControl::Jumped(uint32_t tick) { panel_.HeardTick = tick; }

void TPlaybackControl::ProgramShown(int track, int programEntry) {
  if (track >= 1 && track < static_cast<int>(Shown.size())) Shown[static_cast<size_t>(track)].Program = programEntry;
}

void TPlaybackControl::ControllerSeen(int track, int controller, int value) {
  if (track < 1 || track > NumTracks || !render_ || render_->StopRequested) return;
  const TrackInfoRec& from = Tracks[static_cast<size_t>(track)];
  // The bank select controller is 32 when DefBankCC is 1, otherwise 0.
  if (controller == (render_->DefBankCC == 1 ? 32 : 0)) {
    // Every track of the channel that plays a bank shows the bank.
    for (int t = 1; t <= NumTracks; ++t) {
      const TrackInfoRec& tr = Tracks[static_cast<size_t>(t)];
      // Tracks with a VST instrument, a MIDI out port or no program entries show no bank.
      if (tr.MidiChnl != from.MidiChnl || tr.VSTInstrument || tr.MidiOutPort > 0 || tr.Progs.empty()) continue;
      Shown[static_cast<size_t>(t)].Bank = value;
    }
  } else if (controller == 7) {
    Shown[static_cast<size_t>(track)].Vol = value;
  } else if (controller == 8 || controller == 10) {
    // Controllers 8 and 10 are both shown as pan, centred so that 64 shows as 0.
    Shown[static_cast<size_t>(track)].Pan = value - 64;
  }
}

// AddVolLevels takes the right level first.
void TPlaybackControl::Levels(int left, int right) { panel_.AddVolLevels(right, left); }

void TPlaybackControl::LoopCountShown(int count) { LoopsLeft = count; }

void TPlaybackControl::PauseChanged(bool paused) { Paused = paused; }

void TPlaybackControl::AutomationVolume(int left, int right) {
  // The sliders follow what the engine replays; the engine already applies it.
  panel_.Values().VolumeLeft = left;
  panel_.Values().VolumeRight = right;
}

void TPlaybackControl::AutomationTempo(double factor) { panel_.Values().TempoFactor = factor; }

} // namespace tonalith
