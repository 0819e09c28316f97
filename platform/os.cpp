// The parts of the operating-system seam that are the same on every system: the order of the
// steps that write a file whole, and what is cleaned up when one of them fails.
#include <random>

#include "platform/os.h"

namespace platform::os {
namespace {

std::string FolderOf(const std::string& path) {
  const std::size_t cut = path.find_last_of(kPathSeparators);
  if (cut == std::string::npos) return "";
  return path.substr(0, cut + 1);  // with its separator, so that "/x" stays in "/"
}

std::string TemporaryPath(const std::string& path) {
  static std::mt19937_64 generator{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  const std::size_t cut = path.find_last_of(kPathSeparators);
  std::string name = FolderOf(path) + "." + path.substr(cut == std::string::npos ? 0 : cut + 1);
  name += ".";
  for (int i = 0; i < 10; ++i) name += kDigits[generator() % (sizeof(kDigits) - 1)];
  return name + ".tmp";
}

}  // namespace

Status WriteFileWhole(const std::string& path, std::span<const std::byte> bytes) {
  const std::unique_ptr<FileWriteSteps> steps = SystemFileWriteSteps();
  return WriteFileWhole(path, bytes, *steps);
}

Status WriteFileWhole(const std::string& path, std::span<const std::byte> bytes,
                      FileWriteSteps& steps) {
  const std::size_t cut = path.find_last_of(kPathSeparators);
  const std::string base = path.substr(cut == std::string::npos ? 0 : cut + 1);
  if (base.empty() || base == "." || base == "..") {
    return Status::InvalidArgument("not a file name: " + path);
  }
  const FileKind kind = KindOf(path);
  if (kind != FileKind::kMissing && kind != FileKind::kRegular) {
    return Status::IOError("cannot write " + path +
                           ": something other than a file stands there, and it is left alone");
  }

  std::string temp;
  Status created = Status::IOError("no free temporary name");
  for (int attempt = 0; attempt < 16; ++attempt) {
    temp = TemporaryPath(path);
    created = steps.Create(temp);
    if (created.ok() || KindOf(temp) == FileKind::kMissing) break;  // else the name was taken
  }
  if (!created.ok()) return Status::IOError("cannot create " + path + ": " + created.message());

  const auto fail = [&](const std::string& what, const Status& why) {
    steps.Remove(temp);
    return Status::IOError(what + path + ": " + why.message());
  };
  while (!bytes.empty()) {
    Result<std::size_t> n = steps.Write(bytes);
    if (!n.ok()) return fail("cannot write ", n.status());
    if (*n == 0 || *n > bytes.size()) {
      return fail("cannot write ", Status::IOError("the file takes no more bytes"));
    }
    bytes = bytes.subspan(*n);
  }
  if (Status s = steps.FlushAndClose(); !s.ok()) return fail("cannot write ", s);
  if (Status s = steps.Rename(temp, path); !s.ok()) return fail("cannot replace ", s);
  return Status::Ok();
}

}  // namespace platform::os
