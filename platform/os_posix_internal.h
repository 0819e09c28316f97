// What the POSIX side of the operating-system seam shares between its files (os_posix*.cpp);
// nothing outside them includes it.
#pragma once

#include <csignal>
#include <mutex>

namespace platform::os::posix {

// Over a file-size limit the kernel would end the process with SIGXFSZ; we want the EFBIG
// from write() instead, so that the failure is reported like a full disk. The disposition is
// the process's, and writes on two threads may overlap (a copy begun early): the first guard
// holds the signal off and the last one to go puts the old disposition back.
class ScopedIgnoreFileSizeSignal {
 public:
  ScopedIgnoreFileSizeSignal() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (holders_++ > 0) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    installed_ = ::sigaction(SIGXFSZ, &ignore, &previous_) == 0;
  }
  ~ScopedIgnoreFileSizeSignal() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (--holders_ > 0) return;
    if (installed_) ::sigaction(SIGXFSZ, &previous_, nullptr);
    installed_ = false;
  }
  ScopedIgnoreFileSizeSignal(const ScopedIgnoreFileSizeSignal&) = delete;
  ScopedIgnoreFileSizeSignal& operator=(const ScopedIgnoreFileSizeSignal&) = delete;

 private:
  static inline std::mutex mutex_;
  static inline int holders_ = 0;
  static inline struct sigaction previous_ {};
  static inline bool installed_ = false;
};

}  // namespace platform::os::posix
