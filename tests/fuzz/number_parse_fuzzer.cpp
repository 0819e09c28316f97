// lookup::ParseNumber and Directory::Find on arbitrary bytes: never a crash or an
// out-of-bounds read, and the two ways into the directory always agree. A text read as a
// number holds eleven ASCII digits beginning with 1 and reads back as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lookup/directory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;  // a long line is refused the same way, only slower
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const lookup::Number number = lookup::ParseNumber(text);
  const lookup::Directory& directory = lookup::Directory::Embedded();
  const lookup::Answer answer = directory.Find(text);
  if (!number.ok()) {
    if (answer.status != lookup::Status::kInvalid || answer.reason != number.reason) abort();
    return 0;
  }
  if (number.digits[0] != '1') abort();
  for (char c : number.digits) {
    if (c < '0' || c > '9') abort();
  }
  const lookup::Number again = lookup::ParseNumber(number.text());
  if (!again.ok() || again.text() != number.text()) abort();
  const lookup::Answer parsed = directory.Find(number);
  if (answer.status == lookup::Status::kInvalid || answer.status != parsed.status ||
      answer.number_text() != number.text() || answer.city != parsed.city ||
      answer.area_code != parsed.area_code) {
    abort();
  }
  return 0;
}
