#pragma once
// `tonalith-cli play` on a terminal: a status line that follows what is
// heard and keys for the transport, over a running engine.
#include <atomic>

namespace tonalith {
class TRender;
class TAudioOutput;
struct TRunConfig;
}

namespace tonalith::cli {

// The keys, as `play --help` and the README show them.
extern const char* const kPlayKeys;

// Starts the run's thread (the run is set up) and plays until it ends, the
// user quits or `interrupted` is set. With `interactive`, the terminal shows the status
// line and takes keys; otherwise the run plays quietly. Returns when the
// engine's thread has finished.
void PlayOnTerminal(TRender& render, TAudioOutput& device, const TRunConfig& config, bool interactive,
                    const std::atomic<bool>& interrupted);

} // namespace tonalith::cli
