// Jet engine and ADO facade throughput on a Phone-shaped file of our writer (320,000 rows,
// Mobile = 16 hex characters, Unicode compression off; written into the build tree on first
// use) and, when the shared fixtures are present, Jackcess's 300,000-row file (16 hex
// characters, compressed column). KELMORA_PHONE_MDB names another Phone-shaped file.
//   BM_Open            map the file, check page 0, read the catalogue
//   BM_FullScan        "Select * from T": every row located and parsed, storage order kept
//   BM_FirstQuery/*    a table's first LIKE statement: a scan of the stored bytes
//   BM_Lookup/*        a later statement: the same query on a connection that has seen the
//                      table (again a scan; only the table's definition is kept)
// Case names: first = value of the first stored row, last = of the last one, miss = absent.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ado/ado.h"
#include "platform/jet/database.h"
#include "tests/jet/sample_db.h"
#include "tests/jet/testdata.h"

namespace {

struct Subject {
  std::string label;
  std::string path;
  std::string table;
  std::string column;
  std::string first, last;
};

std::vector<Subject>& Subjects() {
  static std::vector<Subject> subjects = [] {
    std::vector<Subject> list;
    std::string phone = KELMORA_BINARY_DIR "/testdata/bench_phone320k.mdb";
    if (const char* other = std::getenv("KELMORA_PHONE_MDB")) phone = other;
    if (!std::filesystem::exists(phone)) {
      std::filesystem::create_directories(std::filesystem::path(phone).parent_path());
      const auto bytes = kelmora_test::BuildPhoneDb(320000);
      if (!jet::writer::WriteFileAtomically(phone, bytes).ok()) std::abort();
    }
    list.push_back({"phone320k", phone, "Phone", "Mobile", "", ""});
    const std::string hex = kelmora_test::Hex300kPath();
    if (!hex.empty()) {
      list.push_back({"hex300k", hex, "Hex300k", "HexKey", "", ""});
    }
    for (Subject& s : list) {
      auto db = jet::Database::OpenPath(s.path);
      auto table = db.ok() ? (*db)->OpenTable(s.table) : platform::Result<jet::Table>(db.status());
      if (!table.ok()) std::abort();
      const auto column = static_cast<std::size_t>(table->info().FindColumn(s.column));
      if (!table
               ->Scan([&](const jet::RowView& row, bool*) {
                 s.last = row.Get(column)->text;
                 if (s.first.empty()) s.first = s.last;
                 return platform::Status::Ok();
               })
               .ok()) {
        std::abort();
      }
    }
    return list;
  }();
  return subjects;
}

std::string Like(const Subject& s, const std::string& value) {
  return "Select * from " + s.table + " where " + s.column + " like '%" + value + "%'  ";
}

std::string Needle(const Subject& s, int which) {
  return which == 0 ? s.first : which == 1 ? s.last : std::string("0123456789ABCDEG");
}

const char* kWhich[] = {"first", "last", "miss"};

void RunQuery(ado::TADOQuery& query, const std::string& sql) {
  query.Close();
  query.SQL().Clear();
  query.SQL().Add(sql);
  query.Open();
  benchmark::DoNotOptimize(query.Eof());
}

void BM_Open(benchmark::State& state, const Subject* s) {
  for (auto _ : state) {
    auto db = jet::Database::OpenPath(s->path);
    if (!db.ok()) state.SkipWithError(db.status().ToString().c_str());
    benchmark::DoNotOptimize(db);
  }
}

void BM_FullScan(benchmark::State& state, const Subject* s) {
  ado::TADOConnection connection;
  connection.set_connection_string("Data Source=" + s->path);
  ado::TADOQuery query(&connection);
  std::size_t rows = 0;
  for (auto _ : state) {
    RunQuery(query, "Select * from " + s->table);
    rows = query.RecordCount();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows));
}

void BM_FirstQuery(benchmark::State& state, const Subject* s, int which) {
  ado::TADOConnection connection;
  connection.set_connection_string("Data Source=" + s->path);
  ado::TADOQuery query(&connection);
  const std::string sql = Like(*s, Needle(*s, which));
  for (auto _ : state) {
    state.PauseTiming();
    connection.Close();  // forget what the connection learnt about the table
    connection.Open();
    state.ResumeTiming();
    RunQuery(query, sql);
  }
  state.SetLabel(kWhich[which]);
}

void BM_Lookup(benchmark::State& state, const Subject* s, int which) {
  ado::TADOConnection connection;
  connection.set_connection_string("Data Source=" + s->path);
  ado::TADOQuery query(&connection);
  const std::string sql = Like(*s, Needle(*s, which));
  RunQuery(query, sql);
  RunQuery(query, sql);
  for (auto _ : state) RunQuery(query, sql);
  if ((which == 2) != query.Eof()) state.SkipWithError("wrong answer");
  state.SetLabel(kWhich[which]);
}

[[maybe_unused]] const bool kRegistered = [] {
  for (const Subject& s : Subjects()) {
    benchmark::RegisterBenchmark(("BM_Open/" + s.label).c_str(), BM_Open, &s);
    benchmark::RegisterBenchmark(("BM_FullScan/" + s.label).c_str(), BM_FullScan, &s)
        ->Unit(benchmark::kMillisecond);
    for (int which = 0; which < 3; ++which) {
      benchmark::RegisterBenchmark(("BM_FirstQuery/" + s.label + "/" + kWhich[which]).c_str(),
                                   BM_FirstQuery, &s, which)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("BM_Lookup/" + s.label + "/" + kWhich[which]).c_str(),
                                   BM_Lookup, &s, which)
          ->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

}  // namespace
