// Running helper programs without a shell, and the per-user file association
// written where the desktop looks for it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <fstream>
#include <sstream>

#include "data/temp_dir.h"
#include "platform/desktop_integration.h"

namespace tonalith {
namespace {

TEST(DesktopIntegration, ProgramsRunWithoutAShell) {
  struct Case {
    std::vector<std::string> argv;
    bool ok;
    const char* error;
  };
  const Case cases[] = {
      {{"true"}, true, ""},
      {{"false"}, false, "false ended with status 1"},
      {{"tonalith-no-such-program"}, false, "tonalith-no-such-program: No such file or directory"},
      // A shell would run the second command; here it is one argument.
      {{"test", "-z", "x; touch /tmp/tonalith-shell-ran"}, false, "test ended with status 1"},
      {{}, false, "no program named"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(RunProgram(c.argv, error), c.ok);
    EXPECT_EQ(error, c.error);
  }
}

// A started program runs in the folder given, with its argument as one
// word, and outlives the call.
TEST(DesktopIntegration, StartedProgramsRunOnTheirOwn) {
  testdata::TempDir dir;
  std::string error;
  ASSERT_TRUE(StartProgram({"sh", "-c", "sleep 0.2; pwd > \"$0\"", dir.File("a b; c.txt")}, dir.path(), error))
      << error;
  std::string where;
  for (int i = 0; i < 100 && where.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(dir.File("a b; c.txt"));
    std::getline(in, where);
  }
  EXPECT_EQ(where, dir.path());
  EXPECT_FALSE(StartProgram({"tonalith-no-such-program"}, "", error));
  EXPECT_EQ(error, "tonalith-no-such-program: No such file or directory");
}

TEST(DesktopIntegration, AssociationIsWrittenForThisUser) {
  testdata::TempDir dir;
  const auto set = [](const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    std::string before = old ? old : "";
    setenv(name, value.c_str(), 1);
    return std::pair<std::string, std::string>{name, before};
  };
  const auto saved = {set("HOME", dir.path()), set("XDG_CONFIG_HOME", dir.File("config")),
                      set("XDG_DATA_HOME", dir.File("data")), set("XDG_CURRENT_DESKTOP", "")};
  std::string error;
  const bool ok = AssociateFileTypes(error);
  for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
  ASSERT_TRUE(ok) << error;
  std::ifstream in(dir.File("config/mimeapps.list"));
  std::stringstream text;
  text << in.rdbuf();
  for (const std::string& type : TonalithMimeTypes())
    EXPECT_NE(text.str().find(type + "=tonalith.desktop"), std::string::npos) << type;
}

} // namespace
} // namespace tonalith
