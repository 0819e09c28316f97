// kelmora-lookup's record reader over any bytes, in each format: the records must not depend on
// how the input is cut into reads, and a record written out as CSV or TSV must read back as the
// same fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tools/lookup/record_reader.h"
#include "tools/lookup/record_writer.h"

namespace {

using lookup::cli::InputFormat;
using lookup::cli::OutputFormat;

struct Parsed {
  std::vector<std::vector<std::string>> fields;
  std::vector<std::uint64_t> lines;
  std::vector<int> flags;
  bool operator==(const Parsed&) const = default;
};

constexpr std::size_t kMaxRecord = 256;

Parsed Parse(std::string_view bytes, InputFormat format, std::size_t chunk, std::size_t buffer) {
  lookup::cli::MemorySource source(bytes, chunk);
  lookup::cli::RecordReader reader(source, format, kMaxRecord, buffer);
  Parsed p;
  lookup::cli::Record r;
  while (reader.Next(r)) {
    p.fields.emplace_back(r.fields.begin(), r.fields.end());
    p.lines.push_back(r.line);
    p.flags.push_back((r.too_long ? 1 : 0) | (r.unclosed_quote ? 2 : 0));
    if (r.too_long && !r.fields.empty()) std::abort();
  }
  if (!reader.status().ok() || reader.bytes_consumed() != bytes.size()) std::abort();
  return p;
}

void CheckRoundTrip(const std::vector<std::string>& fields, OutputFormat out, InputFormat in) {
  lookup::cli::StringSink sink;
  lookup::cli::RecordWriter writer(sink, out, lookup::cli::RecordWriter::JsonInput::kFields, 64);
  std::vector<std::string_view> views(fields.begin(), fields.end());
  // A byte order mark at the very start is dropped on reading, as it should be, and a UTF-16 one
  // makes the rest read as UTF-16 (no UTF-8 or GBK text starts with these bytes).
  if (!views.empty() && (views[0].starts_with("\xEF\xBB\xBF") || views[0].starts_with("\xFF\xFE") ||
                         views[0].starts_with("\xFE\xFF"))) {
    return;
  }
  const lookup::cli::AddedFields added{};
  writer.WriteRecord(views, added);
  if (!writer.Flush().ok()) std::abort();
  lookup::cli::MemorySource source(sink.text());
  lookup::cli::RecordReader reader(source, in, std::size_t{1} << 16, 4096);
  lookup::cli::Record r;
  if (!reader.Next(r) || r.fields.size() != fields.size() + added.size()) std::abort();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (r.fields[i] != fields[i]) std::abort();
  }
  if (reader.Next(r)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 4096) return 0;
  // The first byte picks the cut; the rest is the input.
  const std::size_t chunk = 1 + data[0] % 13;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  for (InputFormat format : {InputFormat::kLines, InputFormat::kCsv, InputFormat::kTsv}) {
    const Parsed whole = Parse(bytes, format, SIZE_MAX, 4096);
    if (!(Parse(bytes, format, chunk, 4 + chunk % 5) == whole)) std::abort();
    // The first records are enough to try the writer; all of them would make runs slow.
    for (std::size_t i = 0; i < whole.fields.size() && i < 16; ++i) {
      if (whole.flags[i] != 0) continue;
      CheckRoundTrip(whole.fields[i], OutputFormat::kCsv, InputFormat::kCsv);
      CheckRoundTrip(whole.fields[i], OutputFormat::kTsv, InputFormat::kTsv);
      lookup::cli::StringSink sink;
      lookup::cli::RecordWriter json(sink, OutputFormat::kJsonl,
                                     lookup::cli::RecordWriter::JsonInput::kFields, 64);
      std::vector<std::string_view> views(whole.fields[i].begin(), whole.fields[i].end());
      json.WriteRecord(views, lookup::cli::AddedFields{});
      (void)json.Flush();
    }
  }
  return 0;
}
