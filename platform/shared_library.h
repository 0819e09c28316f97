// A shared library loaded while the program runs, for a feature that few runs use: the runs
// that do not use it do not pay the loader's time for it (and its dependencies) at every start.
#pragma once

#include <memory>
#include <string>

#include "platform/status.h"

namespace platform {

class SharedLibrary {
 public:
  // NAME as the system's loader finds it ("libfoo.so.4"). NotFound with the loader's reason
  // when it cannot be loaded.
  static Result<std::unique_ptr<SharedLibrary>> Open(const std::string& name);
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // The address of the function NAME, or nullptr when the library has none.
  void* Function(const char* name) const;

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace platform
