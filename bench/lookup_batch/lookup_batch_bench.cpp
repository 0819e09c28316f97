// Numbers answered per second in process, on one core, over a fixed pool of 65,536 numbers
// whose prefixes the data holds (the same pool for every benchmark):
//   BM_KelmoraText               - lookup::Directory::Find, 11-digit text to a full answer
//   BM_KelmoraWrittenText        - the same numbers written "+86 138-0013-8000"
//   BM_KelmoraParsed             - numbers read beforehand (lookup::Number)
//   BM_KelmoraCApi               - kelmora_lookup through libkelmora.so
//   BM_LibphonenumberParseLookup - libphonenumber: PhoneNumberUtil::Parse(text, "CN") and
//                                  PhoneNumberOfflineGeocoder::GetDescriptionForNumber (zh)
//   BM_LibphonenumberPreparsed   - its geocoder alone, on numbers parsed beforehand
// After the run, the ratios of Kelmora's text rate to libphonenumber's two rates are printed.
// Build with the release preset for figures: cmake --preset release && cmake --build
// build/release --target lookup_batch && build/release/bench/lookup_batch/lookup_batch
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "lookup/directory.h"
#include "lookup/kelmora.h"

#ifdef KELMORA_BENCH_LIBPHONENUMBER
#include <phonenumbers/geocoding/phonenumber_offline_geocoder.h>
#include <phonenumbers/phonenumberutil.h>
#include <unicode/locid.h>
#endif

namespace {

constexpr std::size_t kPoolSize = 1 << 16;

// Random known numbers, the same on every run.
const std::vector<std::string>& Numbers() {
  static const std::vector<std::string> numbers = [] {
    std::vector<std::string> out;
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    const lookup::Directory& d = lookup::Directory::Embedded();
    while (out.size() < kPoolSize) {
      state = state * 6364136223846793005u + 1442695040888963407u;
      const std::uint64_t n = 13000000000u + (state >> 20) % 7000000000u;
      std::string text = std::to_string(n);
      if (d.Find(text).status == lookup::Status::kFound) out.push_back(std::move(text));
    }
    return out;
  }();
  return numbers;
}

std::vector<std::string> Written() {
  std::vector<std::string> out;
  for (const std::string& n : Numbers()) {
    out.push_back("+86 " + n.substr(0, 3) + "-" + n.substr(3, 4) + "-" + n.substr(7));
  }
  return out;
}

void Consume(const lookup::Answer& a) {
  benchmark::DoNotOptimize(a.city.data());
  benchmark::DoNotOptimize(a.area_code.data());
}

void BM_KelmoraText(benchmark::State& state) {
  const lookup::Directory& d = lookup::Directory::Embedded();
  const std::vector<std::string>& numbers = Numbers();
  std::size_t i = 0;
  for (auto _ : state) {
    Consume(d.Find(numbers[i++ % kPoolSize]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KelmoraText);

void BM_KelmoraWrittenText(benchmark::State& state) {
  const lookup::Directory& d = lookup::Directory::Embedded();
  const std::vector<std::string> numbers = Written();
  std::size_t i = 0;
  for (auto _ : state) {
    Consume(d.Find(numbers[i++ % kPoolSize]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KelmoraWrittenText);

void BM_KelmoraParsed(benchmark::State& state) {
  const lookup::Directory& d = lookup::Directory::Embedded();
  std::vector<lookup::Number> numbers;
  for (const std::string& n : Numbers()) numbers.push_back(lookup::ParseNumber(n));
  std::size_t i = 0;
  for (auto _ : state) {
    Consume(d.Find(numbers[i++ % kPoolSize]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KelmoraParsed);

void BM_KelmoraCApi(benchmark::State& state) {
  kelmora* k = kelmora_open();
  const std::vector<std::string>& numbers = Numbers();
  kelmora_answer a;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& n = numbers[i++ % kPoolSize];
    benchmark::DoNotOptimize(kelmora_lookup(k, n.data(), n.size(), &a));
    benchmark::DoNotOptimize(a.city);
  }
  kelmora_close(k);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KelmoraCApi);

#ifdef KELMORA_BENCH_LIBPHONENUMBER
using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberOfflineGeocoder;
using i18n::phonenumbers::PhoneNumberUtil;

void BM_LibphonenumberParseLookup(benchmark::State& state) {
  const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
  PhoneNumberOfflineGeocoder geocoder;
  const icu::Locale zh("zh", "CN");
  const std::vector<std::string>& numbers = Numbers();
  std::size_t i = 0;
  for (auto _ : state) {
    PhoneNumber number;
    util.Parse(numbers[i++ % kPoolSize], "CN", &number);
    benchmark::DoNotOptimize(geocoder.GetDescriptionForNumber(number, zh));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LibphonenumberParseLookup);

void BM_LibphonenumberPreparsed(benchmark::State& state) {
  const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
  PhoneNumberOfflineGeocoder geocoder;
  const icu::Locale zh("zh", "CN");
  std::vector<PhoneNumber> numbers(kPoolSize);
  for (std::size_t i = 0; i < kPoolSize; ++i) util.Parse(Numbers()[i], "CN", &numbers[i]);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(geocoder.GetDescriptionForNumber(numbers[i++ % kPoolSize], zh));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LibphonenumberPreparsed);
#endif

// Prints the console report and keeps each benchmark's rate for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto it = run.counters.find("items_per_second");
      if (it != run.counters.end() && run.run_type == Run::RT_Iteration) {
        rates_[run.run_name.function_name] = it->second.value;
      }
    }
  }
  void PrintRatios() const {
    const auto rate = [&](const char* name) {
      const auto it = rates_.find(name);
      return it == rates_.end() ? 0.0 : it->second;
    };
    const double ours = rate("BM_KelmoraText");
    for (const char* theirs : {"BM_LibphonenumberParseLookup", "BM_LibphonenumberPreparsed"}) {
      if (ours > 0 && rate(theirs) > 0) {
        std::printf("BM_KelmoraText / %s: %.0fx (%.1f M/s against %.3f M/s)\n", theirs,
                    ours / rate(theirs), ours / 1e6, rate(theirs) / 1e6);
      }
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Numbers();  // built before any timing
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
