/*
 * Writes messages to stderr with a "tonalith-cli: " prefix, each squeezed to one line with control
 * bytes escaped, and drops a line already printed. Error and the installed outlet's info lines
 * both go through Print, so they share one mutex-guarded set of printed lines. Debug lines skip
 * that set and show only when TONALITH_DEBUG was set at the first debug line.
 */
#include "cli/messages.h"

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <set>

#include "platform/diagnostics.h"

namespace tonalith::cli {
namespace {

std::mutex printedMutex;
std::set<std::string> printed;

// The log's texts are written for message boxes: line breaks become spaces
// so each message stays one line a script can match.
std::string OneLine(std::string text) {
  // Example: "a\r\n b \n" becomes "a   b  ", then "a   b" after trimming, then "a b" once each run
  // of spaces shrinks to one.
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  std::string out;
  for (char c : text)
    if (c != ' ' || out.empty() || out.back() != ' ') out += c;
  return out;
}

void Print(const std::string& text) {
  const std::string line = Printable(OneLine(text));
  std::lock_guard lock(printedMutex);
  // An empty line is dropped; insert fails on a line already in the set, so each line prints at
  // most once per run.
  if (line.empty() || !printed.insert(line).second) return;
  std::cerr << "tonalith-cli: " << line << '\n';
}

class TCliOutlet final : public TDiagnosticsOutlet {
 public:
  void InfoLine(const std::string& text) override { Print(text); }
  void DebugLine(const std::string& text) override {
    static const bool enabled = std::getenv("TONALITH_DEBUG") != nullptr;
    if (enabled) std::cerr << "debug: " << text << '\n';
  }
};

} // namespace

void InstallMessageOutlet() {
  static TCliOutlet outlet;
  SetDiagnosticsOutlet(&outlet);
}

void Error(const std::string& text) { Print(text); }

std::string AboutFile(const std::string& file, const std::string& why) {
  return why.find(file) != std::string::npos ? why : file + ": " + why;
}

std::string Printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      static const char hex[] = "0123456789abcdef";
      out += "\\x";
      out += hex[u >> 4];
      out += hex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

} // namespace tonalith::cli
