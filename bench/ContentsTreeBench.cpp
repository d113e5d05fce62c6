// The contents tree at 10,000, 100,000 and 1,000,000 nodes: building it as a
// crawl does, taking every node through the next-to-download walk, looking
// addresses up, statistics, and storing and loading its three blocks. Each case
// reports its cost per node (or per look-up); it has to stay flat as the tree grows.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "contents/ContentsTree.h"
#include "project/ByteStream.h"

namespace {

using qv::ContentsNode;
using qv::ContentsTree;

// Addresses of about 60 characters, twenty files a folder, local paths under a
// download folder, titles.
struct SiteNames {
    // Starts a new section every 2,000 items and a new subfolder every 20. For example, item 4,321
    // lands in section2 and sub216, because 4321 / 2000 = 2 and 4321 / 20 = 216.
    static std::string Folder(int i, char sep) {
        return "section" + std::to_string(i / 2000) + sep + "sub" + std::to_string(i / 20) + sep;
    }
    static std::string Url(int i) {
        return "http://www.example-site.test/" + Folder(i, '/') + Name(i);
    }
    static std::string Path(int i) {
        return "\\home\\user\\My Downloads\\example\\" + Folder(i, '\\') + Name(i);
    }
    static std::string Name(int i) {
        // The extension cycles with i % 8. Positions 0 and 5 are .html, and IsPage treats those as
        // pages, so two items in eight are pages.
        static const char* kExt[] = {".html", ".jpg",  ".png", ".gif",
                                     ".css",  ".html", ".js",  ".pdf"};
        return "item" + std::to_string(i) + kExt[i % 8];
    }
    static bool IsPage(int i) { return i % 8 == 0 || i % 8 == 5; }
};

// Grows a tree breadth first: every page gets up to ten links.
void BuildSite(ContentsTree& tree, int nodes) {
    tree.CreateRoot("Example");
    std::vector<ContentsNode*> pages = {tree.Root()};
    // The pages vector doubles as a breadth-first queue: nextPage is its head, and each page is
    // taken once as a parent for ten new nodes.
    std::size_t nextPage = 0;
    int made = 0;
    // The loop ends when the node budget is spent or no page is left to take children. The root is
    // the first parent.
    while (made < nodes && nextPage < pages.size()) {
        ContentsNode* parent = pages[nextPage++];
        for (int k = 0; k < 10 && made < nodes; ++k, ++made) {
            const bool page = SiteNames::IsPage(made);
            ContentsNode* n = page ? tree.AddPageNode(parent) : tree.AddFileNode(parent);
            tree.SetTexts(n, SiteNames::Url(made), SiteNames::Path(made),
                          page ? "Page " + std::to_string(made) + " of the example site"
                               : SiteNames::Name(made));
            n->SetFileType(page ? 1 : 2);
            // The root's level is kNotSet, so its children get level 0 and each later page's
            // children sit one level deeper.
            n->level = parent->level == qv::kNotSet ? 0 : parent->level + 1;
            n->dirDistance = 1;
            if (page) {
                pages.push_back(n);
            }
        }
    }
}

class AcceptAll : public qv::WalkPolicy {
  public:
    // Nothing is refused for scope, and every off-site node is let through, so only Ready limits
    // what the walk hands out.
    int ScopeRefusal(const ContentsNode&, bool*) override { return 0; }
    bool OffsiteException(const ContentsNode&) override { return true; }
    bool Ready(const ContentsNode& node) override {
        // Images first: only pending images are ready.
        const std::string_view rest = node.UrlRest();
        // Ready is true only for pending nodes whose address ends in .jpg, .png or .gif. Pages and
        // other files are not ready by this test.
        return node.Status() == qv::kPending &&
               (rest.ends_with(".jpg") || rest.ends_with(".png") || rest.ends_with(".gif"));
    }
};

// Heap in use, small blocks and mapped large ones.
std::size_t HeapInUse() {
    // These are glibc heap figures: uordblks counts the bytes of allocated small blocks and hblkhd
    // the bytes in separately mapped large blocks. Their sum is the heap in use.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void PerNode(benchmark::State& state, double seconds, int nodes) {
    // This counter is overwritten on each iteration, so it holds the last run. With Iterations(1)
    // that is the only run.
    state.counters["ns_per_node"] = seconds * 1e9 / nodes;
}

void BM_TreeBuild(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // The heap is sampled before the tree exists and again while it is still alive. The
        // difference divided by n charges every node its share of node, string and index memory.
        const std::size_t before = HeapInUse();
        const auto t0 = std::chrono::steady_clock::now();
        ContentsTree tree;
        BuildSite(tree, n);
        const auto t1 = std::chrono::steady_clock::now();
        const std::size_t after = HeapInUse();
        PerNode(state, std::chrono::duration<double>(t1 - t0).count(), n);
        state.counters["bytes_per_node"] = static_cast<double>(after - before) / n;
        // Tearing the tree down is paused so that it counts neither in the benchmark's time nor in
        // the figures taken above.
        state.PauseTiming();
        tree.DeleteAll();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TreeBuild)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Takes every node as a download does: the walk, then the result written back.
void BM_TreeTakeAll(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int method = static_cast<int>(state.range(1));
    for (auto _ : state) {
        // Building the tree is paused and excluded; only the walk between t0 and t1 goes into the
        // per-node figure.
        state.PauseTiming();
        ContentsTree tree;
        BuildSite(tree, n);
        AcceptAll policy;
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        tree.BeginWalk({qv::kNewDownload, method, false, nullptr});
        int taken = 0;
        // Nodes are taken until NextToDownload returns null. Each taken node is marked downloaded,
        // as a finished download writes its result back.
        while (ContentsNode* node = tree.NextToDownload(policy)) {
            tree.SetStatus(node, qv::kDownloaded);
            ++taken;
        }
        const auto t1 = std::chrono::steady_clock::now();
        PerNode(state, std::chrono::duration<double>(t1 - t0).count(), n);
        // The walk has to hand out all n nodes, even though the policy marks only images as ready.
        // A shortfall marks the case as failed instead of reporting a misleading rate.
        if (taken != n) {
            state.SkipWithError("not every node was taken");
        }
        state.PauseTiming();
        tree.DeleteAll();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TreeTakeAll)
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Args({1000000, 0})
    ->Args({10000, 1})
    ->Args({100000, 1})
    ->Args({1000000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_TreeFindByAddress(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    ContentsTree tree;
    BuildSite(tree, n);
    std::vector<std::string> probes;
    // A thousand addresses at a stride of 7,919 items modulo n, spread over the whole tree. For
    // example, with n = 10,000 the third probe is item 15,838 % 10,000 = 5,838.
    for (int i = 0; i < 1000; ++i) {
        probes.push_back(SiteNames::Url((i * 7919) % n));
    }
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tree.FindByAddress(probes[i++ % probes.size()], false));
    }
}
BENCHMARK(BM_TreeFindByAddress)->Arg(10000)->Arg(100000)->Arg(1000000);

void BM_TreeStatistics(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    ContentsTree tree;
    BuildSite(tree, n);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        // The cast picks the overload that takes a policy pointer and passes it null.
        benchmark::DoNotOptimize(tree.Statistics(static_cast<qv::WalkPolicy*>(nullptr)));
        const auto t1 = std::chrono::steady_clock::now();
        PerNode(state, std::chrono::duration<double>(t1 - t0).count(), n);
    }
}
BENCHMARK(BM_TreeStatistics)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_TreeSaveLoad(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    // The same project folder and start address are used both to write and to read, so stored
    // paths convert back to the same values.
    const qv::TreeStoreContext context{"\\home\\user\\Projects\\",
                                       "http://www.example-site.test/section0/"};
    ContentsTree tree;
    BuildSite(tree, n);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        std::ostringstream out;
        qv::BinaryWriter writer(out);
        tree.WriteTreeBlock(writer, context);
        tree.WriteLevelBlock(writer);
        tree.WriteMarkBlock(writer);
        // The bytes are copied out before t1, so the saving time includes that copy.
        const std::string bytes = out.str();
        const auto t1 = std::chrono::steady_clock::now();
        std::istringstream in(bytes);
        qv::BinaryReader reader(in);
        ContentsTree back;
        // The && stops at the first block that fails to read. FinishLoad still runs, and the node
        // count check below then catches the failure.
        const bool ok = back.ReadTreeBlock(reader, context) && back.ReadLevelBlock(reader) &&
                        back.ReadMarkBlock(reader);
        back.FinishLoad();
        const auto t2 = std::chrono::steady_clock::now();
        if (!ok || back.NodeCount() != tree.NodeCount()) {
            state.SkipWithError("load failed");
        }
        state.counters["save_ns_per_node"] =
            std::chrono::duration<double>(t1 - t0).count() * 1e9 / n;
        state.counters["load_ns_per_node"] =
            std::chrono::duration<double>(t2 - t1).count() * 1e9 / n;
        // The stored size is divided by node count, giving the bytes per node in the saved form of
        // all three blocks.
        state.counters["bytes_stored_per_node"] = static_cast<double>(bytes.size()) / n;
    }
}
BENCHMARK(BM_TreeSaveLoad)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
