#include "tools/lookup/record_writer.h"

#include <cstdint>
#include <cstring>

namespace lookup::cli {

namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0 if it does not start with one.
std::size_t Utf8SequenceLength(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t n;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // beyond U+10FFFF
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return 0;
  }
  return n;
}

}  // namespace

RecordWriter::RecordWriter(ByteSink& sink, OutputFormat format, JsonInput json_input,
                           std::size_t buffer_bytes)
    : sink_(sink),
      format_(format),
      json_input_(json_input),
      buffer_(new char[buffer_bytes < 64 ? 64 : buffer_bytes]),
      capacity_(buffer_bytes < 64 ? 64 : buffer_bytes) {}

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

void RecordWriter::PutField(std::string_view field) {
  switch (format_) {
    case OutputFormat::kTsv: {
      std::size_t start = 0;
      for (std::size_t i = 0; i < field.size(); ++i) {
        const char c = field[i];
        const char* escaped = c == '\t'   ? "\\t"
                              : c == '\n' ? "\\n"
                              : c == '\r' ? "\\r"
                              : c == '\\' ? "\\\\"
                                          : nullptr;
        if (escaped == nullptr) continue;
        Put(field.substr(start, i - start));
        Put(std::string_view(escaped, 2));
        start = i + 1;
      }
      Put(field.substr(start));
      return;
    }
    case OutputFormat::kCsv: {
      if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        Put(field);
        return;
      }
      PutChar('"');
      std::size_t start = 0;
      for (std::size_t quote = field.find('"'); quote != std::string_view::npos;
           quote = field.find('"', start)) {
        Put(field.substr(start, quote + 1 - start));
        PutChar('"');
        start = quote + 1;
      }
      Put(field.substr(start));
      PutChar('"');
      return;
    }
    case OutputFormat::kJsonl:
      PutJsonString(field);
      return;
  }
}

void RecordWriter::PutJsonString(std::string_view text) {
  PutChar('"');
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    std::size_t n = c < 0x80 ? 1 : Utf8SequenceLength(text.substr(i));
    if (n > 1) {
      i += n;
      continue;
    }
    Put(text.substr(start, i - start));
    if (n == 0) {
      Put("\xEF\xBF\xBD");  // U+FFFD for a byte that is not UTF-8
    } else if (c == '"') {
      Put("\\\"");
    } else if (c == '\\') {
      Put("\\\\");
    } else if (c == '\n') {
      Put("\\n");
    } else if (c == '\r') {
      Put("\\r");
    } else if (c == '\t') {
      Put("\\t");
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      const char u[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      Put(std::string_view(u, sizeof u));
    }
    ++i;
    start = i;
  }
  Put(text.substr(start));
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
  for (std::string_view name : kAddedColumns) {
    if (!first) PutChar(sep);
    PutField(name);
    first = false;
  }
  EndRecord();
}

void RecordWriter::WriteRecord(std::span<const std::string_view> input, const AddedFields& added,
                               std::size_t pad_to) {
  if (format_ == OutputFormat::kJsonl) {
    if (json_input_ == JsonInput::kInput) {
      Put("{\"input\":");
      PutJsonString(input.empty() ? std::string_view() : input[0]);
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
      PutJsonString(kAddedColumns[i]);
      PutChar(':');
      PutJsonString(added[i]);
    }
    Put("}\n");
    return;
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
