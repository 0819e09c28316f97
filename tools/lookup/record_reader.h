// Splits a stream of bytes into records, one at a time, in constant memory: plain lines (one
// number a line), CSV as RFC 4180 writes it (quoted fields may hold separators, quotes and line
// breaks) or TSV (tab-separated, with \t \n \r \\ escapes). Whatever the bytes are (NUL, invalid
// UTF-8, a quote never closed, a line of many megabytes), every record the input holds comes out
// exactly once and in order; nothing is dropped silently.
//
// Not thread-safe; one reader per stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace lookup::cli {

// Where the bytes come from: a file, standard input, a string in a test.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `size` bytes into `data`; 0 only at the end of the input.
  virtual platform::Result<std::size_t> Read(char* data, std::size_t size) = 0;
};

// Reads from memory, at most `chunk` bytes per call, so that tests and the fuzzer can make
// records straddle every buffer boundary.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes, std::size_t chunk = SIZE_MAX)
      : bytes_(bytes), chunk_(chunk) {}
  platform::Result<std::size_t> Read(char* data, std::size_t size) override;

 private:
  std::string_view bytes_;
  std::size_t chunk_;
};

enum class InputFormat { kLines, kCsv, kTsv };

struct Record {
  // Valid until the next call of Next(). A plain line is one field.
  std::vector<std::string_view> fields;
  std::uint64_t line = 0;  // where the record starts, from 1
  // Longer than the reader's limit: skipped up to its end, `fields` is empty.
  bool too_long = false;
  // CSV only: the input ended inside a quoted field, which holds the rest of the input.
  bool unclosed_quote = false;
};

class RecordReader {
 public:
  // Longest record kept (separators and escapes not counted). Longer ones are skipped, not
  // stored, so that memory stays bounded whatever the input.
  static constexpr std::size_t kDefaultMaxRecordBytes = std::size_t{4} << 20;
  static constexpr std::size_t kDefaultBufferBytes = std::size_t{1} << 20;

  RecordReader(ByteSource& source, InputFormat format,
               std::size_t max_record_bytes = kDefaultMaxRecordBytes,
               std::size_t buffer_bytes = kDefaultBufferBytes);
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  // True with the next record; false at the end of the input or when reading failed, which
  // status() then tells. A UTF-8 byte order mark at the very start is not part of any record.
  bool Next(Record& record);
  const platform::Status& status() const { return status_; }
  // Input bytes consumed so far, for a progress line.
  std::uint64_t bytes_consumed() const { return consumed_ + pos_; }
  // Line the next record starts on.
  std::uint64_t line() const { return line_; }

 private:
  enum class State { kFieldStart, kUnquoted, kQuoted, kAfterQuote, kEscape };

  bool Fill();  // false at the end of input or on error
  bool NextLine(Record& record);
  bool NextDelimited(Record& record);
  // One step of a CSV or TSV record at pos_ (REQUIRES: pos_ < end_); true when a line end has
  // closed the record.
  bool Step();
  char Delimiter() const;
  void StartField();
  // After a field's separator, LF or CR, just consumed; true for the LF.
  bool EndOfField(char c);
  bool ReadUnquoted();
  void ReadQuoted();
  bool ReadAfterQuote();
  void ReadEscape();
  void Append(const char* data, std::size_t size);
  void EndField();
  void Emit(Record& record, std::uint64_t start_line);

  ByteSource& source_;
  const InputFormat format_;
  const std::size_t max_record_bytes_;
  std::unique_ptr<char[]> buffer_;
  const std::size_t buffer_size_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::uint64_t consumed_ = 0;  // bytes before buffer_[0]
  bool at_end_ = false;
  bool started_ = false;  // byte order mark checked
  platform::Status status_;
  std::uint64_t line_ = 1;

  // The record being put together when it does not lie whole in the buffer.
  std::string store_;
  std::vector<std::size_t> field_ends_;
  bool too_long_ = false;
  State state_ = State::kFieldStart;
  bool cr_pending_ = false;  // a CR outside quotes, line end if a LF follows
};

}  // namespace lookup::cli
