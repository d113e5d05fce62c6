// The print file: its frame, a row for each page printed, the page breaks,
// the pages left out and a stop.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "contents/ContentsTree.h"
#include "export/PrintFile.h"
#include "project/FileExt.h"
#include "support/FileTesting.h"
#include "support/TempDir.h"

namespace qv {
namespace {

using test::Read;

struct PrintedTree {
    ContentsTree tree;
    std::map<const ContentsNode*, std::string> copies;  // a node's copy; none: not printed
    ContentsNode* b = nullptr;

    // A style sheet among the pages first, then three pages (the second with
    // frames), an image and a page under the first.
    PrintedTree() {
        tree.CreateRoot("site");
        const auto add = [&](ContentsNode* under, const char* path, int type, const char* copy) {
            ContentsNode* n = tree.AddPageNode(under);
            tree.SetTexts(n, std::string("http://site.test/") + path, path, path);
            n->SetFileType(type);
            if (copy) {
                copies[n] = copy;
            }
            return n;
        };
        add(tree.Root(), "s.css", kGroupHtml, "never asked");
        ContentsNode* a = add(tree.Root(), "a.htm", kGroupHtml, "<p>A</p>");
        add(tree.Root(), "framed.htm", kGroupHtml, nullptr);
        add(tree.Root(), "logo.gif", kGroupImage, "never asked");
        b = add(a, "b.htm", kGroupHtml, "<p>B</p>\n");
    }

    bool Write(const std::string& path, const PrintFileOptions& options, int stopAfter = -1) {
        int steps = 0;
        return WritePrintFile(
            path, tree.Root(), options,
            [&](ContentsNode* n, std::string& copy) {
                EXPECT_NE(n->LocalPath(), "s.css");
                const auto it = copies.find(n);
                if (it == copies.end()) {
                    return 0;
                }
                copy = it->second;
                return 1;
            },
            [&] { return ++steps != stopAfter; });
    }
};

TEST(PrintFileTest, RowsBreaksAndLeftOutPages) {
    test::TempDir dir;
    const std::string path = (dir.Path() / "print.htm").string();
    PrintedTree printed;
    EXPECT_EQ(CountPrintedPages(printed.tree.Root()), 4);

    ASSERT_TRUE(printed.Write(path, {}));
    EXPECT_EQ(Read(path),
              "<HTML>\n<TABLE>\n"
              "\n<TR>\n<TD>\n\n<p>A</p>\n</TD>\n</TR>\n\n"
              "\n<TR>\n<TD>\n\n<p>B</p>\n\n</TD>\n</TR>\n\n"
              "</TABLE>\n</HTML>");

    // Page numbers count every page, the style sheet and the framed page too:
    // the style sheet was page 0, so no page carries the style block.
    ASSERT_TRUE(printed.Write(path, {.externalBrowser = true, .pageBreak = true}));
    EXPECT_EQ(Read(path),
              "<HTML>\n<BODY onload=\"window.print();\">\n</BODY>\n<TABLE>\n"
              "\n<TR>\n<TD>\n\n<P CLASS=page>\n<p>A</p>\n</TD>\n</TR>\n\n"
              "\n<TR>\n<TD>\n\n<P CLASS=page>\n<p>B</p>\n\n</TD>\n</TR>\n\n"
              "</TABLE>\n</HTML>");

    // A branch of one page: it is page 0 and has the style block.
    ASSERT_TRUE(WritePrintFile(
        path, printed.b, {.pageBreak = true},
        [](ContentsNode*, std::string& copy) {
            copy = "B";
            return 1;
        },
        [] { return true; }));
    EXPECT_EQ(Read(path),
              "<HTML>\n<TABLE>\n\n<TR>\n<TD>\n\n<STYLE>\nP.page { page-break-before: always "
              "}\nTABLE, TBODY, TR, TD { display: block }\n</STYLE>\nB\n</TD>\n</TR>\n\n</"
              "TABLE>\n</HTML>");
}

TEST(PrintFileTest, AStopStillClosesTheFileAndAMissingFolderFails) {
    test::TempDir dir;
    const std::string path = (dir.Path() / "print.htm").string();
    PrintedTree printed;
    EXPECT_FALSE(printed.Write(path, {}, 2));  // stopped after the first page
    EXPECT_EQ(Read(path),
              "<HTML>\n<TABLE>\n\n<TR>\n<TD>\n\n<p>A</p>\n</TD>\n</TR>\n\n</TABLE>\n</HTML>");
    EXPECT_FALSE(printed.Write((dir.Path() / "none" / "print.htm").string(), {}));

    // A page-less tree: only the frame.
    ContentsTree empty;
    empty.CreateRoot("site");
    ASSERT_TRUE(WritePrintFile(
        path, empty.Root(), {}, [](ContentsNode*, std::string&) { return 1; },
        [] { return true; }));
    EXPECT_EQ(Read(path), "<HTML>\n<TABLE>\n</TABLE>\n</HTML>");
    EXPECT_EQ(CountPrintedPages(empty.Root()), 0);

    const std::string made = NewPrintFileName();
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(std::filesystem::path(made).extension(), ".htm");
    EXPECT_EQ(std::filesystem::path(made).filename().string().substr(0, 2), "qv");
    EXPECT_EQ(std::filesystem::status(made).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::filesystem::remove(made);
}

}  // namespace
}  // namespace qv
