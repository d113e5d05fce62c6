// The contents panel's commands on a downloaded copy of the modern fixture
// site: what each does to the tree and to the files on disk, and when it is
// refused.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <filesystem>

#include "contents/ContentsTree.h"
#include "support/SessionDownload.h"
#include "support/TestServers.h"
#include "ui/ContentsDialogs.h"
#include "ui/ContentsPanel.h"
#include "ui/UrlFilterDialog.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

class FakeHost : public ContentsHost {
  public:
    bool Ask(const QString& question) override {
        asked << question;
        return answers.isEmpty() ? false : answers.takeFirst();
    }
    void Tell(const QString& message) override { told << message; }
    void Inform(const QString& message) override { told << message; }
    void ProjectChanged() override { ++changes; }
    bool Busy() const override { return running; }
    bool Running() const override { return running; }
    void StartDownload() override {}
    void StartBranch(ContentsNode* node) override { branch = node; }
    void ConvertBranch(ContentsNode* node) override { branch = node; }
    void Open(const QString& target, bool errorAddress) override {
        opened = target;
        openedError = errorAddress;
    }
    int FileTypeOf(const std::string&) override { return 2; }
    QStringList FindTexts() override { return {}; }
    void KeepFindText(const QString&) override {}

    QStringList asked, told;
    QList<bool> answers;
    int changes = 0;
    bool running = false;
    ContentsNode* branch = nullptr;
    QString opened;
    bool openedError = false;
};

// The first node in pre-order whose title contains `part`.
ContentsNode* Node(ContentsTree& tree, const std::string& part) {
    for (ContentsNode* n = tree.Root(); n; n = ContentsTree::NextPreOrder(n, tree.Root())) {
        if (n->Title().find(part) != std::string::npos) {
            return n;
        }
    }
    return nullptr;
}

// Fills the next modal properties dialog with `address` (and `title`) and
// presses OK.
void AnswerDialog(const QString& address, const QString& title = {}) {
    QTimer::singleShot(0, [=] {
        auto* dialog = qobject_cast<NodePropertiesDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        const auto fields = dialog->findChildren<QLineEdit*>();
        fields[0]->setText(title);
        fields[1]->setText(address);
        dialog->accept();
    });
}

class ContentsPanelTest : public testing::Test {
  protected:
    void SetUp() override {
        d.Settings().threads = 4;
        d.doc.StartDownload();
        ASSERT_TRUE(d.doc.WaitFor(std::chrono::seconds(60)));
        panel.ProjectOpened();
        panel.resize(400, 600);
        panel.show();
    }
    void Choose(std::initializer_list<ContentsNode*> nodes) {
        panel.View()->clearSelection();
        for (ContentsNode* node : nodes) {
            const QModelIndex index = panel.Model().IndexOf(node);
            ASSERT_TRUE(index.isValid());
            panel.View()->selectionModel()->select(index, QItemSelectionModel::Select);
        }
    }
    ContentsTree& Tree() { return d.project.Tree(); }

    test::SessionDownload d{"http://127.0.0.1:" + std::to_string(test::Servers().modern) + "/"};
    FakeHost host;
    ContentsPanel panel{d.project, host};
};

TEST_F(ContentsPanelTest, WhatEachCommandNeeds) {
    ContentsNode* root = Tree().Root();
    ContentsNode* page = Node(Tree(), "gallery.html");
    ContentsNode* file = Node(Tree(), "pool.png");
    ASSERT_TRUE(page && file);
    const struct {
        int command;
        std::vector<ContentsNode*> selection;
        bool running;
        bool enabled;
    } cases[] = {
        {32773, {root}, false, false},       // the root is never deleted
        {32773, {root, file}, false, true},  // with others it is passed over
        {32773, {file}, true, false},        // not while a download runs
        {32775, {page}, false, true},       {32775, {page, file}, false, false},
        {32841, {page}, false, true},       {32841, {file}, false, false},
        {32841, {page}, true, false},       {32777, {root}, false, false},
        {32777, {file}, false, true},       {32774, {root}, false, true},
        {32774, {}, false, false},          {57636, {}, false, true},
    };
    for (const auto& c : cases) {
        panel.View()->clearSelection();
        for (ContentsNode* node : c.selection) {
            panel.View()->selectionModel()->select(panel.Model().IndexOf(node),
                                                   QItemSelectionModel::Select);
        }
        host.running = c.running;
        EXPECT_EQ(panel.CommandEnabled(c.command), c.enabled) << c.command;
    }
    host.running = false;
    Choose({page});
    ASSERT_TRUE(panel.Run(32841));
    EXPECT_EQ(host.branch, page);
}

