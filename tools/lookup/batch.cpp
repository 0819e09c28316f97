#include "tools/lookup/batch.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

namespace lookup::cli {

namespace {

using Clock = std::chrono::steady_clock;

// Warnings about single records stop after this many, so that a bad file cannot bury the
// terminal; the summary line still counts them all.
constexpr int kMaxRecordWarnings = 20;
// The clock is asked once per this many records.
constexpr std::uint64_t kProgressStride = 16384;
constexpr auto kProgressDelay = std::chrono::seconds(1);
constexpr auto kProgressInterval = std::chrono::milliseconds(250);

int StatusIndex(Status status) {
  return status == Status::kFound ? 0 : status == Status::kInvalid ? 1 : 2;
}

class Run {
 public:
  Run(const Options& options, const Directory& directory, Console& console)
      : options_(options),
        directory_(directory),
        console_(console),
        writer_(
            *console.out, options.format,
            options.delimited ? RecordWriter::JsonInput::kFields : RecordWriter::JsonInput::kInput),
        pad_to_(options.delimited ? 0 : 1),  // a line too long to keep still fills "input"
        start_(console.now()) {}

  int Go() {
    // Answers wait in the writer's buffer only while more input is at hand: before a read that
    // may wait, they go out.
    if (console_.standard_input != nullptr) console_.standard_input->OnWait([this] { HandOn(); });
    for (const Input& input : options_.inputs) {
      if (input.kind == Input::Kind::kArgument) {
        WriteHeaderOnce({});
        const std::string_view text = input.text;
        LookUp(std::span<const std::string_view>(&text, 1), text);
      } else {
        ReadInput(input);
      }
      if (!writer_.status().ok()) break;
    }
    // An input that was empty still gets its header; one that failed gets nothing, unless
    // records wait for it.
    if (exit_ == kExitOk || !held_.empty()) WriteHeaderOnce({});
    if (!writer_.Flush().ok()) {
      Error("standard output: " + writer_.status().message());
      return kExitInputError;
    }
    ClearProgress();
    if (warnings_ > kMaxRecordWarnings) {
      Error(std::to_string(warnings_ - kMaxRecordWarnings) + " more warnings not shown");
    }
    if (options_.stats) PrintStats();
    return exit_;
  }

 private:
  void Error(std::string_view message) {
    ClearProgress();
    std::string line = "kelmora-lookup: ";
    line.append(message);
    line.push_back('\n');
    console_.err(line);
  }

  void Warn(std::string_view message) {
    if (++warnings_ <= kMaxRecordWarnings) Error(message);
  }

  std::string Where(std::uint64_t line) const { return name_ + ":" + std::to_string(line); }

  void HandOn() {
    if (writer_.status().ok()) (void)writer_.Flush();
  }

  // Records answered so far, those held back for the header included.
  std::uint64_t Answered() const { return records_ + held_.size(); }

  // The header, once; then the records that waited for its width.
  void WriteHeaderOnce(std::span<const std::string_view> names) {
    if (header_done_) return;
    header_done_ = true;
    if (options_.header) {
      if (!options_.delimited) {
        constexpr std::string_view kInputName = "input";
        writer_.WriteHeader(std::span<const std::string_view>(&kInputName, 1));
      } else {
        writer_.WriteHeader(names);
      }
    }
    for (const std::string& reason : held_) WriteInvalid({}, reason);
    held_.clear();
  }

  // Looks `text` up and writes `fields` with the answer after them.
  void LookUp(std::span<const std::string_view> fields, std::string_view text) {
    const lookup::Answer answer = directory_.Find(text);
    Write(fields, answer.status, answer.reason, answer);
  }

  void Write(std::span<const std::string_view> fields, Status status, std::string_view reason,
             const lookup::Answer& answer) {
    AddedFields added{};
    added[0] = StatusName(status);
    added[1] = reason;
    if (status == Status::kUnknown && added[1].empty()) added[1] = reason::kUnknownPrefix;
    if (status == Status::kFound || status == Status::kUnknown) added[2] = answer.number_text();
    if (status == Status::kFound) {
      added[4] = answer.card_type;
      added[5] = answer.province;
      added[6] = answer.city;
      added[7] = answer.postal_code;
      added[8] = answer.area_code;
    }
    // An unknown mobile still names the carrier its segment is allotted to.
    if (status != Status::kInvalid) added[3] = answer.corp;
    added[9] = KindName(answer.kind);
    added[10] = answer.name;
    added[11] = answer.country_code;
    added[12] = answer.country;
    added[13] = answer.extension_text();
    // Every added text is the library's or a literal here, valid for the whole program.
    writer_.WriteRecord(fields, added, pad_to_, /*lasting=*/true);
    ++records_;
    ++by_status_[StatusIndex(status)];
    ++by_kind_[static_cast<std::size_t>(answer.kind)];
    if (options_.stats && status == Status::kFound && answer.kind == Kind::kMobile) {
      Count(by_carrier_, added[3]);
      Count(by_province_, added[5]);
    }
    if (records_ % kProgressStride == 0) Progress();
  }

