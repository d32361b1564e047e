// A render that runs out of memory once its output files are open. This
// program brings its own global allocator: while `gRefuseFrom` is set, any
// allocation of at least that many bytes fails as on a machine whose memory
// is gone (std::bad_alloc), so the engine's real allocations fail where they
// would, under the sanitizers too (whose allocator aborts instead of
// throwing).
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "engine/old_files.h"
#include "engine/render_support.h"
#include "sequence/midi_io.h"

namespace {
std::atomic<size_t> gRefuseFrom{0};

void* Allocate(size_t size, size_t align) {
  const size_t refuse = gRefuseFrom.load(std::memory_order_relaxed);
  if (refuse && size >= refuse) return nullptr;
  if (size == 0) size = 1;
  if (align <= alignof(std::max_align_t)) return std::malloc(size);
  return std::aligned_alloc(align, (size + align - 1) / align * align);
}
void* AllocateOrThrow(size_t size, size_t align) {
  if (void* p = Allocate(size, align)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(size_t n) { return AllocateOrThrow(n, 0); }
void* operator new[](size_t n) { return AllocateOrThrow(n, 0); }
void* operator new(size_t n, std::align_val_t a) { return AllocateOrThrow(n, static_cast<size_t>(a)); }
void* operator new[](size_t n, std::align_val_t a) { return AllocateOrThrow(n, static_cast<size_t>(a)); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return Allocate(n, 0); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return Allocate(n, 0); }
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(n, static_cast<size_t>(a));
}
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(n, static_cast<size_t>(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace tonalith {
namespace {

using testdata::SmfBuilder;
using testdata::TrackBuilder;

// The bank's one sample is 2 MB, loaded as the run looks up its presets and,
// that failing, again when the first note starts; nothing else a run of
// this song asks for comes near 1 MB.
TEST(OutOfMemory, ARenderThatCannotLoadItsSamplesSaysSoAndKeepsTheOldFiles) {
  testdata::TempDir dir, out;
  testdata::WriteFile(dir.File("big.sf2"), testdata::SharedSampleBank(1, 1 << 20));
  TSf2Riff bank(dir.File("big.sf2"), false);
  testdata::TBankPresetFinder finder(&bank);
  TrackBuilder a, b;
  a.NoteOn(96, 0, 60, 100).NoteOff(96, 0, 60).End();
  b.NoteOn(96, 1, 64, 100).NoteOff(96, 1, 64).End();
  ASSERT_TRUE(testdata::LoadSongBytes(SmfBuilder(1, 96).Add(a).Add(b).Build(), dir.File("two.mid")));

  const std::vector<std::string> names{"song[CHL01].wav", "song[CHL02].wav"};
  for (const bool separate : {false, true}) {
    SCOPED_TRACE(separate ? "a file per channel" : "one file");
    const std::vector<std::string> files = separate ? names : std::vector<std::string>{"song.wav"};
    std::filesystem::remove_all(out.path());
    std::filesystem::create_directories(out.path());
    for (const auto& n : files) testdata::WriteFile(out.File(n), {'o', 'l', 'd'});
    TRunConfig config;
    config.waveOutFile = true;
    config.SeparateChannels = separate;
    config.ChannelNumbersFrom1 = true;
    config.OutputFileName = out.File("song.wav");
    TRender r(config);
    r.PresetFinder = &finder;
    gRefuseFrom = 1 << 20;
    if (r.StartMidiFile()) r.Execute();
    gRefuseFrom = 0;

    EXPECT_NE(r.RunError.find("Not enough memory for the samples of " + dir.File("big.sf2")), std::string::npos)
        << r.RunError;
    EXPECT_TRUE(r.FilesWritten.empty());
    testdata::ExpectOnlyTheOldFiles(out, files);
  }

  // With the memory back the same bank renders.
  TRunConfig config;
  config.waveOutFile = true;
  config.OutputFileName = out.File("song.wav");
  TRender r(config);
  r.PresetFinder = &finder;
  ASSERT_TRUE(r.StartMidiFile());
  r.Execute();
  EXPECT_EQ(r.RunError, "");
  EXPECT_EQ(r.FilesWritten.size(), 1u);
}

}  // namespace
}  // namespace tonalith
