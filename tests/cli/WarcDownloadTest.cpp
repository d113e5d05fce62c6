// quarvel-cli --warc: the download's HTTP exchanges as WARC records, read back
// with the npm package warcio (tests/fixtures/warc_check.js) and the CDXJ index.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/Cli.h"
#include "export/WarcExchanges.h"
#include "export/WarcWriter.h"
#include "support/TempDir.h"
#include "support/TestServers.h"
#include "support/WarcReading.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using Fields = test::WarcFields;
using test::ReadWithWarcio;

// Every record whole, each response after the request it answers; the
// responses by address.
std::multimap<std::string, Fields> CheckRecords(const std::vector<Fields>& records) {
    std::multimap<std::string, Fields> responses;
    EXPECT_FALSE(records.empty());
    if (records.empty()) {
        return responses;
    }
    EXPECT_EQ(records.front().at("type"), "warcinfo");
    std::map<std::string, std::string> requests;  // record ID -> address
    for (const Fields& r : records) {
        if (r.count("error")) {
            ADD_FAILURE() << r.at("error");
            continue;
        }
        EXPECT_EQ(r.at("lengthOk"), "true") << r.at("uri");
        EXPECT_EQ(r.at("blockOk"), "true") << r.at("uri");
        if (r.at("type") == "request") {
            requests[r.at("id")] = r.at("uri");
        } else if (r.at("type") == "response") {
            EXPECT_EQ(r.at("payloadOk"), "true") << r.at("uri");
            const auto request = requests.find(r.at("concurrentTo"));
            EXPECT_TRUE(request != requests.end() && request->second == r.at("uri")) << r.at("uri");
            responses.emplace(r.at("uri"), r);
        }
    }
    return responses;
}

struct IndexLine {
    std::string url, status, digest, offset;
};

std::vector<IndexLine> ReadIndex(const std::string& path) {
    std::vector<IndexLine> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        Fields f = test::ParseWarcJsonLine(line.substr(line.find('{')));
        out.push_back({f["url"], f["status"], f["digest"], f["offset"]});
    }
    return out;
}

std::string FileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The whole archive, unpacked.
std::string Unpacked(const std::string& warc) {
    std::string out;
    gzFile in = gzopen(warc.c_str(), "rb");
    if (!in) {
        return out;
    }
    char buffer[1 << 16];
    for (int n; (n = gzread(in, buffer, sizeof buffer)) > 0;) {
        out.append(buffer, static_cast<std::size_t>(n));
    }
    gzclose(in);
    return out;
}

class WarcDownloadTest : public testing::Test {
  protected:
    WarcDownloadTest() {
        root_ = "http://127.0.0.1:" + std::to_string(test::Servers().http) + "/";
        warc_ = (dir_.Path() / "site.warc.gz").string();
    }

    int Cli(std::vector<std::string> urls, const std::atomic<int>& interrupts) {
        std::vector<std::string> args = {"-q",
                                         "-o",
                                         (dir_.Path() / "copy").string(),
                                         "-p",
                                         (dir_.Path() / "site.qvp").string(),
                                         "--set",
                                         "QV_THREADS=3",
                                         "--set",
                                         "QV_UPDLINKS=0",
                                         "--warc",
                                         warc_};
        args.insert(args.end(), urls.begin(), urls.end());
        std::ostringstream out;
        const int status = RunCli(args, out, err_, interrupts);
        return status;
    }

    test::TempDir dir_;
    std::string root_, warc_;
    std::ostringstream err_;
};

TEST(WarcIndexPathTest, DropsTheCompressionSuffix) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"site.warc.gz", "site.warc.cdxj"},
        {"a/site.warc", "a/site.warc.cdxj"},
        {"x.gz", "x.cdxj"},
    };
    for (const auto& [warc, index] : cases) {
        EXPECT_EQ(WarcIndexPath(warc), index) << warc;
    }
}

