#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "contents/ContentsTree.h"
#include "contents/NodeFiles.h"
#include "project/ByteStream.h"
#include "project/FileExt.h"
#include "project/LocalPath.h"
#include "support/TempDir.h"

namespace qv {
namespace {

// root
// ├── a (page)        http://h/d/a.htm
// │   ├── a1 (file)   http://h/d/a1.gif
// │   └── a2 (page)   http://h/d/sub/a2.htm
// │       └── a21     http://h/d/sub/a21.gif
// ├── b (page)        http://h/d/b.htm
// └── c (file)        http://h/x/c.pdf
class SmallTree : public testing::Test {
  protected:
    SmallTree() {
        tree.CreateRoot("Project");
        a = Page(tree.Root(), "http://h/d/a.htm");
        a1 = File(a, "http://h/d/a1.gif");
        a2 = Page(a, "http://h/d/sub/a2.htm");
        a21 = File(a2, "http://h/d/sub/a21.gif");
        b = Page(tree.Root(), "http://h/d/b.htm");
        c = File(tree.Root(), "http://h/x/c.pdf");
    }
    ContentsNode* Page(ContentsNode* parent, const std::string& url) {
        ContentsNode* n = tree.AddPageNode(parent);
        tree.SetUrl(n, url);
        n->SetFileType(kGroupHtml);
        return n;
    }
    ContentsNode* File(ContentsNode* parent, const std::string& url) {
        ContentsNode* n = tree.AddFileNode(parent);
        tree.SetUrl(n, url);
        n->SetFileType(2);
        return n;
    }
    std::vector<ContentsNode*> PreOrder(ContentsNode* within) const {
        std::vector<ContentsNode*> out;
        for (ContentsNode* x = within; x; x = ContentsTree::NextPreOrder(x, within)) {
            out.push_back(x);
        }
        return out;
    }

