// What this measures: EncipherToHex on one seven-digit prefix, key folding and key schedule
// included, as the lookup calls it once per query.
#include <benchmark/benchmark.h>

#include "build_settings.h"
#include "crypto/Unit_DESCrypt.h"

namespace {

void BM_EncipherPrefix(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto::EncipherToHex("1380013", build_settings::kKeyText));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncipherPrefix);

void BM_EncipherBlockOnly(benchmark::State& state) {
  crypto::BuildSubkeys(crypto::FoldKeyText(build_settings::kKeyText), 1);
  crypto::DesBlock block{'1', '3', '8', '0', '0', '1', '3', 0};
  for (auto _ : state) {
    block = crypto::EncipherBlock(block);
    benchmark::DoNotOptimize(block);
  }
  state.SetBytesProcessed(8 * state.iterations());
}
BENCHMARK(BM_EncipherBlockOnly);

}  // namespace
