#pragma once
// For tests of failed renders over the files of an earlier one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/temp_dir.h"
#include "platform/atomic_file.h"

namespace tonalith::testdata {

// The folder is as the failed render found it: exactly `names`, each still
// holding the bytes "old".
inline void ExpectOnlyTheOldFiles(const TempDir& folder, const std::vector<std::string>& names) {
  EXPECT_EQ(folder.Names(), names) << "nothing else is left in the folder";
  for (const auto& n : names) {
    std::string d;
    EXPECT_TRUE(ReadWholeFile(folder.File(n), d)) << n;
    EXPECT_EQ(d, "old") << n;
  }
}

} // namespace tonalith::testdata