    ContentsTree tree;
    ContentsNode *a, *a1, *a2, *a21, *b, *c;
};

TEST_F(SmallTree, Walks) {
    ContentsNode* root = tree.Root();
    EXPECT_EQ(PreOrder(root), (std::vector<ContentsNode*>{root, a, a1, a2, a21, b, c}));
    std::vector<ContentsNode*> level;
    for (ContentsNode* x = root; x; x = ContentsTree::NextByLevel(x, root)) {
        level.push_back(x);
    }
    EXPECT_EQ(level, (std::vector<ContentsNode*>{root, a, b, c, a1, a2, a21}));
    EXPECT_EQ(ContentsTree::PrevPreOrder(b), a21);
    EXPECT_EQ(ContentsTree::PrevPreOrder(a1), a);
    // A walk bounded by a node without children visits that node alone.
    EXPECT_EQ(PreOrder(c), std::vector<ContentsNode*>{c});
    EXPECT_EQ(ContentsTree::NextByLevel(c, c), nullptr);
    EXPECT_EQ(PreOrder(a2), (std::vector<ContentsNode*>{a2, a21}));

    EXPECT_EQ(ContentsTree::Depth(a), 0);
    EXPECT_EQ(ContentsTree::Depth(a21), 2);
    EXPECT_EQ(tree.StartNode(1), b);
    EXPECT_EQ(tree.StartNode(3), nullptr);
    EXPECT_EQ(tree.TopBranchNumber(a21, 5), 0);
    EXPECT_EQ(tree.TopBranchNumber(c, 5), 2);
    EXPECT_EQ(tree.TopBranchNumber(c, 2), 0);
    EXPECT_TRUE(ContentsTree::IsInside(a21, a));
    EXPECT_TRUE(ContentsTree::IsInside(a, a));
    EXPECT_FALSE(ContentsTree::IsInside(b, a));
    EXPECT_EQ(ContentsTree::FirstLeaf(root), c);
    EXPECT_EQ(ContentsTree::FirstLeaf(a), a2->FirstChild());
    EXPECT_TRUE(tree.CheckInvariants());
}

TEST_F(SmallTree, InsertionRule) {
    // After a page with flag 0: the page's following siblings come after the new node.
    ContentsNode* n = tree.AddPageNode(a, Placement::kAfter);
    EXPECT_EQ(a->Next(), n);
    EXPECT_EQ(n->Next(), b);
    EXPECT_EQ(b->Prev(), n);
    // After a file: always a sibling.
    ContentsNode* m = tree.AddFileNode(a1);
    EXPECT_EQ(a1->Next(), m);
    EXPECT_EQ(m->Parent(), a);
    // Under the root: the last child.
    ContentsNode* last = tree.AddFileNode(tree.Root(), Placement::kAfter);
    EXPECT_EQ(tree.Root()->LastChild(), last);
    EXPECT_EQ(tree.NodeCount(), 9);
    EXPECT_TRUE(tree.CheckInvariants());
}

TEST_F(SmallTree, MoveAfterKeepsBothDirections) {
    tree.MoveAfter(a21, a);  // behind a, which has b as next sibling
    EXPECT_EQ(a->Next(), a21);
    EXPECT_EQ(a21->Next(), b);
    EXPECT_EQ(ContentsTree::PrevPreOrder(b), a21);
    EXPECT_EQ(a2->FirstChild(), nullptr);
    EXPECT_EQ(ContentsTree::Depth(a21), 0);
    EXPECT_TRUE(tree.CheckInvariants());
    tree.MoveAfter(a, a2);  // into its own subtree: refused
    EXPECT_EQ(a->Parent(), tree.Root());
    EXPECT_TRUE(tree.CheckInvariants());
}

TEST_F(SmallTree, RemoveWithAndWithoutSubtree) {
    tree.Remove(a, false);
    // a's children follow the last child of the root.
    EXPECT_EQ(PreOrder(tree.Root()), (std::vector<ContentsNode*>{tree.Root(), b, c, a1, a2, a21}));
    EXPECT_EQ(tree.NodeCount(), 5);
    EXPECT_TRUE(tree.CheckInvariants());
    EXPECT_EQ(tree.FindByAddress("http://h/d/a.htm", true), nullptr);
    tree.Remove(a2, true);
    EXPECT_EQ(tree.NodeCount(), 3);
    EXPECT_EQ(tree.FindByAddress("http://h/d/sub/a21.gif", true), nullptr);
    EXPECT_TRUE(tree.CheckInvariants());
    tree.Remove(tree.Root(), true);
    EXPECT_EQ(tree.Root(), nullptr);
    EXPECT_EQ(tree.NodeCount(), 0);
}

TEST_F(SmallTree, RemovedNodesReleaseTheirFiles) {
    test::TempDir dir;
    const std::string folder = InternalPath(dir.Path().string());
    const auto write = [&](const std::string& rel) {
        const auto path = dir.Path() / rel;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "x";
        return InternalPath(path.string());
    };
    tree.SetLocalPath(a2, write("sub/a2.htm"));
    tree.SetLocalPath(a21, write("sub/a21.gif"));
    tree.SetLocalPath(b, write("b.htm"));
    ReleaseNodeFiles(a2, true, true, folder);
    tree.Remove(a2, true);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "sub"));
    EXPECT_TRUE(std::filesystem::exists(dir.Path()));

    const auto before = std::filesystem::last_write_time(dir.Path() / "b.htm");
    ReleaseNodeFiles(b, true, false, folder);
    tree.Remove(b, true);
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / "b.htm"));
    EXPECT_EQ(std::filesystem::last_write_time(dir.Path() / "b.htm"),
              before - std::chrono::minutes(1));
}

