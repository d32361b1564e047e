/*
 * Plays a prepared render on the terminal. PlayOnTerminal may put stdin into single-key mode, then
 * starts the engine thread and runs TTerminalPlayer::Run until the engine reports Finished. Each
 * pass of about 30 ms reads the keys waiting on stdin, turns them into Post* requests on the
 * render, polls the event pacer, lets the level peaks fall back and redraws one status line on
 * stderr. The TEngineNotify overrides only store what they are told; Draw reads those fields. Mute
 * and solo change both the shared Tracks table and the engine, so the two stay in step.
 */
#include "cli/terminal_player.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/event_pacer.h"
#include "app/player_panel.h"
#include "engine/render.h"
#include "platform/audio_output.h"
#include "platform/diagnostics.h"
#include "sequence/midi_io.h"

namespace tonalith::cli {

// Each key listed here has a TKey in NextKey and an action in Handle. NextKey also accepts '=' and
// '_' for + and -, and letters in either case.
const char* const kPlayKeys =
    "  space        pause / continue\n"
    "  left, right  one bar back / forward (with Shift: ten bars)\n"
    "  Home         back to the start\n"
    "  + -          tempo factor up / down by 0.05\n"
    "  [ ]          volume down / up\n"
    "  l            loop on / off\n"
    "  t            choose the next track (shown on the status line)\n"
    "  m            mute / unmute the chosen track\n"
    "  s            solo the chosen track (again: all tracks play)\n"
    "  q, Ctrl-C    quit\n";

namespace {

using Clock = std::chrono::steady_clock;

// Keys as they arrive from a terminal, escape sequences decoded.
enum class TKey { None, Space, Left, Right, ShiftLeft, ShiftRight, Home, Plus, Minus, VolDown, VolUp, Loop, Track, Mute, Solo, Quit };

// Takes one key off the front of `in`; false when `in` holds no whole key yet.
bool NextKey(std::string& in, TKey& key) {
  // With nothing buffered there is no key yet.
  if (in.empty()) return false;
  key = TKey::None;
  // A plain byte is always one key. An unknown byte is consumed as TKey::None, so it cannot block
  // the keys behind it.
  if (in[0] != '\x1b') {
    switch (in[0]) {
      case ' ': key = TKey::Space; break;
      case '+': case '=': key = TKey::Plus; break;
      case '-': case '_': key = TKey::Minus; break;
      case '[': key = TKey::VolDown; break;
      case ']': key = TKey::VolUp; break;
      case 'l': case 'L': key = TKey::Loop; break;
      case 't': case 'T': key = TKey::Track; break;
      case 'm': case 'M': key = TKey::Mute; break;
      case 's': case 'S': key = TKey::Solo; break;
      case 'q': case 'Q': key = TKey::Quit; break;
      default: break;
    }
    in.erase(0, 1);
    return true;
  }
  // A sequence that is only partly buffered is caught by the prefix test below. For example,
  // "\x1b[1" waits as the start of "\x1b[1;2D" until more bytes decide between that and "\x1b[1~".
  static const std::pair<const char*, TKey> sequences[] = {
      {"\x1b[1;2D", TKey::ShiftLeft}, {"\x1b[1;2C", TKey::ShiftRight}, {"\x1b[D", TKey::Left},
      {"\x1b[C", TKey::Right},        {"\x1bOD", TKey::Left},          {"\x1bOC", TKey::Right},
      {"\x1b[H", TKey::Home},         {"\x1bOH", TKey::Home},          {"\x1b[1~", TKey::Home},
      {"\x1b[7~", TKey::Home},
  };
  for (const auto& [text, k] : sequences) {
    const std::string s = text;
    if (in.compare(0, s.size(), s) == 0) {
      key = k;
      in.erase(0, s.size());
      return true;
    }
    // The bytes stay in `in`, and the next ReadKeys appends the rest of the sequence. A lone
    // "\x1b" also stops here, which is why ReadKeys clears it.
    if (s.compare(0, in.size(), in) == 0) return false;  // a sequence still arriving
  }
  // An escape sequence we do not know: drop it up to its final byte.
  size_t end = 1;
  // CSI and SS3 sequences: parameter bytes are skipped up to a final byte in 0x40..0x7e. For
  // example, "\x1b[5~" skips '5' (0x35) and ends at '~' (0x7e), so 4 bytes are dropped. After ESC
  // followed by any other byte, only the ESC is dropped.
  if (in.size() > 1 && (in[1] == '[' || in[1] == 'O')) {
    end = 2;
    while (end < in.size() && !(in[end] >= 0x40 && in[end] <= 0x7e)) ++end;
    // The final byte has not arrived yet, so the sequence is kept for the next read.
    if (end >= in.size()) return false;
    ++end;
  }
  in.erase(0, end);
  return true;
}

// The terminal in single-key mode for as long as this lives; Ctrl-C still
// sends its signal.
class TRawTerminal {
 public:
  // When stdin is not a terminal, tcgetattr fails and active_ stays false, so the destructor
  // restores nothing.
  TRawTerminal() {
    if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios raw = saved_;
    // Only ICANON and ECHO are cleared. ISIG is untouched, so Ctrl-C still raises its signal.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    // With VMIN and VTIME at 0, read returns at once with whatever is buffered. ReadKeys also
    // polls with a zero timeout, so the loop never waits on the keyboard.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    active_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
  ~TRawTerminal() {
    if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }
  TRawTerminal(const TRawTerminal&) = delete;
  TRawTerminal& operator=(const TRawTerminal&) = delete;

 private:
  termios saved_{};
  bool active_ = false;
};

// Formats as minutes:seconds, and minutes do not wrap: 125000 ms gives "2:05" and 3723000 ms gives
// "62:03".
std::string Clock2(uint64_t ms) { return Format("%d:%.2d", static_cast<int>(ms / 60000), static_cast<int>(ms / 1000 % 60)); }

// Example: peak 16384 at width 8 gives lrint(4.0001) = 4, so "####....". A peak above 32767 clamps
// to full width and its last mark becomes '!'.
std::string Meter(int peak, int width) {
  // Full scale fills the bar; a clipping block shows "!" at its end.
  const int n = std::clamp(static_cast<int>(std::lrint(peak / 32767.0 * width)), 0, width);
  std::string s(static_cast<size_t>(n), '#');
  s.append(static_cast<size_t>(width - n), '.');
  if (peak > 32767) s.back() = '!';
  return s;
}

// The song's length in milliseconds at the song's tempo, from the run's
// event list (tempo changes honoured).
uint64_t SongLengthMs(const TEventArray& list, int32_t tempo0) {
  // Tempo is in microseconds per quarter note, so perTick is milliseconds per tick. At 500000 and
  // PPQN 480 that is about 1.0417 ms, and 1920 ticks give 2000 ms.
  double ms = 0;
  double perTick = tempo0 / 1000.0 / std::max(1, static_cast<int>(MidiIO.PPQN));
  uint32_t last = 0;
  for (const EventRec& e : list) {
    if (e.Ctrl == evEndOfSong) break;
    // The time up to this event uses the tempo in force before it, so a tempo change counts only
    // for the ticks after it.
    ms += (e.Start - last) * perTick;
    last = e.Start;
    if (e.Ctrl == evMeta && e.Note == metaTempo && e.Tempo > 0) perTick = e.Tempo / 1000.0 / std::max(1, static_cast<int>(MidiIO.PPQN));
  }
  return static_cast<uint64_t>(ms);
}

// Receives the engine's notifications and drives the transport from keys. It holds the display
// state and the player's own view of factor, volume, loop, choice and solo.
class TTerminalPlayer final : public TEngineNotify {
 public:
  TTerminalPlayer(TRender& r, TAudioOutput& device, const TRunConfig& config, bool interactive)
      : r_(r), pacer_(r, *this, &device), interactive_(interactive) {
    // A non-positive factor means 1.0. Volume is kept in 0..150, and Draw shows it doubled as a
    // percentage.
    factor_ = config.TempoFactor > 0 ? config.TempoFactor : 1.0;
    volume_ = std::clamp(config.VolumeLeft, 0, 150);
    loop_ = config.Loop;
    startTick_ = config.StartTick;
    tempo_ = r.Tempo0;
    lengthMs_ = SongLengthMs(r.OwnEventList, r.Tempo0);
    // Only active tracks on a MIDI channel that have a note-on can be chosen, muted or soloed.
    // tracks_ keeps their numbers in ascending order.
    for (int t = 1; t <= NumTracks; ++t) {
      const TrackInfoRec& tr = Tracks[static_cast<size_t>(t)];
      if (tr.Active && tr.MidiChnl >= 0 && TRender::HasNoteOn(tr)) tracks_.push_back(t);
    }
  }

