/*
 * Checks two path helpers. NativePath turns backslashes into slashes and joins a relative name
 * onto a base directory. FindFileNoCase matches each component of a name against real directory
 * entries without regard to case, and returns the path as spelled on disk, or an empty string when
 * nothing fits. The second test builds a real tree in a temporary directory, so the lookup walks
 * actual entries.
 */
#include "platform/path_resolver.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "data/midi_builder.h"
#include "data/temp_dir.h"

namespace tonalith {
namespace {

TEST(PathResolver, BackslashesAndRelativeNames) {
  EXPECT_EQ(NativePath("Samples\\Piano\\c4.wav", "/banks"), "/banks/Samples/Piano/c4.wav");
  // A base that already ends in a slash gets no second slash, and ".." is kept as written rather
  // than collapsed.
  EXPECT_EQ(NativePath("..\\x.wav", "/banks/"), "/banks/../x.wav");
  // A name starting with a slash is absolute, so the base is ignored.
  EXPECT_EQ(NativePath("/abs\\y.wav", "/banks"), "/abs/y.wav");
  EXPECT_EQ(NativePath("z.wav", ""), "z.wav");
}

TEST(PathResolver, EveryComponentMatchesWithoutRegardToCase) {
  testdata::TempDir dir;
  std::filesystem::create_directories(dir.File("Samples/Grand Piano"));
  // A directory named like a sound file, so the lookup has to reject folders and accept only
  // files.
  std::filesystem::create_directories(dir.File("Folder.wav"));
  testdata::WriteFile(dir.File("Samples/Grand Piano/C4.wav"), {1});
  testdata::WriteFile(dir.File("Samples/same.wav"), {1});
  // Two files whose names differ only in case, so an ambiguous lookup has a defined winner.
  testdata::WriteFile(dir.File("Samples/SAME.wav"), {1});
  const std::string base = dir.path();
  const std::pair<const char*, std::string> cases[] = {
      {"Samples/Grand Piano/C4.wav", base + "/Samples/Grand Piano/C4.wav"},
      {"samples\\grand piano\\c4.WAV", base + "/Samples/Grand Piano/C4.wav"},
      {"SAMPLES\\..\\samples\\GRAND PIANO\\c4.wav", base + "/Samples/../Samples/Grand Piano/C4.wav"},
      {"samples/same.wav", base + "/Samples/same.wav"},
      {"samples/Same.wav", base + "/Samples/SAME.wav"},  // of two spellings, the first in sorted order
      {"samples/missing.wav", ""},
      {"nowhere/c4.wav", ""},
      {"folder.wav", ""},  // a folder is no file
      {"", ""},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(FindFileNoCase(name, base), want) << name;
  // An absolute name ignores the unrelated base, yet case is still resolved along the whole path.
  EXPECT_EQ(FindFileNoCase(base + "/SAMPLES/grand piano/c4.wav", "/elsewhere"), base + "/Samples/Grand Piano/C4.wav");
}

} // namespace
} // namespace tonalith
