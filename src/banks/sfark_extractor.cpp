/*
 * Turns sfArk archives into SoundFont files. The decompressor can be replaced, and libsfark is the
 * default. TSfArkExtractor::Decompress picks the target name and returns an existing SoundFont at
 * once. Otherwise it decodes into a temporary file beside the target, checks that file's RIFF
 * header and renames it into place. libsfark reports messages, progress, license questions and
 * notes through free callback functions, which reach the running TLibSfArk through activeDecoder
 * while libMutex lets only one decode run at a time. Files extracted in this run are listed so
 * they can be kept, discarded or deleted at exit, and every public member of the extractor takes
 * its own mutex.
 */
#include "banks/sfark_extractor.h"

#include <fcntl.h>
#include <sfArkLib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/ask.h"
#include "platform/atomic_file.h"
#include "platform/diagnostics.h"
#include "platform/file_system.h"

namespace tonalith {
namespace {

namespace fs = std::filesystem;

// libsfark keeps its state in globals and calls back into free functions, so
// one decompression runs at a time and the callbacks find it here.
std::mutex libMutex;
class TLibSfArk;
// Set only for the length of one sfkl_Decode call.
TLibSfArk* activeDecoder = nullptr;

// Wraps libsfark: last_ holds the code of the most recent Decompress, and message_ collects the
// pop-up texts of that call, cleared when the call starts.
class TLibSfArk : public TSfArkLibrary {
 public:
  void SetCallback(TSfArkProgress progress) override { progress_ = std::move(progress); }

  int Decompress(const std::string& source, const std::string& target) override {
    // The library copies names into fixed buffers of this size.
    if (source.size() >= SFARKLIB_MAX_FILEPATH || target.size() >= SFARKLIB_MAX_FILEPATH) {
      message_ = "the file name is too long";
      return last_ = SFARKLIB_ERR_FILEIO;
    }
    std::lock_guard lock(libMutex);
    message_.clear();
    // The decoder is published before sfkl_Decode and withdrawn after it, both under libMutex, so
    // the callbacks of this call reach only this object.
    activeDecoder = this;
    last_ = sfkl_Decode(source.c_str(), target.c_str());
    activeDecoder = nullptr;
    return last_;
  }
  int GetLastError() override { return last_; }
  std::string LastMessage() override { return message_; }

  void Message(const char* text, int flags) {
    std::string t = text ? text : "";
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    if (t.empty()) return;
    // Pop-up messages are the library's errors and warnings: they go into
    // the failure's text. The rest is chatter about progress.
    if (flags & SFARKLIB_MSG_PopUp) message_ = message_.empty() ? t : message_ + " " + t;
    ods("sfArk: " + t);
  }
  void Progress(int percent) {
    // Without a callback, progress is ignored; the extractor sets one for each run and clears it
    // afterwards.
    if (progress_) progress_(percent);
  }

 private:
  TSfArkProgress progress_;
  std::string message_;
  int last_ = 0;
};

// True only when the first 12 bytes were read and carry "RIFF" at offset 0 and "sfbk" at offset 8;
// a shorter file, or one that cannot be opened, gives false.
bool StartsAsSoundFont(const std::string& path) {
  char head[12] = {};
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  const size_t got = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  return got == sizeof head && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "sfbk", 4) == 0;
}

// Needs both write and search permission on the folder, since creating a file in it takes both.
bool FolderWritable(const std::string& folder) { return ::access(folder.c_str(), W_OK | X_OK) == 0; }

// Replaces only an extension of the last path element: "a/b.sfArk" gives "a/b.sf2", while in
// "dir.v/b" the dot lies before the slash and "dir.v/b.sf2" results; an empty ext strips the
// extension.
std::string ReplaceExt(const std::string& name, const std::string& ext) {
  const auto slash = name.rfind('/');
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + ext;
  return name.substr(0, dot) + ext;
}

// A name of our own beside the target, so the final rename stays on one file
// system and no reader ever sees a half-written SoundFont under the real name.
std::string TempNameFor(const std::string& target) {
  // The process id and this counter keep names apart across several extractions: "/x/Piano.sf2"
  // becomes "/x/.Piano.part-1234-0.sf2", and "-1" follows next time.
  static std::atomic<unsigned> counter{0};
  const std::string folder = ExtractFileDir(target);
  std::string name(1, '.');
  name += ExtractFileName(ReplaceExt(target, ""));
  name += ".part-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".sf2";
  return JoinPath(folder, name);
}

// libsfark writes the archive's notes and license beside its output file.
void RemoveSideFiles(const std::string& output) {
  // For "/x/.Piano.part-1234-0.sf2" this removes "/x/.Piano.part-1234-0.txt" and
  // "/x/.Piano.part-1234-0.license.txt"; the result of unlink is ignored, so files that were never
  // written cost nothing.
  for (const char* ext : {".txt", ".license.txt"}) ::unlink(ReplaceExt(output, ext).c_str());
}

} // namespace

} // namespace tonalith

