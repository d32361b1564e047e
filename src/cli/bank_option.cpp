/*
 * Makes a named bank file the run's default bank and opens it, returning 1 with an error message
 * when it is missing or cannot be opened, and 0 when no file is named.
 */
#include <string>

#include "app/song_loading.h"
#include "cli/commands.h"
#include "cli/messages.h"
#include "platform/file_system.h"

namespace tonalith::cli {

int OpenBankOption(const std::string& bank) {
  if (bank.empty()) return 0;
  if (!FileExists(bank)) {
    Error(FileMissingText(bank));
    return 1;
  }
  SetRunDefaultBank(bank);
  std::string error;
  if (!OpenDefaultBank(error)) {
    Error(error);
    return 1;
  }
  return 0;
}

} // namespace tonalith::cli
