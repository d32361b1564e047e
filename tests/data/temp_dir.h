#pragma once
// A private temporary folder for one test, removed with its contents.
#include <string>
#include <vector>

namespace tonalith::testdata {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // The names of what the folder holds, sorted.
  std::vector<std::string> Names() const;

 private:
  std::string path_;
};

} // namespace tonalith::testdata
