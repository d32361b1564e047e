#pragma once
// Every question or message box of the core goes through one interface. The
// user interface answers with a real dialog; headless runs and tests answer
// with the quiet default that unattended runs give.
#include <string>
#include <vector>

namespace tonalith {

enum class DlgType { Warning, Error, Information, Confirmation };

// Buttons, combinable.
enum DlgButtons : unsigned {
  mbYes = 1u << 0,
  mbNo = 1u << 1,
  mbOK = 1u << 2,
  mbCancel = 1u << 3,
  mbAbort = 1u << 4,
  mbRetry = 1u << 5,
  mbIgnore = 1u << 6,
  mbAll = 1u << 7,
  mbNoToAll = 1u << 8,
  mbYesToAll = 1u << 9,
};

// Answers; the numbers are the ones stored in settings and arrangement files.
enum ModalResult : int {
  mrNone = 0,
  mrOk = 1,
  mrCancel = 2,
  mrAbort = 3,
  mrRetry = 4,
  mrIgnore = 5,
  mrYes = 6,
  mrNo = 7,
  mrAll = 8,
  mrNoToAll = 9,
  mrYesToAll = 10,
};

// A save dialog: the proposed file name, and an optional choice shown beside
// it (such as the MIDI format).
struct TSaveChoice {
  std::string Title;
  std::string Filter;  // "Description|*.ext|Description|*.*"
  std::string FileName;
  std::string OptionsCaption;
  std::vector<std::string> Options;
  int Option = 0;
  bool OptionEditable = true;
  bool CanCancel = true;
};

class TAsk {
 public:
  virtual ~TAsk() = default;
  // Shows `text` and returns the button chosen. `quiet` is what an unattended
  // run answers.
  virtual int Question(DlgType type, const std::string& text, unsigned buttons, int quiet) = 0;
  // Lets the user choose where to save; false when cancelled. Unattended runs
  // accept the proposal as it stands.
  virtual bool ChooseSaveFile(TSaveChoice& /*choice*/) { return true; }
  // Lets the user choose a file to open (the title, filter and proposed name
  // of `choice`; the options are not used); false when cancelled, and always
  // in unattended runs.
  virtual bool ChooseOpenFile(TSaveChoice& /*choice*/) { return false; }
};

// The answerer in use. Without one installed, questions are answered quietly
// and their texts go to the information log.
TAsk& Ask();
// Installs an answerer (nullptr restores the quiet one); returns the previous.
TAsk* SetAsk(TAsk* ask);

// Shorthands for the common boxes.
void ShowMessage(DlgType type, const std::string& text);

} // namespace tonalith
