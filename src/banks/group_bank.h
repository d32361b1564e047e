#pragma once
// The bank a group file builds: every line one preset, copied with its
// instruments and sample records from a source bank taken from the pool.
// The copies keep their source bank alive and play its sample data.
#include <string>

namespace tonalith {

class TSf2Riff;

// Reads the group file into `bank` (cleared before). 0 on success;
// brBadFormat when the file does not exist or is not a group file,
// brCannotOpen when it cannot be read (`LastError` says why). Lines whose
// source cannot be used become presets named "NOT FOUND" (or "VSTI: " and
// the path for a plug-in), after a question that may end the reading.
int ReadGroupFile(const std::string& fileName, TSf2Riff& bank);

// Whether a group bank plays presets of `source`.
bool GroupLinksTo(const TSf2Riff& group, const TSf2Riff& source);

} // namespace tonalith