TEST_F(ContentsPanelTest, ExpandFromTheRoot) {
    ContentsNode* page = Node(Tree(), "gallery.html");
    ASSERT_NE(page, nullptr);
    panel.View()->collapseAll();
    Choose({Tree().Root()});
    panel.View()->setCurrentIndex(panel.Model().IndexOf(Tree().Root()));
    ASSERT_TRUE(panel.Run(32805));
    EXPECT_TRUE(panel.View()->isExpanded(panel.Model().IndexOf(page)));
}

TEST_F(ContentsPanelTest, DeleteAsksAndKeepsOrDeletesTheFiles) {
    ContentsNode* a = Node(Tree(), "pool.png");
    ContentsNode* b = Node(Tree(), "w400.png");
    ASSERT_TRUE(a && b);
    const fs::path fileA = NativePath(a->LocalPath());
    const fs::path fileB = NativePath(b->LocalPath());
    ASSERT_TRUE(fs::exists(fileA) && fs::exists(fileB));
    const int nodes = Tree().NodeCount();

    // The root and two links: "these links", and only the two go; their files stay.
    Choose({Tree().Root(), a, b});
    host.answers = {true, false};
    ASSERT_TRUE(panel.Run(32773));
    EXPECT_EQ(host.asked, QStringList({"Do you want to delete these links?",
                                       "Do you want to delete downloaded files also?"}));
    EXPECT_EQ(Tree().NodeCount(), nodes - 2);
    EXPECT_TRUE(fs::exists(fileA) && fs::exists(fileB));
    EXPECT_GT(host.changes, 0);

    // One link with its file; a No at the first question changes nothing.
    ContentsNode* c = Node(Tree(), "w800.png");
    ASSERT_NE(c, nullptr);
    const fs::path fileC = NativePath(c->LocalPath());
    Choose({c});
    host.asked.clear();
    host.answers = {false};
    panel.Run(32773);
    EXPECT_EQ(host.asked, QStringList({"Do you want to delete the link?"}));
    EXPECT_EQ(Tree().NodeCount(), nodes - 2);
    host.answers = {true, true};
    panel.Run(32773);
    EXPECT_EQ(Tree().NodeCount(), nodes - 3);
    EXPECT_FALSE(fs::exists(fileC));
    // The rows still listed are the tree's.
    EXPECT_EQ(panel.Model().rowCount(panel.Model().IndexOf(Tree().Root())), [&] {
        int n = 0;
        for (ContentsNode* x = Tree().Root()->FirstChild(); x; x = x->Next()) {
            ++n;
        }
        return n;
    }());
}

TEST_F(ContentsPanelTest, AddLinkWithARangeMarksPropertiesAndFind) {
    ContentsNode* page = Node(Tree(), "gallery.html");
    ASSERT_NE(page, nullptr);
    // Cancelled: nothing is added.
    const int before = Tree().NodeCount();
    Choose({page});
    QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
    ASSERT_TRUE(panel.Run(32772));
    EXPECT_EQ(Tree().NodeCount(), before);
    Choose({page});
    AnswerDialog("http://127.0.0.1/pic{:1-3}.jpg");
    ASSERT_TRUE(panel.Run(32772));
    for (const char* name : {"pic1.jpg", "pic2.jpg", "pic3.jpg"}) {
        ContentsNode* added = Node(Tree(), name);
        ASSERT_NE(added, nullptr) << name;
        EXPECT_EQ(added->Parent(), page);
        EXPECT_EQ(added->Kind(), kKindFile);
        EXPECT_EQ(added->FileType(), 2);
        EXPECT_TRUE(panel.Model().IndexOf(added).isValid());
    }
    EXPECT_EQ(panel.Selected().front(), Node(Tree(), "pic3.jpg"));

    // Marked for the next download, and back.
    ContentsNode* pic = Node(Tree(), "pic2.jpg");
    Choose({pic});
    panel.Run(32777);
    EXPECT_EQ(pic->Mark(), kMarkSelected);
    EXPECT_TRUE(panel.Checked(32777));
    panel.Run(32777);
    EXPECT_EQ(pic->Mark(), kMarkNone);

    // A new title from the properties dialog.
    AnswerDialog("http://127.0.0.1/pic2.jpg", "The second picture");
    panel.Run(32774);
    EXPECT_EQ(pic->Title(), "The second picture");
    EXPECT_EQ(panel.Model().data(panel.Model().IndexOf(pic)).toString(), "The second picture");

    // A password in the address is not shown; left as shown, the address stays.
    {
        std::lock_guard lock(d.project.TreeLock());
        Tree().SetUrl(pic, "http://ann:secret@127.0.0.1/pic2.jpg");
    }
    QString shown;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<NodePropertiesDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        shown = dialog->findChildren<QLineEdit*>()[1]->text();
        dialog->accept();
    });
    panel.Run(32774);
    EXPECT_EQ(shown, "http://ann:***@127.0.0.1/pic2.jpg");
    EXPECT_EQ(pic->Url(), "http://ann:secret@127.0.0.1/pic2.jpg");

    // Find: by title, case folded; then nothing more after the last one.
    panel.View()->setCurrentIndex(panel.Model().IndexOf(Tree().Root()));
    EXPECT_EQ(panel.FindNext("SECOND picture", 1, true), pic);
    EXPECT_EQ(panel.Selected().front(), pic);
    EXPECT_EQ(panel.FindNext("no such words", 3, true), nullptr);
}

