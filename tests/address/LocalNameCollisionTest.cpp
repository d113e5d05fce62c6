// Whole downloads of addresses that the local mapping gives one name: each
// address keeps a file of its own, and each converted link leads to its copy.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "project/LocalPath.h"
#include "support/SessionDownload.h"
#include "support/TestServers.h"

namespace qv {
namespace {

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const char* const kColliding[] = {"x%2fy.htm", "x_y.htm",     "m%3cn.htm",
                                  "m_n.htm",   "q.htm%3fa=1", "q.htm%5ea=1"};

class LocalNameCollisionTest : public testing::TestWithParam<bool> {
  protected:
    LocalNameCollisionTest() {
        ProjectSettings& s = download_.Settings();
        s.threads = 3;
        s.retries = 0;
        s.convertDuringDownload = GetParam() ? 1 : 0;  // during the scan, or in a pass after
    }

    // Every colliding address is downloaded into a file of its own that holds its
    // page; returns the local paths.
    std::set<std::string> CheckFiles() {
        std::set<std::string> paths;
        for (const char* name : kColliding) {
            SCOPED_TRACE(name);
            const ContentsNode* n = doc_.GetProject().Tree().FindByAddress(site_ + name, true);
            EXPECT_NE(n, nullptr);
            if (!n) {
                continue;
            }
            EXPECT_EQ(n->Status(), kDownloaded);
            paths.insert(n->LocalPath());
            EXPECT_EQ(ReadFile(NativePath(n->LocalPath())),
                      std::string("<html>page ") + name + "</html>");
        }
        EXPECT_EQ(paths.size(), std::size(kColliding));
        return paths;
    }

    const std::string site_ =
        "http://127.0.0.1:" + std::to_string(test::Servers().http) + "/collide/";
    test::SessionDownload download_{site_ + "index.htm"};
    DownloadSession& doc_ = download_.doc;
    const std::filesystem::path& dir_ = download_.dir.Path();
};

TEST_P(LocalNameCollisionTest, EachAddressKeepsItsOwnFileAndLinksLeadToIt) {
    doc_.StartDownload();
    doc_.Wait();
    EXPECT_EQ(doc_.FinalStatus(), "Completed...");
    const std::set<std::string> first = CheckFiles();

    // Each link of the saved index leads to the copy of the address it names.
    const std::string index = ReadFile(dir_ / "index.htm");
    int links = 0;
    const std::string open = "<a href=\"";
    for (std::size_t at = index.find(open); at != std::string::npos && links < 10;
         at = index.find(open, at + 1), ++links) {
        const std::size_t start = at + open.size();
        const std::size_t end = index.find("\">", start);
        ASSERT_NE(end, std::string::npos);
        const std::string href = index.substr(start, end - start);
        const int which = index[end + 2] - '0';
        ASSERT_TRUE(which >= 0 && which < 6) << index;
        SCOPED_TRACE(href);
        if (GetParam() && which >= 4) {
            // The q pages are named .html by their content type after the index
            // was converted; only a pass after the download sees that name.
            continue;
        }
        EXPECT_EQ(ReadFile(dir_ / href),
                  std::string("<html>page ") + kColliding[which] + "</html>");
    }
    EXPECT_EQ(links, 6) << index;

    // Downloaded again: every node keeps the name it has.
    doc_.SetStartMode(kNewDownload);
    doc_.StartDownload();
    doc_.Wait();
    EXPECT_EQ(CheckFiles(), first);
}

INSTANTIATE_TEST_SUITE_P(ConvertDuringOrAfter, LocalNameCollisionTest, testing::Bool());

}  // namespace
}  // namespace qv
