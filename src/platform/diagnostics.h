#pragma once
// The two diagnostic outlets: the information log, which the user sees, and
// the debug output, which only developers see.
#include <string>

namespace tonalith {

// Where the texts finally go. The user interface plugs in its Info page; the
// default sends information lines to stderr and debug lines to stderr only
// when TONALITH_DEBUG is set.
class TDiagnosticsOutlet {
 public:
  virtual ~TDiagnosticsOutlet() = default;
  virtual void InfoLine(const std::string& text) = 0;
  virtual void DebugLine(const std::string& text) = 0;
};

// Installs an outlet (nullptr restores the default); returns the previous one.
TDiagnosticsOutlet* SetDiagnosticsOutlet(TDiagnosticsOutlet* outlet);

// The information log. A text starting with U+00A8 switches logging to the
// file named by the rest of the text (in the program folder; nothing after the
// mark turns file logging off); a text starting with U+00A7 goes to the debug
// output only.
void Info(const std::string& text);
// Debug output only.
void ods(const std::string& text);

// printf-style formatting for the program's message templates.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

} // namespace tonalith
