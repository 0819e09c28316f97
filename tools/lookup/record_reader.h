// Splits a stream of bytes into records, one at a time, in constant memory: plain lines (one
// number a line), CSV as RFC 4180 writes it (quoted fields may hold separators, quotes and line
// breaks) or TSV (tab-separated, with \t \n \r \\ escapes). A record ends at LF, CR LF or a CR
// alone (old Mac files). Whatever the bytes are (NUL, bytes that are no text, a quote never
// closed, a line of many megabytes), every record the input holds comes out exactly once and in
// order; nothing is dropped silently.
//
// The records are UTF-8 whatever the input's encoding: UTF-8, GB18030 (which holds GBK, what
// spreadsheets on a Chinese Windows write as CSV) or UTF-16 (their "Unicode text"), converted
// with the system's own table. A byte order mark decides; without one a file that is not UTF-8
// is read as GB18030 (see Encoding). Bytes that are no text in the encoding read become U+FFFD
// and mark their record (Record::bad_text).
//
// Not thread-safe; one reader per stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/status.h"

namespace lookup::cli {

// Where the bytes come from: a file, standard input, a string in a test.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `size` bytes into `data`; 0 only at the end of the input. A read that gives fewer
  // bytes than asked (a pipe or a terminal hands over what has arrived) means nothing more was
  // ready: unless the source can tell that more is at hand now, the next read may wait, so the
  // function given to OnWait runs first.
  platform::Result<std::size_t> Read(char* data, std::size_t size) {
    if (drained_ && on_wait_ && !Ready()) on_wait_();
    platform::Result<std::size_t> got = ReadSome(data, size);
    drained_ = got.ok() && *got < size;
    return got;
  }
  // Whoever holds the answers to the input read so far hands them on here, so that a person
  // typing numbers or a program writing one and waiting for its answer gets it.
  void OnWait(std::function<void()> hand_on) { on_wait_ = std::move(hand_on); }

 protected:
  // Up to `size` bytes, at least one unless at the end; need not wait for `size`.
  virtual platform::Result<std::size_t> ReadSome(char* data, std::size_t size) = 0;
  // True when the next ReadSome would not wait (more bytes or the end at hand): then a read
  // that gave less than it was asked for does not hand the answers on, and a pipe that a fast
  // writer keeps full is read in large pieces. False when it cannot be told.
  virtual bool Ready() { return false; }

 private:
  std::function<void()> on_wait_;
  bool drained_ = false;
};

// Reads from memory, at most `chunk` bytes per call, so that tests and the fuzzer can make
// records straddle every buffer boundary.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes, std::size_t chunk = SIZE_MAX)
      : bytes_(bytes), chunk_(chunk) {}

 protected:
  platform::Result<std::size_t> ReadSome(char* data, std::size_t size) override;

 private:
  std::string_view bytes_;
  std::size_t chunk_;
};

enum class InputFormat { kLines, kCsv, kTsv };

// kAuto: a byte order mark (UTF-8, UTF-16 LE or BE) decides; without one the input is UTF-8
// when its first byte above ASCII and the 4 KB after it (or all up to the end) are valid UTF-8,
// GB18030 when they are not. The others read the input as that encoding (a UTF-8 mark is dropped;
// UTF-16 takes its byte order from a mark, little-endian without one, as Windows writes it).
enum class Encoding { kAuto, kUtf8, kGb18030, kUtf16 };

struct Record {
  // Valid until the next call of Next(). A plain line is one field.
  std::vector<std::string_view> fields;
  std::uint64_t line = 0;  // where the record starts, from 1
  // Not kept, `fields` is empty: longer than the reader's limit in bytes, or (too_many_fields)
  // more fields than kMaxFields. Skipped up to its end.
  bool too_long = false;
  bool too_many_fields = false;
  // CSV only: the input ended inside a quoted field, which holds the rest of the input; the
  // quote opened on quote_line. With too_long, the rest was longer than the limit.
  bool unclosed_quote = false;
  std::uint64_t quote_line = 0;
  // Some of its bytes are no text in the encoding read; they are U+FFFD in `fields`.
  bool bad_text = false;
};

