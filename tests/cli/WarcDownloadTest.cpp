// quarvel-cli --warc: the download's HTTP exchanges as WARC records, read back
// with the npm package warcio (tests/fixtures/warc_check.js) and the CDXJ index.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/Cli.h"
#include "export/SessionArchive.h"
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
        return Run(urls, {"--warc", warc_}, "copy", interrupts);
    }

    // A new project of `urls` downloaded into the folder `copy` with `extra` arguments.
    int Run(const std::vector<std::string>& urls, const std::vector<std::string>& extra,
            const std::string& copy, const std::atomic<int>& interrupts,
            std::string* output = nullptr) {
        std::vector<std::string> args = {"-q",
                                         "-o",
                                         (dir_.Path() / copy).string(),
                                         "-p",
                                         (dir_.Path() / (copy + ".qvp")).string(),
                                         "--set",
                                         "QV_THREADS=3",
                                         "--set",
                                         "QV_UPDLINKS=0"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), urls.begin(), urls.end());
        std::ostringstream out;
        const int status = RunCli(args, out, err_, interrupts);
        if (output) {
            *output = out.str();
        }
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
    EXPECT_EQ(responses.count(root_ + "robots.txt"), 1u);  // asked before the first page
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

// The record types kept for each address.
std::multimap<std::string, std::string> TypesByUri(const std::vector<Fields>& records) {
    std::multimap<std::string, std::string> out;
    for (const Fields& r : records) {
        if (r.count("uri") && r.count("type")) {
            out.emplace(r.at("uri"), r.at("type"));
        }
    }
    return out;
}

// An address written with raw UTF-8 and a blank is archived, and indexed, as
// the request named it on the wire.
TEST_F(WarcDownloadTest, RecordsNameTheAddressAsItWasSent) {
    const std::atomic<int> none{0};
    const std::string typed = root_ + "echo/d\xC3\xA9j\xC3\xA0 vu.htm";
    Cli({typed}, none);
    std::vector<Fields> records;
    std::string why;
    if (!ReadWithWarcio(warc_, records, why)) {
        GTEST_SKIP() << why;
    }
    const auto responses = CheckRecords(records);
    ASSERT_EQ(responses.size(), 1u) << err_.str();
    // The echo's body starts with the request line as the server got it.
    std::string sentPath;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.Path() / "copy")) {
        const std::string text = entry.is_regular_file() ? FileText(entry.path()) : "";
        if (text.starts_with("GET /echo/")) {
            sentPath = text.substr(4, text.find_first_of(" \n", 4) - 4);
        }
    }
    ASSERT_FALSE(sentPath.empty());
    EXPECT_EQ(sentPath.find_first_of(" \x80\xC3"), std::string::npos) << sentPath;
    const std::string sent = root_ + sentPath.substr(1);
    EXPECT_EQ(responses.begin()->first, sent);
    for (const auto& [uri, type] : TypesByUri(records)) {
        EXPECT_TRUE(type == "warcinfo" || uri == sent) << uri;
    }
    const auto index = ReadIndex(WarcIndexPath(warc_));
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index[0].url, sent);
    EXPECT_EQ(FileText(WarcIndexPath(warc_)).find("\xC3"), std::string::npos);
}

// What the server sets as the user's session keys and the password of an
// address it redirects to stay out of the archive.
TEST_F(WarcDownloadTest, ResponseHeadersAreKeptWithoutSecrets) {
    const std::atomic<int> none{0};
    const std::string port = std::to_string(test::Servers().http);
    const std::string redirect =
        root_ + "redirect-to?code=302&to=http%3A%2F%2Fjoe%3As3cr3t-pw%40127.0.0.1%3A" + port +
        "%2Fsite%2Fs.css";
    Cli({root_ + "cookies2", redirect}, none);
    const std::string text = Unpacked(warc_);
    ASSERT_NE(text.find("WARC-Target-URI: " + root_ + "cookies2\r\n"), std::string::npos)
        << err_.str();
    EXPECT_EQ(text.find("s3cr3t-one"), std::string::npos);
    EXPECT_EQ(text.find("s3cr3t-two"), std::string::npos);
    EXPECT_NE(text.find("\r\nSet-Cookie2: ***\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nLocation: http://joe:***@127.0.0.1:" + port + "/site/s.css\r\n"),
              std::string::npos);
    EXPECT_EQ(text.find(":s3cr3t-pw@"), std::string::npos);
}

