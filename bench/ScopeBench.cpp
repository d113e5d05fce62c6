// The scope test runs for every link found: a project with 20 URL filter rules
// and the default extension lists, over a mix of addresses.
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

#include "address/DownloadScope.h"
#include "address/RobotsRules.h"
#include "project/ProjectSettings.h"
#include "project/UrlFilterRule.h"

namespace {

// Mixes schemes, hosts named by the filter rules, a query, a folder address and several
// extensions, so scope checks take different branches.
constexpr std::array<const char*, 10> kAddresses = {
    "http://www.example.test/docs/guide/page2.htm",
    "http://www.example.test/docs/index.html",
    "http://www.example.test/css/site.css",
    "http://www.example.test/docs/guide/images/logo.png",
    "https://cdn.example.test/lib/jquery.min.js",
    "http://www.example.test/docs/guide/news/2026/12/item.php?id=1234",
    "http://ads.tracker.test/banner.gif",
    "http://www.example.test/downloads/manual.pdf",
    "http://www.example.test/docs/guide/",
    "ftp://ftp.example.test/pub/archive.zip",
};

// Holds one project's settings and the nodes the scope test is given. The file type and directory
// distance of each address are computed once here, so the benchmarks below time only the call they
// name.
struct ScopeFixture {
    qv::ProjectSettings settings;
    qv::SessionFolders folders;
    std::vector<qv::ScopeNode> nodes;

    ScopeFixture() {
        folders.SetCurrentBaseFolder("http://www.example.test/docs/");
        settings.limitLevels = 1;
        settings.maxLevels = 5;
        const char* hosts[] = {"ads.*", "*.tracker.test", "cdn.example.test", "", ""};
        const char* dirs[] = {"", "private", "docs/old", "cgi-bin", ""};
        const char* files[] = {"", "", "*.exe", "", "*.zip"};
        // Spreads the five patterns over the 20 rules. For example, i = 6 gives 1, 15,
        // "*.tracker.test", "cgi-bin" and "*.exe".
        for (int i = 0; i < 20; ++i) {
            settings.urlFilters.push_back({i % 3 == 0 ? 1 : 0, i % 4 == 0 ? 1 : 15, hosts[i % 5],
                                           dirs[(i / 2) % 5], files[(i / 3) % 5]});
        }
        // Used only to fill the nodes; each benchmark builds its own scope from the same settings
        // and folders.
        const qv::DownloadScope scope(settings, folders);
        for (const char* address : kAddresses) {
            const qv::FileTypeInfo type = scope.FileTypeOf(address);
            nodes.push_back({address, type.type, type.enabled, scope.DirDistance(address), 3});
        }
    }
};

// Cycles the ten precomputed nodes through ScopeAndLevel, reporting calls per second.
void BM_ScopeAndLevel(benchmark::State& state) {
    ScopeFixture f;
    const qv::DownloadScope scope(f.settings, f.folders);
    std::size_t i = 0;
    for (auto _ : state) {
        // Reset every call, so no result carries over from the node before.
        bool included = false;
        benchmark::DoNotOptimize(scope.ScopeAndLevel(f.nodes[i++ % f.nodes.size()], &included));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScopeAndLevel);

// Times only the extension and type look-up per address, against the fixture's default extension
// lists.
void BM_FileTypeOf(benchmark::State& state) {
    ScopeFixture f;
    const qv::DownloadScope scope(f.settings, f.folders);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(scope.FileTypeOf(kAddresses[i++ % kAddresses.size()]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FileTypeOf);

// Times DirDistance alone, relative to the base folder set in the fixture.
void BM_DirDistance(benchmark::State& state) {
    ScopeFixture f;
    const qv::DownloadScope scope(f.settings, f.folders);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(scope.DirDistance(kAddresses[i++ % kAddresses.size()]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DirDistance);

// A robots.txt of the size big sites publish: 200 rules with wildcards (each
// tested in turn) and state.range(0) plain ones (found by look-up), against
// paths of every kind. 15,000 plain rules fill most of the 512 KiB read.
void BM_RobotsAllows(benchmark::State& state) {
    // 100 passes of two lines give the 200 wildcard rules, all under one user-agent group.
    std::string text = "User-agent: *\n";
    for (int i = 0; i < 100; ++i) {
        text += "Disallow: /*?sort=" + std::to_string(i) + "*\nAllow: /*.css$\n";
    }
    // Each plain rule names a distinct section folder, so none repeats.
    for (int i = 0; i < state.range(0); ++i) {
        text += "Disallow: /section" + std::to_string(i) + "/private/\n";
    }
    const qv::RobotsRules rules = qv::RobotsRules::Parse(text, "Quarvel v6.0");
    const std::array<const char*, 4> paths = {
        "/docs/guide/page2.htm", "/section7/private/a.html", "/news/2026/12/item.php?id=1234",
        "/shop/list?page=3&sort=150&filter=red"};
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rules.Allows(paths[i++ % paths.size()]));
    }
    state.SetItemsProcessed(state.iterations());
}
// Runs with 100 plain rules and with 15,000 plain rules.
BENCHMARK(BM_RobotsAllows)->Arg(100)->Arg(15000);

}  // namespace