class RecordReader {
 public:
  // Longest record kept (separators and escapes not counted). Longer ones are skipped, not
  // stored, so that memory stays bounded whatever the input.
  static constexpr std::size_t kDefaultMaxRecordBytes = std::size_t{4} << 20;
  static constexpr std::size_t kDefaultBufferBytes = std::size_t{1} << 20;
  // More fields than this make a record too long as well: each costs memory beyond its bytes.
  static constexpr std::size_t kMaxFields = 65536;

  RecordReader(ByteSource& source, InputFormat format,
               std::size_t max_record_bytes = kDefaultMaxRecordBytes,
               std::size_t buffer_bytes = kDefaultBufferBytes, Encoding encoding = Encoding::kAuto);
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  // True with the next record; false at the end of the input or when reading failed, which
  // status() then tells (NotSupported when the system cannot convert GB18030). A byte order
  // mark at the very start is not part of any record.
  bool Next(Record& record);
  const platform::Status& status() const { return status_; }
  // The encoding read, once the first record is: "UTF-8", "GB18030" or "UTF-16" (automatic: as
  // far as told yet).
  std::string_view encoding_name() const;
  // Input bytes consumed so far, for a progress line (UTF-16: read so far).
  std::uint64_t bytes_consumed() const;
  // Line the next record starts on.
  std::uint64_t line() const { return line_; }
  // The input read from the source but not yet returned as records (as it came: in the lines
  // format, the start of the next line), for callers that look ahead. Valid until Next.
  std::string_view buffered() const { return {buffer_.get() + pos_, end_ - pos_}; }

 private:
  enum class State { kFieldStart, kUnquoted, kQuoted, kAfterQuote, kEscape };

  bool Fill();  // false at the end of input or on error
  // Reads the start until it is known whether it holds a byte order mark, drops it, and puts
  // the decoder for the encoding in front of the source.
  void Start();
  // Whether a byte that is no text lies in the decoded input from `begin` to `end`.
  bool BadTextIn(std::uint64_t begin, std::uint64_t end);
  // The LF of a CR LF whose CR has ended the record before, at pos_ (REQUIRES: pos_ < end_).
  bool SkipLfOfCrLf();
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
  void CountQuotedLines(const char* begin, std::size_t n);
  bool ReadAfterQuote();
  void ReadEscape();
  void Append(const char* data, std::size_t size);
  void EndField();
  void Emit(Record& record, std::uint64_t start_line);

  ByteSource* source_;
  std::unique_ptr<ByteSource> decoder_;  // to UTF-8, between source_ and the input
  bool utf16_ = false;                   // decoder_ is the UTF-16 one
  std::uint64_t start_bytes_ = 0;        // read before decoder_ took over
  std::deque<std::uint64_t> bad_text_;   // where the decoder put U+FFFD for no text
  const InputFormat format_;
  const Encoding encoding_;
  const std::size_t max_record_bytes_;
  std::unique_ptr<char[]> buffer_;
  const std::size_t buffer_size_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::uint64_t consumed_ = 0;  // decoded bytes before buffer_[0]
  bool at_end_ = false;
  bool started_ = false;  // byte order mark checked
  platform::Status status_;
  std::uint64_t line_ = 1;

  // The record being put together when it does not lie whole in the buffer.
  std::string store_;
  std::vector<std::size_t> field_ends_;
  bool too_long_ = false;
  bool too_many_fields_ = false;
  State state_ = State::kFieldStart;
  bool skip_lf_ = false;          // the last record ended at a CR: a LF right after belongs to it
  bool quoted_cr_ = false;        // the last byte in quotes was a CR (a LF after it is no new line)
  std::uint64_t quote_line_ = 0;  // where the current quoted field opened
};

}  // namespace lookup::cli
