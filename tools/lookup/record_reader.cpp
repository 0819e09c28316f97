#include "tools/lookup/record_reader.h"

#include <algorithm>
#include <cstring>

namespace lookup::cli {

namespace {

// More fields than this make a record too long as well: each costs memory beyond its bytes.
constexpr std::size_t kMaxFields = 65536;

}  // namespace

platform::Result<std::size_t> MemorySource::Read(char* data, std::size_t size) {
  const std::size_t n = std::min({size, chunk_, bytes_.size()});
  std::memcpy(data, bytes_.data(), n);
  bytes_.remove_prefix(n);
  return n;
}

RecordReader::RecordReader(ByteSource& source, InputFormat format, std::size_t max_record_bytes,
                           std::size_t buffer_bytes)
    : source_(source),
      format_(format),
      max_record_bytes_(max_record_bytes),
      buffer_(new char[std::max<std::size_t>(buffer_bytes, 4)]),
      buffer_size_(std::max<std::size_t>(buffer_bytes, 4)) {}

bool RecordReader::Fill() {
  if (pos_ < end_) return true;
  consumed_ += end_;
  pos_ = end_ = 0;
  if (at_end_) return false;
  platform::Result<std::size_t> got = source_.Read(buffer_.get(), buffer_size_);
  if (!got.ok()) {
    status_ = got.status();
    at_end_ = true;
    return false;
  }
  if (*got == 0) {
    at_end_ = true;
    return false;
  }
  end_ = *got;
  return true;
}

bool RecordReader::Next(Record& record) {
  if (!started_) {
    started_ = true;
    // The mark may arrive a byte at a time; it needs its three bytes together.
    while (end_ < 3 && !at_end_) {
      platform::Result<std::size_t> got = source_.Read(buffer_.get() + end_, buffer_size_ - end_);
      if (!got.ok()) {
        status_ = got.status();
        at_end_ = true;
      } else if (*got == 0) {
        at_end_ = true;
      } else {
        end_ += *got;
      }
    }
    if (end_ >= 3 && std::memcmp(buffer_.get(), "\xEF\xBB\xBF", 3) == 0) pos_ = 3;
  }
  record.fields.clear();
  record.too_long = false;
  record.unclosed_quote = false;
  if (!status_.ok()) return false;
  return format_ == InputFormat::kLines ? NextLine(record) : NextDelimited(record);
}

void RecordReader::Append(const char* data, std::size_t size) {
  if (too_long_) return;
  // A line may carry a CR before its LF that is dropped afterwards.
  const std::size_t limit = max_record_bytes_ + (format_ == InputFormat::kLines ? 1 : 0);
  if (size > limit - store_.size()) {
    too_long_ = true;
    store_.clear();
    field_ends_.clear();
    return;
  }
  store_.append(data, size);
}

void RecordReader::EndField() {
  if (too_long_) return;
  if (field_ends_.size() == kMaxFields) {
    too_long_ = true;
    store_.clear();
    field_ends_.clear();
    return;
  }
  field_ends_.push_back(store_.size());
}

void RecordReader::Emit(Record& record, std::uint64_t start_line) {
  record.line = start_line;
  record.too_long = too_long_;
  if (too_long_) return;
  std::size_t begin = 0;
  for (std::size_t end : field_ends_) {
    record.fields.emplace_back(store_.data() + begin, end - begin);
    begin = end;
  }
}

bool RecordReader::NextLine(Record& record) {
  const std::uint64_t start_line = line_;
  store_.clear();
  field_ends_.clear();
  too_long_ = false;
  bool any = false;
  for (;;) {
    if (!Fill()) break;
    const char* begin = buffer_.get() + pos_;
    const std::size_t avail = end_ - pos_;
    const void* nl = std::memchr(begin, '\n', avail);
    if (nl == nullptr) {
      Append(begin, avail);
      pos_ = end_;
      any = true;
      continue;
    }
    const std::size_t n = static_cast<std::size_t>(static_cast<const char*>(nl) - begin);
    pos_ += n + 1;
    ++line_;
    if (!any) {
      // The whole line lies in the buffer: hand it out where it is.
      std::string_view text(begin, n);
      if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
      record.line = start_line;
      if (text.size() > max_record_bytes_) {
        record.too_long = true;
      } else {
        record.fields.push_back(text);
      }
      return true;
    }
    Append(begin, n);
    break;
  }
  if (!status_.ok() || !any) return false;
  if (!too_long_ && !store_.empty() && store_.back() == '\r') store_.pop_back();
  if (store_.size() > max_record_bytes_) too_long_ = true;
  field_ends_.push_back(store_.size());
  Emit(record, start_line);
  return true;
}

bool RecordReader::NextDelimited(Record& record) {
  const std::uint64_t start_line = line_;
  store_.clear();
  field_ends_.clear();
  too_long_ = false;
  state_ = State::kFieldStart;
  cr_pending_ = false;
  bool any = false;
  while (Fill()) {
    any = true;
    while (pos_ < end_) {
      if (Step()) {
        EndField();
        Emit(record, start_line);
        return true;
      }
    }
  }
  if (!status_.ok() || !any) return false;
  if (state_ == State::kEscape) Append("\\", 1);
  record.unclosed_quote = state_ == State::kQuoted;
  EndField();
  Emit(record, start_line);
  return true;
}

bool RecordReader::Step() {
  if (cr_pending_) {
    cr_pending_ = false;
    if (buffer_[pos_] == '\n') {
      ++pos_;
      ++line_;
      return true;
    }
    Append("\r", 1);  // a CR on its own is part of the field
    state_ = State::kUnquoted;
  }
  switch (state_) {
    case State::kFieldStart:
      StartField();
      return false;
    case State::kUnquoted:
      return ReadUnquoted();
    case State::kQuoted:
      ReadQuoted();
      return false;
    case State::kAfterQuote:
      return ReadAfterQuote();
    case State::kEscape:
      ReadEscape();
      return false;
  }
  return false;
}

char RecordReader::Delimiter() const { return format_ == InputFormat::kCsv ? ',' : '\t'; }

void RecordReader::StartField() {
  if (format_ == InputFormat::kCsv && buffer_[pos_] == '"') {
    ++pos_;
    state_ = State::kQuoted;
  } else {
    state_ = State::kUnquoted;
  }
}

bool RecordReader::EndOfField(char c) {
  if (c == '\n') {
    ++line_;
    return true;
  }
  if (c == '\r') {
    cr_pending_ = true;  // a line end only if a LF follows
  } else {
    EndField();
    state_ = State::kFieldStart;
  }
  return false;
}

bool RecordReader::ReadUnquoted() {
  const char* buf = buffer_.get();
  const char delim = Delimiter();
  const bool escapes = format_ == InputFormat::kTsv;
  std::size_t run = pos_;
  while (run < end_) {
    const char c = buf[run];
    if (c == delim || c == '\n' || c == '\r' || (escapes && c == '\\')) break;
    ++run;
  }
  Append(buf + pos_, run - pos_);
  pos_ = run;
  if (pos_ == end_) return false;
  const char c = buf[pos_++];
  if (c == '\\') {
    state_ = State::kEscape;
    return false;
  }
  return EndOfField(c);
}

void RecordReader::ReadQuoted() {
  const char* begin = buffer_.get() + pos_;
  const void* quote = std::memchr(begin, '"', end_ - pos_);
  const std::size_t n = quote == nullptr
                            ? end_ - pos_
                            : static_cast<std::size_t>(static_cast<const char*>(quote) - begin);
  line_ += static_cast<std::uint64_t>(std::count(begin, begin + n, '\n'));
  Append(begin, n);
  pos_ += n;
  if (quote != nullptr) {
    ++pos_;
    state_ = State::kAfterQuote;
  }
}

bool RecordReader::ReadAfterQuote() {
  const char c = buffer_[pos_++];
  if (c == '"') {
    Append("\"", 1);
    state_ = State::kQuoted;
    return false;
  }
  if (c == Delimiter() || c == '\n' || c == '\r') return EndOfField(c);
  // Text after the closing quote: kept, as most readers do.
  Append(&c, 1);
  state_ = State::kUnquoted;
  return false;
}

void RecordReader::ReadEscape() {
  const char c = buffer_[pos_];
  const char* plain = c == 't'    ? "\t"
                      : c == 'n'  ? "\n"
                      : c == 'r'  ? "\r"
                      : c == '\\' ? "\\"
                                  : nullptr;
  if (plain != nullptr) {
    Append(plain, 1);
    ++pos_;
  } else {
    Append("\\", 1);  // not an escape: the backslash stays, the byte is read as usual
  }
  state_ = State::kUnquoted;
}

}  // namespace lookup::cli
