/*
 * Checks how diagnostic text is routed. Capture installs itself as the outlet for its lifetime,
 * collects info and debug lines in two lists, and puts the previous outlet back when destroyed, so
 * no test leaves its outlet installed. Plain info lines reach both lists, while marked ones reach
 * only debug. A second mark switches logging to a file in the program folder and back. Format is
 * checked against printf results.
 */
#include "platform/diagnostics.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "data/temp_dir.h"
#include "platform/ask.h"
#include "platform/file_system.h"

namespace tonalith {
namespace {

class Capture : public TDiagnosticsOutlet {
 public:
  Capture() { previous_ = SetDiagnosticsOutlet(this); }
  ~Capture() override { SetDiagnosticsOutlet(previous_); }
  void InfoLine(const std::string& t) override { info.push_back(t); }
  void DebugLine(const std::string& t) override { debug.push_back(t); }
  std::vector<std::string> info, debug;

 private:
  TDiagnosticsOutlet* previous_;
};

std::string ReadAll(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(Diagnostics, InfoRoutesByMark) {
  Capture cap;
  // An empty line reaches neither list.
  Info("");
  Info("plain");
  Info("\xC2\xA7" "only debug");
  ods("debug line");
  EXPECT_EQ(cap.info, std::vector<std::string>{"plain"});
  EXPECT_EQ(cap.debug, (std::vector<std::string>{"plain", "only debug", "debug line"}));
}

TEST(Diagnostics, LogFileSwitchCapturesLinesUntilSwitchedOff) {
  testdata::TempDir dir;
  const std::string oldFolder = ProgramFolder();
  SetProgramFolder(dir.path());
  Capture cap;
  Info("\xC2\xA8" "run.log");
  Info("first");
  Info("\xC2\xA7" "second");
  Info("\xC2\xA8");  // logging back to the outlet
  Info("after");
  SetProgramFolder(oldFolder);
  // Lines logged to the file keep their mark and skip the outlet; only the line after switching
  // back is captured.
  EXPECT_EQ(ReadAll(dir.File("run.log")), "first\n\xC2\xA7second\n");
  EXPECT_EQ(cap.info, std::vector<std::string>{"after"});
}

TEST(Diagnostics, QuietAskAnswersDefaultAndLogsText) {
  Capture cap;
  EXPECT_EQ(Ask().Question(DlgType::Confirmation, "Split?", mbYes | mbNo, mrNo), mrNo);
  EXPECT_EQ(cap.info, std::vector<std::string>{"Split?"});
}

TEST(Diagnostics, FormatFollowsPrintfRules) {
  EXPECT_EQ(Format("%d bad NOTEON event%s found in Track %d.", 2, "s", 3), "2 bad NOTEON events found in Track 3.");
  EXPECT_EQ(Format("%.2d:%.3d", 5, 7), "05:007");
  // Output of 5000 characters comes back whole.
  EXPECT_EQ(Format("%s", std::string(5000, 'x').c_str()).size(), 5000u);
}

} // namespace
} // namespace tonalith
