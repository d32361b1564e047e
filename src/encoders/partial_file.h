#pragma once
// An output file written under a temporary name in the folder of its final
// name, and renamed into place only once it is complete.
#include <string>

namespace tonalith {

class TPartialFile {
 public:
  TPartialFile() = default;
  ~TPartialFile() { Abandon(); }
  TPartialFile(const TPartialFile&) = delete;
  TPartialFile& operator=(const TPartialFile&) = delete;

  // Chooses a free temporary name beside `finalName` and creates it empty.
  // False with `error` set when the folder cannot take the file.
  bool Begin(const std::string& finalName, std::string* error);
  const std::string& TempName() const { return temp_; }
  const std::string& FinalName() const { return final_; }
  // Flushes the temporary file to the disk and renames it over the final
  // name (an existing file of that name is replaced).
  bool Commit(std::string* error);
  // Removes the temporary file, if any.
  void Abandon();

 private:
  std::string temp_;
  std::string final_;
};

} // namespace tonalith
