// The system's own steps for writing a file whole, except that one of them fails the way a disk
// or a file system can: for the seam's own tests and for those of the writers that use it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "platform/os.h"

namespace kelmora_test {

enum class Fault { kNone, kPartialWrites, kShortWrite, kFullDisk, kFailedFlush, kFailedRename };

// Every fault with the error a writer must end in, '%' standing for the file as the error
// names it; empty when the write must succeed all the same.
struct FaultCase {
  const char* label;
  Fault fault;
  const char* error;
};
inline constexpr FaultCase kFaultCases[] = {
    {"no fault", Fault::kNone, ""},
    {"partial writes", Fault::kPartialWrites, ""},
    {"short write", Fault::kShortWrite, "cannot write %: the file takes no more bytes"},
    {"full disk", Fault::kFullDisk, "cannot write %: No space left on device"},
    {"failed flush", Fault::kFailedFlush, "cannot write %: Input/output error"},
    {"failed rename", Fault::kFailedRename, "cannot replace %: Permission denied"},
};

// FaultCase::error for the file FILE.
inline std::string ExpectedError(const FaultCase& c, const std::string& file) {
  std::string error = c.error;
  if (const std::size_t at = error.find('%'); at != std::string::npos) error.replace(at, 1, file);
  return error;
}

class FailingSteps final : public platform::os::FileWriteSteps {
 public:
  explicit FailingSteps(Fault fault, std::unique_ptr<platform::os::FileWriteSteps> real =
                                         platform::os::SystemFileWriteSteps())
      : fault_(fault), real_(std::move(real)) {}

  platform::os::FileKind Kind(const std::string& name) override { return real_->Kind(name); }
  platform::Status Create(const std::string& temp_name) override {
    temp_name_ = temp_name;
    return real_->Create(temp_name);
  }
  // Sending inside the kernel is left out on purpose: the bytes then come through Write.
  platform::Result<std::size_t> Write(std::span<const std::byte> bytes) override {
    ++writes_;
    const std::size_t some = std::max<std::size_t>(1, bytes.size() / 3);
    switch (fault_) {
      case Fault::kPartialWrites:  // takes a third at a time: the writer must go on
        return real_->Write(bytes.first(some));
      case Fault::kShortWrite:  // a third, then nothing more
        if (writes_ > 1) return std::size_t{0};
        return real_->Write(bytes.first(some));
      case Fault::kFullDisk:  // a third on the disk, then no space
        if (writes_ > 1) return platform::Status::IOError("No space left on device");
        return real_->Write(bytes.first(some));
      default:
        return real_->Write(bytes);
    }
  }
  platform::Status Flush() override {
    if (fault_ == Fault::kFailedFlush) return platform::Status::IOError("Input/output error");
    return real_->Flush();
  }
  platform::Status FlushAndClose(const std::string& temp_name) override {
    const platform::Status real = real_->FlushAndClose(temp_name);
    if (fault_ == Fault::kFailedFlush) return platform::Status::IOError("Input/output error");
    return real;
  }
  platform::Status Rename(const std::string& temp_name, const std::string& name) override {
    if (fault_ == Fault::kFailedRename) return platform::Status::IOError("Permission denied");
    return real_->Rename(temp_name, name);
  }
  void Remove(const std::string& temp_name) override { real_->Remove(temp_name); }

  const std::string& temp_name() const { return temp_name_; }

 private:
  Fault fault_;
  int writes_ = 0;
  std::string temp_name_;
  std::unique_ptr<platform::os::FileWriteSteps> real_;
};

}  // namespace kelmora_test
