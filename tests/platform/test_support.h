// Test helpers for the file steps of start-up: scratch folders, environment, and the two
// faults a test can cause on purpose (permission bits that bind, a file-size limit).
#pragma once

#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kelmora_test {

// A fresh folder under the temp dir (mode 0700), removed with its content at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelmora-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    // A test may have closed a folder to its owner; open it again so it can go.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// One private folder with the file's path in it, and a place outside that links may point at.
struct Scene {
  Scene()
      : folder(dir.path() + "/kelmora"), file(folder + "/_.dll"), outside(dir.path() + "/outside") {
    EXPECT_EQ(::mkdir(folder.c_str(), 0700), 0);
  }
  TempDir dir;
  std::string folder, file, outside;
};

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (previous_) {
      ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Root ignores permission bits; this lowers that override for the calling thread, so a
// read-only folder is read-only for the test too. Nothing happens for other users.
class ScopedNoFileOverride {
 public:
  ScopedNoFileOverride() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    active_ = ::syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~ScopedNoFileOverride() {
    if (active_) (void)::syscall(SYS_capset, &header_, saved_);
  }
  ScopedNoFileOverride(const ScopedNoFileOverride&) = delete;
  ScopedNoFileOverride& operator=(const ScopedNoFileOverride&) = delete;

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

// A soft limit on the size of any file this process writes: the disk is "full" beyond it.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~ScopedFileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  rlimit saved_{};
};

// Runs `program` with `args` (no shell) and gives its exit status; -1 when it did not run.
inline int RunCommand(const std::string& program, std::vector<std::string> args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (std::freopen("/dev/null", "w", stderr) == nullptr) ::_exit(127);
    ::execvp(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A second user of the system, made for the test and removed at its end, to do what another
// user could do to our files. Needs root and useradd; why_not() says what was missing.
class ScopedSecondUser {
 public:
  ScopedSecondUser() : name_("kelmora-t" + std::to_string(::getpid())) {
    if (::geteuid() != 0) {
      why_not_ = "creating a user needs root";
      return;
    }
    // Parallel test processes make users at the same time; useradd then finds the user
    // files locked for a moment.
    int status = -1;
    for (int attempt = 0; attempt < 20 && status != 0; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      status = RunCommand("useradd", {"--system", "--user-group", "--no-create-home", "--shell",
                                      "/usr/sbin/nologin", name_});
      if (status == 127 || status == -1) break;
    }
    const passwd* entry = status == 0 ? ::getpwnam(name_.c_str()) : nullptr;
    if (entry == nullptr) {
      why_not_ = "useradd " + name_ + " failed (status " + std::to_string(status) + ")";
      return;
    }
    uid_ = entry->pw_uid;
    gid_ = entry->pw_gid;
    created_ = true;
  }
  ~ScopedSecondUser() {
    if (created_) (void)RunCommand("userdel", {name_});
  }
  ScopedSecondUser(const ScopedSecondUser&) = delete;
  ScopedSecondUser& operator=(const ScopedSecondUser&) = delete;

  bool ok() const { return created_; }
  const std::string& why_not() const { return why_not_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }

  // Runs `steps` in a child process that is this user alone (no other groups, no root
  // rights); true when `steps` returned true there.
  bool Run(const std::function<bool()>& steps) const {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
      const bool became = ::setgroups(0, nullptr) == 0 && ::setresgid(gid_, gid_, gid_) == 0 &&
                          ::setresuid(uid_, uid_, uid_) == 0;
      ::_exit(became && steps() ? 0 : 1);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  std::string name_;
  std::string why_not_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  bool created_ = false;
};

inline bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The content of a regular file; "" for anything else or nothing.
inline std::string ReadFile(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Names in `dir`, sorted, without "." and "..".
inline std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kelmora_test
