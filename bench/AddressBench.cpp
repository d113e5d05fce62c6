// Address operations run for every link of every page: resolution against the
// page's base, the index key, and the local path of each new node.
#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "address/Address.h"
#include "address/LocalFileMap.h"
#include "project/ProjectSettings.h"

namespace {

// A mix of links as pages carry them.
constexpr std::array<const char*, 16> kLinks = {
    "page2.htm",
    "../index.html",
    "/css/site.css",
    "images/logo.png",
    "https://cdn.example.test/lib/jquery.min.js",
    "#top",
    "?page=3&sort=date",
    "//static.example.test/img/a.jpg",
    "../../about/team.html",
    "./news/2026/12/item.php?id=1234",
    "products/category/widgets/blue-widget.html#reviews",
    "mailto:info@example.test",
    "/downloads/manual.pdf",
    "www.other.test/",
    "sub\\win\\path.htm",
    "",
};

// Absolute addresses such as resolution produces: pages of one host under a shared folder, one
// address on another host, a query, and a folder address that ends in a slash. The loop below
// cycles through all ten.
constexpr std::array<const char*, 10> kAddresses = {
    "http://www.example.test/docs/guide/page2.htm",
    "http://www.example.test/docs/index.html",
    "http://www.example.test/css/site.css",
    "http://www.example.test/docs/guide/images/logo.png",
    "https://cdn.example.test/lib/jquery.min.js",
    "http://www.example.test/docs/guide/news/2026/12/item.php?id=1234",
    "http://www.example.test/docs/guide/products/category/widgets/blue-widget.html",
    "http://www.example.test/downloads/manual.pdf",
    "http://www.example.test/docs/guide/",
    "http://www.example.test/docs/guide/readme",
};

void BM_Resolve(benchmark::State& state) {
    // The base ends in a slash and the page is a file inside it. The loop cycles through the
    // sixteen links, so each iteration resolves a different kind of link, including a bare
    // fragment, a bare query, a mail link and the empty string.
    const std::string base = "http://www.example.test/docs/guide/";
    const std::string page = base + "index.htm";
    std::size_t i = 0;
    for (auto _ : state) {
        // Reset on every pass so that the flag reports only the link being resolved now.
        bool rootRelative = false;
        benchmark::DoNotOptimize(
            qv::Resolve(kLinks[i++ % kLinks.size()], base, page, &rootRelative));
    }
    // Each iteration is one resolution, so the report gives a rate per link.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Resolve);

void BM_NormalizeAddress(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(qv::NormalizeAddress(kAddresses[i++ % kAddresses.size()], false));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NormalizeAddress);

void BM_MapToLocalPath(benchmark::State& state) {
    qv::ProjectSettings settings;
    // The registered arguments 0, 1 and 2 each run as a separate case, one per directory
    // structure.
    settings.dirStructure = static_cast<int>(state.range(0));
    qv::SessionFolders folders;
    folders.SetLocalRoot("\\home\\user\\My Downloads\\example\\");
    folders.SetCurrentBaseFolder("http://www.example.test/docs/guide/");
    std::atomic<bool> linksChanged{false};
    // The map and its settings are built once, outside the timed loop, so only MapToLocalPath is
    // measured.
    const qv::LocalFileMap map(settings, folders, &linksChanged);
    std::size_t i = 0;
    std::string address;
    for (auto _ : state) {
        // The address goes into a reused string, so the copy from the table keeps the string's
        // buffer. That copy is part of the measured time.
        address = kAddresses[i++ % kAddresses.size()];
        // A fresh flag on each pass, so a result left by an earlier address cannot show up.
        bool nameChanged = false;
        benchmark::DoNotOptimize(map.MapToLocalPath(address, false, true, &nameChanged));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MapToLocalPath)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
