// kelmora-lookup: mobile-number attribution for lists of numbers, from the shell or as one step
// of a pipeline. The work is in batch.cpp; this file connects it to the process.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "lookup/corrections.h"
#include "lookup/directory.h"
#include "platform/os.h"
#include "platform/std_streams.h"
#include "tools/lookup/batch.h"
#include "tools/lookup/options.h"
#ifdef KELMORA_XLSX
#include "platform/temp_folder.h"
#include "tools/lookup/xlsx_writer.h"
#endif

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

// -o FILE: a new file beside FILE that takes its place only once the output is whole, so that
// a run whose output fails leaves what FILE held. Its errors name the file.
class FileSink final : public ByteSink {
 public:
  explicit FileSink(const std::string& path)
      : steps_(platform::os::SystemFileWriteSteps()), write_(*steps_), path_(path) {}
  platform::Status Begin() { return write_.Begin(path_, path_); }
  platform::Status Write(std::string_view bytes) override {
    return write_.Append(std::as_bytes(std::span(bytes.data(), bytes.size())));
  }
  platform::Status Commit() { return write_.Commit(); }

 private:
  std::unique_ptr<platform::os::FileWriteSteps> steps_;
  platform::os::WholeFileWrite write_;
  std::string path_;
};

#ifdef KELMORA_XLSX
// Hands the whole file at PATH on to OUT.
platform::Status CopyFile(const std::string& path, ByteSink& out) {
  platform::Result<std::unique_ptr<platform::os::StreamReader>> in = platform::os::OpenStream(path);
  if (!in.ok()) return in.status();
  std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
  for (;;) {
    platform::Result<std::size_t> n = (*in)->Read(buffer.data(), buffer.size());
    if (!n.ok()) return n.status();
    if (*n == 0) return platform::Status::Ok();
    const platform::Status s =
        out.Write(std::string_view(reinterpret_cast<const char*>(buffer.data()), *n));
    if (!s.ok()) return s;
  }
}

// The records go into a workbook in a folder of this user's alone (libxlsxwriter writes to a
// path); once it is closed, its bytes go to OUT. Nothing reaches OUT from a workbook that failed.
int RunXlsx(const lookup::cli::Options& options, const lookup::Directory& directory,
            lookup::cli::Console& console, ByteSink& out, const std::string& out_name) {
  // Over a file-size limit the library's writes fail instead of ending the process without a
  // word; the check of the workbook finds what they lost. (An empty write holds the signal off.)
  (void)platform::WriteStandardOutput({});
  platform::Result<std::string> folder = platform::MakeTemporaryFolder("kelmora-lookup-");
  if (!folder.ok()) {
    Error("the workbook: " + folder.status().message());
    return lookup::cli::kExitInputError;
  }
  struct Cleanup {
    std::string path;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(PathOf(path), ec);
    }
  } cleanup{*folder};
  const std::string path = *folder + "/answers.xlsx";
  platform::Result<std::unique_ptr<lookup::cli::XlsxWriter>> writer =
      lookup::cli::XlsxWriter::Create(path, options.header);
  if (!writer.ok()) {
    Error(writer.status().message());
    return lookup::cli::kExitInputError;
  }
  console.out = writer->get();
  console.out_name = "the workbook";
  int exit = lookup::cli::RunBatch(options, directory, console);
  const bool written = (*writer)->status().ok();
  if (const platform::Status s = (*writer)->Close(); !s.ok()) {
    if (written) Error(s.message());
    console.out_ok = false;
    return lookup::cli::kExitInputError;
  }
  auto cells = [](std::uint64_t n) {
    return n == 1 ? std::string("1 cell was") : std::to_string(n) + " cells were";
  };
  if (const std::uint64_t n = (*writer)->cells_cut(); n > 0) {
    Error(cells(n) + " cut to the " + std::to_string(lookup::cli::XlsxWriter::kCellCharacters) +
          " characters an Excel cell holds");
  }
  if (const std::uint64_t n = (*writer)->cells_replaced(); n > 0) {
    Error(cells(n) +
          " given U+FFFD for bytes that are no UTF-8 or characters a workbook cannot hold");
  }
  if (const platform::Status s = CopyFile(path, out); !s.ok()) {
    Error(out_name + s.message());
    console.out_ok = false;
    return lookup::cli::kExitInputError;
  }
  return exit;
}
#endif