TEST_F(ContentsPanelTest, AddUrlFilterFromNodes) {
    ContentsNode* a = Node(Tree(), "pool.png");
    ContentsNode* b = Node(Tree(), "w400.png");
    ASSERT_TRUE(a && b);
    // The editor: an address typed splits into its parts; a part changed
    // makes the address again.
    {
        UrlFilterDialog dialog(UrlFilterRule{}, nullptr);
        dialog.AddressField()->setText("https://a.example/x/y/z.gif");
        emit dialog.AddressField()->textEdited(dialog.AddressField()->text());
        const UrlFilterRule rule = dialog.Rule();
        EXPECT_EQ(rule.protocols, 2);
        EXPECT_EQ(rule.host, "a.example");
        EXPECT_EQ(rule.folder, "x/y");
        EXPECT_EQ(rule.file, "z.gif");
        dialog.ProtocolField()->setCurrentIndex(4);  // All
        EXPECT_EQ(dialog.AddressField()->text(), "a.example/x/y/z.gif");
    }
    // One node: the rule of its address, as the editor showed it.
    Choose({a});
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<UrlFilterDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->accept();
    });
    ASSERT_TRUE(panel.Run(32776));
    ASSERT_EQ(d.Settings().urlFilters.size(), 1u);
    const UrlFilterRule one = d.Settings().urlFilters.back();
    EXPECT_EQ(one.action, 1);
    EXPECT_EQ(one.protocols, 1);
    EXPECT_EQ(one.host, "127.0.0.1:" + std::to_string(test::Servers().modern));
    EXPECT_EQ(one.file, "pool.png");
    // Two nodes: a rule each, with the action chosen in the editor.
    Choose({a, b});
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<UrlFilterDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->findChildren<QRadioButton*>().front()->setChecked(true);  // Exclude
        dialog->accept();
    });
    ASSERT_TRUE(panel.Run(32776));
    ASSERT_EQ(d.Settings().urlFilters.size(), 3u);
    EXPECT_EQ(d.Settings().urlFilters[1].action, 0);
    EXPECT_EQ(d.Settings().urlFilters[1].file, "pool.png");
    EXPECT_EQ(d.Settings().urlFilters[2].file, "w400.png");
    Choose({Tree().Root()});
    EXPECT_FALSE(panel.CommandEnabled(32776));
}

TEST_F(ContentsPanelTest, OpenAndMoveByDragging) {
    ContentsNode* saved = Node(Tree(), "pool.png");
    ASSERT_NE(saved, nullptr);
    panel.OpenNode(saved);
    EXPECT_EQ(host.opened.toStdString(), NativePath(saved->LocalPath()));
    EXPECT_FALSE(host.openedError);
    // A node without a file opens its error address.
    ContentsNode* page = Node(Tree(), "gallery.html");
    {
        std::lock_guard lock(d.project.TreeLock());
        Tree().SetLocalPath(page, "");
    }
    panel.OpenNode(page);
    EXPECT_TRUE(host.openedError);
    EXPECT_TRUE(host.opened.startsWith("http://localhost/_qverror/127.0.0.1:"))
        << host.opened.toStdString();

    // Dragged onto another item, a node goes behind it; not in the site map.
    ContentsNode* mover = Node(Tree(), "w400.png");
    ContentsNode* target = Node(Tree(), "about.html");
    ASSERT_TRUE(mover && target);
    const auto drag = [&] {
        panel.View()->expandAll();
        QTest::qWait(20);
        const QRect from = panel.View()->visualRect(panel.Model().IndexOf(mover));
        const QRect to = panel.View()->visualRect(panel.Model().IndexOf(target));
        QWidget* viewport = panel.View()->viewport();
        QTest::mousePress(viewport, Qt::LeftButton, {}, from.center());
        QMouseEvent move(QEvent::MouseMove, to.center(), viewport->mapToGlobal(to.center()),
                         Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(viewport, &move);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, to.center());
    };
    d.Settings().treeStructureView = 0;
    drag();
    EXPECT_NE(target->Next(), mover);
    d.Settings().treeStructureView = 1;
    drag();
    EXPECT_EQ(target->Next(), mover);
    EXPECT_EQ(panel.Selected().front(), mover);
}

}  // namespace
}  // namespace qv
