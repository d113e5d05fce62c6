// Link extraction over generated pages of 10 KB to 1 MB with many links, inline
// styles and scripts, without conversion: MB/s and links/s.
#include <benchmark/benchmark.h>

#include <mutex>
#include <random>
#include <string>

#include "address/Address.h"
#include "address/DownloadScope.h"
#include "address/LocalFileMap.h"
#include "contents/ContentsTree.h"
#include "parse/HtmlScanner.h"
#include "project/ProjectSettings.h"

namespace {

// Builds one test page by appending random blocks until it reaches `size`, so the result
// overshoots by at most one block plus the closing tags. Only anchors and images carry links. The
// same seed always gives the same page, so the four pages stay the same from run to run.
std::string MakePage(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string page =
        "<!DOCTYPE html>\n<html><head><title>Generated page</title>\n"
        "<link rel=\"stylesheet\" href=\"/css/site.css\">\n"
        "<script src=\"/js/app.js\"></script>\n</head>\n<body class=\"main\">\n";
    // Numbers both anchor and image file names, so link targets rarely repeat within a page.
    int n = 0;
    while (page.size() < size) {
        switch (rng() % 6) {
            case 0:
                page +=
                    "<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod "
                    "tempor incididunt ut labore et dolore magna aliqua. Ut enim ad minim.</p>\n";
                break;
            case 1:
                ++n;
                page += "<a href=\"/section" + std::to_string(rng() % 50) + "/page" +
                        std::to_string(n) + ".html\" class=\"nav\">Link text " + std::to_string(n) +
                        "</a> ";
                break;
            case 2:
                page += "<img src=\"images/pic" + std::to_string(n++) +
                        ".jpg\" alt=\"A picture\" width=\"200\" height=\"100\">\n";
                break;
            case 3:
                page +=
                    "<div style=\"color: #333; margin: 0 auto; padding: 4px\" "
                    "onclick=\"toggle('menu')\"><span>menu</span></div>\n";
                break;
            case 4:
                page +=
                    "<script>var items = [1, 2, 3]; function go(x) { return x * 2; }</script>\n";
                break;
            default:
                page += "<table><tr><td class=\"cell\">value</td><td>" + std::to_string(n) +
                        "</td></tr></table>\n";
                break;
        }
    }
    return page + "</body></html>\n";
}

// Times only HtmlScanner::ScanText. The tree, session, parser and context are rebuilt outside the
// timed part of each iteration, so every scan starts from a fresh tree holding one page node.
void BM_ScanPages(benchmark::State& state) {
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    std::vector<std::string> pages;
    for (unsigned i = 0; i < 4; ++i) {
        pages.push_back(MakePage(size, i + 1));
    }
    qv::ProjectSettings settings;
    qv::SessionFolders folders;
    // The page address used below lies under this base folder, so its relative links resolve
    // against it.
    folders.SetLocalRoot("\\tmp\\bench\\");
    folders.SetCurrentBaseFolder("http://www.example.test/docs/");
    qv::LocalFileMap map(settings, folders);
    qv::DownloadScope scope(settings, folders);
    std::size_t bytes = 0;
    std::size_t links = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        // Without the pause, building the tree and the parser would count toward MB/s.
        state.PauseTiming();
        qv::ContentsTree tree;
        tree.CreateRoot("bench");
        qv::ContentsNode* node = tree.AddPageNode(tree.Root());
        tree.SetTexts(node, "http://www.example.test/docs/index.html", {}, "index.html");
        node->SetFileType(1);
        node->level = 0;
        node->dirDistance = 0;
        std::mutex treeLock;
        qv::ParseSession session(settings, tree, treeLock, scope, map);
        qv::HtmlScanner parser(session);
        qv::ParseContext context;
        context.pageAddress = node->Url();
        context.pageNode = node;
        context.base = qv::BaseDirectory(context.pageAddress);
        // Cycles through the four pages, so one page's layout does not decide the result.
        const std::string& page = pages[i++ % pages.size()];
        state.ResumeTiming();
        parser.ScanText(page, context);
        bytes += page.size();
        // Takes every node of the fresh tree but one as a link the scan added.
        links += static_cast<std::size_t>(tree.NodeCount() - 1);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["links_per_s"] =
        benchmark::Counter(static_cast<double>(links), benchmark::Counter::kIsRate);
}
// Page sizes of 10 KiB, 100 KiB and 1 MiB, from the shifts.
BENCHMARK(BM_ScanPages)->Arg(10 << 10)->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
