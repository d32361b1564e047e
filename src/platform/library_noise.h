#pragma once
// The sound libraries under the platform layer (ALSA, JACK, RtAudio, RtMidi)
// print their own lines to stderr: every failed probe on a machine without a
// card or a JACK server, and announcements of their own. What matters
// reaches the user as our own message instead.

namespace tonalith {

// Silences ALSA's and JACK's error and information printing, for good.
void QuietSoundLibraries();

// While one of these lives, what is written to std::cerr goes nowhere (the
// libraries that write there directly, from their own threads too).
class TQuietCerr {
 public:
  TQuietCerr();
  ~TQuietCerr();
  TQuietCerr(const TQuietCerr&) = delete;
  TQuietCerr& operator=(const TQuietCerr&) = delete;
};

} // namespace tonalith