// The saved files are the payloads of their responses (a page sent compressed
// is kept decoded, its head without the encoding); a missing page's 404 is kept
// too; the index lists every response where it lies.
TEST_F(WarcDownloadTest, EverySavedFileIsTheBodyOfARecordedResponse) {
    const std::atomic<int> none{0};
    const int status = Cli({root_ + "site/index.htm", root_ + "gzip/page.htm"}, none);
    ASSERT_EQ(status, kExitFailedFiles) << err_.str();  // the site has missing pages
    EXPECT_EQ(err_.str().find("Authorization"), std::string::npos);

    std::vector<Fields> records;
    std::string why;
    if (!ReadWithWarcio(warc_, records, why)) {
        GTEST_SKIP() << why;
    }
    const auto responses = CheckRecords(records);
    int saved = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.Path() / "copy")) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || entry.path().parent_path().filename().string()[0] == '_') {
            continue;  // the program's own folders
        }
        ++saved;
        const std::string digest = WarcSha1Digest(FileText(entry.path()));
        bool found = false;
        for (const auto& [uri, r] : responses) {
            found = found || (uri.ends_with("/" + name) && r.at("payloadDigest") == digest);
        }
        EXPECT_TRUE(found) << name;
    }
    EXPECT_GE(saved, 10);

    const auto index = ReadIndex(WarcIndexPath(warc_));
    std::set<std::pair<std::string, std::string>> indexed, read;
    for (const IndexLine& line : index) {
        indexed.insert({line.url, line.digest});
    }
    for (const auto& [uri, r] : responses) {
        read.insert({uri, r.at("payloadDigest")});
    }
    EXPECT_EQ(indexed, read);
    EXPECT_EQ(index.size(), responses.size());
    const auto missing = std::find_if(index.begin(), index.end(), [&](const IndexLine& line) {
        return line.url == root_ + "site/missing1.htm";
    });
    ASSERT_NE(missing, index.end());
    EXPECT_EQ(missing->status, "404");

    // The compressed page's head describes the decoded body it holds.
    const std::string text = Unpacked(warc_);
    const auto page = text.find("WARC-Target-URI: " + root_ + "gzip/page.htm\r\n");
    ASSERT_NE(page, std::string::npos);
    const auto head = text.find("\r\n\r\nHTTP/1.1 200", page);
    ASSERT_NE(head, std::string::npos);
    const std::string httpHead = text.substr(head, text.find("\r\n\r\n", head + 4) - head);
    EXPECT_EQ(httpHead.find("Content-Encoding"), std::string::npos) << httpHead;
    EXPECT_EQ(httpHead.find("Content-Length"), std::string::npos) << httpHead;
    EXPECT_NE(text.find("Accept-Encoding: "), std::string::npos);  // the request as sent
}

// A stop while a body comes leaves an archive of whole records: the cut
// response is not in it, its request is.
TEST_F(WarcDownloadTest, AStoppedDownloadLeavesWholeRecords) {
    std::atomic<int> interrupts{0};
    const std::string slow = root_ + "slow?bytes=200&delay=50";
    int status = -1;
    std::thread run([&] { status = Cli({root_ + "site/index.htm", slow}, interrupts); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    interrupts = 1;
    run.join();
    EXPECT_EQ(status, kExitStopped) << err_.str();

    std::vector<Fields> records;
    std::string why;
    if (!ReadWithWarcio(warc_, records, why)) {
        GTEST_SKIP() << why;
    }
    const auto responses = CheckRecords(records);
    EXPECT_EQ(responses.count(slow), 0u);
    EXPECT_EQ(responses.count(root_ + "site/index.htm"), 1u);
    const bool asked = std::any_of(records.begin(), records.end(), [&](const Fields& r) {
        return r.count("type") && r.at("type") == "request" && r.at("uri") == slow;
    });
    EXPECT_TRUE(asked);
    EXPECT_EQ(ReadIndex(WarcIndexPath(warc_)).size(), responses.size());
}

}  // namespace
}  // namespace qv
