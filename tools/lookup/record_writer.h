// Writes the answer records as TSV, CSV (RFC 4180) or JSON Lines through one large buffer.
//
// TSV escapes tab, line feed, carriage return and backslash as \t \n \r \\ (the reader undoes
// exactly these), so any field survives. CSV quotes a field that holds a comma, a quote or a
// line break and ends every record with CR LF. JSON Lines needs valid UTF-8: a byte that is not
// part of a valid UTF-8 sequence becomes U+FFFD there, the only format that changes any byte.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/status.h"

namespace lookup::cli {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual platform::Status Write(std::string_view bytes) = 0;
};

class StringSink final : public ByteSink {
 public:
  platform::Status Write(std::string_view bytes) override {
    text_.append(bytes);
    return platform::Status::Ok();
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// kXlsx: the records are written as TSV for an XlsxWriter to read back (xlsx_writer.h).
enum class OutputFormat { kTsv, kCsv, kJsonl, kXlsx };

#ifdef KELMORA_XLSX
inline constexpr bool kXlsxAvailable = true;
#else
inline constexpr bool kXlsxAvailable = false;
#endif

// The columns added to every record, in this order.
// The columns after area_code came later; scripts that read the first nine keep working.
inline constexpr std::array<std::string_view, 15> kAddedColumns = {
    "status",   "reason",       "number",      "carrier",   "card_type",
    "province", "city",         "postal_code", "area_code", "kind",
    "name",     "country_code", "country",     "extension", "source"};
using AddedFields = std::array<std::string_view, kAddedColumns.size()>;
using AddedNames = std::array<std::string, kAddedColumns.size()>;

// The added columns' names as written beside columns named `input_names`: `prefix` before each,
// and one that an input column (or an added column named before it) already has is named
// "kelmora_" + name instead, again while that is taken, so that no name is there twice.
AddedNames NameAddedColumns(std::span<const std::string_view> input_names, std::string_view prefix);

class RecordWriter {
 public:
  // How JSON Lines carries the input: {"input": "..."} for a plain line, {"fields": [...]}
  // for a CSV or TSV record without a header row, {"input": {"name": "...", ...}} for one with
  // a header row (the names given by SetInputNames).
  enum class JsonInput { kInput, kFields, kObject };

  RecordWriter(ByteSink& sink, OutputFormat format, JsonInput json_input,
               std::size_t buffer_bytes = std::size_t{1} << 20);
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  // The names of the added columns in the header and JSON keys; kAddedColumns until this is
  // called. `names` must outlive the writer and stay unchanged while it writes.
  void UseNames(const AddedNames* names) { names_ = names; }

  // The input's column names followed by the added ones. JSON Lines has no header line.
  void WriteHeader(std::span<const std::string_view> input_names);
  // The keys of the input's object in JSON Lines (kObject), from the header row: a name that is
  // empty is "columnN" (N from 1), one that came before gets "_2", "_3" ... after it, so that
  // no key is there twice; fields beyond the names are "columnN" too.
  void SetInputNames(std::span<const std::string_view> names);
  // `pad_to`: short records get empty fields up to this many, so the added columns line up.
  // `lasting`: the added texts from `carrier` to `country` stay valid and unchanged for the whole
  // program
  // (the lookup library's are); the writer may then reuse their encoded form by address.
  void WriteRecord(std::span<const std::string_view> input, const AddedFields& added,
                   std::size_t pad_to = 0, bool lasting = false);
  // Writes what is buffered. The first failure sticks: later writes are dropped and every
  // Flush() returns it, so the caller can stop and say so.
  platform::Status Flush();
  const platform::Status& status() const { return status_; }

 private:
  enum class Encoding { kTsv, kCsv, kJson };

  void Put(std::string_view bytes);
  void PutChar(char c) {
    if (size_ == capacity_) (void)Flush();
    buffer_[size_++] = c;
  }
  // Room for `size` bytes at the returned place; `size` must not exceed the capacity.
  char* Reserve(std::size_t size);
  void PutEncoded(std::string_view text, Encoding encoding);
  void PutField(std::string_view field);
  void PutJsonString(std::string_view text);
  void EndRecord();

  // The encoded TSV tail of a record (carrier to country) by the addresses of its texts:
  // many numbers share one answer, and copying it is cheaper than checking it again. The
  // extension after it is the caller's text, written as it comes, and so is what follows it.
  static constexpr std::size_t kTailFirst = 3;
  static constexpr std::size_t kTailEnd = 13;
  static_assert(kAddedColumns[kTailEnd] == "extension");
  static constexpr std::size_t kTailFields = kTailEnd - kTailFirst;
  static constexpr std::size_t kTailBytes = 192;   // a multiple of 32: copied in such blocks
  static constexpr std::size_t kTailSlots = 4096;  // 2^12, more than the data has answers
  // All-zero bytes are an empty slot, so the slots come from calloc: the system hands over
  // untouched zero pages, and a run that answers a handful of numbers does not pay for writing
  // 1.2 MB of slots it never uses (about 300 page faults, most of a one-number run's time).
  struct TailSlot {
    std::array<const char*, kTailFields> data;
    std::array<std::size_t, kTailFields> size;
    std::size_t length;
    char bytes[kTailBytes];
  };
  static_assert(std::is_trivial_v<TailSlot>, "calloc's zero bytes must make an empty slot");
  static_assert(kTailBytes % 32 == 0);
  struct FreeTails {
    void operator()(TailSlot* slots) const noexcept;
  };
  TailSlot& TailSlotOf(const AddedFields& added);
  char* PutTsvTail(char* p, const AddedFields& added, TailSlot& slot);

  ByteSink& sink_;
  const OutputFormat format_;
  const JsonInput json_input_;
  std::vector<std::string> input_keys_;
  std::unique_ptr<char[]> buffer_;
  const std::size_t capacity_;
  std::size_t size_ = 0;
  platform::Status status_;
  const AddedNames* names_ = nullptr;
  std::unique_ptr<TailSlot[], FreeTails> tails_;
  bool no_tails_ = false;  // the slots could not be had
};

}  // namespace lookup::cli
