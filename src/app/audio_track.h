#pragma once
// Audio tracks: WAV files that play along with the song on a channel of
// the second slot. This loads an existing file into a track slot; the
// engine maps the samples for each run.
#include <string>

namespace tonalith {

// Reads the format of `fileName` into the audio record of track `track`
// (created when missing). The file must be PCM of 8, 16 or 24 bits or
// 32-bit float, mono or stereo, at `outputSampleRate`. False with the
// reason in `error`; the track is then unchanged.
bool LoadAudioTrack(int track, const std::string& fileName, int outputSampleRate, std::string& error);

// An audio track whose file cannot be played now (missing, another rate):
// the slot keeps the file's name, silent, so that it is not forgotten.
void KeepAudioTrack(int track, const std::string& fileName);

// Drops the audio records of every track (a new song is opened).
void FreeAudioTracks();

} // namespace tonalith
