/*
 * Reads, builds and rewrites the APEv2 tag at the end of a Monkey's Audio file, using positioned
 * reads and writes on a file descriptor. FindTagStart finds where the trailing tags begin,
 * stepping over an ID3v1 block and decoding the APE items before it. ReadAPETag calls it
 * read-only. TagFileSimple merges the given texts into those items, serializes them with
 * BuildAPETag and overwrites the file from that offset. Every 32-bit field is little-endian.
 */
#include "encoders/ape/ape_tag.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <strings.h>

#include "platform/atomic_file.h"

namespace tonalith {
namespace {

constexpr size_t kFrameBytes = 32;  // header and footer
constexpr uint32_t kTagVersion = 2000;
constexpr uint32_t kHasHeader = 0x80000000u;
constexpr uint32_t kIsHeader = 0x20000000u;
constexpr size_t kID3v1Bytes = 128;

void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

uint32_t Get32(const char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(p[i]);
  return v;
}

// Bytes one item takes in the body: two 32-bit words (value length and flags), the key, its NUL
// and the value. For example, key "Artist" with value "Abc" takes 8 + 6 + 1 + 3 = 18.
size_t ItemBytes(const TAPETagItem& item) { return 8 + item.Key.size() + 1 + item.Value.size(); }

std::string TagFrame(uint32_t size, uint32_t count, uint32_t flags) {
  std::string s = "APETAGEX";
  Put32(s, kTagVersion);
  Put32(s, size);
  Put32(s, count);
  Put32(s, flags);
  s.append(8, '\0');
  return s;
}

// Loops because pread may return fewer bytes than asked. EINTR retries, while end of file (0) or
// any other error returns false.
bool ReadAt(int fd, char* data, size_t size, uint64_t offset) {
  while (size > 0) {
    const ssize_t r = ::pread(fd, data, size, static_cast<off_t>(offset));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    data += r;
    size -= static_cast<size_t>(r);
    offset += static_cast<uint64_t>(r);
  }
  return true;
}

bool WriteAt(int fd, const char* data, size_t size, uint64_t offset) {
  while (size > 0) {
    const ssize_t w = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    size -= static_cast<size_t>(w);
    offset += static_cast<uint64_t>(w);
  }
  return true;
}

// Where the file's tags begin: an ID3v1 tag at the very end and an APE tag
// before it are both cut off there. `items` receives the APE tag's text items.
bool FindTagStart(int fd, uint64_t size, uint64_t& start, std::vector<TAPETagItem>* items) {
  start = size;
  char buf[kFrameBytes];
  if (start >= kID3v1Bytes && ReadAt(fd, buf, 3, start - kID3v1Bytes) && std::memcmp(buf, "TAG", 3) == 0)
    start -= kID3v1Bytes;
  // A file shorter than a footer, or one whose last 32 bytes before any ID3v1 block are not an APE
  // footer, has no APE tag. This still counts as success.
  if (start < kFrameBytes || !ReadAt(fd, buf, kFrameBytes, start - kFrameBytes)) return true;
  if (std::memcmp(buf, "APETAGEX", 8) != 0) return true;
  const uint32_t tagSize = Get32(buf + 12);
  const uint32_t count = Get32(buf + 16);
  const uint32_t flags = Get32(buf + 20);
  // The footer's size counts the items plus the footer, not the header. For example, a footer
  // ending at 9872 with size 100 and a header gives length 132, a body of 68 bytes from 9772, and
  // tagStart 9740.
  const uint64_t length = uint64_t(tagSize) + ((flags & kHasHeader) ? kFrameBytes : 0);
  if (tagSize < kFrameBytes || length > start) return false;
  const uint64_t tagStart = start - length;
  if (items) {
    std::string body(tagSize - kFrameBytes, '\0');
    const uint64_t bodyStart = start - tagSize;
    if (!ReadAt(fd, body.data(), body.size(), bodyStart)) return false;
    size_t p = 0;
    for (uint32_t i = 0; i < count && p + 8 < body.size(); ++i) {
      const uint32_t valueBytes = Get32(&body[p]);
      const uint32_t itemFlags = Get32(&body[p + 4]);
      const size_t keyEnd = body.find('\0', p + 8);
      // A key without a NUL, or a value running past the body, makes the whole tag unreadable
      // rather than partly read.
      if (keyEnd == std::string::npos || keyEnd + 1 + valueBytes > body.size()) return false;
      TAPETagItem item{body.substr(p + 8, keyEnd - p - 8), body.substr(keyEnd + 1, valueBytes)};
      if ((itemFlags & 6) == 0) items->push_back(std::move(item));  // text items only
      p = keyEnd + 1 + valueBytes;
    }
  }
  start = tagStart;
  return true;
}

} // namespace

std::string BuildAPETag(std::vector<TAPETagItem> items) {
  std::erase_if(items, [](const TAPETagItem& item) { return item.Value.empty(); });
  std::stable_sort(items.begin(), items.end(),
                   [](const TAPETagItem& a, const TAPETagItem& b) { return ItemBytes(a) < ItemBytes(b); });
  std::string body;
  for (const TAPETagItem& item : items) {
    Put32(body, static_cast<uint32_t>(item.Value.size()));
    Put32(body, 0);  // UTF-8 text, writable
    body += item.Key;
    body.push_back('\0');
    body += item.Value;
  }
  // The size field covers the body and footer only. The single 18-byte item above gives size 50
  // and an 82-byte tag once both frames are added.
  const uint32_t size = static_cast<uint32_t>(body.size() + kFrameBytes);
  const uint32_t count = static_cast<uint32_t>(items.size());
  return TagFrame(size, count, kHasHeader | kIsHeader) + body + TagFrame(size, count, kHasHeader);
}

std::vector<TAPETagItem> ReadAPETag(const std::string& fileName) {
  std::vector<TAPETagItem> items;
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return items;
  struct stat st {};
  uint64_t start = 0;
  // Items may already hold part of the tag when parsing fails, so they are cleared and the caller
  // sees no tag.
  if (::fstat(fd, &st) != 0 || !FindTagStart(fd, static_cast<uint64_t>(st.st_size), start, &items)) items.clear();
  ::close(fd);
  return items;
}

TAPEResult TagFileSimple(const std::string& fileName, const std::string& artist, const std::string& album,
                         const std::string& title, const std::string& comment, const std::string& genre,
                         const std::string& year, const std::string& track, bool clearFirst, bool useOldID3) {
  if (useOldID3) return TAPEResult::InvalidArgument;
  const int fd = ::open(fileName.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return TAPEResult::ReadFailed;
  struct stat st {};
  char magic[4];
  if (::fstat(fd, &st) != 0 || !ReadAt(fd, magic, 4, 0)) {
    ::close(fd);
    return TAPEResult::ReadFailed;
  }
  if (std::memcmp(magic, "MAC ", 4) != 0) {
    ::close(fd);
    return TAPEResult::NotAnAPEFile;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  uint64_t start = 0;
  std::vector<TAPETagItem> items;
  // With clearFirst the old items are not parsed, but start still moves back over both old tags,
  // so they get overwritten.
  if (!FindTagStart(fd, size, start, clearFirst ? nullptr : &items)) {
    ::close(fd);
    return TAPEResult::ReadFailed;
  }
  const TAPETagItem given[] = {{"Artist", artist}, {"Album", album}, {"Title", title},
                               {"Comment", comment}, {"Genre", genre}, {"Year", year}, {"Track", track}};
  for (const TAPETagItem& g : given) {
    if (g.Value.empty()) continue;
    // A given text replaces any old item whose key matches regardless of letter case. Empty given
    // texts are skipped and leave old items untouched.
    std::erase_if(items, [&](const TAPETagItem& old) { return ::strcasecmp(old.Key.c_str(), g.Key.c_str()) == 0; });
    items.push_back(g);
  }
  // With no items left the tag is empty, and the steps below just truncate the file at start,
  // removing the old tags.
  const std::string tag = items.empty() ? std::string() : BuildAPETag(std::move(items));

  // Keep what the new tag overwrites, to put it back if anything fails.
  std::string oldTail(size - start, '\0');
  if (!ReadAt(fd, oldTail.data(), oldTail.size(), start)) {
    ::close(fd);
    return TAPEResult::ReadFailed;
  }
  // The steps run in order and stop at the first failure: write the tag, cut the file just after
  // it, then flush. A SaveFaultInjected hit at either stage counts as a failure.
  bool ok = !SaveFaultInjected(TSaveStage::Write, fileName) && WriteAt(fd, tag.data(), tag.size(), start) &&
            ::ftruncate(fd, static_cast<off_t>(start + tag.size())) == 0 &&
            !SaveFaultInjected(TSaveStage::Sync, fileName) && ::fsync(fd) == 0;
  if (!ok) {
    // The saved tail goes back at start and the original length is restored, so a failed tagging
    // leaves the file as it was, as far as these calls succeed.
    WriteAt(fd, oldTail.data(), oldTail.size(), start);
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
      // Nothing more can be done; the result already reports the failure.
    }
  }
  ::close(fd);
  return ok ? TAPEResult::Success : TAPEResult::WriteFailed;
}

} // namespace tonalith
