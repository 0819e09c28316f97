// kelmora-lookup: mobile-number attribution for lists of numbers, from the shell or as one step
// of a pipeline. The work is in batch.cpp; this file connects it to the process.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "lookup/directory.h"
#include "platform/os.h"
#include "platform/std_streams.h"
#include "tools/lookup/batch.h"
#include "tools/lookup/options.h"

namespace {

using lookup::cli::ByteSink;
using lookup::cli::ByteSource;

class StdioSource final : public ByteSource {
 public:
  StdioSource(std::FILE* file, bool owned) : file_(file), owned_(owned) {}
  ~StdioSource() override {
    if (owned_) std::fclose(file_);
  }
  platform::Result<std::size_t> Read(char* data, std::size_t size) override {
    const std::size_t got = std::fread(data, 1, size, file_);
    if (got == 0 && std::ferror(file_)) return platform::Status::IOError(std::strerror(errno));
    return got;
  }

 private:
  std::FILE* file_;
  bool owned_;
};

// A Windows console gets the records as characters, a file or a pipe the UTF-8 bytes.
class StdoutSink final : public ByteSink {
 public:
  platform::Status Write(std::string_view bytes) override {
    if (!platform::WriteText(platform::StdStream::kOutput, bytes) || std::fflush(stdout) != 0) {
      return platform::Status::IOError(std::strerror(errno));
    }
    return platform::Status::Ok();
  }
};

// A regular file, read through the OS seam, which hands the UTF-8 name to the system's own
// calls (the UTF-16 ones on Windows, so that any file name opens).
class SeamSource final : public ByteSource {
 public:
  explicit SeamSource(std::unique_ptr<platform::os::ReadableFile> file) : file_(std::move(file)) {}
  platform::Result<std::size_t> Read(char* data, std::size_t size) override {
    const std::uint64_t left = file_->size() - offset_;
    const std::size_t n = left < size ? static_cast<std::size_t>(left) : size;
    if (n == 0) return std::size_t{0};
    const platform::Status s = file_->Read(offset_, n, reinterpret_cast<std::uint8_t*>(data));
    if (!s.ok()) return s;
    offset_ += n;
    return n;
  }

 private:
  std::unique_ptr<platform::os::ReadableFile> file_;
  std::uint64_t offset_ = 0;
};

// The path as the UTF-8 text it is on every system (a plain char string would be read in the
// ANSI code page on Windows). Text that is no UTF-8 makes no path on Windows (an exception):
// it is taken as a name that does not exist there, so that only that file's part of the run
// fails.
std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::filesystem::file_status StatusOf(const std::string& path) {
  std::error_code ec;
  try {
    return std::filesystem::status(PathOf(path), ec);
  } catch (const std::exception&) {
    return std::filesystem::file_status(std::filesystem::file_type::not_found);
  }
}

platform::Result<std::unique_ptr<ByteSource>> OpenFile(const std::string& path) {
  const std::filesystem::file_status status = StatusOf(path);
  if (std::filesystem::is_directory(status)) {
    return platform::Status::IOError("cannot read: is a folder");
  }
  if (std::filesystem::is_regular_file(status)) {
    platform::Result<std::unique_ptr<platform::os::ReadableFile>> file =
        platform::os::OpenForReading(path);
    if (file.ok()) {
      return std::unique_ptr<ByteSource>(std::make_unique<SeamSource>(std::move(file).value()));
    }
  }
  // Pipes and devices (-f <(command), a named pipe) are read as a stream, opened only once; the
  // C library also gives the reason for a name that cannot be opened, in the usual words.
  std::FILE* file = platform::OpenStdioFile(path, "rb");
  if (file == nullptr) {
    return platform::Status::IOError(std::string("cannot open: ") + std::strerror(errno));
  }
  // Our reader asks for a megabyte at a time; a stdio buffer in between would only copy.
  std::setvbuf(file, nullptr, _IONBF, 0);
  return std::unique_ptr<ByteSource>(std::make_unique<StdioSource>(file, true));
}

void Error(const std::string& message) {
  platform::WriteText(platform::StdStream::kError, "kelmora-lookup: " + message + "\n");
}

int Run(int argc, char** argv) {
  platform::UseBinaryStdStreams();
  std::vector<std::string_view> args(argv + 1, argv + argc);
  platform::Result<lookup::cli::Options> options = lookup::cli::ParseOptions(args);
  if (!options.ok()) {
    Error(options.status().message() + "\nTry 'kelmora-lookup --help'.");
    return lookup::cli::kExitUsage;
  }
  if (options->help || options->version) {
    const std::string text =
        options->help ? std::string(lookup::cli::kUsage) : "kelmora-lookup " KELMORA_VERSION "\n";
    StdoutSink out;
    if (!out.Write(text).ok()) return lookup::cli::kExitInputError;
    return lookup::cli::kExitOk;
  }

  std::setvbuf(stdin, nullptr, _IONBF, 0);
  StdioSource standard_input(stdin, false);
  StdoutSink out;
  lookup::cli::Console console;
  console.open = OpenFile;
  console.standard_input = &standard_input;
  console.out = &out;
  console.err = [](std::string_view text) {
    platform::WriteText(platform::StdStream::kError, text);
    std::fflush(stderr);
  };
  console.err_is_terminal = platform::IsTerminal(platform::StdStream::kError);
  console.file_size = [](const std::string& path) -> std::uint64_t {
    std::error_code ec;
    try {
      const std::uintmax_t size = std::filesystem::file_size(PathOf(path), ec);
      return ec ? 0 : static_cast<std::uint64_t>(size);
    } catch (const std::exception&) {
      return 0;
    }
  };
  return lookup::cli::RunBatch(*options, lookup::Directory::Embedded(), console);
}

}  // namespace

// Whatever the run does not report itself ends in one line and a failing status, never in an
// abort that would leave a pipeline guessing.
int main(int argc, char** argv) {
  std::string what = "unexpected failure";
  try {
    platform::Utf8Arguments args(argc, argv);
    return Run(args.argc(), args.argv());
  } catch (const std::bad_alloc&) {
    what = "not enough memory";
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  Error(what);
  return lookup::cli::kExitInputError;
}
