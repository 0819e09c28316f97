#include "tools/lookup/record_reader.h"

#include <algorithm>
#include <cstring>

#include "platform/os.h"
#include "tools/lookup/utf8.h"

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
  Utf16Decoder(ByteSource& source, bool big_endian, std::string_view already_read,
               std::deque<std::uint64_t>& bad)
      : source_(source), big_endian_(big_endian), raw_(new char[kRawBytes]), bad_(bad) {
    // The reader's buffer is never larger than a few megabytes; what it held after the mark
    // goes first.
    pending_.assign(already_read);
  }

  std::uint64_t raw_read() const { return raw_read_; }

 protected:
  platform::Result<std::size_t> ReadSome(char* data, std::size_t size) override {
    std::size_t out = 0;
    for (;;) {
      const std::size_t n = Convert(data + out, size - out);
      out += n;
      written_ += n;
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
    char* p = data;
    const auto replace = [&] {
      bad_.push_back(written_ + static_cast<std::uint64_t>(p - data));
      p = PutUtf8(p, 0xFFFD);
    };
    while (static_cast<std::size_t>(p - data) + 4 <= size) {
      const std::size_t left = Left();
      if (left < 2) {
        if (left == 1 && at_end_) {
          replace();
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
        replace();
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        replace();
      } else {
        p = PutUtf8(p, unit);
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
  std::uint64_t written_ = 0;
  std::deque<std::uint64_t>& bad_;
};

// How many of the `n` bytes at `p` are whole valid UTF-8; `stop` says what follows them: 1
// nothing (all valid), 0 bytes that are no UTF-8, -1 a sequence cut off by the end.
std::size_t ValidUtf8(const char* text, std::size_t n, int& stop) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  std::size_t i = 0;
  for (;;) {
    // Text is mostly ASCII: eight bytes at a time while no high bit is set.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    while (i < n && p[i] < 0x80) ++i;
    if (i == n) {
      stop = 1;
      return i;
    }
    const int length = Utf8Length(p + i, n - i);
    if (length <= 0) {
      stop = length;
      return i;
    }
    i += static_cast<std::size_t>(length);
  }
}

// UTF-8 checked, or GB18030 turned into UTF-8, or (automatic) whichever the input is: UTF-8 when
// the first byte above ASCII and the 4 KB after it are valid UTF-8, GB18030 when they are not
// (the bytes before it are ASCII, the same in both). A byte sequence that is no text in
// the encoding read becomes U+FFFD, its place in the output noted in `bad`.
class TextDecoder final : public ByteSource {
 public:
  TextDecoder(ByteSource& source, Encoding encoding, std::string_view already_read,
              std::deque<std::uint64_t>& bad)
      : source_(source),
        encoding_(encoding),
        raw_size_(std::max(kRawBytes, already_read.size())),
        raw_(new char[raw_size_]),
        raw_end_(already_read.size()),
        bad_(bad) {
    if (!already_read.empty()) std::memcpy(raw_.get(), already_read.data(), already_read.size());
  }

  std::uint64_t raw_read() const { return raw_read_; }
  Encoding encoding() const { return encoding_; }
  const platform::Status& status() const { return status_; }

 protected:
  platform::Result<std::size_t> ReadSome(char* data, std::size_t size) override {
    for (;;) {
      if (!spill_.empty()) {
        const std::size_t n = std::min(size, spill_.size() - spill_pos_);
        std::memcpy(data, spill_.data() + spill_pos_, n);
        spill_pos_ += n;
        if (spill_pos_ == spill_.size()) spill_.clear(), spill_pos_ = 0;
        written_ += n;
        return n;
      }
      if (raw_pos_ == raw_end_ && !at_end_ && Direct()) {
        platform::Result<std::size_t> n = ReadDirect(data, size);
        if (!n.ok() || *n > 0) return n;
        continue;
      }
      if (raw_pos_ == raw_end_ || need_more_) {
        if (at_end_) {
          if (raw_pos_ == raw_end_) return std::size_t{0};
          // Cut off by the end of the input: no character.
          Replace(raw_end_ - raw_pos_);
          continue;
        }
        if (platform::Status s = Refill(); !s.ok()) return s;
        continue;
      }
      if (encoding_ == Encoding::kAuto && !Decide()) continue;
      if (encoding_ == Encoding::kGb18030 && !gb18030_ && status_.ok()) UseGb18030();
      if (!status_.ok()) return status_;
      // Automatic and not told yet: the ASCII before the first byte above it.
      const std::size_t room =
          encoding_ == Encoding::kAuto ? std::min(size, ascii_to_ - raw_pos_) : size;
      const std::size_t n =
          encoding_ == Encoding::kGb18030 ? FromGb18030(data, size) : FromUtf8(data, room);
      if (n > 0) {
        written_ += n;
        return n;
      }
    }
  }

 private:
  // As large as the reader's buffer, so that UTF-8 is read in pieces as large as before.
  static constexpr std::size_t kRawBytes = std::size_t{1} << 20;
  static constexpr std::size_t kDecideBytes = 4096;

  // UTF-8, or automatic while all was ASCII: read straight into the caller's buffer and checked
  // there, so that the common input costs no copy.
  bool Direct() const { return encoding_ == Encoding::kUtf8 || encoding_ == Encoding::kAuto; }

  // What the source gives, up to the first byte that is not valid UTF-8 (automatic: not ASCII);
  // from there on it goes to the raw buffer, for the checks that take the slow way.
  platform::Result<std::size_t> ReadDirect(char* data, std::size_t size) {
    platform::Result<std::size_t> got = source_.Read(data, std::min(size, raw_size_));
    if (!got.ok()) return got.status();
    raw_read_ += *got;
    if (*got == 0) {
      at_end_ = true;
      return std::size_t{0};
    }
    int stop = 1;
    std::size_t good = 0;
    if (encoding_ == Encoding::kUtf8) {
      good = ValidUtf8(data, *got, stop);
    } else {
      for (std::uint64_t word; good + 8 <= *got; good += 8) {
        std::memcpy(&word, data + good, 8);
        if ((word & 0x8080808080808080ULL) != 0) break;
      }
      while (good < *got && static_cast<unsigned char>(data[good]) < 0x80) ++good;
    }
    if (good < *got) {
      std::memcpy(raw_.get(), data + good, *got - good);
      raw_pos_ = 0;
      raw_end_ = *got - good;
      ascii_to_ = 0;
    }
    written_ += good;
    return good;
  }

  platform::Status Refill() {
    need_more_ = false;
    std::memmove(raw_.get(), raw_.get() + raw_pos_, raw_end_ - raw_pos_);
    raw_end_ -= raw_pos_;
    ascii_to_ -= std::min(ascii_to_, raw_pos_);
    raw_pos_ = 0;
    if (raw_end_ == raw_size_) return platform::Status::Ok();  // full: decide on what is here
    platform::Result<std::size_t> got = source_.Read(raw_.get() + raw_end_, raw_size_ - raw_end_);
    if (!got.ok()) return got.status();
    raw_read_ += *got;
    if (*got == 0) at_end_ = true;
    raw_end_ += *got;
    return platform::Status::Ok();
  }

  // Automatic: false when more must be read to tell. The ASCII before the first byte above it
  // goes on as it is meanwhile (the same in both); that byte and the kDecideBytes after it (or
  // all up to the end) decide, so that the answer does not depend on how the input arrives.
  bool Decide() {
    std::size_t at = std::max(raw_pos_, ascii_to_);
    while (at < raw_end_ && static_cast<unsigned char>(raw_[at]) < 0x80) ++at;
    ascii_to_ = at;
    if (at == raw_end_ || at > raw_pos_) return true;
    const std::size_t window = raw_end_ - at;
    if (window < kDecideBytes && !at_end_ && raw_end_ < raw_size_) {
      need_more_ = true;
      return false;
    }
    int stop = 1;
    (void)ValidUtf8(raw_.get() + at, std::min(window, kDecideBytes), stop);
    if (stop == 0) {
      UseGb18030();
    } else {
      encoding_ = Encoding::kUtf8;
    }
    return true;
  }

  void UseGb18030() {
    encoding_ = Encoding::kGb18030;
    platform::Result<std::unique_ptr<platform::os::Gb18030ToUtf8>> opened =
        platform::os::OpenGb18030ToUtf8();
    if (!opened.ok()) {
      status_ = platform::Status::NotSupported("the input is not UTF-8, and " +
                                               opened.status().message());
      return;
    }
    gb18030_ = std::move(opened).value();
  }

  // A sequence of `n` bytes that is no character: U+FFFD in its place.
  void Replace(std::size_t n) {
    bad_.push_back(written_);
    spill_ = "\xEF\xBF\xBD";
    spill_pos_ = 0;
    raw_pos_ += n;
  }

  std::size_t FromUtf8(char* data, std::size_t size) {
    const char* begin = raw_.get() + raw_pos_;
    const std::size_t n = std::min(size, raw_end_ - raw_pos_);
    int stop = 1;
    const std::size_t valid = ValidUtf8(begin, n, stop);
    if (valid > 0) {
      std::memcpy(data, begin, valid);
      raw_pos_ += valid;
      return valid;
    }
    if (stop == -1 && n == raw_end_ - raw_pos_) {
      need_more_ = true;  // the sequence's next bytes are still to come
    } else if (stop == -1) {
      // Cut off only by `size`: handed on whole through the spill.
      int length = Utf8Length(reinterpret_cast<const unsigned char*>(begin), raw_end_ - raw_pos_);
      if (length > 0) {
        spill_.assign(begin, static_cast<std::size_t>(length));
        spill_pos_ = 0;
        raw_pos_ += static_cast<std::size_t>(length);
      } else if (length < 0) {
        need_more_ = true;
      } else {
        Replace(1);
      }
    } else {
      Replace(1);
    }
    return 0;
  }

  std::size_t FromGb18030(char* data, std::size_t size) {
    const std::string_view in(raw_.get() + raw_pos_, raw_end_ - raw_pos_);
    char small[16];
    const bool spill = size < sizeof small;
    const std::span<char> out = spill ? std::span<char>(small) : std::span<char>(data, size);
    const platform::os::Gb18030ToUtf8::Step step = gb18030_->Convert(in, out);
    raw_pos_ += step.read;
    using Stop = platform::os::Gb18030ToUtf8::Stop;
    if (step.written == 0) {
      if (step.stop == Stop::kInvalid) {
        Replace(1);
      } else if (step.stop == Stop::kCutOff) {
        need_more_ = true;
      }
      return 0;
    }
    if (spill) {
      spill_.assign(small, step.written);
      spill_pos_ = 0;
      return 0;
    }
    return step.written;
  }

  ByteSource& source_;
  Encoding encoding_;
  const std::size_t raw_size_;
  std::unique_ptr<char[]> raw_;
  std::size_t raw_pos_ = 0;
  std::size_t raw_end_ = 0;
  bool at_end_ = false;
  bool need_more_ = false;    // what is left is the start of a sequence
  std::size_t ascii_to_ = 0;  // automatic: raw_ up to here is known to be ASCII
  std::string spill_;         // output waiting for room: a replacement or one character
  std::size_t spill_pos_ = 0;
  std::unique_ptr<platform::os::Gb18030ToUtf8> gb18030_;
  platform::Status status_;
  std::uint64_t raw_read_ = 0;
  std::uint64_t written_ = 0;
  std::deque<std::uint64_t>& bad_;
};

}  // namespace

platform::Result<std::size_t> MemorySource::ReadSome(char* data, std::size_t size) {
  const std::size_t n = std::min({size, chunk_, bytes_.size()});
  std::memcpy(data, bytes_.data(), n);
  bytes_.remove_prefix(n);
  return n;
}

RecordReader::RecordReader(ByteSource& source, InputFormat format, std::size_t max_record_bytes,
                           std::size_t buffer_bytes, Encoding encoding)
    : source_(&source),
      format_(format),
      encoding_(encoding),
      max_record_bytes_(max_record_bytes),
      buffer_(new char[std::max<std::size_t>(buffer_bytes, 4)]),
      buffer_size_(std::max<std::size_t>(buffer_bytes, 4)) {}

std::uint64_t RecordReader::bytes_consumed() const {
  if (!decoder_) return end_;
  if (utf16_) return start_bytes_ + static_cast<const Utf16Decoder&>(*decoder_).raw_read();
  return start_bytes_ + static_cast<const TextDecoder&>(*decoder_).raw_read();
}

std::string_view RecordReader::encoding_name() const {
  if (utf16_) return "UTF-16";
  if (decoder_ && static_cast<const TextDecoder&>(*decoder_).encoding() == Encoding::kGb18030) {
    return "GB18030";
  }
  return "UTF-8";
}

bool RecordReader::BadTextIn(std::uint64_t begin, std::uint64_t end) {
  bool bad = false;
  while (!bad_text_.empty() && bad_text_.front() < end) {
    bad = bad || bad_text_.front() >= begin;
    bad_text_.pop_front();
  }
  return bad;
}

bool RecordReader::Fill() {
  if (pos_ < end_) return true;
  consumed_ += end_;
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
  Encoding encoding = encoding_;
  std::size_t mark = 0;
  bool big_endian = false;
  if ((encoding == Encoding::kAuto || encoding == Encoding::kUtf8) &&
      start.starts_with(kUtf8Mark)) {
    encoding = Encoding::kUtf8;
    mark = 3;
  } else if (encoding == Encoding::kAuto || encoding == Encoding::kUtf16) {
    if (start.starts_with(kUtf16LeMark) || start.starts_with(kUtf16BeMark)) {
      encoding = Encoding::kUtf16;
      big_endian = start.starts_with(kUtf16BeMark);
      mark = 2;
    }
  }
  // What follows the mark is read through the decoder; the bytes already here go first.
  if (encoding == Encoding::kUtf16) {
    decoder_ = std::make_unique<Utf16Decoder>(*source_, big_endian, start.substr(mark), bad_text_);
    utf16_ = true;
  } else {
    decoder_ = std::make_unique<TextDecoder>(*source_, encoding, start.substr(mark), bad_text_);
  }
  source_ = decoder_.get();
  start_bytes_ = end_;
  pos_ = end_ = 0;
  // The source may have ended already: the decoder still has the bytes after the mark.
  if (status_.ok()) at_end_ = false;
}

bool RecordReader::Next(Record& record) {
  if (!started_) Start();
  record.fields.clear();
  record.too_long = false;
  record.too_many_fields = false;
  record.unclosed_quote = false;
  record.quote_line = 0;
  record.bad_text = false;
  if (!status_.ok()) return false;
  const std::uint64_t begin = consumed_ + pos_;
  const bool got = format_ == InputFormat::kLines ? NextLine(record) : NextDelimited(record);
  if (got && !bad_text_.empty()) record.bad_text = BadTextIn(begin, consumed_ + pos_);
  return got;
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
