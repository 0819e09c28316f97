// The SQL gate and the connection-string parser over arbitrary text. Whatever is accepted
// must be one of the two forms: rebuilding the statement from its parts parses back to the
// same parts, and the searched text holds no quote, %, _ or [.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/ado/sql.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)ado::DataSourceOf(text);
  auto st = ado::ParseSelect(text);
  if (!st.ok()) return 0;
  if (st->value.find_first_of("'%_[") != std::string::npos) std::abort();
  std::string again = "Select * from " + st->table;
  if (st->filtered) again += " where " + st->column + " like '%" + st->value + "%'";
  auto back = ado::ParseSelect(again);
  if (!back.ok() || back->table != st->table || back->filtered != st->filtered ||
      back->column != st->column || back->value != st->value) {
    std::abort();
  }
  return 0;
}
