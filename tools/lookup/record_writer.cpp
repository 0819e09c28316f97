#include "tools/lookup/record_writer.h"
#include "tools/lookup/utf8.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace lookup::cli {

AddedNames NameAddedColumns(std::span<const std::string_view> input_names,
                            std::string_view prefix) {
  AddedNames names;
  auto taken = [&](std::string_view name, std::size_t named) {
    return std::find(input_names.begin(), input_names.end(), name) != input_names.end() ||
           std::find(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(named), name) !=
               names.begin() + static_cast<std::ptrdiff_t>(named);
  };
  for (std::size_t i = 0; i < kAddedColumns.size(); ++i) {
    std::string name = std::string(prefix) + std::string(kAddedColumns[i]);
    while (taken(name, i)) name.insert(0, "kelmora_");
    names[i] = std::move(name);
  }
  return names;
}

RecordWriter::RecordWriter(ByteSink& sink, OutputFormat format, JsonInput json_input,
                           std::size_t buffer_bytes)
    : sink_(sink),
      format_(format == OutputFormat::kXlsx ? OutputFormat::kTsv : format),
      json_input_(json_input),
      buffer_(new char[buffer_bytes < 64 ? 64 : buffer_bytes]),
      capacity_(buffer_bytes < 64 ? 64 : buffer_bytes) {}

void RecordWriter::SetInputNames(std::span<const std::string_view> names) {
  input_keys_.clear();
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string base =
        names[i].empty() ? "column" + std::to_string(i + 1) : std::string(names[i]);
    std::string key = base;
    for (int n = 2; std::find(input_keys_.begin(), input_keys_.end(), key) != input_keys_.end();
         ++n) {
      key = base + "_" + std::to_string(n);
    }
    input_keys_.push_back(std::move(key));
  }
}

platform::Status RecordWriter::Flush() {
  if (status_.ok() && size_ > 0) status_ = sink_.Write(std::string_view(buffer_.get(), size_));
  size_ = 0;
  return status_;
}

