// lookup::ParseNumber and Directory::Find on arbitrary bytes: never a crash or an
// out-of-bounds read, and the two ways into the directory agree on mobiles. A text read as a
// mobile holds eleven ASCII digits beginning with 1 and reads back as itself; every other
// answer is either a reason or a number of its kind in its one written form, with a remark only
// for a landline of a retired area code.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lookup/directory.h"

namespace {

bool Digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return !text.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;  // a long line is refused the same way, only slower
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const lookup::Number number = lookup::ParseNumber(text);
  const lookup::Directory& directory = lookup::Directory::Embedded();
  const lookup::Answer answer = directory.Find(text);
  if (answer.status == lookup::Status::kInvalid) {
    if (answer.reason.empty() || answer.number_size != 0 || answer.kind != lookup::Kind::kNone) {
      abort();
    }
  } else {
    const std::string_view n = answer.number_text();
    const bool remark_allowed = answer.kind == lookup::Kind::kFixedLine &&
                                answer.status == lookup::Status::kFound &&
                                answer.reason.starts_with("area code ");
    if ((!answer.reason.empty() && !remark_allowed) || n.size() > lookup::kMaxNumberText) abort();
    if (answer.kind == lookup::Kind::kInternational ? !(n[0] == '+' && Digits(n.substr(1)))
                                                    : !Digits(n)) {
      abort();
    }
    if (answer.extension_size > lookup::kMaxExtensionDigits ||
        (answer.extension_size != 0 && !Digits(answer.extension_text()))) {
      abort();
    }
  }
  if (!number.ok()) return 0;
  if (number.digits[0] != '1') abort();
  for (char c : number.digits) {
    if (c < '0' || c > '9') abort();
  }
  const lookup::Number again = lookup::ParseNumber(number.text());
  if (!again.ok() || again.text() != number.text()) abort();
  // Every mobile ParseNumber reads, Find reads the same way; eleven digits in a segment that
  // holds no mobiles are refused both ways, for the same reason.
  const lookup::Answer parsed = directory.Find(number);
  if (parsed.status == lookup::Status::kInvalid) {
    if (answer.status != lookup::Status::kInvalid || answer.reason != parsed.reason) abort();
    return 0;
  }
  if (answer.kind != lookup::Kind::kMobile || answer.status != parsed.status ||
      answer.number_text() != number.text() || answer.city != parsed.city ||
      answer.area_code != parsed.area_code || answer.corp != parsed.corp) {
    abort();
  }
  return 0;
}
