// Writing the embedded database to its file, as every start does: ExtractResToFile over the
// real resource (tens of MB) into a private folder on the temp file system. Reports bytes per
// second; the file is replaced on every iteration, as a start replaces a stale file.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "data/res.h"
#include "platform/module_resources.h"
#include "resources/module_resource_table.h"

namespace {

void BM_ExtractResToFile(benchmark::State& state) {
  platform::InstallModuleResources(kelmora_resources::ModuleResourceTable());
  const auto bytes = platform::FindModuleResource("_", "mdb");
  std::string folder = (std::filesystem::temp_directory_path() / "kelmora-bench-XXXXXX").string();
  if (bytes == std::nullopt || ::mkdtemp(folder.data()) == nullptr) {
    state.SkipWithError("no resource or no scratch folder");
    return;
  }
  const std::string file = folder + "/_.dll";
  for (auto _ : state) res::ExtractResToFile("_", "mdb", file);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes->size()));
  state.SetLabel(std::to_string(bytes->size()) + " bytes");
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ExtractResToFile)->Unit(benchmark::kMillisecond);

}  // namespace
