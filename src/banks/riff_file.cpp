/*
 * Reads RIFF chunk headers from a file whose size, taken once by fstat on opening, bounds every
 * seek and every header. Walk moves from header to header with TRiffChunk::Next, recursing into
 * LIST chunks and reporting each chunk to the visitor with its data clipped to the enclosing list
 * and the file.
 */
#include "banks/riff_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace tonalith {

bool TRiffChunk::Is(const char* id) const { return std::memcmp(Id, id, 4) == 0; }

TRiffFile::~TRiffFile() { Close(); }

bool TRiffFile::Open(const std::string& path) {
  Close();
  file_ = std::fopen(path.c_str(), "rb");
  if (!file_) return false;
  struct stat st {};
  // Only regular files are accepted, so the fstat size is the length every check relies on.
  if (::fstat(fileno(file_), &st) != 0 || !S_ISREG(st.st_mode)) {
    Close();
    return false;
  }
  size_ = static_cast<uint64_t>(st.st_size);
  return true;
}

void TRiffFile::Close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  size_ = 0;
}

bool TRiffFile::Seek(uint64_t pos) {
  return file_ && pos <= size_ && ::fseeko(file_, static_cast<off_t>(pos), SEEK_SET) == 0;
}

bool TRiffFile::Read(void* dst, size_t n) { return file_ && std::fread(dst, 1, n, file_) == n; }

bool TRiffFile::ReadId(char id[4]) { return Read(id, 4); }

bool TRiffFile::ReadU32(uint32_t& v) {
  uint8_t b[4];
  if (!Read(b, 4)) return false;
  v = b[0] | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
  return true;
}

bool TRiffFile::ChunkAt(uint64_t pos, uint64_t limit, TRiffChunk& chunk) {
  if (limit > size_) limit = size_;
  // Only the 8-byte header must fit before `limit`, and the data size is not checked here.
  if (pos + 8 > limit || !Seek(pos) || !ReadId(chunk.Id) || !ReadU32(chunk.Size)) return false;
  chunk.DataPos = pos + 8;
  return true;
}

bool TRiffFile::Walk(uint64_t pos, uint64_t end, const char (&list)[4], TChunkVisitor& visitor, int depth) {
  constexpr int kMaxDepth = 16;
  end = std::min(end, size_);
  TRiffChunk chunk;
  while (ChunkAt(pos, end, chunk)) {
    // The next position is fixed before the visitor runs, so the visitor may move the file
    // position freely.
    pos = chunk.Next();
    // For example, a chunk claiming 1000 bytes with 600 left before `end` is reported with 600
    // available.
    const uint64_t available = std::min<uint64_t>(chunk.Size, end - chunk.DataPos);
    if (chunk.Is("LIST")) {
      char type[4];
      // A LIST too short to hold its type is skipped, not treated as an error.
      if (available < 4 || !ReadId(type)) continue;
      if (depth >= kMaxDepth) return false;
      visitor.EnterList(type);
      // The inner walk ends at the list's clipped data, so its chunks cannot reach past the list.
      const bool go = Walk(chunk.DataPos + 4, chunk.DataPos + available, type, visitor, depth + 1);
      // LeaveList follows EnterList even when the inner walk stopped.
      visitor.LeaveList(type);
      if (!go) return false;
    } else if (!visitor.Chunk(chunk, available, list)) {
      return false;
    }
  }
  return true;
}

} // namespace tonalith