  void Run(const std::atomic<bool>& interrupted) {
    std::string input;
    bool quit = false;
    while (!r_.Finished.load()) {
      // The stop is requested once. After that no keys are read, but the loop keeps polling until
      // the engine reports Finished.
      if ((interrupted.load() || quit) && !stopping_) {
        stopping_ = true;
        r_.Stop();
      }
      if (interactive_ && !stopping_) ReadKeys(input, quit);
      pacer_.Poll();
      // Peaks fall back between blocks, so a quiet passage shows as one.
      peakL_ = static_cast<int>(peakL_ * 0.85);
      peakR_ = static_cast<int>(peakR_ * 0.85);
      if (interactive_) Draw();
      // This sleep sets the rate of key reading, pacer polling and redrawing.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    // The pacer is flushed after the engine has finished and before the last Draw.
    pacer_.Flush();
    if (interactive_) {
      Draw();
      // The newline keeps the final status line on screen below the next output.
      std::fputc('\n', stderr);
    }
  }

  // What the engine says, when it is heard.
  void Progress(uint32_t ms, uint32_t tick, uint32_t beat, int voices) override {
    // Progress only stores its values; Draw and the bar keys read them on the next pass.
    ms_ = ms;
    tick_ = tick;
    beat_ = beat;
    voices_ = voices;
  }
  void TempoChanged(int32_t tempo) override { tempo_ = tempo; }
  void Levels(int left, int right) override {
    peakL_ = std::max(peakL_, left);
    peakR_ = std::max(peakR_, right);
  }
  void PauseChanged(bool paused) override { paused_ = paused; }
  // The jump target replaces tick_ at once, so the next bar step counts from there.
  void Jumped(uint32_t tick) override { tick_ = tick; }

 private:
  // Drains every byte stdin has ready without waiting, then hands each whole key to Handle. Part
  // of an escape sequence stays in `input` for the next pass.
  void ReadKeys(std::string& input, bool& quit) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      char buf[64];
      const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) break;
      input.append(buf, static_cast<size_t>(n));
    }
    // After the parse, a buffer holding only "\x1b" is a lone Escape key press and is discarded,
    // so it does not swallow the next key.
    TKey key;
    while (NextKey(input, key)) Handle(key, quit);
    // A lone escape key is not the start of anything we read.
    if (input == "\x1b") input.clear();
  }

