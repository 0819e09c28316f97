#include <dlfcn.h>

#include "platform/shared_library.h"

namespace platform {

Result<std::unique_ptr<SharedLibrary>> SharedLibrary::Open(const std::string& name) {
  // RTLD_NOW: a missing symbol is found here, not as a crash in the middle of the output.
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return Status::NotFound(why != nullptr ? why : name + ": cannot be loaded");
  }
  return std::unique_ptr<SharedLibrary>(new SharedLibrary(handle));
}

SharedLibrary::~SharedLibrary() { ::dlclose(handle_); }

void* SharedLibrary::Function(const char* name) const { return ::dlsym(handle_, name); }

}  // namespace platform
