#include "tools/lookup/options.h"

#include <charconv>

namespace lookup::cli {

const char kUsage[] =
    "Usage: kelmora-lookup [OPTION]... [NUMBER]...\n"
    "Tells carrier, card type, province, city, postal code and area code of mainland-China\n"
    "mobile numbers. Numbers come from the arguments, from files (-f) or, when neither is\n"
    "given, from standard input; every input record gives one output record, in order.\n"
    "\n"
    "Input:\n"
    "  -f, --file FILE      read records from FILE (- for standard input); may be repeated\n"
    "      --input FORMAT   lines (one number a line; the default), csv or tsv\n"
    "  -c, --column COL     the column holding the number, by header name or by number\n"
    "                       from 1; the other columns are kept (implies --input csv, or\n"
    "                       tsv for a .tsv or .tab file)\n"
    "      --input-header   the first record of each input names the columns (implied by\n"
    "                       --column NAME)\n"
    "\n"
    "Output (standard output):\n"
    "      --format FORMAT  tsv (the default), csv or jsonl\n"
    "      --no-header      no header line\n"
    "      --stats          counts by status, carrier and province on standard error\n"
    "      --no-progress    no progress line, even on a terminal\n"
    "  -h, --help           this text\n"
    "  -V, --version        the program's version\n"
    "\n"
    "Added columns: status (found, invalid or unknown), reason, number, carrier, card_type,\n"
    "province, city, postal_code, area_code.\n"
    "Exit status: 0 when every input was read (even if numbers were invalid or unknown),\n"
    "1 when an input could not be read or used, 2 on a usage error.\n";

namespace {

platform::Status Usage(std::string message) { return platform::Status::InvalidArgument(message); }

}  // namespace

platform::Result<Options> ParseOptions(std::span<const std::string_view> args) {
  Options o;
  bool column_given = false;
  bool only_numbers = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (only_numbers || arg.empty() || arg[0] != '-' || arg == "-") {
      if (arg == "-" && !only_numbers) {
        o.inputs.push_back({Input::Kind::kStdin, ""});
      } else {
        o.inputs.push_back({Input::Kind::kArgument, std::string(arg)});
      }
      continue;
    }
    if (arg == "--") {
      only_numbers = true;
      continue;
    }
    // "--name=value" or "--name value" / "-x value".
    std::string_view name = arg;
    std::string_view value;
    bool has_value = false;
    if (arg.starts_with("--")) {
      const std::size_t eq = arg.find('=');
      if (eq != std::string_view::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
        has_value = true;
      }
    }
    auto take_value = [&]() -> bool {
      if (has_value) return true;
      if (i + 1 >= args.size()) return false;
      value = args[++i];
      return true;
    };
    auto flag = [&](std::string_view spelling) { return name == spelling; };
    if (flag("-h") || flag("--help")) {
      o.help = true;
    } else if (flag("-V") || flag("--version")) {
      o.version = true;
    } else if (flag("--no-header")) {
      o.header = false;
    } else if (flag("--stats")) {
      o.stats = true;
    } else if (flag("--no-progress")) {
      o.progress = false;
    } else if (flag("--input-header")) {
      o.input_header = true;
    } else if (flag("-f") || flag("--file")) {
      if (!take_value()) return Usage(std::string(name) + " needs a file name");
      if (value == "-") {
        o.inputs.push_back({Input::Kind::kStdin, ""});
      } else if (value.empty()) {
        return Usage(std::string(name) + " needs a file name");
      } else {
        o.inputs.push_back({Input::Kind::kFile, std::string(value)});
      }
      continue;
    } else if (flag("--input")) {
      if (!take_value()) return Usage("--input needs lines, csv or tsv");
      if (value == "lines") {
        o.input_format = InputFormat::kLines;
      } else if (value == "csv") {
        o.input_format = InputFormat::kCsv;
      } else if (value == "tsv") {
        o.input_format = InputFormat::kTsv;
      } else {
        return Usage("--input must be lines, csv or tsv, not '" + std::string(value) + "'");
      }
      o.input_format_given = true;
      continue;
    } else if (flag("--format")) {
      if (!take_value()) return Usage("--format needs tsv, csv or jsonl");
      if (value == "tsv") {
        o.format = OutputFormat::kTsv;
      } else if (value == "csv") {
        o.format = OutputFormat::kCsv;
      } else if (value == "jsonl") {
        o.format = OutputFormat::kJsonl;
      } else {
        return Usage("--format must be tsv, csv or jsonl, not '" + std::string(value) + "'");
      }
      continue;
    } else if (flag("-c") || flag("--column")) {
      if (!take_value() || value.empty()) return Usage(std::string(name) + " needs a column");
      std::size_t index = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), index);
      if (ec == std::errc() && end == value.data() + value.size()) {
        if (index == 0) return Usage("columns are counted from 1");
        o.column_index = index;
        o.column_name.clear();
      } else if (ec == std::errc::result_out_of_range) {
        return Usage("no column " + std::string(value));
      } else {
        o.column_name = std::string(value);
        o.column_index = 0;
      }
      column_given = true;
      continue;
    } else {
      return Usage("unknown option '" + std::string(arg) + "'");
    }
    if (has_value) return Usage(std::string(name) + " takes no value");
  }
  if (o.help || o.version) return o;

  if (column_given && o.input_format_given && o.input_format == InputFormat::kLines) {
    return Usage("--column needs --input csv or tsv; a plain line has no columns");
  }
  o.delimited = column_given || (o.input_format_given && o.input_format != InputFormat::kLines);
  if (o.delimited && o.column_index == 0 && o.column_name.empty()) o.column_index = 1;
  if (!o.column_name.empty()) o.input_header = true;
  if (o.input_header && !o.delimited) {
    return Usage("--input-header needs --column or --input csv or tsv");
  }
  bool any_argument = false;
  bool any_stream = false;
  for (const Input& in : o.inputs) {
    (in.kind == Input::Kind::kArgument ? any_argument : any_stream) = true;
  }
  if (any_argument && o.delimited) {
    return Usage("numbers given as arguments have no columns; use -f FILE with --column");
  }
  if (!any_argument && !any_stream) o.inputs.push_back({Input::Kind::kStdin, ""});
  int stdin_uses = 0;
  for (const Input& in : o.inputs) stdin_uses += in.kind == Input::Kind::kStdin ? 1 : 0;
  if (stdin_uses > 1) return Usage("standard input (-) can be read only once");
  return o;
}

InputFormat FormatOf(const Options& options, const Input& input) {
  if (!options.delimited) return InputFormat::kLines;
  if (options.input_format_given) return options.input_format;
  const std::string_view path = input.text;
  if (input.kind == Input::Kind::kFile && (path.ends_with(".tsv") || path.ends_with(".tab") ||
                                           path.ends_with(".TSV") || path.ends_with(".TAB"))) {
    return InputFormat::kTsv;
  }
  return InputFormat::kCsv;
}

}  // namespace lookup::cli
