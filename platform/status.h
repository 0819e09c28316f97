// Errors as values for the core (engine, writer, resources): a closed set of codes from named
// factories, and Result<T> for a value or the Status that says why there is none.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace platform {

// Copyable and movable.
class [[nodiscard]] Status {
 public:
  enum class Code { kOk, kNotFound, kCorruption, kNotSupported, kInvalidArgument, kIOError };

  Status() = default;
  static Status Ok() { return Status(); }
  static Status NotFound(std::string_view msg) { return Status(Code::kNotFound, msg); }
  static Status Corruption(std::string_view msg) { return Status(Code::kCorruption, msg); }
  static Status NotSupported(std::string_view msg) { return Status(Code::kNotSupported, msg); }
  static Status InvalidArgument(std::string_view msg) {
    return Status(Code::kInvalidArgument, msg);
  }
  static Status IOError(std::string_view msg) { return Status(Code::kIOError, msg); }

  bool ok() const { return code_ == Code::kOk; }
  Code code() const { return code_; }
  const std::string& message() const { return message_; }
  // "Corruption: data page 12: row table overruns"; "OK" when ok.
  std::string ToString() const;

 private:
  Status(Code code, std::string_view msg) : code_(code), message_(msg) {}
  Code code_ = Code::kOk;
  std::string message_;
};

// A value or the Status that says why there is none. Copyable and movable when T is. Reading
// the value of a failed Result is a bug of the caller's (it asserts), never a file's fault.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  // REQUIRES: !status.ok(); a Result that holds nothing must say why.
  Result(Status status) : status_(std::move(status)) {  // NOLINT: implicit by design
    assert(!status_.ok());
  }

  bool ok() const { return value_.has_value(); }
  const Status& status() const { return status_; }
  // REQUIRES: ok().
  T& value() & { return checked(); }
  const T& value() const& { return checked(); }
  T&& value() && { return std::move(checked()); }
  T& operator*() & { return checked(); }
  const T& operator*() const& { return checked(); }
  T* operator->() { return &checked(); }
  const T* operator->() const { return &checked(); }

 private:
  T& checked() {
    assert(value_.has_value());
    return *value_;
  }
  const T& checked() const {
    assert(value_.has_value());
    return *value_;
  }

  std::optional<T> value_;
  Status status_;
};

// `text` as an error message may echo it: whole when it is short, else its first 64 bytes (a
// UTF-8 character is not split) and how many bytes were left out, so that a name or value
// of any length leaves the message one readable line.
inline std::string Excerpt(std::string_view text) {
  constexpr std::size_t kKeep = 64;
  constexpr std::size_t kWhole = 96;  // not worth cutting below this
  if (text.size() <= kWhole) return std::string(text);
  std::size_t cut = kKeep;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "... (" + std::to_string(text.size() - cut) +
         " more bytes)";
}

inline std::string Status::ToString() const {
  const char* name = "OK";
  switch (code_) {
    case Code::kOk:
      return "OK";
    case Code::kNotFound:
      name = "Not found";
      break;
    case Code::kCorruption:
      name = "Corruption";
      break;
    case Code::kNotSupported:
      name = "Not supported";
      break;
    case Code::kInvalidArgument:
      name = "Invalid argument";
      break;
    case Code::kIOError:
      name = "IO error";
      break;
  }
  return std::string(name) + ": " + message_;
}

}  // namespace platform
