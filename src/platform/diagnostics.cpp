/*
 * Routes the information log and debug text to a pluggable outlet that defaults to stderr, or to a
 * log file once one is opened. One mutex guards the outlet pointer and the file, so Info, ods and
 * SetDiagnosticsOutlet run one at a time and outlet calls happen under that lock. Info tests the
 * file-switch mark first, then lets an open file take every other line as it stands, then checks
 * the debug mark, and otherwise sends the line to both outlets.
 */
#include "platform/diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>

#include "platform/file_system.h"

namespace tonalith {
namespace {

constexpr const char* kLogFileMark = "\xC2\xA8";  // U+00A8
constexpr const char* kDebugMark = "\xC2\xA7";    // U+00A7

class TStderrOutlet final : public TDiagnosticsOutlet {
 public:
  void InfoLine(const std::string& text) override { std::cerr << text << '\n'; }
  void DebugLine(const std::string& text) override {
    // Read once, on the first debug line, so setting the variable later has no effect.
    static const bool enabled = std::getenv("TONALITH_DEBUG") != nullptr;
    if (enabled) std::cerr << "debug: " << text << '\n';
  }
};

TStderrOutlet stderrOutlet;
TDiagnosticsOutlet* outlet = nullptr;
std::mutex logMutex;
std::ofstream logFile;

TDiagnosticsOutlet& Out() { return outlet ? *outlet : stderrOutlet; }

bool StartsWith(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

} // namespace

TDiagnosticsOutlet* SetDiagnosticsOutlet(TDiagnosticsOutlet* o) {
  std::lock_guard lock(logMutex);
  TDiagnosticsOutlet* previous = outlet;
  outlet = o;
  return previous;
}

void Info(const std::string& text) {
  if (text.empty()) return;
  std::lock_guard lock(logMutex);
  if (StartsWith(text, kLogFileMark)) {
    if (logFile.is_open()) {
      logFile.flush();
      logFile.close();
    }
    const std::string name = text.substr(2);
    // Truncates any earlier file of that name; an open that fails leaves file logging off.
    if (!name.empty()) logFile.open(JoinPath(ProgramFolder(), name), std::ios::out | std::ios::trunc);
    return;
  }
  if (logFile.is_open()) {
    logFile << text << '\n';
    return;
  }
  if (StartsWith(text, kDebugMark)) {
    Out().DebugLine(text.substr(2));
    return;
  }
  // Plain lines go to debug output as well as to the information outlet.
  Out().DebugLine(text);
  Out().InfoLine(text);
}

void ods(const std::string& text) {
  std::lock_guard lock(logMutex);
  Out().DebugLine(text);
}

std::string Format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  // Measures on a copy, because this pass consumes the list that the writing pass needs.
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<size_t>(n));
    // The size plus one lets vsnprintf write its terminator into the string's own terminator slot.
    std::vsnprintf(out.data(), out.size() + 1, fmt, args);
  }
  va_end(args);
  return out;
}

} // namespace tonalith
