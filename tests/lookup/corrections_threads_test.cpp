// Corrections loaded, replaced, refused and dropped on a handle while other threads look up
// with it, built with ThreadSanitizer: every answer a reader sees is whole (the data's, or one
// file's), and the sanitizer finds no race. A program of its own, as gtest is not built with the
// sanitizer.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lookup/kelmora.h"

namespace {

std::atomic<int> g_faults{0};

void Fault(const std::string& what) {
  if (g_faults++ < 10) std::fprintf(stderr, "corrections_threads_test: %s\n", what.c_str());
}

std::string Field(const kelmora_fields& f, const char* name) {
  for (size_t i = 0; i < kelmora_field_count(); ++i) {
    if (std::strcmp(kelmora_field_name(i), name) == 0) return f.value[i];
  }
  return {};
}

// The answers for 13800138000 that each state of the handle gives.
bool Whole(const kelmora_fields& f) {
  const std::string seen = Field(f, "province") + "/" + Field(f, "city") + "/" +
                           Field(f, "area_code") + "/" + Field(f, "source");
  return seen == "北京/北京/010/data" || seen == "广东/深圳/0755/correction" ||
         seen == "河北/雄安//correction";
}

}  // namespace

int main() {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("corrections_threads_test_" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  const std::string first = (dir / "first.csv").string();
  const std::string second = (dir / "second.csv").string();
  const std::string bad = (dir / "bad.csv").string();
  std::ofstream(first)
      << "prefix,province,city,carrier\n1380013,广东,深圳,\n1610000,北京,北京,广电\n";
  std::ofstream(second) << "prefix,province,city,carrier\n1380013,河北,雄安,\n";
  std::ofstream(bad) << "prefix,province,city\n1380013,广东,深圳\n1380013,北京,北京\n";

  kelmora* handle = kelmora_open();
  if (handle == nullptr) return 1;
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      kelmora_fields f;
      kelmora_answer a;
      while (!stop.load(std::memory_order_relaxed)) {
        if (kelmora_lookup_fields(handle, "13800138000", static_cast<size_t>(-1), &f) !=
                KELMORA_FOUND ||
            !Whole(f)) {
          Fault("an answer that no state of the handle gives: " + Field(f, "city"));
        }
        const int status = kelmora_lookup(handle, "16100001234", static_cast<size_t>(-1), &a);
        if (status == KELMORA_FOUND ? std::strcmp(a.city, "北京") != 0
                                    : status != KELMORA_UNKNOWN) {
          Fault("16100001234 answered " + std::string(kelmora_status_name(status)));
        }
      }
    });
  }
  char error[512];
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    if (kelmora_load_corrections(handle, first.c_str(), error, sizeof error) != 2) {
      Fault(std::string("first file refused: ") + error);
    }
    if (kelmora_load_corrections(handle, bad.c_str(), error, sizeof error) != KELMORA_ERROR) {
      Fault("the faulty file was taken");
    }
    if (kelmora_load_corrections(handle, second.c_str(), error, sizeof error) != 1) {
      Fault(std::string("second file refused: ") + error);
    }
    if (kelmora_load_corrections(handle, nullptr, nullptr, 0) != 0) Fault("NULL was refused");
  }
  stop = true;
  for (std::thread& t : readers) t.join();
  kelmora_close(handle);
  std::filesystem::remove_all(dir);
  if (g_faults != 0) return 1;
  std::printf(
      "corrections_threads_test: %d loads beside 3 threads looking up, every answer whole\n",
      4 * kRounds);
  return 0;
}
