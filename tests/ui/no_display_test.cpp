// The real program started where no window can open - from a terminal without a desktop, a
// service, a display that is gone, a platform that does not exist: one line on standard error
// that says why, status 1, and no database file left behind; never Qt's abort and its advice
// to reinstall.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <string>

#include "tests/platform/test_support.h"

namespace {

struct NoDisplayCase {
  const char* what;
  const char* environment;  // for env(1), after the display variables are removed
  const char* says;
};

const NoDisplayCase kCases[] = {
    {"no display at all", "", "no graphical display (neither DISPLAY nor WAYLAND_DISPLAY is set)"},
    {"an X display that is not there", "DISPLAY=:97", "could not connect to display :97"},
    {"a platform that does not exist", "QT_QPA_PLATFORM=nosuch",
     "Could not find the Qt platform plugin \"nosuch\""},
};

TEST(NoDisplayTest, SaysWhyInOneLineEndsWithStatusOneAndLeavesNoFile) {
  for (const NoDisplayCase& c : kCases) {
    SCOPED_TRACE(c.what);
    kelmora_test::TempDir runtime;
    const std::string command =
        std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ") + "XDG_RUNTIME_DIR='" +
        runtime.path() + "' " + c.environment + " " KELMORA_BINARY_DIR "/app/kelmora 2>&1";
    FILE* out = ::popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string said;
    char chunk[512];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, out)) > 0;) said.append(chunk, n);
    const int status = ::pclose(out);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << ": " << said;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string expected = std::string("kelmora: cannot open the window: ") + c.says;
    EXPECT_EQ(said.rfind(expected, 0), 0U) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "more than one line: " << said;
    EXPECT_FALSE(kelmora_test::Exists(runtime.path() + "/kelmora/_.dll"));
  }
}

}  // namespace
