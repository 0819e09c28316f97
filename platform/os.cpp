// The parts of the operating-system seam that are the same on every system: the order of the
// steps that write a file whole, and what is cleaned up when one of them fails.
#include <exception>
#include <new>
#include <random>
#include <string>

#include "platform/os.h"
#include "platform/std_streams.h"

namespace platform::os {
namespace {

std::string FolderOf(const std::string& path) {
  const std::size_t cut = path.find_last_of(kPathSeparators);
  if (cut == std::string::npos) return "";
  return path.substr(0, cut + 1);  // with its separator, so that "/x" stays in "/"
}

constexpr char kTemporaryDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::size_t kTemporaryDigitCount = 10;
constexpr std::string_view kTemporarySuffix = ".tmp";

std::string TemporaryPath(const std::string& path) {
  static std::mt19937_64 generator{std::random_device{}()};
  const std::size_t cut = path.find_last_of(kPathSeparators);
  std::string name = FolderOf(path) + "." + path.substr(cut == std::string::npos ? 0 : cut + 1);
  name += ".";
  for (std::size_t i = 0; i < kTemporaryDigitCount; ++i) {
    name += kTemporaryDigits[generator() % (sizeof(kTemporaryDigits) - 1)];
  }
  return name + std::string(kTemporarySuffix);
}

}  // namespace

bool IsTemporaryOf(std::string_view entry, std::string_view name) {
  // "." NAME "." digits ".tmp"
  const std::size_t length = 1 + name.size() + 1 + kTemporaryDigitCount + kTemporarySuffix.size();
  if (name.empty() || entry.size() != length || entry[0] != '.' ||
      entry.substr(1, name.size()) != name || entry[1 + name.size()] != '.' ||
      entry.substr(entry.size() - kTemporarySuffix.size()) != kTemporarySuffix) {
    return false;
  }
  const std::string_view digits = entry.substr(name.size() + 2, kTemporaryDigitCount);
  return digits.find_first_not_of(kTemporaryDigits) == std::string_view::npos;
}

Status WholeFileWrite::Begin(const std::string& name, const std::string& shown) {
  Abandon();
  state_ = State::kIdle;
  name_ = name;
  shown_ = shown;
  const std::size_t cut = name.find_last_of(kPathSeparators);
  const std::string base = name.substr(cut == std::string::npos ? 0 : cut + 1);
  if (base.empty() || base == "." || base == "..") {
    return Status::InvalidArgument("not a file name: " + shown);
  }
  const FileKind kind = steps_.Kind(name);
  if (kind != FileKind::kMissing && kind != FileKind::kRegular) {
    return Status::IOError("cannot write " + shown +
                           ": something other than a file stands there, and it is left alone");
  }
  Status created = Status::IOError("no free temporary name");
  for (int attempt = 0; attempt < 16; ++attempt) {
    temp_ = TemporaryPath(name);
    created = steps_.Create(temp_);
    if (created.ok() || steps_.Kind(temp_) == FileKind::kMissing) break;  // else the name was taken
  }
  if (!created.ok()) return Status::IOError("cannot create " + shown + ": " + created.message());
  state_ = State::kOpen;
  return Status::Ok();
}

Status WholeFileWrite::Fail(const std::string& what, const Status& why) {
  Abandon();
  return Status::IOError(what + shown_ + ": " + why.message());
}

Status WholeFileWrite::Append(std::span<const std::byte> bytes) {
  if (state_ != State::kOpen) return Status::IOError("cannot write " + shown_ + ": not begun");
  while (!bytes.empty()) {
    Result<std::size_t> n = steps_.Write(bytes);
    if (!n.ok()) return Fail("cannot write ", n.status());
    if (*n == 0 || *n > bytes.size()) {
      return Fail("cannot write ", Status::IOError("the file takes no more bytes"));
    }
    bytes = bytes.subspan(*n);
  }
  return Status::Ok();
}

#ifndef _WIN32
Status WholeFileWrite::AppendFrom(int from, std::int64_t offset, std::span<const std::byte> bytes) {
  if (state_ != State::kOpen) return Status::IOError("cannot write " + shown_ + ": not begun");
  while (!bytes.empty()) {
    Result<std::size_t> n = steps_.Send(from, offset, bytes.size());
    if (!n.ok() && n.status().code() == Status::Code::kNotSupported) break;
    if (!n.ok()) return Fail("cannot write ", n.status());
    if (*n == 0 || *n > bytes.size()) {
      return Fail("cannot write ", Status::IOError("the file takes no more bytes"));
    }
    bytes = bytes.subspan(*n);
    offset += static_cast<std::int64_t>(*n);
  }
  return Append(bytes);
}
#endif

Status WholeFileWrite::Flush() {
  if (state_ != State::kOpen) return Status::IOError("cannot write " + shown_ + ": not begun");
  if (Status s = steps_.Flush(); !s.ok()) return Fail("cannot write ", s);
  return Status::Ok();
}

Status WholeFileWrite::Commit() {
  if (state_ != State::kOpen) return Status::IOError("cannot write " + shown_ + ": not begun");
  if (Status s = steps_.FlushAndClose(temp_); !s.ok()) return Fail("cannot write ", s);
  // Checked again: time may have passed since Begin (a copy begun early).
  const FileKind kind = steps_.Kind(name_);
  if (kind != FileKind::kMissing && kind != FileKind::kRegular) {
    Abandon();
    return Status::IOError("cannot write " + shown_ +
                           ": something other than a file stands there, and it is left alone");
  }
  if (Status s = steps_.Rename(temp_, name_); !s.ok()) return Fail("cannot replace ", s);
  state_ = State::kDone;
  return Status::Ok();
}

void WholeFileWrite::Abandon() {
  if (state_ == State::kOpen) steps_.Remove(temp_);
  state_ = State::kDone;
}

Status WriteFileWhole(const std::string& path, std::span<const std::byte> bytes) {
  const std::unique_ptr<FileWriteSteps> steps = SystemFileWriteSteps();
  return WriteFileWhole(path, bytes, *steps);
}

Status WriteFileWhole(const std::string& path, std::span<const std::byte> bytes,
                      FileWriteSteps& steps) {
  WholeFileWrite write(steps);
  if (Status s = write.Begin(path, path); !s.ok()) return s;
  if (Status s = write.Append(bytes); !s.ok()) return s;
  return write.Commit();
}

}  // namespace platform::os

namespace platform {

int RunTool(int argc, char** argv, int (*run)(int argc, char** argv), std::string_view prefix,
            int failure_status) {
  std::string what = "unexpected failure";
  try {
    UseBinaryStdStreams();
    Utf8Arguments args(argc, argv);
    return run(args.argc(), args.argv());
  } catch (const std::bad_alloc&) {
    what = "not enough memory";
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  WriteText(StdStream::kError, std::string(prefix) + what + "\n");
  return failure_status;
}

}  // namespace platform
