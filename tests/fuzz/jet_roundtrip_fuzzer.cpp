// Round-trip fuzzer: the input is CSV text for a small table (autonumber, Long, uncompressed
// and compressed text). When mkdb accepts it, the written file must open in our engine and
// give back every record as it was parsed, in order; anything else aborts. Inputs mkdb
// refuses only need to be refused cleanly.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/jet/database.h"
#include "platform/jet/file.h"
#include "platform/jet/writer.h"
#include "tools/mkdb/csv.h"
#include "tools/mkdb/mkdb.h"

namespace {

namespace w = jet::writer;

w::TableDef Def() {
  w::TableDef t;
  t.name = "Fuzz";
  t.columns = {{.name = "Id", .type = jet::kTypeLong, .autonumber = true},
               {.name = "Num", .type = jet::kTypeLong},
               {.name = "Raw", .type = jet::kTypeText, .length = 2 * 255},
               {.name = "Zip", .type = jet::kTypeText, .length = 2 * 20, .compressed = true}};
  t.indexes = {{"Num", {"Num"}}, {"Id", {"Id"}}};
  return t;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

// What a number field means, written out by hand rather than by the parser under test: one
// optional sign, then decimal digits only. A field mkdb accepted that is not of this form is
// a disagreement, as is a value outside 64 bits.
int64_t Number(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  Check(!text.empty());
  uint64_t magnitude = 0;
  for (const char c : text) {
    Check(c >= '0' && c <= '9');
    Check(magnitude <= (UINT64_MAX - 9) / 10);
    magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
  }
  Check(magnitude <= (negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1));
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  const std::string csv =
      "Id,Num,Raw,Zip\n" + std::string(reinterpret_cast<const char*>(data), size);
  w::DatabaseWriter writer;
  auto table = writer.AddTable(Def());
  Check(table.ok());
  if (!mkdb::LoadCsv(csv, "fuzz.csv", **table).ok()) return 0;
  auto file = writer.Finish();
  Check(file.ok());

  // What the rows should read as: the CSV's own fields, autonumbers counted on.
  std::vector<std::vector<std::optional<std::string>>> expected;  // nullopt: NULL
  int64_t counter = 0;
  bool header = true;
  const platform::Status parsed =
      mkdb::ForEachCsvRecord(csv, [&](int, std::span<const mkdb::CsvField> fields) {
        if (header) {
          header = false;
          return platform::Status::Ok();
        }
        std::vector<std::optional<std::string>> row;
        for (std::size_t i = 0; i < fields.size(); ++i) {
          const bool null =
              !fields[i].quoted && (fields[i].text.empty() || fields[i].text == "\\N");
          if (i == 0) {
            const int64_t id = null ? counter + 1 : Number(fields[i].text);
            counter = std::max(counter, id);
            row.push_back(std::to_string(id));
          } else if (null) {
            row.push_back(std::nullopt);
          } else if (i == 1) {
            row.push_back(std::to_string(Number(fields[i].text)));
          } else {
            row.emplace_back(fields[i].text);
          }
        }
        expected.push_back(std::move(row));
        return platform::Status::Ok();
      });
  Check(parsed.ok());

  auto db = jet::Database::Open(jet::MemoryFile::Borrow(file->data(), file->size()));
  Check(db.ok());
  auto t = (*db)->OpenTable("Fuzz");
  Check(t.ok());
  std::size_t n = 0;
  const platform::Status scanned = t->Scan([&](const jet::RowView& row, bool*) {
    Check(n < expected.size());
    for (std::size_t c = 0; c < 4; ++c) {
      auto v = row.Get(c);
      Check(v.ok());
      const std::optional<std::string>& want = expected[n][c];
      if (!want) {
        Check(v->is_null());
      } else {
        Check(!v->is_null() && v->ToString() == *want);
      }
    }
    ++n;
    return platform::Status::Ok();
  });
  Check(scanned.ok() && n == expected.size());
  return 0;
}