// The callbacks libsfark expects from its application.
void sfkl_msg(const char* MessageText, int Flags) {
  // Messages outside a Decompress call have no decoder to go to and are dropped.
  if (tonalith::activeDecoder) tonalith::activeDecoder->Message(MessageText, Flags);
}
void sfkl_UpdateProgress(int ProgressPercent) {
  if (tonalith::activeDecoder) tonalith::activeDecoder->Progress(ProgressPercent);
}
bool sfkl_GetLicenseAgreement(const char* LicenseText, const char* LicenseFileName) {
  const std::string text = std::string(LicenseText ? LicenseText : "") + "\n\nDo you accept the license of " +
                           (LicenseFileName ? LicenseFileName : "this SoundFont") + "?";
  // An unattended run was asked to open the file; it accepts.
  return tonalith::Ask().Question(tonalith::DlgType::Confirmation, text, tonalith::mbYes | tonalith::mbNo,
                                  tonalith::mrYes) == tonalith::mrYes;
}
// Empty or null notes show nothing.
void sfkl_DisplayNotes(const char* NotesText, const char* NotesFileName) {
  if (NotesText && *NotesText)
    tonalith::Info(std::string("sfArk notes (") + (NotesFileName ? NotesFileName : "") + "): " + NotesText);
}

namespace tonalith {

std::unique_ptr<TSfArkLibrary> CreateLibSfArk() { return std::make_unique<TLibSfArk>(); }

// Codes not in the list, including 0 and positive ones, read as "unknown error".
std::string SfArkErrorText(int code) {
  switch (code) {
    case SFARKLIB_ERR_INIT: return "the decompressor failed to start";
    case SFARKLIB_ERR_MALLOC: return "out of memory";
    case SFARKLIB_ERR_SIGNATURE: return "not an sfArk file";
    case SFARKLIB_ERR_HEADERCHECK: return "the sfArk header is corrupt";
    case SFARKLIB_ERR_INCOMPATIBLE: return "an sfArk version this decompressor cannot read";
    case SFARKLIB_ERR_UNSUPPORTED: return "the sfArk file uses a feature this decompressor lacks";
    case SFARKLIB_ERR_CORRUPT: return "the compressed data is corrupt";
    case SFARKLIB_ERR_FILECHECK: return "the file checksum failed: the file is corrupt";
    case SFARKLIB_ERR_FILEIO: return "the file could not be read or written";
    case SFARKLIB_ERR_LICENSE: return "the license was not accepted";
    default: return "unknown error";
  }
}

TSfArkExtractor::TSfArkExtractor() : library_(CreateLibSfArk()), dataFolder_(DefaultDataFolder()) {}
TSfArkExtractor::~TSfArkExtractor() = default;

void TSfArkExtractor::SetLibrary(std::unique_ptr<TSfArkLibrary> library) {
  std::lock_guard lock(mutex_);
  library_ = std::move(library);
}

bool TSfArkExtractor::HasLibrary() const {
  std::lock_guard lock(mutex_);
  return library_ != nullptr;
}

void TSfArkExtractor::SetDataFolder(const std::string& folder) {
  std::lock_guard lock(mutex_);
  dataFolder_ = folder;
}

void TSfArkExtractor::SetProgressReport(std::function<void(const std::string&, int)> report) {
  std::lock_guard lock(mutex_);
  report_ = std::move(report);
}

std::string TSfArkExtractor::TargetName(const std::string& sfArkName) const {
  const std::string target = ReplaceExt(sfArkName, ".sf2");
  const std::string folder = ExtractFileDir(target);
  // Nothing is written into the program's folder, nor where this user cannot
  // write (a bank under /usr/share): those go to the data folder.
  if (CanonicalPath(folder) == CanonicalPath(ProgramFolder()) || !FolderWritable(folder))
    return JoinPath(dataFolder_, ExtractFileName(target));
  return target;
}

std::string TSfArkExtractor::Decompress(const std::string& sfArkName, std::string* error) {
  // The whole extraction runs under the extractor's mutex, so library_, report_ and extracted_
  // stay fixed while it decodes.
  std::lock_guard lock(mutex_);
  const auto fail = [&](const std::string& text) {
    if (error) *error = text;
    return std::string();
  };
  if (!library_) {
    ShowMessage(DlgType::Error, "sfArkDLL.dll not found. Cannot decompress sfArk files.");
    return fail("sfArkDLL.dll not found. Cannot decompress sfArk files.");
  }
  const std::string target = TargetName(sfArkName);
  // A SoundFont that already exists is not recorded in extracted_, so RemoveExtractedFiles and
  // Discard never delete it.
  if (FileExists(target)) return target;  // extracted earlier
  if (!FileExists(sfArkName)) return fail(FileMissingText(sfArkName));

  const std::string folder = ExtractFileDir(target);
  std::error_code ec;
  // Errors are ignored here; an unusable folder shows up below as a failed decode or rename.
  fs::create_directories(folder, ec);
  const std::string temp = TempNameFor(target);
  // The lambda refers to locals of this call and is cleared again before they go out of scope,
  // since library_ outlives the call.
  library_->SetCallback([&](int percent) {
    if (report_)
      report_(Format("Decompressing file %s\ninto folder %s\n%d%%", sfArkName.c_str(), folder.c_str(), percent),
              percent);
  });
  if (report_) report_("Processing...", 0);
  int code = library_->Decompress(sfArkName, temp);
  if (code == 0) code = library_->GetLastError();
  library_->SetCallback({});
  // Side files are removed after every attempt, failed or not.
  RemoveSideFiles(temp);
  std::string why;
  if (code < 0) {
    why = Format("sfArk failed with error code: %d", code);
    const std::string said = library_->LastMessage();
    // The library's own words are preferred to the text looked up from the code.
    why += " (" + (said.empty() ? SfArkErrorText(code) : said) + ")";
  } else if (!StartsAsSoundFont(temp)) {
    // A decompressor that claims success must still deliver a SoundFont.
    why = "sfArk failed: " + sfArkName + " did not decompress into a SoundFont";
  } else if (::rename(temp.c_str(), target.c_str()) != 0) {
    why = "sfArk failed: cannot create " + target + ": " + std::strerror(errno);
  }
  // On any failure the temporary file is removed, so the target name stays free and a later call
  // tries again.
  if (!why.empty()) {
    ::unlink(temp.c_str());
    Info(why);
    return fail(sfArkName + ": " + why);
  }
  Info("sfArk done");
  // Only fresh extractions are listed for cleanup at exit.
  extracted_.push_back(target);
  return target;
}

void TSfArkExtractor::RemoveExtractedFiles(bool retain) {
  std::lock_guard lock(mutex_);
  if (!retain)
    for (const auto& f : extracted_) ::unlink(f.c_str());  // a file already gone is fine
  extracted_.clear();
}

void TSfArkExtractor::Forget(const std::string& extracted) {
  std::lock_guard lock(mutex_);
  const std::string key = CanonicalPath(extracted);
  // Paths are compared in canonical form, so different spellings of the same file match.
  std::erase_if(extracted_, [&](const std::string& f) { return CanonicalPath(f) == key; });
}

void TSfArkExtractor::Discard(const std::string& extracted) {
  std::lock_guard lock(mutex_);
  const std::string key = CanonicalPath(extracted);
  const auto n = std::erase_if(extracted_, [&](const std::string& f) { return CanonicalPath(f) == key; });
  // Deletes only when the path was listed, so a SoundFont from an earlier run, which is never
  // listed, survives.
  if (n > 0) ::unlink(extracted.c_str());
}

std::vector<std::string> TSfArkExtractor::ExtractedFiles() const {
  std::lock_guard lock(mutex_);
  return extracted_;
}

TSfArkExtractor& SfArkExtractor() {
  static TSfArkExtractor extractor;
  return extractor;
}

std::string DefaultDataFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // XDG_DATA_HOME counts only when it is an absolute path; otherwise HOME is used, or the current
  // folder when HOME is unset or empty.
  if (xdg && *xdg == '/') return JoinPath(xdg, "Tonalith");
  const char* home = std::getenv("HOME");
  return JoinPath(JoinPath(home && *home ? home : ".", ".local/share"), "Tonalith");
}

} // namespace tonalith