  // An answer for a record that was not looked up.
  void WriteInvalid(std::span<const std::string_view> fields, std::string_view reason) {
    Write(fields, Status::kInvalid, reason, lookup::Answer{});
  }

  static void Count(std::map<std::string, std::uint64_t, std::less<>>& counts,
                    std::string_view key) {
    auto it = counts.find(key);
    if (it == counts.end()) it = counts.emplace(std::string(key), 0).first;
    ++it->second;
  }

  void ReadInput(const Input& input) {
    std::unique_ptr<ByteSource> file;
    ByteSource* source = console_.standard_input;
    std::uint64_t size = 0;
    if (input.kind == Input::Kind::kFile) {
      name_ = input.text;
      platform::Result<std::unique_ptr<ByteSource>> opened = console_.open(input.text);
      if (!opened.ok()) {
        Error(name_ + ": " + opened.status().message());
        exit_ = kExitInputError;
        return;
      }
      file = std::move(opened.value());
      source = file.get();
      source->OnWait([this] { HandOn(); });
      size = console_.file_size(input.text);
    } else {
      name_ = "standard input";
    }
    const InputFormat format = FormatOf(options_, input);
    RecordReader reader(*source, format, console_.max_record_bytes);
    reader_ = &reader;
    input_size_ = size;
    const std::uint64_t before = Answered();
    if (format == InputFormat::kLines) {
      ReadLines(reader);
    } else {
      ReadDelimited(reader);
    }
    reader_ = nullptr;
    if (!reader.status().ok()) {
      Error(Where(reader.line()) + ": read failed: " + reader.status().message());
      exit_ = kExitInputError;
    } else if (Answered() == before && input.kind == Input::Kind::kFile && !missing_column_) {
      Error(name_ + ": empty, nothing to look up");
    }
    missing_column_ = false;
  }

  void ReadLines(RecordReader& reader) {
    WriteHeaderOnce({});
    Record record;
    while (reader.Next(record) && writer_.status().ok()) {
      if (record.too_long) {
        Skip(record);
        continue;
      }
      // The next line's table load overlaps this line's lookup and output.
      std::string_view next = reader.buffered();
      if (!next.empty() && next[0] == '\n') next.remove_prefix(1);  // after a CR of a CRLF
      directory_.Prefetch(next);
      LookUp(record.fields, record.fields[0]);
    }
  }

  // Why a record was not kept, as its reason column says it.
  std::string SkipReason(const Record& record) const {
    if (record.unclosed_quote) return "quote never closed";
    if (record.too_many_fields) {
      return "more than " + std::to_string(RecordReader::kMaxFields) + " fields";
    }
    return "record longer than " + std::to_string(console_.max_record_bytes) + " bytes";
  }

  void QuoteNeverClosed(const Record& record, std::string_view rest) {
    Error(Where(record.quote_line) + ": a quote opened here is never closed; " + std::string(rest));
    exit_ = kExitInputError;
  }

  // A record that was not kept: one invalid answer without its text, in its place. Before the
  // header is written its width is not known yet, so the answer waits for it.
  void Skip(const Record& record) {
    const std::string reason = SkipReason(record);
    if (record.unclosed_quote) {
      QuoteNeverClosed(record, "the rest of the input, longer than " +
                                   std::to_string(console_.max_record_bytes) +
                                   " bytes, is written as one invalid record without its text");
    } else {
      Warn(Where(record.line) + ": " + (record.too_many_fields ? "record has " : "") + reason +
           "; written as invalid without its text");
    }
    if (header_done_) {
      WriteInvalid({}, reason);
    } else {
      held_.push_back(reason);
    }
  }

  void ReadDelimited(RecordReader& reader) {
    Record record;
    std::size_t column = options_.column_index;  // from 1
    if (options_.input_header) {
      if (!reader.Next(record)) return;
      if (!record.too_long && !record.unclosed_quote && !options_.column_name.empty()) {
        const auto it = std::find(record.fields.begin(), record.fields.end(),
                                  std::string_view(options_.column_name));
        column = static_cast<std::size_t>(it - record.fields.begin()) + 1;
      }
      if (record.too_long || record.unclosed_quote || column > record.fields.size()) {
        MissingColumn(record);
        return;
      }
      if (!header_done_) pad_to_ = record.fields.size();
      WriteHeaderOnce(record.fields);
    }
    std::uint64_t wide_warned = 0;
    while (reader.Next(record) && writer_.status().ok()) {
      if (record.too_long) {
        Skip(record);
        continue;
      }
      if (!header_done_) {
        // No header row: the first record tells how many columns to name.
        std::vector<std::string> names;
        for (std::size_t i = 1; i <= record.fields.size(); ++i) {
          names.push_back("column" + std::to_string(i));
        }
        const std::vector<std::string_view> views(names.begin(), names.end());
        pad_to_ = views.size();
        WriteHeaderOnce(views);
      }
      if (record.fields.size() > pad_to_ && wide_warned++ == 0) {
        Warn(Where(record.line) + ": record has " + std::to_string(record.fields.size()) +
             " fields, the first " + std::to_string(pad_to_) +
             "; the added columns follow all of them");
      }
      if (record.unclosed_quote) {
        QuoteNeverClosed(record, "the rest of the input is written as its last field");
        WriteInvalid(record.fields, SkipReason(record));
        continue;
      }
      if (column > record.fields.size()) {
        WriteInvalid(record.fields, options_.column_name.empty()
                                        ? "no column " + std::to_string(column)
                                        : "no column " + options_.column_name);
        continue;
      }
      LookUp(record.fields, record.fields[column - 1]);
    }
  }

