// What a user's corrections cost, measured beside the same work without them:
//   BM_Find/0, /20000            - lookup::Directory::Find over 65,536 random known numbers, on
//                                  the data alone and with 20,000 prefixes corrected (about 4 %
//                                  of the numbers land on one, as they would in a real list)
//   BM_FindCorrectedOnly         - numbers whose prefixes are all corrected: the corrected path
//   BM_CApiFields/0, /20000      - kelmora_lookup_fields through libkelmora.so, with
//                                  kelmora_prefetch eight numbers ahead (what bindings call),
//                                  on a handle without and with the same corrections loaded
//   BM_ParseCorrections/100000   - checking 100,000 rows (in memory) into Corrections
//   BM_LoadCorrectionsFile/100000 - the same from a file, through kelmora_load_corrections
// After the run, each rate with corrections is printed as a ratio of the rate without (the
// goal: at least 0.9). For figures, build with optimisation (a Release build of this target,
// e.g. cmake -DCMAKE_BUILD_TYPE=Release -DKELMORA_BUILD_UI=OFF) and run it with
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true, so that the runs with
// and without corrections take turns.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lookup/corrections.h"
#include "lookup/directory.h"
#include "lookup/kelmora.h"

namespace {

constexpr std::size_t kPoolSize = 1 << 16;

std::uint64_t Next(std::uint64_t& state) {
  state = state * 6364136223846793005u + 1442695040888963407u;
  return state >> 20;
}

// Random known numbers, the same on every run.
const std::vector<std::string>& Numbers() {
  static const std::vector<std::string> numbers = [] {
    std::vector<std::string> out;
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    const lookup::Directory& d = lookup::Directory::Embedded();
    while (out.size() < kPoolSize) {
      std::string text = std::to_string(13000000000u + Next(state) % 7000000000u);
      if (d.Find(text).status == lookup::Status::kFound) out.push_back(std::move(text));
    }
    return out;
  }();
  return numbers;
}

// A corrections file of `rows` rows: known prefixes spread over the whole range, each moved to
// the place of another known prefix, and from 100,000 rows on also 9,000 prefixes of segment 161
// added, as a user who keeps up with the changes of a few years would write it.
const std::string& CorrectionsCsv(std::size_t rows) {
  static std::map<std::size_t, std::string> made;
  std::string& csv = made[rows];
  if (!csv.empty()) return csv;
  const lookup::Directory& d = lookup::Directory::Embedded();
  std::vector<std::uint32_t> known;
  std::vector<std::uint32_t> unknown_161;  // segment 161 is left to the added rows
  for (std::uint32_t p = 1300000; p < 2000000; ++p) {
    const bool found = d.Find(std::to_string(p) + "0000").status == lookup::Status::kFound;
    if (p / 10000 == 161) {
      if (!found) unknown_161.push_back(p);
    } else if (found) {
      known.push_back(p);
    }
  }
  const std::size_t added = rows >= 100000 ? std::min<std::size_t>(9000, unknown_161.size()) : 0;
  csv = "prefix,carrier,province,city\n";
  const std::size_t step = known.size() / (rows - added);
  for (std::size_t i = 0; i < rows - added; ++i) {
    const lookup::Answer there =
        d.Find(std::to_string(known[(i * step + known.size() / 2) % known.size()]) + "0000");
    csv += std::to_string(known[i * step]) + ",," + std::string(there.province) + "," +
           std::string(there.city) + "\n";
  }
  for (std::size_t i = 0; i < added; ++i) {
    csv += std::to_string(unknown_161[i]) + ",广电,北京,北京\n";
  }
  return csv;
}

std::string WriteTemporary(std::size_t rows) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("kelmora_corrections_bench_" + std::to_string(rows) + ".csv");
  std::ofstream(path, std::ios::binary) << CorrectionsCsv(rows);
  return path.string();
}

const lookup::Directory& WithCorrections(std::size_t rows) {
  static std::map<std::size_t, std::unique_ptr<lookup::Directory>> made;
  std::unique_ptr<lookup::Directory>& d = made[rows];
  if (rows == 0) return lookup::Directory::Embedded();
  if (!d) {
    auto corrections = lookup::Corrections::Parse("bench.csv", CorrectionsCsv(rows),
                                                  lookup::Directory::Embedded());
    if (!corrections.ok()) {
      std::fprintf(stderr, "%s\n", corrections.status().message().c_str());
      std::abort();
    }
    d = lookup::Corrected(lookup::Directory::Embedded(), std::move(corrections).value());
  }
  return *d;
}

