#pragma once
// The APEv2 tag at the end of a Monkey's Audio file: header, text items and a
// footer, which is where readers look for it (the last 32 bytes of the file).
#include <string>
#include <vector>

#include "encoders/ape/ape_result.h"

namespace tonalith {

struct TAPETagItem {
  std::string Key;    // ASCII, 2..255 characters
  std::string Value;  // UTF-8 text
};

// The complete tag for `items`, smallest item first. Empty values are left out.
std::string BuildAPETag(std::vector<TAPETagItem> items);

// The text items of the tag a file ends with (none when it has no tag).
std::vector<TAPETagItem> ReadAPETag(const std::string& fileName);

// Tags a finished Monkey's Audio file in place. Empty texts are left out.
// With `clearFirst` an existing tag is replaced entirely; otherwise its items
// are kept unless one of the given texts replaces them. An ID3v1 tag at the
// end is always removed, so the APE tag ends the file. Only APEv2 is written:
// `useOldID3` must be false. On failure the file is left as it was.
TAPEResult TagFileSimple(const std::string& fileName, const std::string& artist, const std::string& album,
                         const std::string& title, const std::string& comment, const std::string& genre,
                         const std::string& year, const std::string& track, bool clearFirst, bool useOldID3);

} // namespace tonalith
