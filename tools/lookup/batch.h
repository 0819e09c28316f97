// One run of kelmora-lookup over its inputs: records in, one answer record out for each, in
// order; warnings and the summary on the error stream. Whatever happens to one input (cannot be
// opened, a missing column, a read error) is reported with its name and line and the run goes on
// with the next; only a failing output stops it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lookup/directory.h"
#include "platform/status.h"
#include "tools/lookup/options.h"
#include "tools/lookup/record_reader.h"
#include "tools/lookup/record_writer.h"

namespace lookup::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitInputError = 1;
inline constexpr int kExitUsage = 2;

// What the run talks to; main() connects it to the process, tests to strings.
struct Console {
  std::function<platform::Result<std::unique_ptr<ByteSource>>(const std::string& path)> open;
  ByteSource* standard_input = nullptr;
  ByteSink* out = nullptr;
  // What a failure of `out` is said of, before its message; empty when the message names it.
  std::string out_name = "standard output";
  // Set by the run: false when the output could not be written whole.
  bool out_ok = true;
  std::function<void(std::string_view)> err;
  // A progress line goes to the error stream only where it cannot land among the records: on
  // a terminal that is not where the records go too (the same file: same device and inode).
  bool err_is_terminal = false;
  bool err_is_out = false;
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
  // Size of a file in bytes, for the progress line's percentage; 0 when not known.
  std::function<std::uint64_t(const std::string& path)> file_size = [](const std::string&) {
    return std::uint64_t{0};
  };
  std::size_t max_record_bytes = RecordReader::kDefaultMaxRecordBytes;
};

// The added columns of one answer, as every output format writes them. `status` and `reason`
// may differ from the answer's for a record that was not looked up (then `answer` is empty).
// The texts are the answer's or literals: they live as long as `answer` and the library do.
AddedFields AnswerFields(Status status, std::string_view reason, const lookup::Answer& answer);

// The exit status: kExitOk, or kExitInputError when an input could not be read or used or the
// output could not be written.
int RunBatch(const Options& options, const Directory& directory, Console& console);

}  // namespace lookup::cli