TEST_F(SmallTree, FindByAddressFileAndText) {
    EXPECT_EQ(tree.FindByAddress("HTTP://H/D/A.HTM#frag", true), a);
    EXPECT_EQ(tree.FindByAddress("http://h/d/a.htm/", true), nullptr);
    EXPECT_EQ(tree.FindByAddress("http://h/d/a.htm/", false), a);
    EXPECT_EQ(tree.FindByAddress("http://h/d/nothing.htm", false), nullptr);
    EXPECT_EQ(tree.FindByAddress("", false), nullptr);

    ContentsNode* folder = File(tree.Root(), "http://h/folder/");
    EXPECT_EQ(tree.FindByAddress("http://h/folder", false), folder);
    EXPECT_EQ(tree.FindByAddress("http://h/folder", true), nullptr);
    EXPECT_EQ(tree.FindNormalized("HTTP://h/FOLDER#x"), folder);
    EXPECT_EQ(tree.FindNormalized("http://h/folder//"), folder);

    // The first match in pre-order wins among equal addresses.
    ContentsNode* again = File(a2, "http://h/x/C.PDF");
    EXPECT_EQ(tree.FindByAddress("http://h/x/c.pdf", false), again);

    tree.SetLocalPath(c, "C:\\Sites\\p\\x\\c.pdf");
    EXPECT_EQ(tree.FindByFile("c:\\sites\\P\\x\\C.pdf", ""), c);
    EXPECT_EQ(tree.FindByFile("C:\\none", "http://h/d/b.htm"), b);
    EXPECT_EQ(tree.FindByFile("C:\\none", ""), nullptr);

    tree.SetTitle(a2, "Second Page");
    tree.SetTitle(b, "Pages");
    EXPECT_EQ(tree.FindText(tree.Root(), "PAGE", kFindTitles, true, nullptr), a2);
    EXPECT_EQ(tree.FindText(tree.Root(), "PAGE", kFindTitles, true, a2), b);
    EXPECT_EQ(tree.FindText(tree.Root(), "PAGE", kFindTitles | kFindWholeWord, true, nullptr), a2);
    EXPECT_EQ(tree.FindText(tree.Root(), "PAGE", kFindTitles | kFindWholeWord, true, a2), nullptr);
    EXPECT_EQ(tree.FindText(tree.Root(), "Page", kFindTitles | kFindMatchCase, true, nullptr), a2);
    EXPECT_EQ(tree.FindText(tree.Root(), "PAGE", kFindTitles | kFindMatchCase, true, nullptr),
              nullptr);
    EXPECT_EQ(tree.FindText(tree.Root(), "SUB/A21", kFindUrls, true, nullptr), a21);
    EXPECT_EQ(tree.FindText(tree.Root(), "C.PDF", kFindFileNames, true, nullptr), c);
    EXPECT_EQ(tree.FindText(tree.Root(), "PAGE", kFindTitles, false, nullptr), b);
}

TEST_F(SmallTree, NodeTextsAndStatus) {
    ContentsTree other;
    EXPECT_EQ(other.CreateRoot("")->Title(), "New Project");
    tree.SetUrl(a1, "http://h/d/a1.gif#part");
    EXPECT_EQ(a1->Url(), "http://h/d/a1.gif");
    tree.SetLocalPath(a1, "C:\\Sites\\p\\a1.gif");
    tree.SetTitle(a1, std::string(300, 't'));
    EXPECT_EQ(a1->Url(), "http://h/d/a1.gif");
    EXPECT_EQ(a1->LocalPath(), "C:\\Sites\\p\\a1.gif");
    EXPECT_EQ(a1->Title().size(), 300u);

    struct Case {
        int status;
        int detail;
        const char* text;
    };
    const Case cases[] = {
        {kPending, 0, "To be analyzed"},
        {kOutdated, 0, "To be analyzed"},
        {kDownloading, 0, "Downloading"},
        {kDownloaded, 0, "Downloaded"},
        {kError, 404, "Error - 404"},
        {kError, -1, "Error - Incomplete download"},
        {kError, 0, "Error"},
        {kFilteredOut, 2, "Filtered out - URL Filter"},
        {kFilteredOut, 8, "Filtered out - Level restriction"},
        {9, 0, "To be analyzed"},
    };
    for (const Case& k : cases) {
        tree.SetStatus(b, k.status);
        tree.SetStatusDetail(b, k.detail);
        EXPECT_EQ(b->StatusText(), k.text);
    }
    tree.SetStatusDetail(b, -15);
    EXPECT_EQ(b->StatusDetail(), -15);
    tree.SetStatusDetail(b, 65520);
    EXPECT_EQ(b->StatusDetail(), 65520);
}

