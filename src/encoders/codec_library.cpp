/*
 * Wraps dlopen and dlsym and keeps a failure as a message naming the library by caption and
 * soname.
 */
#include "encoders/codec_library.h"

#include <dlfcn.h>

namespace tonalith {

bool TCodecLibrary::Open(const char* soname, const char* caption) {
  soname_ = soname;
  caption_ = caption;
  handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* reason = ::dlerror();
    error_ = caption_ + " library " + soname_ + " cannot be loaded" + (reason ? std::string(": ") + reason : std::string());
    return false;
  }
  return true;
}

void* TCodecLibrary::Symbol(const char* name) {
  if (!handle_) return nullptr;
  ::dlerror();
  void* p = ::dlsym(handle_, name);
  // Only the first failure is kept, so the message names the load error or the first missing
  // symbol.
  if (!p && error_.empty()) error_ = caption_ + " library " + soname_ + " lacks " + name;
  return p;
}

} // namespace tonalith