  void Handle(TKey key, bool& quit) {
    switch (key) {
      case TKey::Space:
        // pauseAsked_ records the request, while paused_ follows the engine's report. Space
        // toggles the request without waiting for the confirmation.
        r_.PostPause(!pauseAsked_);
        pauseAsked_ = !pauseAsked_;
        break;
      case TKey::Left:
      case TKey::ShiftLeft:
        // The target is counted from the last reported tick. No jump is posted when no target is
        // returned.
        if (auto to = BackwardBarsTarget(tick_, key == TKey::Left ? 1 : 10)) r_.PostGoTo(*to);
        break;
      case TKey::Right:
      case TKey::ShiftRight:
        if (auto to = ForwardBarsTarget(tick_, key == TKey::Right ? 1 : 10)) r_.PostGoTo(*to);
        break;
      case TKey::Home:
        r_.PostGoTo(startTick_);
        break;
      case TKey::Plus:
      case TKey::Minus: {
        // The factor is rounded to hundredths so repeated steps do not drift (1.00 + 0.05 gives
        // 1.05). A result outside 0.1..100 is ignored: at 0.10, minus would give 0.05, so nothing
        // changes.
        const double f = std::round((factor_ + (key == TKey::Plus ? 0.05 : -0.05)) * 100) / 100;
        if (f >= 0.1 && f <= 100) {
          factor_ = f;
          r_.PostTempoFactor(f);
        }
        break;
      }
      case TKey::VolDown:
      case TKey::VolUp:
        // Steps of 5 are applied to both channels alike, even though the start value came from
        // VolumeLeft alone.
        volume_ = std::clamp(volume_ + (key == TKey::VolUp ? 5 : -5), 0, 150);
        r_.PostMasterVolume(volume_, volume_);
        break;
      case TKey::Loop:
        loop_ = !loop_;
        r_.PostLoop(loop_);
        break;
      case TKey::Track:
        // chosen_ cycles from 0 (none) through tracks_.size() and back: with 3 tracks it goes 0,
        // 1, 2, 3, 0.
        if (!tracks_.empty()) chosen_ = (chosen_ + 1) % static_cast<int>(tracks_.size() + 1);
        break;
      case TKey::Mute:
        // ChosenTrack returns 0 when nothing is chosen, so the key does nothing then.
        if (const int t = ChosenTrack()) SetPlay(t, !Tracks[static_cast<size_t>(t)].Play);
        break;
      case TKey::Solo:
        if (const int t = ChosenTrack()) Solo(t);
        break;
      case TKey::Quit:
        quit = true;
        break;
      case TKey::None:
        break;
    }
  }