  void MissingColumn(const Record& header) {
    missing_column_ = true;
    exit_ = kExitInputError;
    std::string message = Where(header.line) + ": ";
    if (header.unclosed_quote) {
      message = Where(header.quote_line) +
                ": the header row cannot be read: a quote opened here "
                "is never closed";
    } else if (header.too_long) {
      message += "the header row cannot be read: " + SkipReason(header);
    } else if (!options_.column_name.empty()) {
      message += "no column named \"" + options_.column_name + "\"; the header has ";
      std::string list;
      for (std::string_view name : header.fields) {
        if (!list.empty()) list += ", ";
        if (list.size() > 200) {
          list += "...";
          break;
        }
        list.append(name);
      }
      message += list.empty() ? "no names" : list;
    } else {
      message += "no column " + std::to_string(options_.column_index) + "; the header has " +
                 std::to_string(header.fields.size());
    }
    Error(message + "; this input is skipped");
  }

  void Progress() {
    if (!options_.progress || !console_.err_is_terminal || console_.err_is_out) return;
    const Clock::time_point now = console_.now();
    if (now - start_ < kProgressDelay || now - last_progress_ < kProgressInterval) return;
    last_progress_ = now;
    std::string line = "\rkelmora-lookup: " + std::to_string(records_) + " records";
    if (reader_ != nullptr) {
      line += " (" + name_;
      if (input_size_ > 0) {
        const std::uint64_t done = std::min(reader_->bytes_consumed(), input_size_);
        line += ", " + std::to_string(done * 100 / input_size_) + " %";
      }
      line += ")";
    }
    // Longer than the line before it, so that no tail of that one stays on screen.
    const std::size_t width = line.size() - 1;  // without the CR
    if (width < progress_width_) line.append(progress_width_ - width, ' ');
    progress_width_ = std::max(progress_width_, width);
    console_.err(line);
  }

  void ClearProgress() {
    if (progress_width_ == 0) return;
    std::string blank = "\r";
    blank.append(progress_width_, ' ');
    blank.push_back('\r');
    progress_width_ = 0;
    console_.err(blank);
  }

  static void PrintCounts(std::string& out, std::string_view what,
                          const std::map<std::string, std::uint64_t, std::less<>>& counts) {
    std::vector<std::pair<std::string_view, std::uint64_t>> rows(counts.begin(), counts.end());
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& [key, n] : rows) {
      out.append(what).append("\t").append(key).append("\t").append(std::to_string(n)) += '\n';
    }
  }

  void PrintStats() {
    std::string out = "records\t" + std::to_string(records_) + "\n";
    for (Status s : {Status::kFound, Status::kInvalid, Status::kUnknown}) {
      out.append(StatusName(s)).append("\t");
      out += std::to_string(by_status_[StatusIndex(s)]) + "\n";
    }
    for (std::size_t k = 1; k < std::size(by_kind_); ++k) {
      if (by_kind_[k] == 0) continue;
      out.append("kind\t").append(KindName(static_cast<Kind>(k))).append("\t");
      out += std::to_string(by_kind_[k]) + "\n";
    }
    PrintCounts(out, "carrier", by_carrier_);
    PrintCounts(out, "province", by_province_);
    console_.err(out);
  }

  const Options& options_;
  const Directory& directory_;
  Console& console_;
  RecordWriter writer_;
  int exit_ = kExitOk;
  bool header_done_ = false;
  std::size_t pad_to_;
  std::string name_;
  // Reasons of records skipped before the header's width was known, in their order.
  std::vector<std::string> held_;
  bool missing_column_ = false;
  int warnings_ = 0;

  std::uint64_t records_ = 0;
  std::uint64_t by_status_[3] = {};
  std::uint64_t by_kind_[static_cast<std::size_t>(Kind::kInternational) + 1] = {};
  std::map<std::string, std::uint64_t, std::less<>> by_carrier_;
  std::map<std::string, std::uint64_t, std::less<>> by_province_;

  const Clock::time_point start_;
  Clock::time_point last_progress_{};
  std::size_t progress_width_ = 0;
  const RecordReader* reader_ = nullptr;
  std::uint64_t input_size_ = 0;
};

}  // namespace

int RunBatch(const Options& options, const Directory& directory, Console& console) {
  const int status = Run(options, directory, console).Go();
  // The run that the hook handed answers to is gone.
  if (console.standard_input != nullptr) console.standard_input->OnWait(nullptr);
  return status;
}

}  // namespace lookup::cli
