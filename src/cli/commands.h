#pragma once
#include <string>
#include <vector>

namespace tonalith::cli {

// Each command takes its own arguments (after the command name) and returns
// the process exit status.
int InfoCommand(const std::vector<std::string>& args);

} // namespace tonalith::cli
