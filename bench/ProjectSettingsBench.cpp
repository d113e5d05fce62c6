// Costs of the settings record on paths that run per project or per file.
#include <benchmark/benchmark.h>

#include "project/ProjectSettings.h"

namespace {

void BM_ResetSettings(benchmark::State& state) {
    qv::ProjectSettings s;
    const qv::SettingsDefaults app{"", "/home/u/Documents", "", "", ""};
    for (auto _ : state) {
        s.Reset(&app);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_ResetSettings);

// Looking up a file's extension in its group list happens for every link found.
void BM_FindExtension(benchmark::State& state) {
    const qv::ProjectSettings s;
    const char* names[] = {"htm", "PHP", "jsp", "htc", "unknown"};
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(qv::FindEntry(s.ExtList(qv::kGroupHtml), names[i++ % 5]));
    }
}
BENCHMARK(BM_FindExtension);

}  // namespace
