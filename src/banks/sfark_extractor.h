#pragma once
// sfArk files are compressed SoundFonts. They are decompressed once into a
// SoundFont file beside them (or into the data folder) and then read as one.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tonalith {

// Progress of a decompression, in percent.
using TSfArkProgress = std::function<void(int percent)>;

// The decompressor: any library with these three operations will do.
class TSfArkLibrary {
 public:
  virtual ~TSfArkLibrary() = default;
  virtual void SetCallback(TSfArkProgress progress) = 0;
  // Decompresses `source` into `target`; a negative result is an error code,
  // 0 means "ask GetLastError".
  virtual int Decompress(const std::string& source, const std::string& target) = 0;
  virtual int GetLastError() = 0;
  // The library's own words about its last failure, if it gave any.
  virtual std::string LastMessage() { return {}; }
};

// Debian's libsfark.
std::unique_ptr<TSfArkLibrary> CreateLibSfArk();

// The error codes of libsfark, as texts for messages.
std::string SfArkErrorText(int code);

class TSfArkExtractor {
 public:
  TSfArkExtractor();
  ~TSfArkExtractor();

  // Replaces the decompressor (nullptr: none, as when the library is missing).
  void SetLibrary(std::unique_ptr<TSfArkLibrary> library);
  bool HasLibrary() const;
  // Where SoundFonts go that would otherwise land in the program's folder.
  void SetDataFolder(const std::string& folder);
  const std::string& DataFolder() const { return dataFolder_; }
  // Called with the texts of the progress display.
  void SetProgressReport(std::function<void(const std::string& text, int percent)> report);

  // The SoundFont for `sfArkName`: an earlier extraction when one exists, else
  // a new one. Empty on failure; `error` then says why.
  std::string Decompress(const std::string& sfArkName, std::string* error = nullptr);

  // Deletes the SoundFonts extracted during this run unless `retain`.
  void RemoveExtractedFiles(bool retain);
  // Keeps a file at exit: it was saved on purpose.
  void Forget(const std::string& extracted);
  // Deletes a file extracted this run that turned out unreadable, so that it
  // is not reused; files of earlier runs are left alone.
  void Discard(const std::string& extracted);
  std::vector<std::string> ExtractedFiles() const;

  // The SoundFont name an sfArk file extracts to.
  std::string TargetName(const std::string& sfArkName) const;

 private:
  mutable std::mutex mutex_;
  std::unique_ptr<TSfArkLibrary> library_;
  std::string dataFolder_;
  std::function<void(const std::string&, int)> report_;
  std::vector<std::string> extracted_;
};

// The one extractor of the program; the bank reader uses it.
TSfArkExtractor& SfArkExtractor();
// Where extracted SoundFonts go by default: $XDG_DATA_HOME/Tonalith, or
// ~/.local/share/Tonalith.
std::string DefaultDataFolder();

} // namespace tonalith