void Consume(const lookup::Answer& a) {
  benchmark::DoNotOptimize(a.status);
  benchmark::DoNotOptimize(a.city.data());
  benchmark::DoNotOptimize(a.area_code.data());
}

void BM_Find(benchmark::State& state) {
  const lookup::Directory& d = WithCorrections(static_cast<std::size_t>(state.range(0)));
  const std::vector<std::string>& numbers = Numbers();
  std::size_t i = 0;
  for (auto _ : state) Consume(d.Find(numbers[i++ % kPoolSize]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Find)->Arg(0)->Arg(20000);

void BM_FindCorrectedOnly(benchmark::State& state) {
  const lookup::Directory& d = WithCorrections(20000);
  std::vector<std::string> numbers;
  for (const std::string& n : Numbers()) {
    if (d.Find(n).corrected) numbers.push_back(n);
  }
  std::size_t i = 0;
  for (auto _ : state) Consume(d.Find(numbers[i++ % numbers.size()]));
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(std::to_string(numbers.size()) + " numbers");
}
BENCHMARK(BM_FindCorrectedOnly);

void BM_CApiFields(benchmark::State& state) {
  const auto rows = static_cast<std::size_t>(state.range(0));
  kelmora* k = kelmora_open();
  if (rows != 0) {
    const std::string path = WriteTemporary(rows);
    char error[256];
    if (kelmora_load_corrections(k, path.c_str(), error, sizeof error) < 0) {
      state.SkipWithError(error);
      kelmora_close(k);
      return;
    }
    std::filesystem::remove(path);
  }
  const std::vector<std::string>& numbers = Numbers();
  kelmora_fields f;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& ahead = numbers[(i + 8) % kPoolSize];
    kelmora_prefetch(k, ahead.data(), ahead.size());
    const std::string& n = numbers[i++ % kPoolSize];
    benchmark::DoNotOptimize(kelmora_lookup_fields(k, n.data(), n.size(), &f));
    benchmark::DoNotOptimize(f.value[6]);
  }
  state.SetItemsProcessed(state.iterations());
  kelmora_close(k);
}
BENCHMARK(BM_CApiFields)->Arg(0)->Arg(20000);

void BM_ParseCorrections(benchmark::State& state) {
  const std::string& csv = CorrectionsCsv(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto corrections = lookup::Corrections::Parse("bench.csv", csv, lookup::Directory::Embedded());
    if (!corrections.ok()) state.SkipWithError(corrections.status().message().c_str());
    benchmark::DoNotOptimize(corrections);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(csv.size()));
}
BENCHMARK(BM_ParseCorrections)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_LoadCorrectionsFile(benchmark::State& state) {
  const std::string path = WriteTemporary(static_cast<std::size_t>(state.range(0)));
  kelmora* k = kelmora_open();
  char error[256];
  for (auto _ : state) {
    if (kelmora_load_corrections(k, path.c_str(), error, sizeof error) < 0) {
      state.SkipWithError(error);
      break;
    }
    // Each load keeps its corrections until the handle closes: a new handle now and then.
    state.PauseTiming();
    kelmora_close(k);
    k = kelmora_open();
    state.ResumeTiming();
  }
  kelmora_close(k);
  std::filesystem::remove(path);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadCorrectionsFile)->Arg(100000)->Unit(benchmark::kMillisecond);

// Prints, after the usual table, each "/20000" rate as a ratio of its "/0" rate.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const auto it = run.counters.find("items_per_second");
      if (it == run.counters.end()) continue;
      std::vector<double>& rates = rates_[run.benchmark_name()];
      rates.push_back(it->second.value);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    for (const char* name : {"BM_Find", "BM_CApiFields"}) {
      const double without = Best(std::string(name) + "/0");
      const double with = Best(std::string(name) + "/20000");
      if (without > 0 && with > 0) {
        std::printf("%s: with 20,000 corrections %.3f x the rate without (best runs)\n", name,
                    with / without);
      }
    }
  }

 private:
  double Best(const std::string& name) const {
    const auto it = rates_.find(name);
    double best = 0;
    if (it != rates_.end()) {
      for (double r : it->second) best = std::max(best, r);
    }
    return best;
  }
  std::map<std::string, std::vector<double>> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Numbers();  // built before any timing
  WithCorrections(20000);
  CorrectionsCsv(100000);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