// An archive is never written over: the run refuses before it writes anything.
TEST_F(WarcDownloadTest, AnExistingArchiveOrIndexIsRefused) {
    const std::atomic<int> none{0};
    for (const std::string& existing : {warc_, WarcIndexPath(warc_)}) {
        SCOPED_TRACE(existing);
        dir_.Write(fs::path(existing).filename().string(), "earlier");
        err_.str({});
        EXPECT_EQ(Cli({root_ + "site/index.htm"}, none), kExitBadArguments);
        EXPECT_NE(err_.str().find("'" + existing + "' already exists"), std::string::npos)
            << err_.str();
        EXPECT_EQ(FileText(existing), "earlier");
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(dir_.Path())) {
            left.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(left, std::vector<std::string>{fs::path(existing).filename().string()});
        fs::remove(existing);
    }
}

// Lying and faulty servers: a body cut short, a length longer than the body,
// redirects to a local file and to another server. The archive stays whole,
// keeps no response that did not arrive whole, reads no local file, and the
// download ends as it does without an archive.
TEST_F(WarcDownloadTest, HostileServersLeaveAWholeArchiveAndTheSameDownload) {
    const std::string other = "http://127.0.0.1:" + std::to_string(test::Servers().modern) + "/";
    const std::string cut = root_ + "raw/cutchunk";
    const std::string lying = root_ + "short/4000";
    const std::string toFile = root_ + "redirect-to?code=302&to=file:///etc/passwd";
    const std::string toOther = root_ + "redirect-to?code=302&to=" + other;
    const std::vector<std::string> urls = {cut, lying, toFile, toOther};
    const std::atomic<int> none{0};
    std::string with, without;
    const int archived = Run(urls, {"--tree", "--warc", warc_}, "copy", none, &with);
    const int plain = Run(urls, {"--tree"}, "plain", none, &without);
    EXPECT_EQ(archived, plain) << err_.str();
    // The trees alike but for the download folders.
    const auto rows = [&](std::string tree, const std::string& copy) {
        for (std::size_t at;
             (at = tree.find((dir_.Path() / copy).string())) != std::string::npos;) {
            tree.replace(at, (dir_.Path() / copy).string().size(), "COPY");
        }
        return tree;
    };
    EXPECT_EQ(rows(with, "copy"), rows(without, "plain"));
    EXPECT_NE(with.find(cut), std::string::npos) << with;

    std::vector<Fields> records;
    std::string why;
    if (!ReadWithWarcio(warc_, records, why)) {
        GTEST_SKIP() << why;
    }
    const auto responses = CheckRecords(records);
    const auto kept = TypesByUri(records);
    for (const std::string& broken : {cut, lying}) {
        EXPECT_EQ(responses.count(broken), 0u) << broken;
        EXPECT_GE(kept.count(broken), 1u) << broken;  // its request
    }
    EXPECT_EQ(responses.count(toFile), 1u);
    EXPECT_EQ(responses.count(toOther), 1u);
    for (const auto& [uri, type] : kept) {
        EXPECT_FALSE(uri.starts_with("file:")) << uri;
    }
    EXPECT_EQ(Unpacked(warc_).find("root:x:0:0"), std::string::npos);
    EXPECT_EQ(ReadIndex(WarcIndexPath(warc_)).size(), responses.size());
}