TEST_F(SmallTree, ResetsAndStatistics) {
    tree.SetStatus(a, kDownloaded);
    a->size = 100;
    tree.SetStatus(a1, kDownloading);
    tree.SetStatus(a2, kFilteredOut);
    tree.SetStatus(a21, kError);
    tree.SetStatusDetail(a21, -1);
    tree.SetMark(a21, kMarkSelected);
    tree.SetStatus(b, kError);
    tree.SetStatusDetail(b, 500);
    a1->SetAttempts(2);

    // Continue: Downloading and FilteredOut back to Pending; incomplete ones lose their selection.
    tree.ResetStatus(kDownloading, kPending);
    tree.ResetIncomplete(kPending, kMarkNone);
    EXPECT_EQ(a1->Status(), kPending);
    EXPECT_EQ(a1->Attempts(), 0);
    EXPECT_EQ(a2->Status(), kPending);
    EXPECT_EQ(a21->Status(), kPending);
    EXPECT_EQ(a21->Mark(), kMarkNone);
    EXPECT_EQ(b->Status(), kError);

    tree.MarkStatus(kError, kMarkSelected);
    EXPECT_EQ(b->Mark(), kMarkSelected);
    tree.ResetAll(0);
    EXPECT_EQ(a->Status(), kOutdated);
    EXPECT_EQ(b->Status(), kPending);
    tree.ResetAll(kError, a2);
    EXPECT_EQ(a2->Status(), kError);
    EXPECT_EQ(a21->Status(), kError);
    EXPECT_EQ(a->Status(), kOutdated);

    tree.SetStatus(a, kDownloaded);
    tree.SetStatusDetail(a21, -1);
    const ProjectStatistics s = tree.Statistics(static_cast<WalkPolicy*>(nullptr));
    EXPECT_EQ(s.selected, 1);  // b
    EXPECT_EQ(s.incomplete, 1);
    EXPECT_EQ(s.errors, 1);  // a2
    EXPECT_EQ(s.downloaded, 1);
    EXPECT_EQ(s.downloadedBytes, 100);
    EXPECT_TRUE(s.waiting);

    const BranchStatistics leaf = tree.Statistics(c);
    EXPECT_EQ(leaf.nodes, 1);
    const BranchStatistics all = tree.Statistics(tree.Root());
    EXPECT_EQ(all.nodes, 6);
    EXPECT_EQ(all.downloaded, 1);
}

// ---------------------------------------------------------------- storage

struct Saved {
    std::string bytes;
    std::size_t treeEnd = 0;
};

Saved Save(ContentsTree& tree, const TreeStoreContext& ctx) {
    std::ostringstream out;
    BinaryWriter w(out);
    tree.WriteTreeBlock(w, ctx);
    Saved s;
    s.treeEnd = static_cast<std::size_t>(out.tellp());
    tree.WriteLevelBlock(w);
    tree.WriteMarkBlock(w);
    s.bytes = out.str();
    return s;
}

bool Load(ContentsTree& tree, const std::string& bytes, const TreeStoreContext& ctx) {
    std::istringstream in(bytes);
    BinaryReader r(in);
    if (!tree.ReadTreeBlock(r, ctx)) {
        return false;
    }
    if (tree.ReadLevelBlock(r)) {
        tree.ReadMarkBlock(r);
    }
    tree.FinishLoad();
    return true;
}

const TreeStoreContext kContext{"C:\\Projects\\", "http://h/d/"};

TEST_F(SmallTree, SaveAndLoadReproducesTheTree) {
    tree.SetLocalPath(a, "C:\\Projects\\site\\a.htm");
    tree.SetLocalPath(c, "D:\\other\\c.pdf");
    tree.SetTitle(a, "Page A");
    tree.SetStatus(a, kDownloaded);
    tree.SetStatus(a21, kError);
    tree.SetStatusDetail(a21, -1);
    tree.SetMark(a21, kMarkSelected);
    tree.SetStatus(b, kFilteredOut);
    tree.SetStatusDetail(b, kReasonLevel);
    a->level = 0;
    a->size = 1234;
    a->dirDistance = -0x40000000;
    a2->SetTypeHandling(7);
    a1->SetAttempts(3);

    const Saved saved = Save(tree, kContext);
    ContentsTree back;
    ASSERT_TRUE(Load(back, saved.bytes, kContext));
    ASSERT_TRUE(back.CheckInvariants());
    ASSERT_EQ(back.NodeCount(), tree.NodeCount());
    ContentsNode* y = back.Root();
    for (ContentsNode* x = tree.Root(); x; x = ContentsTree::NextPreOrder(x, tree.Root())) {
        ASSERT_NE(y, nullptr);
        EXPECT_EQ(y->Kind(), x->Kind());
        EXPECT_EQ(y->Title(), x->Title());
        EXPECT_EQ(y->Url(), x->Url());
        EXPECT_EQ(y->LocalPath(), x->LocalPath());
        EXPECT_EQ(y->FileType(), x->FileType());
        EXPECT_EQ(y->TypeHandling(), x->TypeHandling());
        EXPECT_EQ(y->Status(), x->Status());
        EXPECT_EQ(y->Mark(), x->Mark());
        EXPECT_EQ(y->StatusDetail(), x->StatusDetail());
        EXPECT_EQ(y->level, x->level);
        EXPECT_EQ(y->size, x->size);
        EXPECT_EQ(y->dirDistance, x->dirDistance);
        EXPECT_EQ(y->Attempts(), 0);
        EXPECT_EQ(ContentsTree::Depth(y), ContentsTree::Depth(x));
        y = ContentsTree::NextPreOrder(y, back.Root());
    }
    EXPECT_EQ(y, nullptr);
    EXPECT_EQ(back.FindByAddress("http://h/d/sub/a21.gif", true)->StatusDetail(), -1);

    // Saving the loaded tree gives the same bytes.
    EXPECT_EQ(Save(back, kContext).bytes, saved.bytes);
}

