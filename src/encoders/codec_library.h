#pragma once
// A codec library opened at run time. The program runs without any of them;
// a format whose library is missing is simply not offered, and the reason
// names the library so the user knows what to install.
#include <string>

namespace tonalith {

class TCodecLibrary {
 public:
  TCodecLibrary() = default;
  ~TCodecLibrary() = default;  // codec libraries stay loaded until the program ends
  TCodecLibrary(const TCodecLibrary&) = delete;
  TCodecLibrary& operator=(const TCodecLibrary&) = delete;

  // Opens `soname`; `caption` names the library in messages ("LAME").
  // False, with `Error` set, when it cannot be loaded.
  bool Open(const char* soname, const char* caption);
  // Looks up `name` into `fn` (a function pointer of the right type). False,
  // with `Error` set, when the library lacks it.
  template <class F>
  bool Resolve(F& fn, const char* name) {
    fn = reinterpret_cast<F>(Symbol(name));
    return fn != nullptr;
  }
  bool Loaded() const { return handle_ != nullptr; }
  const std::string& Error() const { return error_; }

 private:
  void* Symbol(const char* name);
  void* handle_ = nullptr;
  std::string soname_;
  std::string caption_;
  std::string error_;
};

} // namespace tonalith
