#pragma once
// Reading a bank file front to back, every read checked against the file's
// real size, for the formats that are a sequence of records.
#include <cstdint>
#include <string>
#include <vector>

#include "banks/riff_file.h"
#include "platform/file_system.h"

namespace tonalith {

class TFileCursor {
 public:
  // 0 when the file is open; -4 when it does not exist, -1 when it cannot
  // be opened (the bank readers' codes), with `why` saying so.
  int Open(const std::string& path, std::string& why) {
    if (!FileExists(path)) {
      why = FileMissingText(path);
      return -4;
    }
    if (!file_.Open(path)) {
      why = "Cannot open " + path;
      return -1;
    }
    return 0;
  }
  // The next `n` bytes; false when the file ends before them.
  bool Take(std::vector<uint8_t>& dst, uint64_t n) {
    if (n > file_.Size() - pos_ || !file_.Seek(pos_)) return false;
    dst.resize(n);
    if (n && !file_.Read(dst.data(), n)) return false;
    pos_ += n;
    return true;
  }
  // Passes over `count` records of `size` bytes; false when the file ends first.
  bool Skip(uint64_t count, uint64_t size) {
    if (size != 0 && count > (file_.Size() - pos_) / size) return false;
    pos_ += count * size;
    return true;
  }
  uint64_t Pos() const { return pos_; }

 private:
  TRiffFile file_;
  uint64_t pos_ = 0;
};

} // namespace tonalith