TEST(TreeStorage, RootOnlyRecord) {
    ContentsTree tree;
    tree.CreateRoot("T");
    const Saved s = Save(tree, kContext);
    // N=1; kind 1; title "T"; index 0; four -1 links.
    std::string expected;
    const auto i32 = [&](std::int32_t v) { expected.append(reinterpret_cast<const char*>(&v), 4); };
    i32(1);
    i32(1);
    i32(1);
    expected += "T";
    i32(0);
    i32(-1);
    i32(-1);
    i32(-1);
    i32(-1);
    EXPECT_EQ(s.bytes.substr(0, s.treeEnd), expected);

    ContentsTree empty;
    EXPECT_EQ(Save(empty, kContext).bytes.substr(0, 4), std::string(4, '\0'));
}

TEST_F(SmallTree, FileEndingAfterTheTreeBlockKeepsDefaults) {
    a->level = 2;
    tree.SetMark(a, kMarkSelected);
    const Saved saved = Save(tree, kContext);
    ContentsTree back;
    ASSERT_TRUE(Load(back, saved.bytes.substr(0, saved.treeEnd), kContext));
    ContentsNode* loaded = back.FindByAddress("http://h/d/a.htm", true);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->level, kNotSet);
    EXPECT_EQ(loaded->dirDistance, kNotSet);
    EXPECT_EQ(loaded->Mark(), 0);
}

TEST(TreeStorage, RelativeForms) {
    struct PathCase {
        const char* path;
        const char* folder;
        const char* stored;
    };
    const PathCase paths[] = {
        {"C:\\Projects\\site\\a.htm", "C:\\Projects\\", "site\\a.htm"},
        {"C:\\Sites\\p\\a.htm", "C:\\Projects\\", "..\\Sites\\p\\a.htm"},
        // Folders that differ in case are different folders here: stored as they are.
        {"c:\\projects\\Site\\A.htm", "C:\\Projects\\Deep\\", "c:\\projects\\Site\\A.htm"},
        {"C:\\Projects\\Site\\A.htm", "C:\\Projects\\Deep\\", "..\\Site\\A.htm"},
        {"D:\\x\\a.htm", "C:\\Projects\\", "D:\\x\\a.htm"},
        {"C:\\a\\..\\b.htm", "C:\\Projects\\", "C:\\a\\..\\b.htm"},
        {"\\home\\u\\sites\\a.htm", "\\home\\u\\proj\\", "..\\sites\\a.htm"},
        {"C:\\x.htm", "", "C:\\x.htm"},
    };
    for (const PathCase& p : paths) {
        EXPECT_EQ(ContentsTree::RelativeLocalPath(p.path, p.folder), p.stored) << p.path;
        if (*p.folder) {
            EXPECT_EQ(ContentsTree::AbsoluteLocalPath(p.stored, p.folder), p.path);
        }
    }
    EXPECT_EQ(ContentsTree::AbsoluteLocalPath("\\x\\a.htm", "D:\\p\\"), "D:\\x\\a.htm");

    struct UrlCase {
        const char* url;
        const char* dir;
        const char* stored;
    };
    const UrlCase urls[] = {
        {"http://h/d/a/p.htm", "http://h/d/", "a/p.htm"},
        {"http://h/d/p.htm", "http://h/d/", "./p.htm"},
        {"http://h/x.htm", "http://h/d/", "../x.htm"},
        {"http://h/a/b.htm", "http://h/d/e/", "../../a/b.htm"},
        {"http://other/x.htm", "http://h/d/", "http://other/x.htm"},
        {"http://h/d/../x.htm", "http://h/d/", "http://h/d/../x.htm"},
        {"http://h/d/p.php?u=http://x/", "http://h/d/", "./p.php?u=http://x/"},
        {"http://h/d/x.htm?u=a/b", "http://h/d/", "./x.htm?u=a/b"},
        {"http://h/d/readme", "http://h/d", "readme"},
        {"http://h/d/x", "", "http://h/d/x"},
        // The start folder itself: an empty text would read back as no address.
        {"http://h/d/", "http://h/d/", "./"},
        {"http://h/d/", "http://h/d", "./"},
    };
    for (const UrlCase& u : urls) {
        const std::string stored = ContentsTree::RelativeAddress(u.url, u.dir);
        EXPECT_EQ(stored, u.stored) << u.url;
        EXPECT_EQ(ContentsTree::AbsoluteAddress(stored, u.dir), u.url) << u.url;
    }
}

