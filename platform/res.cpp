// Unit res, the part that is the same on every system: the file is written whole or not at all
// by the seam's WholeFileWrite, and a copy begun early during start-up (the head start) is
// either put in place by the call that wants it or dropped. The system's sides (res_side.h)
// find the resource and say where the file goes.
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "data/res.h"
#include "platform/os.h"
#include "platform/res_side.h"

namespace res {
namespace {

void Check(const platform::Status& status) {
  if (!status.ok()) throw ResourceError(status.message());
}

std::span<const std::byte> RequireResource(std::string_view ResName, std::string_view ResType) {
  const std::optional<std::span<const std::byte>> bytes = side::ResourceBytes(ResName, ResType);
  if (!bytes) {
    throw ResourceError("resource \"" + std::string(ResName) + "\" of type \"" +
                        std::string(ResType) + "\" is not in the program");
  }
  return *bytes;
}

// A copy begun by StartExtractResToFile: begun, filled and flushed on a thread of its own, so
// that what is left for the start is only to put it in place. Until then it has no name where
// the system allows (POSIX: O_TMPFILE) and a temporary one elsewhere, removed when the copy is
// dropped. The worker fills in the members; they are read only after it has been joined.
class HeadStart {
 public:
  HeadStart(std::span<const std::byte> bytes, std::string file_name)
      : bytes_(bytes), file_name_(std::move(file_name)) {}
  ~HeadStart() { Finish(); }
  HeadStart(const HeadStart&) = delete;
  HeadStart& operator=(const HeadStart&) = delete;

  void Begin() {
    try {
      worker_ = std::thread([this] { Copy(); });
    } catch (const std::system_error&) {
      // No thread to spare: ExtractResToFile does the copy itself.
    }
  }

  void Finish() {
    if (worker_.joinable()) worker_.join();
  }

  // Puts the finished copy in place when it is the one BYTES to TARGET would be, and says
  // whether it was. ResourceError when that fails; the copy is gone either way.
  // REQUIRES: Finish() was called.
  bool CommitIfSame(std::span<const std::byte> bytes, const side::Target& target) {
    if (!write_ || bytes.data() != bytes_.data() || bytes.size() != bytes_.size() ||
        !target.SameAs(*target_)) {
      return false;
    }
    const std::unique_ptr<platform::os::WholeFileWrite> write = std::move(write_);
    Check(write->Commit());
    return true;
  }

 private:
  void Copy() {
    try {
      target_ = side::TargetAt(file_name_);
      steps_ = target_->Steps();
      auto write = std::make_unique<platform::os::WholeFileWrite>(*steps_);
      if (!write->Begin(target_->entry(), target_->shown()).ok() ||
          !side::AppendResource(*write, bytes_).ok() || !write->Flush().ok()) {
        return;
      }
      write_ = std::move(write);
    } catch (...) {
      // Whatever went wrong, ExtractResToFile writes the file itself and says what fails.
    }
  }

  const std::span<const std::byte> bytes_;
  const std::string file_name_;
  std::thread worker_;
  // In this order, so that the attempt goes before its steps, and they before their folder.
  std::unique_ptr<side::Target> target_;
  std::unique_ptr<platform::os::FileWriteSteps> steps_;
  std::unique_ptr<platform::os::WholeFileWrite> write_;
};

std::mutex head_start_mutex;

// The pending head start; its destructor, at exit at the latest, waits for the worker and
// drops its copy.
std::unique_ptr<HeadStart>& PendingHeadStart() {
  static std::unique_ptr<HeadStart> pending;
  return pending;
}

std::unique_ptr<HeadStart> TakeHeadStart() {
  std::unique_ptr<HeadStart> head;
  {
    const std::lock_guard<std::mutex> lock(head_start_mutex);
    head = std::move(PendingHeadStart());
  }
  if (head) head->Finish();
  return head;
}

// Writes BYTES to TARGET: the head start's copy when it is the one wanted, else a fresh one
// through the system's steps (handed through WRAP when there is one).
void WriteInto(HeadStart* head, std::span<const std::byte> bytes, const side::Target& target,
               const FileWriteStepsWrapper* wrap) {
  if (head != nullptr && head->CommitIfSame(bytes, target)) return;
  std::unique_ptr<platform::os::FileWriteSteps> steps = target.Steps();
  if (wrap != nullptr) steps = (*wrap)(std::move(steps));
  platform::os::WholeFileWrite write(*steps);
  Check(write.Begin(target.entry(), target.shown()));
  Check(side::AppendResource(write, bytes));
  Check(write.Commit());
}

void ExtractInto(std::string_view ResName, std::string_view ResType,
                 const platform::PrivateFolder& Folder, const std::string& Name,
                 const FileWriteStepsWrapper* wrap) {
  const std::unique_ptr<HeadStart> head = TakeHeadStart();
  const std::span<const std::byte> bytes = RequireResource(ResName, ResType);
  if (Name.empty() || Name == "." || Name == ".." ||
      Name.find_first_of(platform::os::kPathSeparators) != std::string::npos) {
    throw ResourceError("not a file name: " + Name);
  }
  WriteInto(head.get(), bytes, *side::TargetIn(Folder, Name), wrap);
}

}  // namespace

void StartExtractResToFile(std::string_view ResName, std::string_view ResType,
                           const std::string& FileName) {
  TakeHeadStart();  // an earlier copy is waited for and dropped
  const std::optional<std::span<const std::byte>> bytes = side::ResourceBytes(ResName, ResType);
  if (!bytes) return;
  auto head = std::make_unique<HeadStart>(*bytes, FileName);
  head->Begin();
  const std::lock_guard<std::mutex> lock(head_start_mutex);
  PendingHeadStart() = std::move(head);
}

void ExtractResToFile(std::string_view ResName, std::string_view ResType,
                      const std::string& FileName) {
  const std::unique_ptr<HeadStart> head = TakeHeadStart();
  const std::span<const std::byte> bytes = RequireResource(ResName, ResType);
  WriteInto(head.get(), bytes, *side::TargetAt(FileName), nullptr);
}

void ExtractResToFile(std::string_view ResName, std::string_view ResType,
                      const platform::PrivateFolder& Folder, const std::string& Name) {
  ExtractInto(ResName, ResType, Folder, Name, nullptr);
}

void ExtractResToFile(std::string_view ResName, std::string_view ResType,
                      const platform::PrivateFolder& Folder, const std::string& Name,
                      const FileWriteStepsWrapper& WrapSteps) {
  ExtractInto(ResName, ResType, Folder, Name, &WrapSteps);
}

}  // namespace res
