// The contents pane on a tree of a million nodes (100 folders of 10,000
// files): how long the pane takes to show the tree, to expand every folder,
// and the frame times while it scrolls from the first row to the last a page
// at a time. Run on the offscreen platform:
// QT_QPA_PLATFORM=offscreen build/bench/quarvel_contents_bench
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTreeView>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/Project.h"
#include "ui/ContentsModel.h"

namespace {

struct Stats {
    qint64 median, p99, worst;
};

Stats Summary(std::vector<qint64> times) {
    std::sort(times.begin(), times.end());
    const auto at = [&](double q) {
        return times[std::min(times.size() - 1, static_cast<std::size_t>(q * times.size()))];
    };
    return {at(0.5), at(0.99), times.back()};
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    constexpr int kFolders = 100;
    constexpr int kFiles = 9999;
    qv::Project project;
    qv::ContentsTree& tree = project.Tree();
    QElapsedTimer clock;
    clock.start();
    tree.CreateRoot("www.example.test");
    for (int f = 0; f < kFolders; ++f) {
        qv::ContentsNode* folder = tree.AddPageNode(tree.Root());
        const std::string base = "http://www.example.test/section" + std::to_string(f) + "/";
        tree.SetTexts(folder, base + "index.html", "C:\\Sites\\s" + std::to_string(f) + "\\index.html",
                      "Section " + std::to_string(f));
        folder->SetFileType(1);
        tree.SetStatus(folder, qv::kDownloaded);
        for (int i = 0; i < kFiles; ++i) {
            qv::ContentsNode* file = tree.AddFileNode(folder);
            const std::string name = "picture" + std::to_string(i) + ".jpg";
            tree.SetTexts(file, base + name, "C:\\Sites\\s" + std::to_string(f) + "\\" + name, name);
            file->SetFileType(2);
            tree.SetStatus(file, i % 17 == 0 ? qv::kError : qv::kDownloaded);
        }
    }
    std::printf("tree of %d nodes made in %lld ms\n", tree.NodeCount(),
                static_cast<long long>(clock.elapsed()));

    qv::ContentsModel model(tree, project.TreeLock());
    QTreeView view;
    view.setUniformRowHeights(true);
    view.setHeaderHidden(true);
    view.setModel(&model);
    view.resize(420, 700);
    view.show();
    QApplication::processEvents();

    clock.restart();
    model.Rebuild();
    view.expand(model.index(0, 0));
    view.repaint();
    std::printf("shown with its folders in %lld ms\n", static_cast<long long>(clock.elapsed()));

    clock.restart();
    view.expandAll();
    view.repaint();
    std::printf("every folder expanded (%d rows) in %lld ms\n", tree.NodeCount(),
                static_cast<long long>(clock.elapsed()));

    // End to end a page at a time; each step is one frame drawn.
    QScrollBar* bar = view.verticalScrollBar();
    std::vector<qint64> frames;
    QElapsedTimer frame;
    clock.restart();
    for (int value = 0; value <= bar->maximum(); value += std::max(1, bar->pageStep())) {
        frame.start();
        bar->setValue(value);
        view.viewport()->repaint();
        frames.push_back(frame.nsecsElapsed() / 1000);
    }
    const Stats scroll = Summary(frames);
    std::printf("scrolled %zu pages in %lld ms: frame median %lld us, p99 %lld us, worst %lld us\n",
                frames.size(), static_cast<long long>(clock.elapsed()),
                static_cast<long long>(scroll.median), static_cast<long long>(scroll.p99),
                static_cast<long long>(scroll.worst));

    // A refresh while everything is listed (what a running download costs
    // the window a few times a second).
    frames.clear();
    for (int i = 0; i < 20; ++i) {
        frame.start();
        model.Refresh();
        frames.push_back(frame.nsecsElapsed() / 1000);
    }
    const Stats refresh = Summary(frames);
    std::printf("refresh with all listed: median %lld us, worst %lld us\n",
                static_cast<long long>(refresh.median), static_cast<long long>(refresh.worst));
    return 0;
}
