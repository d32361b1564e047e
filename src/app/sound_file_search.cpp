/*
 * Finds sound files by name: the fallback bank beside the program or the system's General MIDI
 * bank, the bank file named like a song, and replacements for files an arrangement names that are
 * missing. TMissingFileSearch is made once per arrangement read. Its Locate method tries the quiet
 * candidates first and only then FindSoundFont, which uses the host's callbacks. The upper-cased
 * names met, their replacements, the "Yes to all" answer and the last found folder persist between
 * calls, so a name met twice is answered from memory.
 */
#include "app/sound_file_search.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "platform/ask.h"
#include "platform/diagnostics.h"
#include "platform/file_system.h"
#include "platform/path_resolver.h"
#include "app/settings_keys.h"

namespace tonalith {
namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The file name of a path written with either separator (arrangements made
// on Windows name their files with "\").
std::string BareName(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string Folder(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// The extension is replaced only when the last dot comes after the last separator: "a/song.mid"
// gives "a/song.sf2", but "dir.v2/song" gives "dir.v2/song.sf2".
std::string WithExtension(const std::string& path, const std::string& ext) {
  const size_t dot = path.find_last_of('.');
  const size_t sep = path.find_last_of("/\\");
  const bool hasExt = dot != std::string::npos && (sep == std::string::npos || dot > sep);
  return (hasExt ? path.substr(0, dot) : path) + ext;
}

// The file `name` in `folder`, its name in any case (files named on Windows).
std::string Existing(const std::string& folder, const std::string& name) {
  if (folder.empty() || name.empty()) return {};
  return FindFileNoCase(name, folder);
}

bool IsFolder(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_directory(path, ec);
}

} // namespace

bool SameFileName(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  // Names of the same length that match ignoring case are accepted without touching the disk.
  // Otherwise both are resolved, so "x/../a.sf2" and "a.sf2" match against the same working
  // folder. An error resolving either name gives false.
  if (a.size() == b.size() && Upper(a) == Upper(b)) return true;
  std::error_code ea, eb;
  const auto ca = std::filesystem::weakly_canonical(a, ea);
  const auto cb = std::filesystem::weakly_canonical(b, eb);
  return !ea && !eb && ca == cb;
}

std::string FindFallbackSf2(const std::string& programFolder, const std::string& defSf2FileName) {
  for (const char* name : {"SYNTHGMS.SF2", "2GMGSMT.SF2", "GM.DLS"})
    if (std::string p = Existing(programFolder, name); !p.empty()) return p;
  const std::string system = FallbackSoundFont();
  // The system bank counts only when it is not the default already, so the fallback never names
  // the default file again.
  if (FileExists(system) && !SameFileName(system, defSf2FileName)) return system;
  return {};
}

std::string FindSongSf2(const std::string& midiFileName) {
  if (midiFileName.empty()) return {};
  for (const char* ext : {".sf2", ".sfArk"}) {
    const std::string p = WithExtension(midiFileName, ext);
    if (FileExists(p)) return p;
  }
  return {};
}

TMissingFileSearch::TMissingFileSearch(const std::string& midiFileName, std::string defSf2FileName,
                                       std::string dataFolder, TMissingFileHost host)
    : defSf2FileName_(std::move(defSf2FileName)),
      dataFolder_(std::move(dataFolder)),
      lastFoundFolder_(Folder(midiFileName)),
      host_(std::move(host)) {}

std::string TMissingFileSearch::Locate(const std::string& missing, int channel) {
  if (FileExists(missing)) return missing;
  if (std::string found = QuietCandidate(missing); !found.empty()) return found;
  return FindSoundFont(missing, channel);
}

std::string TMissingFileSearch::QuietCandidate(const std::string& missing) const {
  if (LowCaseFileExt(missing) == ".sfark") {
    const std::string twin = WithExtension(missing, ".sf2");
    if (FileExists(twin)) return twin;
  }
  const std::string name = BareName(missing);
  // The folders are tried in this order. An empty folder, such as that of a song given without a
  // folder, is skipped by Existing.
  for (const std::string& folder : {lastFoundFolder_, dataFolder_, std::string(kSystemSoundFontFolder)})
    if (std::string p = Existing(folder, name); !p.empty()) return p;
  return {};
}

std::string TMissingFileSearch::Remember(const std::string& missing, const std::string& found) {
  const std::string key = Upper(missing);
  for (size_t i = 0; i < missing_.size(); ++i)
    if (missing_[i] == key) replacements_[i] = found;
  return found;
}

std::string TMissingFileSearch::FindSoundFont(const std::string& missing, int channel) {
  try {
    const std::string key = Upper(missing);
    const auto met = std::find(missing_.begin(), missing_.end(), key);
    // A name met for the first time gets a slot with an empty replacement, which Remember fills
    // once a file is found.
    if (met == missing_.end()) {
      missing_.push_back(key);
      replacements_.emplace_back();
    } else {
      const std::string& replacement = replacements_[static_cast<size_t>(met - missing_.begin())];
      if (!replacement.empty()) {
        int answer = mrYes;
        // When "Yes to all" was given, messages are suppressed or there is no confirm callback,
        // the answer stays mrYes and the remembered replacement is used without asking. An mrNo
        // answer falls through to a fresh search.
        if (!yesToAll_ && !Suppressed() && host_.ConfirmReplacement)
          answer = host_.ConfirmReplacement(Format("Missing SoundFont file: replace \"%s\" with \"%s\"?",
                                                   missing.c_str(), replacement.c_str()));
        if (answer != mrNo) {
          if (answer == mrYesToAll) yesToAll_ = true;
          return replacement;
        }
      }
    }

    if (host_.SearchFolderHistory) {
      const std::string found = host_.SearchFolderHistory(BareName(missing));
      // A folder-history hit counts only if the file exists now.
      if (!found.empty() && FileExists(found)) return Remember(missing, found);
    }

    // When the run is unattended or has no dialog, the missing file becomes the default SoundFont.
    if (Suppressed() || !host_.AskForFile) return defSf2FileName_;
    std::string folder = Folder(missing);
    // The dialog opens in the missing file's folder when that exists, else in the default
    // SoundFont's folder.
    if (!IsFolder(folder)) folder = Folder(defSf2FileName_);
    const std::string title = "SoundFont file missing for channel " + std::to_string(channel) + " - look for it";
    for (;;) {
      const std::string chosen = host_.AskForFile(title, folder, BareName(missing));
      if (chosen.empty()) return defSf2FileName_;
      // A chosen name that does not exist reopens the dialog; only cancelling leaves the loop
      // without a file.
      if (!FileExists(chosen)) continue;
      // The chosen folder becomes the first quiet try for the next missing file.
      lastFoundFolder_ = Folder(chosen);
      return Remember(missing, chosen);
    }
  } catch (const std::exception& e) {
    // Any std::exception from a callback or from the file system is logged and answered with the
    // default SoundFont.
    ods(std::string("FindSoundFont: ") + e.what());
    return defSf2FileName_;
  }
}

} // namespace tonalith
