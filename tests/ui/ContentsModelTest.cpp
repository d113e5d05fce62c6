// The contents model over a tree that a running download fills: checked by
// Qt's model tester at every step, with a view expanding what appears.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QTest>
#include <QTreeView>

#include "contents/ContentsTree.h"
#include "support/SessionDownload.h"
#include "support/TestServers.h"
#include "ui/ContentsModel.h"

namespace qv {
namespace {

// Every node's title, in pre-order, as the model lists them under `at`.
void Titles(const QAbstractItemModel& model, const QModelIndex& at, std::vector<std::string>& out) {
    for (int row = 0; row < model.rowCount(at); ++row) {
        const QModelIndex child = model.index(row, 0, at);
        out.push_back(child.data().toString().toStdString());
        Titles(model, child, out);
    }
}

std::vector<std::string> TreeTitles(ContentsTree& tree, const ContentsFilter& filter) {
    std::vector<std::string> out;
    for (ContentsNode* n = tree.Root(); n; n = ContentsTree::NextPreOrder(n, tree.Root())) {
        bool shown = true;
        for (ContentsNode* a = n; a && shown; a = a->Parent()) {
            shown = a->IsRoot() || ((!filter.onlyHtml || (a->IsPage() && a->FileType() == 1)) &&
                                    (!filter.onlyDownloaded || a->Status() == kDownloaded));
        }
        if (shown) {
            out.push_back(n->Title());
        }
    }
    return out;
}

TEST(ContentsModelTest, FollowsARunningDownload) {
    test::SessionDownload d("http://127.0.0.1:" + std::to_string(test::Servers().modern) + "/");
    d.Settings().threads = 4;
    ContentsModel model(d.project.Tree(), d.project.TreeLock());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QTreeView view;
    view.setUniformRowHeights(true);
    view.setModel(&model);
    view.resize(400, 600);
    view.show();
    model.Rebuild();  // an empty tree: no rows yet

    d.doc.StartDownload();
    QElapsedTimer clock;
    clock.start();
    int refreshes = 0;
    while (d.doc.Running() && clock.elapsed() < 60000) {
        QTest::qWait(30);
        model.Refresh();
        view.expandAll();  // lists every folder, so each refresh syncs them all
        ++refreshes;
    }
    d.doc.Wait();
    model.Refresh();
    EXPECT_GT(refreshes, 1);
    std::vector<std::string> listed;
    Titles(model, {}, listed);
    EXPECT_EQ(listed, TreeTitles(d.project.Tree(), {}));
    EXPECT_GT(listed.size(), 10);

    // The filters: only pages, then only downloaded files.
    for (const ContentsFilter filter :
         {ContentsFilter{true, false, 0}, ContentsFilter{false, true, 0}}) {
        model.SetFilter(filter);
        view.expandAll();
        std::vector<std::string> shown;
        Titles(model, {}, shown);
        EXPECT_EQ(shown, TreeTitles(d.project.Tree(), filter));
        EXPECT_LT(shown.size(), listed.size());
    }
    ContentsNode* folder = d.project.Tree().Root();
    while (folder && !(folder->FirstChild() && folder->FirstChild()->Next() &&
                       folder->FirstChild()->Next()->Next())) {
        folder = ContentsTree::NextPreOrder(folder, d.project.Tree().Root());
    }
    ASSERT_NE(folder, nullptr);
    model.SetFilter({false, false, 2});  // at most two items a folder
    EXPECT_EQ(model.rowCount(model.IndexOf(folder)), 2);
    model.SetFilter({});
    view.expandAll();

    // The owner removes a node, telling the model: the other rows stay.
    ContentsNode* root = d.project.Tree().Root();
    ContentsNode* gone = root->LastChild();
    const QModelIndex rootIndex = model.index(0, 0);
    const int before = model.rowCount(rootIndex);
    model.Removing(gone);
    d.project.Tree().Remove(gone, true);
    model.Refresh(true);
    EXPECT_EQ(model.rowCount(rootIndex), before - 1);
    EXPECT_TRUE(view.isExpanded(rootIndex));

    // The tree made anew behind the model's back (as a new download with
    // "Initialize Tree" does on its own thread): the model fills itself again
    // and never reads a node that went.
    {
        std::lock_guard lock(d.project.TreeLock());
        d.project.Tree().CreateRoot("Anew");
        d.project.Tree().SetUrl(d.project.Tree().AddFileNode(d.project.Tree().Root()),
                                "http://127.0.0.1/a.png");
    }
    EXPECT_EQ(model.data(rootIndex).toString(), "");  // nothing read from the old root
    model.Refresh();
    listed.clear();
    Titles(model, {}, listed);
    EXPECT_EQ(listed, TreeTitles(d.project.Tree(), {}));
    EXPECT_EQ(listed.front(), "Anew");
    d.doc.StartDownload();
    ASSERT_TRUE(d.doc.WaitFor(std::chrono::seconds(60)));
    model.Refresh();
    view.expandAll();
    listed.clear();
    Titles(model, {}, listed);
    EXPECT_EQ(listed, TreeTitles(d.project.Tree(), {}));
    // The node of an index, and the index of a node.
    ContentsNode* deep = d.project.Tree().Root()->FirstChild();
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(model.NodeOf(model.IndexOf(deep)), deep);
}

}  // namespace
}  // namespace qv
