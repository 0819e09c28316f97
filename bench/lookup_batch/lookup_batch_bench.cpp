// Numbers answered per second in process, on one core, over a fixed pool of 65,536 numbers
// whose prefixes the data holds (the same pool for every benchmark):
//   BM_KelmoraText               - lookup::Directory::Find, 11-digit text to a full answer
//   BM_KelmoraWrittenText        - the same numbers written "+86 138-0013-8000"
//   BM_KelmoraParsed             - numbers read beforehand (lookup::Number)
//   BM_KelmoraCApi               - kelmora_lookup through libkelmora.so
//   BM_KelmoraCApiFields/0, /8   - kelmora_lookup_fields (what bindings call), without and
//                                  with kelmora_prefetch eight numbers ahead, as the Python
//                                  binding's bulk calls do
//   BM_PrefixLoadFloor           - the floor under BM_KelmoraText: reading the digits and the
//                                  one prefix-table load alone
//   BM_LibphonenumberParseLookup - libphonenumber: PhoneNumberUtil::Parse(text, "CN"),
//                                  GetNumberType and
//                                  PhoneNumberOfflineGeocoder::GetDescriptionForNumber (zh)
//   BM_LibphonenumberPreparsed   - its geocoder alone, on numbers parsed beforehand
// and the other kinds, each pool of 65,536 written as people write them:
//   BM_KelmoraFixedLine / BM_LibphonenumberFixedLine - landlines of every area code,
//                                  "0755-12345678" (libphonenumber: parse, type, geocode)
//   BM_KelmoraShort / BM_LibphonenumberShort - 110, 10086, 12345, 95588, 96xxx, 400 and 800
//                                  numbers (libphonenumber: parse, ShortNumberInfo's validity
//                                  and emergency check, or the type of a 400/800 number)
// After the run, the ratios of Kelmora's rates to libphonenumber's on the same inputs are
// printed.
// Build with the release preset for figures: cmake --preset release && cmake --build
// build/release --target lookup_batch && build/release/bench/lookup_batch/lookup_batch
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lookup/directory.h"
#include "lookup/kelmora.h"
#include "lookup/table.h"

#ifdef KELMORA_BENCH_LIBPHONENUMBER
#include <phonenumbers/geocoding/phonenumber_offline_geocoder.h>
#include <phonenumbers/phonenumberutil.h>
#include <phonenumbers/shortnumberinfo.h>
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

// Landlines of every area code the data has, local numbers drawn at random.
const std::vector<std::string>& FixedLines() {
  static const std::vector<std::string> numbers = [] {
    const lookup::Directory& d = lookup::Directory::Embedded();
    std::vector<std::string> codes;
    for (int n = 10; n <= 999; ++n) {
      const std::string code = "0" + std::to_string(n);
      for (const char* local : {"-2345678", "-23456789"}) {
        if (d.Find(code + local).kind == lookup::Kind::kFixedLine) {
          codes.push_back(code + local);
          break;
        }
      }
    }
    std::vector<std::string> out;
    std::uint64_t state = 0x2545F4914F6CDD1Du;
    while (out.size() < kPoolSize) {
      state = state * 6364136223846793005u + 1442695040888963407u;
      std::string text = codes[(state >> 33) % codes.size()];
      for (std::size_t i = text.find('-') + 2; i < text.size(); ++i) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        text[i] = static_cast<char>('0' + (state >> 60) % 10);
      }
      out.push_back(std::move(text));
    }
    return out;
  }();
  return numbers;
}

