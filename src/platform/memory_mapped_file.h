#pragma once
// A file mapped into memory, read-only or read-write.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace tonalith {

enum TAccessMode { amRead, amReadWrite };
enum TCreationDistribution { cdCreateNew, cdCreateAlways, cdOpenExisting, cdOpenAlways, cdTruncateExisting };
enum TShareMode { smNone, smRead, smWrite, smReadWrite };

class EMemoryMappedFile : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TMemoryMappedFile {
 public:
  TMemoryMappedFile() = default;
  ~TMemoryMappedFile();
  TMemoryMappedFile(const TMemoryMappedFile&) = delete;
  TMemoryMappedFile& operator=(const TMemoryMappedFile&) = delete;

  TAccessMode FAccessMode = amReadWrite;
  TCreationDistribution FCreationDistribution = cdOpenAlways;
  TShareMode FShareMode = smRead;

  // Names the file (only while inactive) and reads its size. Throws
  // EMemoryMappedFile for files of 4 GiB or more.
  void SetFileName(const std::string& name);
  // Maps (true) or unmaps (false) the whole file. Throws EMemoryMappedFile.
  void SetActive(bool active);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  void Flush();

  bool Active() const { return FActive; }
  const std::string& FileName() const { return FFileName; }
  uint32_t Size() const { return FSize; }
  uint8_t* Data() const { return FFileData; }

 private:
  void OpenFile();
  bool FActive = false;
  uint8_t* FFileData = nullptr;
  std::string FFileName;
  uint32_t FSize = 0;
  int hFile = -1;
};

} // namespace tonalith
