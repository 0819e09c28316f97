// Open-and-scan over arbitrary files: every table, every column of every row, a row read by
// id, and each LIKE answered by the scan of stored bytes, which must agree with a substring
// test on each row's decoded value. Non-OK answers are fine; crashes, sanitizer reports, hangs
// and disagreements are not.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/ado/search.h"
#include "platform/jet/database.h"
#include "tests/fuzz/jet_fuzz_base.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * jet::kPageSize) return 0;  // keep runs fast
  const std::vector<std::uint8_t> file = kelmora_fuzz::Materialize(data, size);
  auto db = jet::Database::Open(jet::MemoryFile::Borrow(file.data(), file.size()));
  if (!db.ok()) return 0;
  for (const auto& entry : (*db)->tables()) {
    auto table = (*db)->OpenTableAt(entry.page, entry.name);
    if (!table.ok()) continue;
    std::vector<jet::RowId> ids;
    (void)table->Scan([&](const jet::RowView& row, bool*) {
      ids.push_back(row.id());
      for (std::size_t c = 0; c < table->info().columns.size(); ++c) (void)row.Get(c);
      return platform::Status::Ok();
    });
    if (!ids.empty()) (void)table->ReadRow(ids.back());
    if (entry.system) continue;
    for (std::size_t c = 0; c < table->info().columns.size(); ++c) {
      if (!ado::IsSearchable(table->info().columns[c])) continue;
      for (const char* needle : {"1", "GSM", "中"}) {
        auto a = ado::TableSearch(*table).Run(static_cast<int>(c), needle);
        std::vector<jet::RowId> b;
        const platform::Status s = table->Scan([&](const jet::RowView& row, bool*) {
          auto v = row.Get(c);
          if (!v.ok()) return v.status();
          if (!v->is_null() && v->ToString().find(needle) != std::string::npos) {
            b.push_back(row.id());
          }
          return platform::Status::Ok();
        });
        if (a.ok() && s.ok() && *a != b) std::abort();  // the two ways disagree
      }
    }
  }
  return 0;
}
