#include "tools/lookup/record_reader.h"

#include <algorithm>
#include <cstring>

namespace lookup::cli {

namespace {

constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";
constexpr char kUtf16LeMark[] = "\xFF\xFE";
constexpr char kUtf16BeMark[] = "\xFE\xFF";

// Whether the first `n` bytes could still grow into a byte order mark.
bool CouldBeMark(const char* bytes, std::size_t n) {
  const auto prefix_of = [&](std::string_view mark) {
    return n < mark.size() && std::memcmp(bytes, mark.data(), n) == 0;
  };
  return prefix_of(kUtf8Mark) || prefix_of(kUtf16LeMark) || prefix_of(kUtf16BeMark);
}

// UTF-16 (either byte order) as UTF-8. A unit or a surrogate pair may be split between reads;
// what is not a character (a lone surrogate, an odd byte at the end) becomes U+FFFD, so that
// every unit of the input leaves a trace in the text.
class Utf16Decoder final : public ByteSource {
 public:
  Utf16Decoder(ByteSource& source, bool big_endian, std::string_view already_read)
      : source_(source), big_endian_(big_endian), raw_(new char[kRawBytes]) {
    // The reader's buffer is never larger than a few megabytes; what it held after the mark
    // goes first.
    pending_.assign(already_read);
  }

  std::uint64_t raw_read() const { return raw_read_; }

 protected:
  platform::Result<std::size_t> ReadSome(char* data, std::size_t size) override {
    std::size_t out = 0;
    for (;;) {
      out += Convert(data + out, size - out);
      if (out > 0 || (at_end_ && Left() == 0)) return out;
      // Nothing whole yet: keep the piece of a unit and read on.
      if (!pending_.empty()) {
        pending_.erase(0, pending_pos_);
      } else {
        pending_.assign(raw_.get() + raw_pos_, raw_end_ - raw_pos_);
      }
      pending_pos_ = 0;
      raw_pos_ = raw_end_ = 0;
      platform::Result<std::size_t> got = source_.Read(raw_.get(), kRawBytes);
      if (!got.ok()) return got.status();
      raw_read_ += *got;
      if (*got == 0) {
        at_end_ = true;
      } else if (!pending_.empty()) {
        pending_.append(raw_.get(), *got);
      } else {
        raw_end_ = *got;
      }
    }
  }

 private:
  static constexpr std::size_t kRawBytes = std::size_t{1} << 16;

  // The unread bytes: the pending string while it holds any, else the raw buffer.
  const char* Next() const {
    return pending_.empty() ? raw_.get() + raw_pos_ : pending_.data() + pending_pos_;
  }
  std::size_t Left() const {
    return pending_.empty() ? raw_end_ - raw_pos_ : pending_.size() - pending_pos_;
  }
  void Consume(std::size_t n) {
    if (pending_.empty()) {
      raw_pos_ += n;
      return;
    }
    pending_pos_ += n;
    if (pending_pos_ == pending_.size()) {
      pending_.clear();
      pending_pos_ = 0;
    }
  }
  std::uint32_t Unit(const char* p) const {
    const auto a = static_cast<unsigned char>(p[0]);
    const auto b = static_cast<unsigned char>(p[1]);
    return big_endian_ ? (std::uint32_t{a} << 8) | b : (std::uint32_t{b} << 8) | a;
  }