int Run(int argc, char** argv) {
  platform::UseBinaryStdStreams();
  std::vector<std::string_view> args(argv + 1, argv + argc);
  platform::Result<lookup::cli::Options> options = lookup::cli::ParseOptions(args);
  if (!options.ok()) {
    Error(options.status().message() + "\nTry 'kelmora-lookup --help'.");
    return lookup::cli::kExitUsage;
  }
  if (options->help || options->version) {
    const std::string text = options->help ? std::string(lookup::cli::kUsage)
                                           : "kelmora-lookup " KELMORA_VERSION "\ndata " +
                                                 std::string(lookup::kDataVersion) + " (" +
                                                 std::string(lookup::kDataSource) + ")\n";
    if (const platform::Status s = platform::WriteStandardOutput(text); !s.ok()) {
      Error("standard output: " + s.message());
      return lookup::cli::kExitInputError;
    }
    return lookup::cli::kExitOk;
  }

  const lookup::cli::Options& o = *options;
  if (o.format == lookup::cli::OutputFormat::kXlsx && o.output.empty() &&
      platform::IsTerminal(platform::StdStream::kOutput)) {
    Error(
        "--format xlsx writes a workbook, which a terminal cannot show; give -o FILE or "
        "redirect standard output to a file\nTry 'kelmora-lookup --help'.");
    return lookup::cli::kExitUsage;
  }

  // Every row of a corrections file is checked before the first answer: a fault ends the run
  // with nothing written.
  std::unique_ptr<lookup::Directory> corrected;
  if (!options->corrections.empty()) {
    platform::Result<std::shared_ptr<const lookup::Corrections>> corrections =
        lookup::Corrections::Load(options->corrections, lookup::Directory::Embedded());
    if (!corrections.ok()) {
      Error(corrections.status().message());
      return lookup::cli::kExitUsage;
    }
    corrected = lookup::Corrected(lookup::Directory::Embedded(), std::move(corrections).value());
  }
  const lookup::Directory& directory = corrected ? *corrected : lookup::Directory::Embedded();

  StreamSource standard_input(platform::StandardInput());
  StdoutSink standard_output;
  std::unique_ptr<FileSink> file;
  ByteSink* out = &standard_output;
  std::string out_name = "standard output: ";  // before an error of that output
  if (!o.output.empty()) {
    file = std::make_unique<FileSink>(o.output);
    if (const platform::Status s = file->Begin(); !s.ok()) {
      Error(s.message());
      return lookup::cli::kExitInputError;
    }
    out = file.get();
    out_name.clear();  // the file's errors name it
  }
  lookup::cli::Console console;
  console.open = OpenFile;
  console.standard_input = &standard_input;
  console.out = out;
  console.out_name = out_name.empty() ? "" : "standard output";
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
  int exit = lookup::cli::kExitOk;
#ifdef KELMORA_XLSX
  if (o.format == lookup::cli::OutputFormat::kXlsx) {
    exit = RunXlsx(o, directory, console, *out, out_name);
  } else {
    exit = lookup::cli::RunBatch(o, directory, console);
  }
#else
  exit = lookup::cli::RunBatch(o, directory, console);
#endif
  if (file) {
    // A run that could not write all of its output leaves FILE as it was.
    if (exit == lookup::cli::kExitInputError && !console.out_ok) return exit;
    if (const platform::Status s = file->Commit(); !s.ok()) {
      Error(s.message());
      return lookup::cli::kExitInputError;
    }
  }
  return exit;
}

}  // namespace

int main(int argc, char** argv) {
  return platform::RunTool(argc, argv, Run, "kelmora-lookup: ", lookup::cli::kExitInputError);
}
