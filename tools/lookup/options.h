// The command line of kelmora-lookup, read into Options. Reading it has no effects, so that
// every usage error is found before any input is read or any output written.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"
#include "tools/lookup/record_reader.h"
#include "tools/lookup/record_writer.h"

namespace lookup::cli {

struct Input {
  enum class Kind { kArgument, kFile, kStdin };
  Kind kind = Kind::kStdin;
  std::string text;  // the number, or the file's path
};

struct Options {
  std::vector<Input> inputs;  // in the order given; standard input when none is
  // Lines unless --input says otherwise; --column alone means CSV (TSV for a .tsv or .tab file).
  InputFormat input_format = InputFormat::kLines;
  bool input_format_given = false;
  bool delimited = false;               // records have columns
  std::string column_name;              // --column NAME
  std::size_t column_index = 0;         // --column N, from 1; 0 when a name is given
  bool input_header = false;            // the first record of each input names the columns
  Encoding encoding = Encoding::kAuto;  // --encoding
  OutputFormat format = OutputFormat::kTsv;
  std::string output;  // -o FILE; standard output when empty
  bool bom = false;    // a UTF-8 byte order mark before CSV or TSV
  std::string prefix;  // before the name of every added column
  bool header = true;
  bool stats = false;
  bool progress = true;
  int jobs = 0;  // threads that answer records; 0: one per processor
  bool help = false;
  bool version = false;
  std::string corrections;  // --corrections FILE: laid over the data before anything is answered
};

// InvalidArgument with a message for the user on any usage error.
platform::Result<Options> ParseOptions(std::span<const std::string_view> args);

// The record format of one input under these options.
InputFormat FormatOf(const Options& options, const Input& input);

extern const char kUsage[];

}  // namespace lookup::cli
