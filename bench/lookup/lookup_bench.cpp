// What this measures, in process, on the database the program embeds:
//   BM_LookupSteady    - a click on the query button to the block appended, connection open
//                        and the tables' definitions read (every lookup after the first);
//   BM_LookupFirst     - the same click on a freshly closed connection: opening the file and
//                        reading the catalogue and the tables' definitions;
//   BM_LookupSecond    - the lookup after the first on a fresh connection;
// Every click scans the tables' stored bytes; none may take more than 30 ms.
//   BM_LookupMiss      - a prefix that is not stored: message, then the Phone table reopened
//                        as the rest state;
//   BM_LookupCityOnly  - QueryCityCodes alone.
// Message boxes are recorded, not shown. Run with QT_QPA_PLATFORM=offscreen (set by main).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <memory>

#include "platform/desktop.h"
#include "platform/module_resources.h"
#include "resources/module_resource_table.h"
#include "ui/application.h"
#include "ui/qt/qt_form1.h"

namespace {

ui::QtForm1* g_form = nullptr;

void Search(ui::QtForm1& form, const char* number) {
  form.searchkeyword->setText(QString::fromLatin1(number));
  form.Button_Search->click();
}

void BM_LookupSteady(benchmark::State& state) {
  platform::ScopedDesktopRecorder seen;
  Search(*g_form, "13800138000");  // warm
  const char* numbers[] = {"13800138000", "18912345678", "19212345678", "17051234567"};
  std::size_t i = 0;
  for (auto _ : state) {
    Search(*g_form, numbers[i++ % 4]);
    state.PauseTiming();
    g_form->Memo_Info->clear();
    state.ResumeTiming();
  }
  if (!seen.events().empty()) state.SkipWithError("a lookup showed a message");
}
BENCHMARK(BM_LookupSteady)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_LookupFirst(benchmark::State& state) {
  platform::ScopedDesktopRecorder seen;
  for (auto _ : state) {
    state.PauseTiming();
    g_form->form().ADOConnection1->Close();
    g_form->Memo_Info->clear();
    state.ResumeTiming();
    Search(*g_form, "13800138000");
  }
  if (!seen.events().empty()) state.SkipWithError("a lookup showed a message");
}
BENCHMARK(BM_LookupFirst)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(5);

// The second lookup after opening: nothing is built here that the first did not build.
void BM_LookupSecond(benchmark::State& state) {
  platform::ScopedDesktopRecorder seen;
  for (auto _ : state) {
    state.PauseTiming();
    g_form->form().ADOConnection1->Close();
    Search(*g_form, "13800138000");
    g_form->Memo_Info->clear();
    state.ResumeTiming();
    Search(*g_form, "18912345678");
  }
  if (!seen.events().empty()) state.SkipWithError("a lookup showed a message");
}
BENCHMARK(BM_LookupSecond)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3);

void BM_LookupMiss(benchmark::State& state) {
  platform::ScopedDesktopRecorder seen;
  Search(*g_form, "12000000000");
  for (auto _ : state) Search(*g_form, "12000000000");
  if (seen.messages().empty()) state.SkipWithError("the miss showed no message");
}
BENCHMARK(BM_LookupMiss)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void BM_LookupCityOnly(benchmark::State& state) {
  const std::u16string city = u"常州";
  g_form->form().QueryCityCodes(city);
  for (auto _ : state) benchmark::DoNotOptimize(g_form->form().QueryCityCodes(city));
}
BENCHMARK(BM_LookupCityOnly)->Unit(benchmark::kMicrosecond)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  const QString runtime = QDir::temp().filePath(QStringLiteral("kelmora-lookup-bench"));
  QDir().mkpath(runtime);
  QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
  int qt_argc = 1;
  char name[] = "lookup_bench";
  char* qt_argv[] = {name, nullptr};
  QApplication app(qt_argc, qt_argv);
  ui::InitializeApplication(app);
  platform::ScopedModuleResources resources(kelmora_resources::ModuleResourceTable());
  auto form = std::make_unique<ui::QtForm1>();
  g_form = form.get();

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  form->close();
  return 0;
}
