// A small JSON reader for the schema file: objects keep their key order, numbers keep their
// text so that integers are read exactly, and errors say where (line and column).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/status.h"

namespace mkdb {

struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::string text;               // string contents (UTF-8) or the number as written
  std::vector<JsonValue> items;   // array elements, or an object's values
  std::vector<std::string> keys;  // an object's keys, items[i] belongs to keys[i]
  int line = 0;                   // where the value starts, 1-based
  int column = 0;

  const JsonValue* Find(std::string_view key) const;
  // The number as a whole number, if it is one and fits.
  std::optional<int64_t> AsInteger() const;
};

// Parses a whole document; trailing text other than white space is an error. Nesting deeper
// than 64 levels is refused.
platform::Result<JsonValue> ParseJson(std::string_view text);

}  // namespace mkdb
