#pragma once
// Walking the chunks of a RIFF file (SoundFont, DLS, GigaSampler, WAV):
// every position and size is checked against the file's real size.
#include <cstdint>
#include <cstdio>
#include <string>

namespace tonalith {

struct TRiffChunk {
  char Id[4] = {};
  uint32_t Size = 0;     // as the file says
  uint64_t DataPos = 0;  // first byte after the chunk header
  bool Is(const char* id) const;
  // The first byte after the chunk, with the pad byte of odd sizes.
  uint64_t Next() const { return DataPos + Size + (Size & 1); }
  std::string IdText() const { return std::string(Id, 4); }
};

// Told about the chunks of a walk over nested LIST chunks (DLS, GigaSampler).
class TChunkVisitor {
 public:
  virtual ~TChunkVisitor() = default;
  // A LIST chunk of `type` begins; its chunks follow, then LeaveList.
  virtual void EnterList(const char (&type)[4]) { (void)type; }
  virtual void LeaveList(const char (&type)[4]) { (void)type; }
  // Any other chunk inside the list of type `list`; `available` is how many
  // of its bytes lie inside both its list and the file. False stops the walk.
  virtual bool Chunk(const TRiffChunk& chunk, uint64_t available, const char (&list)[4]) = 0;
};

class TRiffFile {
 public:
  TRiffFile() = default;
  ~TRiffFile();
  TRiffFile(const TRiffFile&) = delete;
  TRiffFile& operator=(const TRiffFile&) = delete;

  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return file_ != nullptr; }
  uint64_t Size() const { return size_; }

  bool Seek(uint64_t pos);
  // Reads exactly n bytes; false (and nothing promised) on a short read.
  bool Read(void* dst, size_t n);
  bool ReadId(char id[4]);
  bool ReadU32(uint32_t& v);

  // Reads the chunk header at `pos`; false when it does not fit in the file
  // before `limit`.
  bool ChunkAt(uint64_t pos, uint64_t limit, TRiffChunk& chunk);

  // Walks the chunks between `pos` and `end` (cut to the file) inside a list
  // of type `list`, entering LIST chunks up to a nesting depth that no real
  // file reaches. False when the visitor stopped it or the nesting is deeper.
  bool Walk(uint64_t pos, uint64_t end, const char (&list)[4], TChunkVisitor& visitor, int depth = 0);

 private:
  std::FILE* file_ = nullptr;
  uint64_t size_ = 0;
};

} // namespace tonalith