// Short and nationwide numbers, in turn.
const std::vector<std::string>& Shorts() {
  static const std::vector<std::string> numbers = [] {
    const char* const kinds[] = {"110",   "119",   "120",   "10086",      "10010",
                                 "10000", "12345", "95588", "955888",     "96123",
                                 "95555", "12306", "100xx", "4001234567", "8001234567"};
    std::vector<std::string> out;
    for (std::size_t i = 0; out.size() < kPoolSize; ++i) {
      std::string text = kinds[i % std::size(kinds)];
      if (text == "100xx") text = "100" + std::to_string(10 + i % 90);
      out.push_back(std::move(text));
    }
    return out;
  }();
  return numbers;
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

// The floor under BM_KelmoraText: the digits read and the one load from the prefix table that
// every answer needs (1.4 MB, larger than this machine's L2), nothing else.
void BM_PrefixLoadFloor(benchmark::State& state) {
  const lookup::internal::Table& t = lookup::internal::kEmbeddedTable;
  const std::vector<std::string>& numbers = Numbers();
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& n = numbers[i++ % kPoolSize];
    std::uint32_t prefix = 0;
    for (std::size_t k = 0; k < lookup::kPrefixDigits; ++k) {
      prefix = prefix * 10 + static_cast<std::uint32_t>(n[k] - '0');
    }
    const std::uint32_t slot = prefix - t.first_prefix;
    benchmark::DoNotOptimize(slot < t.prefix_count ? t.place_of_prefix[slot] : 0);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PrefixLoadFloor);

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

void BM_KelmoraFixedLine(benchmark::State& state) {
  const lookup::Directory& d = lookup::Directory::Embedded();
  const std::vector<std::string>& numbers = FixedLines();
  std::size_t i = 0;
  for (auto _ : state) {
    Consume(d.Find(numbers[i++ % kPoolSize]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KelmoraFixedLine);

void BM_KelmoraShort(benchmark::State& state) {
  const lookup::Directory& d = lookup::Directory::Embedded();
  const std::vector<std::string>& numbers = Shorts();
  std::size_t i = 0;
  for (auto _ : state) {
    const lookup::Answer a = d.Find(numbers[i++ % kPoolSize]);
    benchmark::DoNotOptimize(a.name.data());
    benchmark::DoNotOptimize(a.kind);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KelmoraShort);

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

// kelmora_lookup_fields over a run of numbers, with kelmora_prefetch state.range(0) numbers
// ahead (0: none), as the Python binding's bulk calls look up (8 ahead).
void BM_KelmoraCApiFields(benchmark::State& state) {
  kelmora* k = kelmora_open();
  const std::vector<std::string>& numbers = Numbers();
  const auto ahead = static_cast<std::size_t>(state.range(0));
  kelmora_fields f;
  std::size_t i = 0;
  for (auto _ : state) {
    if (ahead > 0) {
      const std::string& next = numbers[(i + ahead) % kPoolSize];
      kelmora_prefetch(k, next.data(), next.size());
    }
    const std::string& n = numbers[i++ % kPoolSize];
    benchmark::DoNotOptimize(kelmora_lookup_fields(k, n.data(), n.size(), &f));
    benchmark::DoNotOptimize(f.value[6]);
  }
  kelmora_close(k);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KelmoraCApiFields)->Arg(0)->Arg(8);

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
    benchmark::DoNotOptimize(util.GetNumberType(number));
    benchmark::DoNotOptimize(geocoder.GetDescriptionForNumber(number, zh));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LibphonenumberParseLookup);

void BM_LibphonenumberFixedLine(benchmark::State& state) {
  const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
  PhoneNumberOfflineGeocoder geocoder;
  const icu::Locale zh("zh", "CN");
  const std::vector<std::string>& numbers = FixedLines();
  std::size_t i = 0;
  for (auto _ : state) {
    PhoneNumber number;
    util.Parse(numbers[i++ % kPoolSize], "CN", &number);
    benchmark::DoNotOptimize(util.GetNumberType(number));
    benchmark::DoNotOptimize(geocoder.GetDescriptionForNumber(number, zh));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LibphonenumberFixedLine);

void BM_LibphonenumberShort(benchmark::State& state) {
  const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
  const i18n::phonenumbers::ShortNumberInfo info;
  const std::vector<std::string>& numbers = Shorts();
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& text = numbers[i++ % kPoolSize];
    PhoneNumber number;
    util.Parse(text, "CN", &number);
    if (text.size() == 10) {
      benchmark::DoNotOptimize(util.GetNumberType(number));
    } else {
      benchmark::DoNotOptimize(info.IsValidShortNumberForRegion(number, "CN"));
      benchmark::DoNotOptimize(info.IsEmergencyNumber(text, "CN"));
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LibphonenumberShort);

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
    const std::pair<const char*, const char*> pairs[] = {
        {"BM_KelmoraText", "BM_LibphonenumberParseLookup"},
        {"BM_KelmoraText", "BM_LibphonenumberPreparsed"},
        {"BM_KelmoraFixedLine", "BM_LibphonenumberFixedLine"},
        {"BM_KelmoraShort", "BM_LibphonenumberShort"}};
    for (const auto& [ours, theirs] : pairs) {
      if (rate(ours) > 0 && rate(theirs) > 0) {
        std::printf("%s / %s: %.0fx (%.1f M/s against %.3f M/s)\n", ours, theirs,
                    rate(ours) / rate(theirs), rate(ours) / 1e6, rate(theirs) / 1e6);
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
  FixedLines();
  Shorts();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