TEST(TreeStorage, DamagedBlocksFailOrEndQuietly) {
    ContentsTree tree;
    tree.CreateRoot("T");
    for (int i = 0; i < 5; ++i) {
        tree.SetUrl(tree.AddPageNode(tree.Root()), "http://h/d/" + std::to_string(i) + ".htm");
    }
    const Saved good = Save(tree, kContext);
    const auto i32 = [](std::int32_t v) {
        return std::string(reinterpret_cast<const char*>(&v), 4);
    };

    ContentsTree t;
    // Truncated anywhere inside the tree block: the load fails and leaves an empty tree.
    for (std::size_t cut = 0; cut < good.treeEnd; cut += 7) {
        EXPECT_FALSE(Load(t, good.bytes.substr(0, cut), kContext)) << cut;
        EXPECT_EQ(t.Root(), nullptr);
    }
    // A count far beyond the data, negative counts and lengths.
    EXPECT_FALSE(Load(t, i32(0x7FFFFFFF) + good.bytes.substr(4, 40), kContext));
    EXPECT_FALSE(Load(t, i32(-5), kContext));
    EXPECT_FALSE(Load(t, i32(1) + i32(1) + i32(-3), kContext));
    EXPECT_FALSE(Load(t, i32(1) + i32(1) + i32(0x7FFFFFF0) + "abc", kContext));

    // A root whose first child is itself, and a sibling chain in a circle.
    const std::string selfChild =
        i32(1) + i32(1) + i32(0) + i32(0) + i32(-1) + i32(-1) + i32(-1) + i32(0);
    EXPECT_FALSE(Load(t, selfChild, kContext));
    std::string circle = i32(3) + i32(1) + i32(0) + i32(0) + i32(-1) + i32(-1) + i32(-1) + i32(1);
    for (int i = 1; i <= 2; ++i) {
        circle += i32(3) + i32(0) + i32(0) + i32(0) + i32(0) + i32(0) + i32(i) + i32(-1) +
                  i32(i == 1 ? 2 : 1) + i32(0) + i32(-1);
    }
    EXPECT_FALSE(Load(t, circle, kContext));
    EXPECT_EQ(t.Root(), nullptr);

    // Links to nowhere are null: the nodes they would reach are dropped.
    std::string dangling =
        i32(2) + i32(1) + i32(0) + i32(0) + i32(-1) + i32(-1) + i32(-1) + i32(99);
    dangling += i32(3) + i32(0) + i32(0) + i32(0) + i32(0) + i32(0) + i32(1) + i32(-1) + i32(-1) +
                i32(0) + i32(-1);
    ASSERT_TRUE(Load(t, dangling, kContext));
    EXPECT_EQ(t.NodeCount(), 0);
    EXPECT_TRUE(t.CheckInvariants());

    // The level and mark blocks end quietly: a count past the nodes keeps what was read.
    std::string levels = good.bytes.substr(0, good.treeEnd) + i32(50);
    for (int i = 0; i < 50; ++i) {
        levels += i32(i) + i32(4) + i32(9);
    }
    ASSERT_TRUE(Load(t, levels, kContext));
    EXPECT_EQ(t.Root()->FirstChild()->level, 4);
    EXPECT_TRUE(t.CheckInvariants());
}

TEST(TreeStorage, OrderLabelsSurviveDenseInsertions) {
    ContentsTree tree;
    tree.CreateRoot("T");
    std::mt19937 rng(7);
    std::vector<ContentsNode*> pages = {tree.Root()};
    for (int i = 0; i < 20000; ++i) {
        ContentsNode* parent = pages[rng() % pages.size()];
        // Many children appended under the same few pages, and flag-0 insertions.
        ContentsNode* n =
            (i % 3 == 0) ? tree.AddPageNode(parent) : tree.AddFileNode(parent, Placement::kAfter);
        if (n && n->IsPage()) {
            pages.push_back(n);
        }
    }
    EXPECT_TRUE(tree.CheckInvariants());
    EXPECT_EQ(tree.NodeCount(), 20000);
}

}  // namespace
}  // namespace qv