  // 0 means no track is chosen.
  int ChosenTrack() const { return chosen_ >= 1 ? tracks_[static_cast<size_t>(chosen_ - 1)] : 0; }

  // Updating Tracks as well keeps Draw's "(muted)" and later mute toggles in step with the engine.
  void SetPlay(int t, bool play) {
    Tracks[static_cast<size_t>(t)].Play = play;
    r_.PostTrackPlay(t, play);
  }

  // A first solo saves the play flag of every choosable track, and soloing the same track again
  // restores them. Moving the solo to another track keeps the flags saved the first time.
  void Solo(int t) {
    if (soloTrack_ == t) {
      for (size_t i = 0; i < tracks_.size(); ++i) SetPlay(tracks_[i], savedPlay_[i]);
      soloTrack_ = 0;
      return;
    }
    if (soloTrack_ == 0) {
      savedPlay_.clear();
      for (int u : tracks_) savedPlay_.push_back(Tracks[static_cast<size_t>(u)].Play);
    }
    soloTrack_ = t;
    for (int u : tracks_) SetPlay(u, u == t);
  }

  // Bar and beat are shown counting from 1: beat_ 9 at 4 beats per bar shows "3:2". Length and bpm
  // are scaled by the factor: 120000 ms at x2.00 shows 1:00, and a tempo of 500000 shows 120.0
  // bpm.
  void Draw() {
    const int beatsPerBar = std::max(1, static_cast<int>(MidiIO.BeatsPerBar));
    std::string line = Format(" %3d:%d  %s / %s  %5.1f bpm x%.2f  vol %3d%%  voices %3d  L %s R %s", beat_ / beatsPerBar + 1,
                              beat_ % beatsPerBar + 1, Clock2(ms_).c_str(),
                              Clock2(static_cast<uint64_t>(lengthMs_ / factor_)).c_str(),
                              tempo_ > 0 ? 60000000.0 / tempo_ * factor_ : 0.0, factor_, volume_ * 2, voices_,
                              Meter(peakL_, 8).c_str(), Meter(peakR_, 8).c_str());
    if (const int t = ChosenTrack()) {
      const TrackInfoRec& tr = Tracks[static_cast<size_t>(t)];
      std::string name = tr.TrName.substr(0, 16);
      // Control bytes in the track name become spaces so they cannot move the cursor.
      for (char& c : name)
        if (static_cast<unsigned char>(c) < 32) c = ' ';
      line += Format("  track %d %s%s", t, name.c_str(),
                     soloTrack_ == t ? " (solo)" : !tr.Play ? " (muted)" : "");
    }
    if (loop_) line += "  loop";
    if (paused_) line += "  PAUSED";
    winsize ws{};
    // The line is cut to one column less than the terminal width. A wrapped line would leave its
    // first part behind when the next '\r' redraw starts.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1 && line.size() >= ws.ws_col)
      line.resize(ws.ws_col - 1u);
    // "\r" returns to column 0, and "\x1b[K" clears what a longer previous line left to the right.
    std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
    std::fflush(stderr);
  }

  TRender& r_;
  TEventPacer pacer_;
  bool interactive_;
  bool stopping_ = false;
  uint32_t ms_ = 0, tick_ = 0, beat_ = 0;
  uint32_t startTick_ = 0;
  int voices_ = 0;
  // This default of 500000 is replaced in the constructor by the render's first tempo.
  int32_t tempo_ = 500000;
  double factor_ = 1;
  int volume_ = 50;
  bool loop_ = false;
  bool paused_ = false, pauseAsked_ = false;
  int peakL_ = 0, peakR_ = 0;
  uint64_t lengthMs_ = 0;
  std::vector<int> tracks_;
  // chosen_ is an index into tracks_ plus one, with 0 meaning none. soloTrack_ is a track number,
  // with 0 meaning no solo.
  int chosen_ = 0;
  int soloTrack_ = 0;
  // savedPlay_ runs parallel to tracks_, one saved flag per choosable track.
  std::vector<bool> savedPlay_;
};

} // namespace

// `raw` is declared before the player, so it is destroyed after Run returns and the terminal
// settings are restored only once playback is over. A non-interactive run leaves the terminal as
// it is.
void PlayOnTerminal(TRender& render, TAudioOutput& device, const TRunConfig& config, bool interactive,
                    const std::atomic<bool>& interrupted) {
  std::unique_ptr<TRawTerminal> raw;
  if (interactive) raw = std::make_unique<TRawTerminal>();
  TTerminalPlayer player(render, device, config, interactive);
  render.StartThread();
  player.Run(interrupted);
}

} // namespace tonalith::cli
