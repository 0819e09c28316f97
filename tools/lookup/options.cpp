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
    "      --encoding ENC   utf-8, gb18030 (gbk) or utf-16; without it a byte order mark\n"
    "                       decides, and a file that is not UTF-8 is read as GB18030\n"
    "      --corrections FILE\n"
    "                       lay the corrections in FILE (CSV: prefix and any of carrier,\n"
    "                       card_type, province, city, postal_code, area_code) over the\n"
    "                       data; a fault in FILE stops the run before any answer\n"
    "\n"
    "Output (standard output):\n"
    "  -o, --output FILE    write to FILE instead of standard output; FILE is replaced only\n"
    "                       once the output is whole\n"
    "      --format FORMAT  tsv (the default), csv, jsonl or xlsx (an Excel workbook: every\n"
    "                       cell text, a bold header row; a new sheet after 1,048,575 rows;\n"
    "                       to -o FILE or to standard output that is not a terminal)\n"
    "      --bom            a UTF-8 byte order mark first, for Excel (csv and tsv only)\n"
    "      --prefix TEXT    TEXT before the name of every added column\n"
    "      --no-header      no header line\n"
    "      --stats          counts by status, carrier and province on standard error\n"
    "      --no-progress    no progress line, even on a terminal\n"
    "\n"
    "Work:\n"
    "  -j, --jobs N         answer on N threads (default: one per processor); the output\n"
    "                       is the same for every N. Where threads or memory run short\n"
    "                       it goes on with fewer\n"
    "  -h, --help           this text\n"
    "  -V, --version        the program's version and the data's date\n"
    "\n"
    "Added columns: status (found, invalid or unknown), reason, number, carrier, card_type,\n"
    "province, city, postal_code, area_code, kind, name, country_code, country, extension,\n"
    "source (data, or correction for an answer of --corrections).\n"
    "Input columns keep their names; an added column whose name the input already has is\n"
    "named kelmora_NAME instead (again while that is taken), in the header and in JSON keys.\n"
    "Exit status: 0 when every input was read (even if numbers were invalid or unknown),\n"
    "1 when an input could not be read or used, 2 on a usage error or a faulty\n"
    "corrections file.\n"
    "Text is UTF-8. On Windows the command line is read as Unicode (Chinese file names work\n"
    "whatever the code page); a console shows the output as characters, while a file or a\n"
    "pipe receives UTF-8 bytes.\n";

namespace {

platform::Status Usage(std::string message) { return platform::Status::InvalidArgument(message); }

// The options as read so far.
struct Reading {
  Options options;
  bool column_given = false;
};

// An option word split as "--name=value"; short options and "--name" alone carry no value.
struct OptionWord {
  std::string_view name;
  std::string_view value;
  bool has_value = false;
};

struct ValueOption;
const ValueOption* FindValueOption(std::string_view name);

// "--name=value", and a short option with its value attached ("-j4", "-c3") as getopt reads it.
OptionWord SplitOption(std::string_view arg) {
  OptionWord word{arg, {}, false};
  const std::size_t eq = arg.find('=');
  if (arg.starts_with("--") && eq != std::string_view::npos) {
    word = {arg.substr(0, eq), arg.substr(eq + 1), true};
  } else if (!arg.starts_with("--") && arg.size() > 2 && FindValueOption(arg.substr(0, 2))) {
    word = {arg.substr(0, 2), arg.substr(2), true};
  }
  return word;
}

// False when `name` is not an option without a value.
bool SetFlag(std::string_view name, Options& o) {
  if (name == "-h" || name == "--help") {
    o.help = true;
  } else if (name == "-V" || name == "--version") {
    o.version = true;
  } else if (name == "--no-header") {
    o.header = false;
  } else if (name == "--stats") {
    o.stats = true;
  } else if (name == "--no-progress") {
    o.progress = false;
  } else if (name == "--input-header") {
    o.input_header = true;
  } else if (name == "--bom") {
    o.bom = true;
  } else {
    return false;
  }
  return true;
}

platform::Status SetFile(std::string_view name, std::string_view value, Reading& r) {
  if (value.empty()) return Usage(std::string(name) + " needs a file name");
  if (value == "-") {
    r.options.inputs.push_back({Input::Kind::kStdin, ""});
  } else {
    r.options.inputs.push_back({Input::Kind::kFile, std::string(value)});
  }
  return platform::Status::Ok();
}

platform::Status SetInputFormat(std::string_view, std::string_view value, Reading& r) {
  if (value == "lines") {
    r.options.input_format = InputFormat::kLines;
  } else if (value == "csv") {
    r.options.input_format = InputFormat::kCsv;
  } else if (value == "tsv") {
    r.options.input_format = InputFormat::kTsv;
  } else {
    return Usage("--input must be lines, csv or tsv, not '" + std::string(value) + "'");
  }
  r.options.input_format_given = true;
  return platform::Status::Ok();
}

platform::Status SetOutputFormat(std::string_view, std::string_view value, Reading& r) {
  if (value == "tsv") {
    r.options.format = OutputFormat::kTsv;
  } else if (value == "csv") {
    r.options.format = OutputFormat::kCsv;
  } else if (value == "jsonl") {
    r.options.format = OutputFormat::kJsonl;
  } else if (value == "xlsx") {
    if (!kXlsxAvailable) {
      return Usage(
          "--format xlsx is not available in this build, which was made without libxlsxwriter; "
          "--format csv --bom makes a file that Excel opens");
    }
    r.options.format = OutputFormat::kXlsx;
  } else {
    return Usage("--format must be tsv, csv, jsonl or xlsx, not '" + std::string(value) + "'");
  }
  return platform::Status::Ok();
}

platform::Status SetOutput(std::string_view name, std::string_view value, Reading& r) {
  if (value.empty()) return Usage(std::string(name) + " needs a file name");
  r.options.output = std::string(value);
  return platform::Status::Ok();
}

platform::Status SetPrefix(std::string_view, std::string_view value, Reading& r) {
  r.options.prefix = std::string(value);
  return platform::Status::Ok();
}

platform::Status SetEncoding(std::string_view, std::string_view value, Reading& r) {
  std::string name;
  for (char c : value) name += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (name == "utf-8" || name == "utf8") {
    r.options.encoding = Encoding::kUtf8;
  } else if (name == "gb18030" || name == "gbk" || name == "cp936") {
    r.options.encoding = Encoding::kGb18030;
  } else if (name == "utf-16" || name == "utf16") {
    r.options.encoding = Encoding::kUtf16;
  } else {
    return Usage("--encoding must be utf-8, gb18030 (or gbk) or utf-16, not '" +
                 std::string(value) + "'");
  }
  return platform::Status::Ok();
}

// A number names a column by its place, from 1; anything else by its header name.
platform::Status SetColumn(std::string_view name, std::string_view value, Reading& r) {
  if (value.empty()) return Usage(std::string(name) + " needs a column");
  Options& o = r.options;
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
  r.column_given = true;
  return platform::Status::Ok();
}

platform::Status SetCorrections(std::string_view name, std::string_view value, Reading& r) {
  if (value.empty()) return Usage(std::string(name) + " needs a file name");
  if (!r.options.corrections.empty()) return Usage(std::string(name) + " is given twice");
  r.options.corrections = std::string(value);
  return platform::Status::Ok();
}

platform::Status SetJobs(std::string_view name, std::string_view value, Reading& r) {
  constexpr int kMostJobs = 256;
  int jobs = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), jobs);
  if (ec != std::errc() || end != value.data() + value.size() || jobs < 1 || jobs > kMostJobs) {
    return Usage(std::string(name) + " needs a number of threads from 1 to " +
                 std::to_string(kMostJobs) + ", not '" + std::string(value) + "'");
  }
  r.options.jobs = jobs;
  return platform::Status::Ok();
}

