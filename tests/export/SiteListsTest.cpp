// The sitemap and the file table of a small tree: what each holds, read back
// by their consumers (xmllint against the Sitemaps 0.9 schema, Python's csv).
#include <gtest/gtest.h>

#include <utime.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "contents/ContentsTree.h"
#include "export/SiteLists.h"
#include "project/LocalPath.h"
#include "support/TempDir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// A root with a saved page (its file dated 2026-03-04 05:06:07 local time),
// a file whose title holds a comma, quotes and a line break, and a page never
// downloaded whose address holds an '&'.
class SiteListsTest : public testing::Test {
  protected:
    void SetUp() override {
        tree.CreateRoot("site");
        ContentsNode* page = tree.AddPageNode(tree.Root());
        const fs::path saved = dir.Path() / "index.html";
        std::ofstream(saved) << "<html></html>";
        std::tm when{};
        when.tm_year = 126;
        when.tm_mon = 2;
        when.tm_mday = 4;
        when.tm_hour = 5;
        when.tm_min = 6;
        when.tm_sec = 7;
        when.tm_isdst = -1;
        const utimbuf times{std::mktime(&when), std::mktime(&when)};
        ::utime(saved.c_str(), &times);
        tree.SetTexts(page, "http://site.test/index.html", InternalPath(saved.string()), "Home");
        tree.SetStatus(page, kDownloaded);
        page->size = 13;
        page->level = 0;
        ContentsNode* file = tree.AddFileNode(page);
        tree.SetTexts(file, "http://site.test/a.png", "", "Pictures, \"big\"\nand small");
        file->level = 1;
        ContentsNode* never = tree.AddPageNode(tree.Root());
        tree.SetTexts(never, "http://site.test/q?a=1&b=2", "", "Query");
        never->level = 0;
    }

    std::string List(char delimiter, int fields) {
        std::ostringstream out;
        std::string error;
        EXPECT_TRUE(WriteFileList(tree, delimiter, fields, out, {}, error)) << error;
        return out.str();
    }

    test::TempDir dir;
    ContentsTree tree;
};

TEST_F(SiteListsTest, TheTableHoldsTheChosenColumnsInTheirOrder) {
    // The default: one address a line, in level order.
    EXPECT_EQ(List(',', kFieldUrl),
              "URL\r\nhttp://site.test/index.html\r\nhttp://site.test/q?a=1&b=2\r\n"
              "http://site.test/a.png\r\n");
    // The time alone: one column.
    EXPECT_EQ(List(',', kFieldTime).substr(0, 19), "File Date (H:M:S)\r\n");
    EXPECT_NE(List(',', kFieldTime).find("05:06:07"), std::string::npos);
    // File name and title of a node never downloaded: the line starts with the delimiter.
    EXPECT_NE(List('\t', kFieldFileName | kFieldTitle).find("\r\n\tQuery\r\n"), std::string::npos);
    // Columns in the table's order, whatever the bits.
    EXPECT_EQ(
        List(',', kFieldStatus | kFieldUrl | kFieldSize | kFieldDate)
            .substr(0, List(',', kFieldUrl | kFieldSize | kFieldDate | kFieldStatus).find('\r')),
        "URL,File Size (bytes),File Date (MM/DD/YYYY),Status");
    EXPECT_NE(List(',', kFieldUrl | kFieldDate).find("index.html,03/04/2026"), std::string::npos);
    // No delimiter: no table.
    std::ostringstream out;
    std::string error;
    EXPECT_FALSE(WriteFileList(tree, '\0', kFieldUrl, out, {}, error));
    // A stop ends it.
    EXPECT_FALSE(WriteFileList(
        tree, ',', kFieldUrl, out, [](int) { return false; }, error));
}

// Python's csv module reads every field back whole: the title with a comma,
// quotes and a line break is one field of one row.
TEST_F(SiteListsTest, ACsvReaderTakesTheTableBackWhole) {
    for (const char delimiter : {',', '\t'}) {
        const fs::path table = dir.Path() / "list.txt";
        std::ofstream(table, std::ios::binary)
            << List(delimiter, kFieldUrl | kFieldTitle | kFieldLevel);
        const std::string script =
            "import csv,sys\n"
            "rows=list(csv.reader(open(sys.argv[1],newline=''),delimiter=sys.argv[2]))\n"
            "assert len(rows)==4,rows\n"
            "assert all(len(r)==3 for r in rows),rows\n"
            "assert rows[3]==['http://site.test/a.png','Pictures, \"big\"\\nand small','1'],rows\n";
        const fs::path check = dir.Path() / "check.py";
        std::ofstream(check) << script;
        const std::string command = "python3 '" + check.string() + "' '" + table.string() + "' '" +
                                    std::string(1, delimiter) + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << delimiter;
    }
}

TEST_F(SiteListsTest, TheSitemapIsValidAndEscaped) {
    std::ostringstream out;
    std::string error;
    ASSERT_TRUE(WriteSitemap(tree, out, {}, error)) << error;
    const std::string xml = out.str();
    EXPECT_EQ(xml.substr(0, 40), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n");
    EXPECT_NE(xml.find("<loc>http://site.test/q?a=1&amp;b=2</loc>\r\n</url>"), std::string::npos);
    EXPECT_NE(xml.find("<lastmod>2026-03-04</lastmod>"), std::string::npos);
    EXPECT_EQ(xml.substr(xml.size() - 9), "</urlset>");
    EXPECT_EQ(SitemapEscape("a&b'c\"d>e<f"), "a&amp;b&apos;c&quot;d&gt;e&lt;f");

    const fs::path file = dir.Path() / "sitemap.xml";
    std::ofstream(file, std::ios::binary) << xml;
    const std::string command = "xmllint --noout --schema '" QV_FIXTURES_DIR "/sitemap-0.9.xsd' '" +
                                file.string() + "' 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << xml;
}

}  // namespace
}  // namespace qv
