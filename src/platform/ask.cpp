/*
 * Routes every question to the installed answerer, or else to a quiet one that writes the text to
 * the information log and returns the caller's unattended answer.
 */
#include "platform/ask.h"

#include "platform/diagnostics.h"

namespace tonalith {
namespace {

class TQuietAsk final : public TAsk {
 public:
  int Question(DlgType, const std::string& text, unsigned, int quiet) override {
    Info(text);
    return quiet;
  }
};

TQuietAsk quietAsk;
TAsk* current = nullptr;

} // namespace

TAsk& Ask() { return current ? *current : quietAsk; }

TAsk* SetAsk(TAsk* ask) {
  TAsk* previous = current;
  current = ask;
  return previous;
}

void ShowMessage(DlgType type, const std::string& text) { Ask().Question(type, text, mbOK, mrOk); }

} // namespace tonalith