struct ValueOption {
  std::string_view short_name, long_name;
  std::string_view missing;  // the usage message's end when no value follows
  platform::Status (*set)(std::string_view name, std::string_view value, Reading& r);
};

constexpr ValueOption kValueOptions[] = {
    {"-f", "--file", " needs a file name", SetFile},
    {"", "--input", " needs lines, csv or tsv", SetInputFormat},
    {"", "--format", " needs tsv, csv, jsonl or xlsx", SetOutputFormat},
    {"-o", "--output", " needs a file name", SetOutput},
    {"", "--prefix", " needs a text", SetPrefix},
    {"", "--encoding", " needs utf-8, gb18030 or utf-16", SetEncoding},
    {"-c", "--column", " needs a column", SetColumn},
    {"-j", "--jobs", " needs a number of threads", SetJobs},
    {"", "--corrections", " needs a file name", SetCorrections},
};

const ValueOption* FindValueOption(std::string_view name) {
  for (const ValueOption& option : kValueOptions) {
    if (name == option.long_name || (!option.short_name.empty() && name == option.short_name)) {
      return &option;
    }
  }
  return nullptr;
}

// Whether the records have columns, and which one holds the number.
platform::Status SettleColumns(const Reading& r, Options& o) {
  if (r.column_given && o.input_format_given && o.input_format == InputFormat::kLines) {
    return Usage("--column needs --input csv or tsv; a plain line has no columns");
  }
  o.delimited = r.column_given || (o.input_format_given && o.input_format != InputFormat::kLines);
  if (o.delimited && o.column_index == 0 && o.column_name.empty()) o.column_index = 1;
  if (!o.column_name.empty()) o.input_header = true;
  if (o.input_header && !o.delimited) {
    return Usage("--input-header needs --column or --input csv or tsv");
  }
  return platform::Status::Ok();
}

// Standard input when nothing else is named, and at most once.
platform::Status SettleInputs(Options& o) {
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
  return platform::Status::Ok();
}

}  // namespace

platform::Result<Options> ParseOptions(std::span<const std::string_view> args) {
  Reading r;
  bool only_numbers = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (only_numbers || arg.empty() || arg[0] != '-' || arg == "-") {
      const bool stdin_mark = arg == "-" && !only_numbers;
      r.options.inputs.push_back(stdin_mark ? Input{Input::Kind::kStdin, ""}
                                            : Input{Input::Kind::kArgument, std::string(arg)});
      continue;
    }
    if (arg == "--") {
      only_numbers = true;
      continue;
    }
    const OptionWord word = SplitOption(arg);
    if (SetFlag(word.name, r.options)) {
      if (word.has_value) return Usage(std::string(word.name) + " takes no value");
      continue;
    }
    const ValueOption* option = FindValueOption(word.name);
    if (option == nullptr) return Usage("unknown option '" + std::string(arg) + "'");
    std::string_view value = word.value;
    if (!word.has_value) {
      if (i + 1 >= args.size()) return Usage(std::string(word.name) + std::string(option->missing));
      value = args[++i];
    }
    if (platform::Status s = option->set(word.name, value, r); !s.ok()) return s;
  }
  Options& o = r.options;
  if (o.help || o.version) return o;
  if (platform::Status s = SettleColumns(r, o); !s.ok()) return s;
  if (platform::Status s = SettleInputs(o); !s.ok()) return s;
  if (o.bom && o.format != OutputFormat::kCsv && o.format != OutputFormat::kTsv) {
    return Usage("--bom is for csv and tsv output; JSON Lines and xlsx have no byte order mark");
  }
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
