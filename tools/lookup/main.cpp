// kelmora-lookup: mobile-number attribution for lists of numbers, from the shell or as one step
// of a pipeline. The work is in batch.cpp; this file connects it to the process.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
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

// Everything read (files, pipes, devices, standard input) is read as a stream through the OS
// seam, to its end: a file of /proc says its size is 0, and a pipe hands over what has arrived.
// The seam hands the UTF-8 name to the system's own calls (the UTF-16 ones on Windows, so that
// any file name opens).
class StreamSource final : public ByteSource {
 public:
  explicit StreamSource(std::unique_ptr<platform::os::StreamReader> stream)
      : stream_(std::move(stream)) {}

 protected:
  platform::Result<std::size_t> ReadSome(char* data, std::size_t size) override {
    return stream_->Read(reinterpret_cast<std::uint8_t*>(data), size);
  }
  bool Ready() override { return stream_->Ready(); }

 private:
  std::unique_ptr<platform::os::StreamReader> stream_;
};

// A Windows console gets the records as characters, a file or a pipe the UTF-8 bytes.
class StdoutSink final : public ByteSink {
 public:
  platform::Status Write(std::string_view bytes) override {
    return platform::WriteStandardOutput(bytes);
  }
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
  if (std::filesystem::is_directory(StatusOf(path))) {
    return platform::Status::IOError("cannot read: is a folder");
  }
  // Opened only once: a named pipe opened to look at it and then again would leave its writer
  // facing no reader.
  platform::Result<std::unique_ptr<platform::os::StreamReader>> stream =
      platform::os::OpenStream(path);
  if (!stream.ok()) return stream.status();
  return std::unique_ptr<ByteSource>(std::make_unique<StreamSource>(std::move(stream).value()));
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
    if (const platform::Status s = platform::WriteStandardOutput(text); !s.ok()) {
      Error("standard output: " + s.message());
      return lookup::cli::kExitInputError;
    }
    return lookup::cli::kExitOk;
  }

  StreamSource standard_input(platform::StandardInput());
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
  console.err_is_out = console.err_is_terminal && platform::SameFile(platform::StdStream::kError,
                                                                     platform::StdStream::kOutput);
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

int main(int argc, char** argv) {
  return platform::RunTool(argc, argv, Run, "kelmora-lookup: ", lookup::cli::kExitInputError);
}
