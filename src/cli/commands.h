#pragma once
#include <string>
#include <vector>

#include "app/settings_location.h"

namespace tonalith::cli {

// Each command takes its own arguments (after the command name) and returns
// the process exit status.
int InfoCommand(const std::vector<std::string>& args);
int BanksCommand(const std::vector<std::string>& args);
int SaveCommand(const std::vector<std::string>& args);
int ConfigCommand(const std::vector<std::string>& args);
int RenderCommand(const std::vector<std::string>& args);
int PlayCommand(const std::vector<std::string>& args);
int DevicesCommand(const std::vector<std::string>& args);
int PortsCommand(const std::vector<std::string>& args);
int LiveCommand(const std::vector<std::string>& args);
int ArrangeCommand(const std::vector<std::string>& args);

// `--bank FILE`: the default SoundFont for this run, opened now so that a
// damaged one stops the command at once; the exit status when it cannot be
// read (after saying why), else 0. An empty name does nothing.
int OpenBankOption(const std::string& bank);

// The setting "Midi Channel Base": channels and programs shown from 1.
bool NumbersFromOne();

// The settings file found at start, honouring the global --config FILE; its
// path is also IniPath().
TSettingsLocation& SettingsLocation();

} // namespace tonalith::cli
