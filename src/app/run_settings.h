#pragma once
// The settings file's engine choices as a run takes them, shared by every
// way of starting a run (the command line, the desktop program, tests).
#include "engine/run_config.h"

namespace tonalith {

// A run configuration with the settings file's values (defaults when there
// is no settings file) and the open song's tuning scale; the caller adds the
// run's own choices.
TRunConfig RunConfigFromSettings();

} // namespace tonalith
