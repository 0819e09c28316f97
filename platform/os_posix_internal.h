// What the POSIX side of the operating-system seam shares between its files (os_posix*.cpp);
// nothing outside them includes it.
#pragma once

#include <csignal>

namespace platform::os::posix {

// Over a file-size limit the kernel would end the process with SIGXFSZ; we want the EFBIG
// from write() instead, so that the failure is reported like a full disk.
class ScopedIgnoreFileSizeSignal {
 public:
  ScopedIgnoreFileSizeSignal() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    installed_ = ::sigaction(SIGXFSZ, &ignore, &previous_) == 0;
  }
  ~ScopedIgnoreFileSizeSignal() {
    if (installed_) ::sigaction(SIGXFSZ, &previous_, nullptr);
  }
  ScopedIgnoreFileSizeSignal(const ScopedIgnoreFileSizeSignal&) = delete;
  ScopedIgnoreFileSizeSignal& operator=(const ScopedIgnoreFileSizeSignal&) = delete;

 private:
  struct sigaction previous_ {};
  bool installed_ = false;
};

}  // namespace platform::os::posix