void RecordWriter::Put(std::string_view bytes) {
  if (bytes.empty()) return;  // an empty view may have no data pointer for memcpy
  if (bytes.size() > capacity_ - size_) {
    (void)Flush();
    if (bytes.size() > capacity_) {
      if (status_.ok()) status_ = sink_.Write(bytes);
      return;
    }
  }
  std::memcpy(buffer_.get() + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

char* RecordWriter::Reserve(std::size_t size) {
  if (size > capacity_ - size_) (void)Flush();
  return buffer_.get() + size_;
}

namespace {

// Output bytes per input byte at most: "\u0001" in JSON.
constexpr std::size_t kMaxExpansion = 6;

// Bytes that TSV writes as a backslash and a letter: the letter, or 0 for a byte written as is.
constexpr std::array<char, 256> kTsvEscapes = [] {
  std::array<char, 256> t{};
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\r'] = 'r';
  t['\\'] = '\\';
  return t;
}();

// Whether any byte of `text` needs a TSV escape, eight bytes at a time.
[[gnu::always_inline]] inline bool HasTsvEscape(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  auto has_zero = [](std::uint64_t v) { return ((v - kOnes) & ~v & kHighs) != 0; };
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    if (has_zero(w ^ (kOnes * '\t')) || has_zero(w ^ (kOnes * '\n')) ||
        has_zero(w ^ (kOnes * '\r')) || has_zero(w ^ (kOnes * '\\'))) {
      return true;
    }
  }
  for (; i < text.size(); ++i) {
    if (kTsvEscapes[static_cast<unsigned char>(text[i])] != 0) return true;
  }
  return false;
}

// memcpy for the short fields of a record, without a call for each: overlapping word moves.
[[gnu::always_inline]] inline char* CopyShort(char* p, std::string_view text) {
  const char* s = text.data();
  const std::size_t n = text.size();
  if (n >= 8 && n <= 16) {
    std::uint64_t a, b;
    std::memcpy(&a, s, 8);
    std::memcpy(&b, s + n - 8, 8);
    std::memcpy(p, &a, 8);
    std::memcpy(p + n - 8, &b, 8);
  } else if (n >= 4 && n < 8) {
    std::uint32_t a, b;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + n - 4, 4);
    std::memcpy(p, &a, 4);
    std::memcpy(p + n - 4, &b, 4);
  } else if (n < 4) {
    for (std::size_t i = 0; i < n; ++i) p[i] = s[i];
  } else {
    std::memcpy(p, s, n);
  }
  return p + n;
}

// Inlined so that its word constants stay in registers across the fields of a record.
[[gnu::always_inline]] inline char* EncodeTsv(char* p, std::string_view text) {
  if (!HasTsvEscape(text)) return CopyShort(p, text);
  std::size_t i = 0;
  for (;;) {
    // Runs without escapes are copied whole: most fields are one run.
    std::size_t j = i;
    while (j < text.size() && kTsvEscapes[static_cast<unsigned char>(text[j])] == 0) ++j;
    std::memcpy(p, text.data() + i, j - i);
    p += j - i;
    if (j == text.size()) return p;
    *p++ = '\\';
    *p++ = kTsvEscapes[static_cast<unsigned char>(text[j])];
    i = j + 1;
  }
}

char* EncodeCsv(char* p, std::string_view text) {
  for (char c : text) {
    *p++ = c;
    if (c == '"') *p++ = '"';
  }
  return p;
}

char* EncodeJson(char* p, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      std::size_t j = i + 1;
      while (j < text.size()) {
        const auto d = static_cast<unsigned char>(text[j]);
        if (d < 0x20 || d >= 0x80 || d == '"' || d == '\\') break;
        ++j;
      }
      std::memcpy(p, text.data() + i, j - i);
      p += j - i;
      i = j;
      continue;
    }
    if (c >= 0x80) {
      // A sequence cut by the end of the text is no UTF-8 either.
      const auto n = static_cast<std::size_t>(std::max(
          0, Utf8Length(reinterpret_cast<const unsigned char*>(text.data() + i), text.size() - i)));
      if (n == 0) {
        std::memcpy(p, "\xEF\xBF\xBD", 3);  // U+FFFD for a byte that is not UTF-8
        p += 3;
        ++i;
      } else {
        std::memcpy(p, text.data() + i, n);
        p += n;
        i += n;
      }
      continue;
    }
    *p++ = '\\';
    switch (c) {
      case '"':
        *p++ = '"';
        break;
      case '\\':
        *p++ = '\\';
        break;
      case '\n':
        *p++ = 'n';
        break;
      case '\r':
        *p++ = 'r';
        break;
      case '\t':
        *p++ = 't';
        break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        *p++ = 'u';
        *p++ = '0';
        *p++ = '0';
        *p++ = kHex[c >> 4];
        *p++ = kHex[c & 15];
      }
    }
    ++i;
  }
  return p;
}

bool NeedsCsvQuotes(std::string_view text) {
  for (char c : text) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
  }
  return false;
}

}  // namespace

void RecordWriter::PutEncoded(std::string_view text, Encoding encoding) {
  // In pieces that fit the buffer however much they grow; a piece never ends inside a UTF-8
  // sequence, which the JSON check must see whole.
  const std::size_t piece = (capacity_ - 2) / kMaxExpansion;
  while (!text.empty()) {
    std::size_t n = text.size();
    if (n > piece) {
      n = piece;
      for (int back = 0; back < 3 && n > 1 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80;
           ++back) {
        --n;
      }
    }
    char* begin = Reserve(n * kMaxExpansion);
    char* end = encoding == Encoding::kTsv   ? EncodeTsv(begin, text.substr(0, n))
                : encoding == Encoding::kCsv ? EncodeCsv(begin, text.substr(0, n))
                                             : EncodeJson(begin, text.substr(0, n));
    size_ += static_cast<std::size_t>(end - begin);
    text.remove_prefix(n);
  }
}

