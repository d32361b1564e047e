/*
 * Creates a uniquely named folder under TMPDIR, or /tmp when that is unset or empty, and deletes
 * it with everything inside on destruction; Names lists what it holds, sorted.
 */
#include "data/temp_dir.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace tonalith::testdata {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp rewrites the trailing six X characters in place, so the template must be a writable
  // buffer that ends in them.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tonalith-test-XXXXXX";
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> TempDir::Names() const {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

} // namespace tonalith::testdata
