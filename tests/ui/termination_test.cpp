// The real program ended from outside - kill, Ctrl+C, the end of the session - with one and
// with two copies running: it ends as its close button ends it, with status 0, and the last
// copy to end removes the database file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/test_support.h"

extern char** environ;

namespace {

using kelmora_test::Exists;

struct Copy {
  pid_t pid = -1;
};

// /proc/PID/status says the process has its own handler for `signo`.
bool Catches(pid_t pid, int signo) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) == 0) {
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      return (mask >> (signo - 1)) & 1U;
    }
  }
  return false;
}

// The process holds a lock on the database folder: it has joined the copies that use it.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool HoldsFolderLock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string n, kind, mode, access, owner;
    fields >> n >> kind >> mode >> access >> owner;
    if (kind == "FLOCK" && owner == std::to_string(pid)) return true;
  }
  return false;
}

class TerminationTest : public ::testing::Test {
 protected:
  TerminationTest() {
    std::ofstream(dir_.path() + "/lsan.supp") << "leak:libfontconfig.so\nleak:libdbus-1.so\n";
  }
  ~TerminationTest() override {
    for (Copy& c : copies_) {
      if (c.pid > 0) {
        ::kill(c.pid, SIGKILL);
        ::waitpid(c.pid, nullptr, 0);
      }
    }
  }

  std::string database() const { return dir_.path() + "/kelmora/_.dll"; }

  // Starts the program with the three signals at their default action, or `ignored` ignored
  // as nohup leaves SIGHUP; returns once it catches its signals and has joined the folder.
  // STDERR_PATH, when given, receives its standard error; a start that is to fail
  // (`joins` false) is awaited only until it catches its signals.
  Copy& Start(int ignored = 0, const std::string& stderr_path = {}, bool joins = true) {
    const std::string program = KELMORA_BINARY_DIR "/app/kelmora";
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.rfind("XDG_RUNTIME_DIR=", 0) == 0 || entry.rfind("QT_QPA_PLATFORM=", 0) == 0 ||
          entry.rfind("LSAN_OPTIONS=", 0) == 0) {
        continue;
      }
      env_text.push_back(entry);
    }
    env_text.push_back("XDG_RUNTIME_DIR=" + dir_.path());
    env_text.push_back("QT_QPA_PLATFORM=offscreen");
    env_text.push_back("LSAN_OPTIONS=suppressions=" + dir_.path() + "/lsan.supp");
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string name = "kelmora";
    char* argv[] = {name.data(), nullptr};

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) {
      if (s != ignored) sigaddset(&defaults, s);
    }
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    struct sigaction previous {};
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    if (ignored != 0) sigaction(ignored, &ignore, &previous);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    if (!stderr_path.empty()) {
      posix_spawn_file_actions_addopen(&files, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
    }
    Copy copy;
    const int rc = posix_spawn(&copy.pid, program.c_str(), &files, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy(&files);
    if (ignored != 0) sigaction(ignored, &previous, nullptr);
    posix_spawnattr_destroy(&attr);
    EXPECT_EQ(rc, 0) << program;
    copies_.push_back(copy);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline &&
           !(Catches(copy.pid, SIGTERM) &&
             (!joins || (HoldsFolderLock(copy.pid) && Exists(database()))))) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(Catches(copy.pid, SIGTERM) && (!joins || HoldsFolderLock(copy.pid)))
        << "not started";
    return copies_.back();
  }

  // Sends `signo` and waits for the copy to end; its wait status.
  int End(Copy& copy, int signo) {
    ::kill(copy.pid, signo);
    int status = -1;
    ::waitpid(copy.pid, &status, 0);
    copy.pid = -1;
    return status;
  }

  kelmora_test::TempDir dir_;
  std::deque<Copy> copies_;  // Start() hands out references that must stay valid
};

struct SignalCase {
  const char* what;
  int signo;
};

const SignalCase kSignals[] = {
    {"kill", SIGTERM},
    {"Ctrl+C", SIGINT},
    {"end of session", SIGHUP},
};

TEST_F(TerminationTest, OneCopyEndsCleanAndRemovesTheFile) {
  for (const SignalCase& c : kSignals) {
    SCOPED_TRACE(c.what);
    Copy& copy = Start();
    ASSERT_TRUE(Exists(database()));
    const int status = End(copy, c.signo);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_FALSE(Exists(database()));
  }
}

TEST_F(TerminationTest, OfTwoCopiesTheLastRemovesTheFile) {
  for (const SignalCase& c : kSignals) {
    SCOPED_TRACE(c.what);
    Copy& first = Start();
    Copy& second = Start();
    int status = End(first, c.signo);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_TRUE(Exists(database())) << "removed while the second copy runs";
    status = End(second, c.signo);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_FALSE(Exists(database()));
  }
}

// Start-up refused (the folder above the program's own may be changed by anyone): the
// start-up message is open when the signal comes, and the program ends all the same, at once
// and with status 0, the cause said in one line on standard error.
TEST_F(TerminationTest, ASignalEndsTheProgramWhileTheStartupMessageIsOpen) {
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
  for (const SignalCase& c : kSignals) {
    SCOPED_TRACE(c.what);
    const std::string err = dir_.path() + "/stderr-" + std::to_string(c.signo);
    Copy& copy = Start(0, err, false);
    // The cause is written just before the message box opens.
    const auto said = [&] { return ReadText(err).find("start-up failed") != std::string::npos; };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && !said()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(said()) << ReadText(err);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the box opens
    ::kill(copy.pid, c.signo);
    int status = -1;
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline &&
           ::waitpid(copy.pid, &status, WNOHANG) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (status == -1) {
      ADD_FAILURE() << "still running with the message open";
      continue;  // the fixture ends it
    }
    copy.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    std::istringstream lines(ReadText(err));
    std::vector<std::string> ours;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("kelmora", 0) == 0) ours.push_back(line);
    }
    ASSERT_EQ(ours.size(), 1u) << ReadText(err);
    EXPECT_NE(ours[0].find("kelmora: start-up failed: "), std::string::npos) << ours[0];
    EXPECT_NE(ours[0].find(dir_.path()), std::string::npos) << "names the folder: " << ours[0];
    EXPECT_FALSE(Exists(database()));
  }
  ::chmod(dir_.path().c_str(), 0700);
}

// Started under nohup, the program outlives its terminal as the user asked; kill still ends it
// cleanly.
TEST_F(TerminationTest, ASignalIgnoredAtStartStaysIgnored) {
  Copy& copy = Start(SIGHUP);
  EXPECT_FALSE(Catches(copy.pid, SIGHUP));
  ::kill(copy.pid, SIGHUP);
  int status = 0;
  EXPECT_EQ(::waitpid(copy.pid, &status, WNOHANG), 0) << "ended by an ignored SIGHUP";
  status = End(copy, SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  EXPECT_FALSE(Exists(database()));
}

}  // namespace
