#pragma once
// Saving a bank as a SoundFont 2 file: `TSf2Riff::WriteFile` (sf2_riff.h).
// The file is written under a temporary name beside the target and renamed
// over it only when complete, so a failure never costs the old file.

namespace tonalith {

// The backup question's "No to All" lasts for the run; this forgets it.
void ForgetBackupAnswer();

} // namespace tonalith
