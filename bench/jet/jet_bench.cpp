// Jet engine and ADO facade throughput on the 300,000-row fixture (16 hex characters per
// value) and, when present, a Phone-shaped file (16 hex characters, Unicode compression off).
//   BM_Open            map the file, check page 0, read the catalogue
//   BM_FullScan        "Select * from T": every row located and parsed, storage order kept
//   BM_FirstQuery/*    a table's first LIKE statement: a scan of the stored bytes
//   BM_Lookup/*        steady state: the same query on a connection that has seen the table
//   BM_BuildIndex      decoding the column for the steady state (once per table)
// Case names: first = value of the first stored row, last = of the last one, miss = absent.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ado/ado.h"
#include "platform/jet/database.h"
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
    const std::string hex = kelmora_test::Hex300kPath();
    if (!hex.empty()) {
      list.push_back({"hex300k", hex, "Hex300k", "HexKey", "", ""});
    }
    if (const char* phone = std::getenv("KELMORA_PHONE_MDB")) {
      list.push_back({"phone", phone, "Phone", "Mobile", "", ""});
    }
    for (Subject& s : list) {
      ado::TADOConnection connection;
      connection.set_connection_string("Data Source=" + s.path);
      ado::TADOQuery query(&connection);
      query.SQL().Add("Select * from " + s.table);
      query.Open();
      const int column = connection.database().OpenTable(s.table)->def().FindColumn(s.column);
      s.first = query.FieldAsString(static_cast<std::size_t>(column));
      for (std::size_t i = 1; i < query.RecordCount(); ++i) query.Next();
      s.last = query.FieldAsString(static_cast<std::size_t>(column));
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
  auto db = jet::Database::OpenPath(s->path);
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

void BM_BuildIndex(benchmark::State& state, const Subject* s) {
  ado::TADOConnection connection;
  connection.set_connection_string("Data Source=" + s->path);
  ado::TADOQuery query(&connection);
  const std::string sql = Like(*s, s->first);
  for (auto _ : state) {
    state.PauseTiming();
    connection.Close();
    RunQuery(query, sql);
    state.ResumeTiming();
    RunQuery(query, sql);  // the second statement on the table builds the column index
  }
}

[[maybe_unused]] const bool kRegistered = [] {
  for (const Subject& s : Subjects()) {
    benchmark::RegisterBenchmark(("BM_Open/" + s.label).c_str(), BM_Open, &s);
    benchmark::RegisterBenchmark(("BM_FullScan/" + s.label).c_str(), BM_FullScan, &s)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_BuildIndex/" + s.label).c_str(), BM_BuildIndex, &s)
        ->Unit(benchmark::kMillisecond);
    for (int which = 0; which < 3; ++which) {
      benchmark::RegisterBenchmark(("BM_FirstQuery/" + s.label + "/" + kWhich[which]).c_str(),
                                   BM_FirstQuery, &s, which)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("BM_Lookup/" + s.label + "/" + kWhich[which]).c_str(),
                                   BM_Lookup, &s, which)
          ->Unit(benchmark::kMicrosecond);
    }
  }
  return true;
}();

}  // namespace
