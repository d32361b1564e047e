/*
 * Keeps sound libraries quiet in two ways. QuietSoundLibraries installs do-nothing ALSA and JACK
 * message handlers, once per process, through a static initializer. TQuietCerr is reference
 * counted under a mutex: the first instance points std::cerr at a discarding buffer, and the last
 * one restores the saved buffer.
 */
#include "platform/library_noise.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <iostream>
#include <mutex>
#include <streambuf>

namespace tonalith {
namespace {

void QuietAlsaError(const char*, int, const char*, int, const char*, ...) {}
void QuietJack(const char*) {}

struct TNowhere final : std::streambuf {
  // Returning not_eof reports every write as accepted, so std::cerr never enters a failed state.
  int overflow(int c) override { return traits_type::not_eof(c); }
};

std::mutex quietMutex;
int quietUsers = 0;
std::streambuf* savedCerr = nullptr;
TNowhere nowhere;

} // namespace

void QuietSoundLibraries() {
  static const bool once = [] {
    snd_lib_error_set_handler(&QuietAlsaError);
    jack_set_error_function(&QuietJack);
    jack_set_info_function(&QuietJack);
    return true;
  }();
  (void)once;
}

TQuietCerr::TQuietCerr() {
  std::lock_guard lock(quietMutex);
  if (quietUsers++ == 0) savedCerr = std::cerr.rdbuf(&nowhere);
}

TQuietCerr::~TQuietCerr() {
  std::lock_guard lock(quietMutex);
  if (quietUsers > 0 && --quietUsers == 0) std::cerr.rdbuf(savedCerr);
}

} // namespace tonalith