void RecordWriter::PutField(std::string_view field) {
  switch (format_) {
    case OutputFormat::kTsv:
    case OutputFormat::kXlsx:
      PutEncoded(field, Encoding::kTsv);
      return;
    case OutputFormat::kCsv:
      if (!NeedsCsvQuotes(field)) {
        Put(field);
        return;
      }
      PutChar('"');
      PutEncoded(field, Encoding::kCsv);
      PutChar('"');
      return;
    case OutputFormat::kJsonl:
      PutJsonString(field);
      return;
  }
}

void RecordWriter::PutJsonString(std::string_view text) {
  PutChar('"');
  PutEncoded(text, Encoding::kJson);
  PutChar('"');
}

void RecordWriter::EndRecord() {
  if (format_ == OutputFormat::kCsv) {
    Put("\r\n");
  } else {
    PutChar('\n');
  }
}

void RecordWriter::WriteHeader(std::span<const std::string_view> input_names) {
  if (format_ == OutputFormat::kJsonl) return;
  const char sep = format_ == OutputFormat::kCsv ? ',' : '\t';
  bool first = true;
  for (std::string_view name : input_names) {
    if (!first) PutChar(sep);
    PutField(name);
    first = false;
  }
  for (std::size_t i = 0; i < kAddedColumns.size(); ++i) {
    if (!first) PutChar(sep);
    PutField(names_ != nullptr ? std::string_view((*names_)[i]) : kAddedColumns[i]);
    first = false;
  }
  EndRecord();
}

void RecordWriter::FreeTails::operator()(TailSlot* slots) const noexcept { std::free(slots); }

RecordWriter::TailSlot& RecordWriter::TailSlotOf(const AddedFields& added) {
  // Branch-free over the fields: a record costs the same few operations whether it hits or
  // not, and the compiler may do the fields side by side.
  std::uint64_t hash = 0;
  for (std::size_t i = 0; i < kTailFields; ++i) {
    hash += reinterpret_cast<std::uintptr_t>(added[kTailFirst + i].data()) * (2 * i + 1);
  }
  // Fibonacci hashing: the product's top bits depend on every address bit.
  return tails_[(hash * 0x9E3779B97F4A7C15u) >> 52];
}

char* RecordWriter::PutTsvTail(char* p, const AddedFields& added, TailSlot& slot) {
  std::uintptr_t differ = slot.length == 0 ? 1 : 0;
  for (std::size_t i = 0; i < kTailFields; ++i) {
    differ |= (reinterpret_cast<std::uintptr_t>(slot.data[i]) ^
               reinterpret_cast<std::uintptr_t>(added[kTailFirst + i].data())) |
              (slot.size[i] ^ added[kTailFirst + i].size());
  }
  if (differ == 0) {
    // Whole 32-byte blocks: the caller reserved kTailBytes beyond the tail's own length.
    for (std::size_t k = 0; k < slot.length; k += 32) std::memcpy(p + k, slot.bytes + k, 32);
    return p + slot.length;
  }
  char* const begin = p;
  for (std::size_t i = kTailFirst; i < kTailEnd; ++i) {
    *p++ = '\t';
    p = EncodeTsv(p, added[i]);
  }
  const std::size_t length = static_cast<std::size_t>(p - begin);
  if (length <= kTailBytes) {
    for (std::size_t i = 0; i < kTailFields; ++i) {
      slot.data[i] = added[kTailFirst + i].data();
      slot.size[i] = added[kTailFirst + i].size();
    }
    slot.length = length;
    std::memcpy(slot.bytes, begin, length);
  }
  return p;
}

