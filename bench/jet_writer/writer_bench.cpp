// Building the Phone table the program ships, at 320,000 rows (Long + Text(255) of 16 hex
// characters, Unicode compression off, two Long indexes):
//   BM_BuildFromValues  rows already parsed: row encoding, page layout, index trees, catalogue
//   BM_BuildFromCsv     the same from CSV text in memory: CSV parsing and UTF-8 decoding too
// The whole kelmora-mkdb process (reading the files, writing the output) is timed separately,
// see docs; the goal for it is 1.3 s.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/jet/writer.h"
#include "tools/mkdb/mkdb.h"

namespace {

namespace w = jet::writer;

w::TableDef PhoneDef() {
  w::TableDef t;
  t.name = "Phone";
  w::ColumnDef app{.name = "AppID", .type = jet::kTypeLong, .autonumber = true};
  w::ColumnDef attr{.name = "AttrID", .type = jet::kTypeLong, .default_value = "0"};
  w::ColumnDef mobile{.name = "Mobile", .type = jet::kTypeText, .length = 510};
  t.columns = {app, attr, mobile};
  t.indexes = {{"AttrID", {"AttrID"}}, {"id", {"AppID"}}};
  return t;
}

// Deterministic Phone-shaped rows: AttrID 1..230241, Mobile 16 upper-case hex digits.
std::string PhoneCsv(int rows) {
  std::mt19937_64 rng(20130320);
  std::string csv = "AppID,AttrID,Mobile\n";
  char line[64];
  for (int i = 0; i < rows; ++i) {
    const auto attr = static_cast<unsigned>(rng() % 230241 + 1);
    std::snprintf(line, sizeof line, ",%u,%016llX\n", attr, static_cast<unsigned long long>(rng()));
    csv += line;
  }
  return csv;
}

void BM_BuildFromValues(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  std::vector<std::vector<w::Value>> values;
  std::mt19937_64 rng(20130320);
  for (int i = 0; i < rows; ++i) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(rng()));
    values.push_back({std::monostate{}, static_cast<int64_t>(rng() % 230241 + 1),
                      std::u16string(hex, hex + 16)});
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    w::DatabaseWriter writer;
    auto table = writer.AddTable(PhoneDef());
    for (const auto& row : values) benchmark::DoNotOptimize((*table)->AddRow(row).ok());
    auto file = writer.Finish();
    bytes = file->size();
    benchmark::DoNotOptimize(file->data());
  }
  state.SetItemsProcessed(state.iterations() * rows);
  state.SetLabel(std::to_string(bytes / jet::kPageSize) + " pages");
}
BENCHMARK(BM_BuildFromValues)->Arg(320000)->Unit(benchmark::kMillisecond);

void BM_BuildFromCsv(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const std::string csv = PhoneCsv(rows);
  for (auto _ : state) {
    w::DatabaseWriter writer;
    auto table = writer.AddTable(PhoneDef());
    const platform::Status s = mkdb::LoadCsv(csv, "Phone.csv", **table);
    if (!s.ok()) state.SkipWithError(s.ToString().c_str());
    auto file = writer.Finish();
    benchmark::DoNotOptimize(file->data());
  }
  state.SetItemsProcessed(state.iterations() * rows);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(csv.size()));
}
BENCHMARK(BM_BuildFromCsv)->Arg(320000)->Unit(benchmark::kMillisecond);

}  // namespace