// With the project's setting, each download keeps its own archive in the
// download folder, named after the project and the time it started.
TEST_F(WarcDownloadTest, TheProjectSettingKeepsAnArchiveOfEachDownload) {
    const std::atomic<int> none{0};
    std::string out;
    const std::vector<std::string> setting = {"--set", "QV_WARC=1", "--set", "QV_TITLE=My/site"};
    for (int run = 0; run < 2; ++run) {
        Run({root_ + "site/page1.htm"}, setting, "copy", none, &out);
    }
    std::vector<fs::path> archives;
    for (const auto& entry : fs::directory_iterator(dir_.Path() / "copy" / "_QVArchive")) {
        if (entry.path().string().ends_with(".warc.gz")) {
            archives.push_back(entry.path());
        }
    }
    ASSERT_EQ(archives.size(), 2u) << err_.str();
    for (const fs::path& archive : archives) {
        const std::string name = archive.filename().string();
        EXPECT_TRUE(name.starts_with("My_site-20")) << name;
        EXPECT_TRUE(fs::exists(WarcIndexPath(archive.string()))) << name;
        std::vector<Fields> records;
        std::string why;
        if (ReadWithWarcio(archive.string(), records, why)) {
            EXPECT_EQ(CheckRecords(records).count(root_ + "site/page1.htm"), 1u) << name;
        } else {
            std::cerr << "The archive is not read back: " << why << '\n';
        }
    }
    // --warc names the file instead.
    Run({root_ + "site/page1.htm"}, {"--set", "QV_WARC=1", "--warc", warc_}, "copy", none);
    EXPECT_TRUE(fs::exists(warc_));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.Path() / "copy" / "_QVArchive"),
                            fs::directory_iterator()),
              4);

    // An archive that cannot be made is said; the download goes on without it.
    fs::create_directories(dir_.Path() / "blocked");
    dir_.Write("blocked/_QVArchive", "a file");
    err_.str({});
    EXPECT_EQ(Run({root_ + "site/page1.htm"}, setting, "blocked", none), kExitFailedFiles);
    EXPECT_NE(err_.str().find("the download goes on without its web archive"), std::string::npos)
        << err_.str();
    EXPECT_NE(err_.str().find("_QVArchive"), std::string::npos) << err_.str();
    EXPECT_TRUE(fs::exists(dir_.Path() / "blocked.qvp"));
}

TEST(SessionArchiveNameTest, TitleTimeAndTheNextFreeName) {
    test::TempDir dir;
    const std::time_t started = 1786000000;
    std::tm tm{};
    localtime_r(&started, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    const std::string folder = (dir.Path() / "_QVArchive").string() + "/";
    const std::string base = folder + "a_b-" + stamp;
    fs::create_directories(folder);
    const struct {
        std::string create, expected;
    } steps[] = {
        {"", base + ".warc.gz"},
        {base + ".warc.gz", base + "-2.warc.gz"},
        {base + "-2.warc.cdxj", base + "-3.warc.gz"},
    };
    for (const auto& step : steps) {
        if (!step.create.empty()) {
            std::ofstream(step.create) << "x";
        }
        EXPECT_EQ(SessionArchiveName(dir.Path().string(), "a/b", started), step.expected);
    }
}

// A second Ctrl-C ends quarvel-cli at once, with the archive's index written.
TEST_F(WarcDownloadTest, ASecondInterruptStillWritesTheIndex) {
    const std::string log = (dir_.Path() / "cli.log").string();
    std::vector<std::string> args = {QV_CLI_PATH,
                                     "-q",
                                     "-o",
                                     (dir_.Path() / "copy").string(),
                                     "-p",
                                     (dir_.Path() / "site.qvp").string(),
                                     "--warc",
                                     warc_,
                                     root_ + "site/index.htm",
                                     root_ + "slow?bytes=400&delay=50"};
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, QV_CLI_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);
    // Interrupted while the slow file comes, after the site's pages are in.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    const auto pagesIn = [&] {
        std::error_code ec;
        int pages = 0;
        for (fs::recursive_directory_iterator it(dir_.Path() / "copy", ec), end; !ec && it != end;
             it.increment(ec)) {
            pages += it->path().filename().string().starts_with("page") ? 1 : 0;
        }
        return pages >= 5;
    };
    while (!pagesIn() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(pagesIn());
    kill(child, SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(child, SIGINT);
    int status = -1;
    for (int i = 0; i < 300 && waitpid(child, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (status == -1) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    ASSERT_TRUE(WIFEXITED(status)) << FileText(log);
    EXPECT_EQ(WEXITSTATUS(status), kExitStopped) << FileText(log);
    EXPECT_FALSE(fs::exists(dir_.Path() / "site.qvp"));  // ended at once, not saved
    ASSERT_TRUE(fs::exists(WarcIndexPath(warc_))) << FileText(log);

    std::vector<Fields> records;
    std::string why;
    if (!ReadWithWarcio(warc_, records, why)) {
        GTEST_SKIP() << why;
    }
    const auto responses = CheckRecords(records);
    EXPECT_EQ(responses.count(root_ + "site/index.htm"), 1u);
    EXPECT_EQ(ReadIndex(WarcIndexPath(warc_)).size(), responses.size());
}

}  // namespace
}  // namespace qv