void RecordWriter::WriteRecord(std::span<const std::string_view> input, const AddedFields& added,
                               std::size_t pad_to, bool lasting) {
  if (format_ == OutputFormat::kJsonl) {
    if (json_input_ == JsonInput::kInput) {
      Put("{\"input\":");
      PutJsonString(input.empty() ? std::string_view() : input[0]);
    } else if (json_input_ == JsonInput::kObject) {
      // Every name of the header, a short record's missing fields empty.
      Put("{\"input\":{");
      const std::size_t n = std::max(input.size(), input_keys_.size());
      for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) PutChar(',');
        if (i < input_keys_.size()) {
          PutJsonString(input_keys_[i]);
        } else {
          PutJsonString("column" + std::to_string(i + 1));
        }
        PutChar(':');
        PutJsonString(i < input.size() ? input[i] : std::string_view());
      }
      PutChar('}');
    } else {
      Put("{\"fields\":[");
      for (std::size_t i = 0; i < input.size(); ++i) {
        if (i > 0) PutChar(',');
        PutJsonString(input[i]);
      }
      PutChar(']');
    }
    for (std::size_t i = 0; i < added.size(); ++i) {
      PutChar(',');
      PutJsonString(names_ != nullptr ? std::string_view((*names_)[i]) : kAddedColumns[i]);
      PutChar(':');
      PutJsonString(added[i]);
    }
    Put("}\n");
    return;
  }
  if (format_ == OutputFormat::kTsv) {
    // The common record, small enough to fit escaped in any case: one reservation for all.
    std::size_t bound = pad_to + added.size() + 1 + (lasting ? kTailBytes : 0);
    for (std::string_view field : input) bound += 2 * field.size() + 1;
    for (std::string_view field : added) bound += 2 * field.size();
    if (bound <= capacity_ / 4) {
      TailSlot* slot = nullptr;
      if (lasting && !tails_ && !no_tails_) {
        tails_.reset(static_cast<TailSlot*>(std::calloc(kTailSlots, sizeof(TailSlot))));
        // Where memory is short the records are written without remembered tails, as they
        // are for texts that do not last; asking again for every record would be slow.
        no_tails_ = !tails_;
      }
      lasting = lasting && tails_;
      if (lasting) {
        // The slots (1.4 MB) are larger than the processor's near caches: the load starts
        // now and arrives while the record's first fields are written.
        slot = &TailSlotOf(added);
#if defined(__GNUC__) || defined(__clang__)
        __builtin_prefetch(slot);
        __builtin_prefetch(reinterpret_cast<const char*>(slot) + 64);
        __builtin_prefetch(reinterpret_cast<const char*>(slot) + 128);
#endif
      }
      char* const begin = Reserve(bound);
      char* p = begin;
      for (std::string_view field : input) {
        p = EncodeTsv(p, field);
        *p++ = '\t';
      }
      for (std::size_t i = input.size(); i < pad_to; ++i) *p++ = '\t';
      const std::size_t direct = lasting ? kTailFirst : added.size();
      for (std::size_t i = 0; i < direct; ++i) {
        if (i > 0) *p++ = '\t';
        p = EncodeTsv(p, added[i]);
      }
      if (lasting) {
        p = PutTsvTail(p, added, *slot);
        for (std::size_t i = kTailEnd; i < added.size(); ++i) {
          *p++ = '\t';
          p = EncodeTsv(p, added[i]);
        }
      }
      *p++ = '\n';
      size_ += static_cast<std::size_t>(p - begin);
      return;
    }
  }
  const char sep = format_ == OutputFormat::kCsv ? ',' : '\t';
  for (std::string_view field : input) {
    PutField(field);
    PutChar(sep);
  }
  for (std::size_t i = input.size(); i < pad_to; ++i) PutChar(sep);
  for (std::size_t i = 0; i < added.size(); ++i) {
    if (i > 0) PutChar(sep);
    PutField(added[i]);
  }
  EndRecord();
}

}  // namespace lookup::cli