  static char* PutUtf8(char* p, std::uint32_t cp) {
    if (cp < 0x80) {
      *p++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
      *p++ = static_cast<char>(0xC0 | (cp >> 6));
      *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *p++ = static_cast<char>(0xE0 | (cp >> 12));
      *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *p++ = static_cast<char>(0xF0 | (cp >> 18));
      *p++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return p;
  }

  // Converts the whole units at hand into at most `size` bytes; returns how many were written.
  std::size_t Convert(char* data, std::size_t size) {
    constexpr std::uint32_t kReplacement = 0xFFFD;
    char* p = data;
    while (static_cast<std::size_t>(p - data) + 4 <= size) {
      const std::size_t left = Left();
      if (left < 2) {
        if (left == 1 && at_end_) {
          p = PutUtf8(p, kReplacement);
          Consume(1);
        }
        break;
      }
      const char* at = Next();
      const std::uint32_t unit = Unit(at);
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        if (left < 4 && !at_end_) break;  // its second half has not arrived
        const std::uint32_t low = left >= 4 ? Unit(at + 2) : 0;
        if (low >= 0xDC00 && low <= 0xDFFF) {
          p = PutUtf8(p, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
          Consume(4);
          continue;
        }
        p = PutUtf8(p, kReplacement);
      } else {
        p = PutUtf8(p, unit >= 0xDC00 && unit <= 0xDFFF ? kReplacement : unit);
      }
      Consume(2);
    }
    return static_cast<std::size_t>(p - data);
  }

  ByteSource& source_;
  const bool big_endian_;
  std::unique_ptr<char[]> raw_;
  std::size_t raw_pos_ = 0;
  std::size_t raw_end_ = 0;
  std::string pending_;  // bytes before the raw buffer's: a split unit, or the reader's start
  std::size_t pending_pos_ = 0;
  bool at_end_ = false;
  std::uint64_t raw_read_ = 0;
};

}  // namespace

platform::Result<std::size_t> MemorySource::ReadSome(char* data, std::size_t size) {
  const std::size_t n = std::min({size, chunk_, bytes_.size()});
  std::memcpy(data, bytes_.data(), n);
  bytes_.remove_prefix(n);
  return n;
}

RecordReader::RecordReader(ByteSource& source, InputFormat format, std::size_t max_record_bytes,
                           std::size_t buffer_bytes)
    : source_(&source),
      format_(format),
      max_record_bytes_(max_record_bytes),
      buffer_(new char[std::max<std::size_t>(buffer_bytes, 4)]),
      buffer_size_(std::max<std::size_t>(buffer_bytes, 4)) {}

std::uint64_t RecordReader::bytes_consumed() const {
  if (decoder_) return consumed_ + static_cast<const Utf16Decoder&>(*decoder_).raw_read();
  return consumed_ + pos_;
}

bool RecordReader::Fill() {
  if (pos_ < end_) return true;
  if (!decoder_) consumed_ += end_;
  pos_ = end_ = 0;
  if (at_end_) return false;
  platform::Result<std::size_t> got = source_->Read(buffer_.get(), buffer_size_);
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

void RecordReader::Start() {
  started_ = true;
  // The mark may arrive a byte at a time, but a line typed at a terminal must not wait for a
  // third byte it will never need: read on only while the start could still become a mark.
  while (!at_end_ && CouldBeMark(buffer_.get(), end_)) {
    platform::Result<std::size_t> got = source_->Read(buffer_.get() + end_, buffer_size_ - end_);
    if (!got.ok()) {
      status_ = got.status();
      at_end_ = true;
    } else if (*got == 0) {
      at_end_ = true;
    } else {
      end_ += *got;
    }
  }
  const std::string_view start(buffer_.get(), end_);
  if (start.starts_with(kUtf8Mark)) {
    pos_ = 3;
  } else if (start.starts_with(kUtf16LeMark) || start.starts_with(kUtf16BeMark)) {
    // What follows the mark is read through the decoder; the bytes already here go first.
    decoder_ =
        std::make_unique<Utf16Decoder>(*source_, start.starts_with(kUtf16BeMark), start.substr(2));
    source_ = decoder_.get();
    consumed_ = end_;
    pos_ = end_ = 0;
    // The source may have ended already: the decoder still has the bytes after the mark.
    at_end_ = false;
  }
}

bool RecordReader::Next(Record& record) {
  if (!started_) Start();
  record.fields.clear();
  record.too_long = false;
  record.too_many_fields = false;
  record.unclosed_quote = false;
  record.quote_line = 0;
  if (!status_.ok()) return false;
  return format_ == InputFormat::kLines ? NextLine(record) : NextDelimited(record);
}

bool RecordReader::SkipLfOfCrLf() {
  skip_lf_ = false;
  if (buffer_[pos_] != '\n') return false;
  ++pos_;
  return true;
}

void RecordReader::Append(const char* data, std::size_t size) {
  if (too_long_) return;
  if (size > max_record_bytes_ - store_.size()) {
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
    too_many_fields_ = true;
    store_.clear();
    field_ends_.clear();
    return;
  }
  field_ends_.push_back(store_.size());
}

void RecordReader::Emit(Record& record, std::uint64_t start_line) {
  record.line = start_line;
  record.too_long = too_long_;
  record.too_many_fields = too_many_fields_;
  if (too_long_) return;
  std::size_t begin = 0;
  for (std::size_t end : field_ends_) {
    record.fields.emplace_back(store_.data() + begin, end - begin);
    begin = end;
  }
}

namespace {

// The first CR or LF of the `n` bytes at `begin`, or nullptr.
const char* FindLineEnd(const char* begin, std::size_t n) {
  const auto* lf = static_cast<const char*>(std::memchr(begin, '\n', n));
  const std::size_t before = lf == nullptr ? n : static_cast<std::size_t>(lf - begin);
  const auto* cr = static_cast<const char*>(std::memchr(begin, '\r', before));
  return cr != nullptr ? cr : lf;
}

}  // namespace

bool RecordReader::NextLine(Record& record) {
  const std::uint64_t start_line = line_;
  store_.clear();
  field_ends_.clear();
  too_long_ = false;
  too_many_fields_ = false;
  bool any = false;
  for (;;) {
    if (!Fill()) break;
    if (skip_lf_ && SkipLfOfCrLf()) continue;
    const char* begin = buffer_.get() + pos_;
    const std::size_t avail = end_ - pos_;
    const char* line_end = FindLineEnd(begin, avail);
    if (line_end == nullptr) {
      Append(begin, avail);
      pos_ = end_;
      any = true;
      continue;
    }
    const auto n = static_cast<std::size_t>(line_end - begin);
    pos_ += n + 1;
    ++line_;
    skip_lf_ = *line_end == '\r';
    if (!any) {
      // The whole line lies in the buffer: hand it out where it is.
      record.line = start_line;
      if (n > max_record_bytes_) {
        record.too_long = true;
      } else {
        record.fields.emplace_back(begin, n);
      }
      return true;
    }
    Append(begin, n);
    any = true;
    break;
  }
  if (!status_.ok() || !any) return false;
  field_ends_.push_back(store_.size());
  Emit(record, start_line);
  return true;
}

bool RecordReader::NextDelimited(Record& record) {
  const std::uint64_t start_line = line_;
  store_.clear();
  field_ends_.clear();
  too_long_ = false;
  too_many_fields_ = false;
  state_ = State::kFieldStart;
  bool any = false;
  while (Fill()) {
    if (skip_lf_ && SkipLfOfCrLf()) continue;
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
  if (state_ == State::kQuoted) {
    record.unclosed_quote = true;
    record.quote_line = quote_line_;
  }
  EndField();
  Emit(record, start_line);
  return true;
}

bool RecordReader::Step() {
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
    quote_line_ = line_;
    quoted_cr_ = false;
  } else {
    state_ = State::kUnquoted;
  }
}

bool RecordReader::EndOfField(char c) {
  if (c == '\n' || c == '\r') {
    ++line_;
    skip_lf_ = c == '\r';
    return true;
  }
  EndField();
  state_ = State::kFieldStart;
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

// Line breaks inside quotes count as lines, as an editor shows them: LF, CR LF or a CR alone.
void RecordReader::CountQuotedLines(const char* begin, std::size_t n) {
  if (n == 0) return;
  if (!quoted_cr_ && std::memchr(begin, '\r', n) == nullptr) {
    line_ += static_cast<std::uint64_t>(std::count(begin, begin + n, '\n'));
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const char c = begin[i];
    if (c == '\r' || (c == '\n' && !quoted_cr_)) ++line_;
    quoted_cr_ = c == '\r';
  }
}

void RecordReader::ReadQuoted() {
  const char* begin = buffer_.get() + pos_;
  const void* quote = std::memchr(begin, '"', end_ - pos_);
  const std::size_t n = quote == nullptr
                            ? end_ - pos_
                            : static_cast<std::size_t>(static_cast<const char*>(quote) - begin);
  CountQuotedLines(begin, n);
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
    quoted_cr_ = false;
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
