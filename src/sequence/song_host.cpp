/*
 * Keeps the installed song host; SongHost returns it, or a default host when none is set.
 */
#include "sequence/song_host.h"

namespace tonalith {
namespace {
TSongHost defaultHost;
TSongHost* current = nullptr;
} // namespace

TSongHost& SongHost() { return current ? *current : defaultHost; }

TSongHost* SetSongHost(TSongHost* host) {
  TSongHost* previous = current;
  current = host;
  return previous;
}

} // namespace tonalith
