// What keeping a download's fingerprints costs: SHA-1 over the bytes as they
// come (MB/s), and a download's end at 10,000 and 100,000 files (the list of
// the download before read, every file recorded, the tree settled against it
// and the new list written), per file; it has to stay flat as the copy grows.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/Sha1.h"
#include "contents/ContentsNode.h"
#include "contents/ContentsTree.h"
#include "contents/CopyChanges.h"

namespace {

void BM_Sha1(benchmark::State& state) {
    const std::string chunk(static_cast<std::size_t>(state.range(0)), 'x');
    for (auto _ : state) {
        qv::Sha1 sha;
        for (int i = 0; i < 64; ++i) {
            sha.Update(chunk);
        }
        benchmark::DoNotOptimize(sha.Final());
    }
    state.SetBytesProcessed(state.iterations() * 64 * state.range(0));
}
BENCHMARK(BM_Sha1)->Arg(16 << 10)->Unit(benchmark::kMillisecond);

std::string Url(int i) {
    return "http://www.example-site.test/section" + std::to_string(i / 2000) + "/sub" +
           std::to_string(i / 20) + "/item" + std::to_string(i) + ".html";
}

void BM_ChangesAtDownloadEnd(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    qv::ContentsTree tree;
    tree.CreateRoot("Example");
    for (int i = 0; i < files; ++i) {
        qv::ContentsNode* n = tree.AddFileNode(tree.Root());
        tree.SetUrl(n, Url(i));
        tree.SetStatus(n, qv::kDownloaded);
        n->size = 1000 + i % 7;
    }
    const std::string folder =
        (std::filesystem::temp_directory_path() / ("qvbench-" + std::to_string(getpid()))).string();
    const std::string path = folder + "/list.txt";
    std::string error;
    {
        // The download before: every file with its digest.
        qv::ChangeLedger first;
        first.Begin(path, tree, false, error);
        for (int i = 0; i < files; ++i) {
            first.Record(Url(i), {std::string(40, 'a'), 1000, 1});
        }
        qv::CopyChanges changes;
        first.Settle(tree, true, 1, {}, changes, error);
    }
    for (auto _ : state) {
        qv::ChangeLedger ledger;
        ledger.Begin(path, tree, false, error);
        for (int i = 0; i < files; ++i) {
            ledger.Record(Url(i), {std::string(40, i % 10 == 0 ? 'b' : 'a'), 1000, 1});
        }
        qv::CopyChanges changes;
        ledger.Settle(tree, true, 2, {}, changes, error);
        benchmark::DoNotOptimize(changes.files.size());
    }
    std::filesystem::remove_all(folder);
    state.SetItemsProcessed(state.iterations() * files);
}
BENCHMARK(BM_ChangesAtDownloadEnd)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
