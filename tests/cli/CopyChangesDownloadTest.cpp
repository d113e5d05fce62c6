// quarvel-cli --changes after an update of a site with known changes: a page
// with new bytes of the same size, a file touched but the same, a file
// removed, a page added and a file left alone; with and without the server's
// Last-Modified and Content-Length (without them every file comes again and
// only its bytes tell).
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "base/Sha1.h"
#include "cli/Cli.h"
#include "support/FixtureProcess.h"
#include "support/TempDir.h"
#include "support/TestServers.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

void Write(const fs::path& path, const std::string& text, int secondsAgo) {
    std::ofstream(path, std::ios::binary) << text;
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo));
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> Names(const QJsonObject& changes, const char* key) {
    std::set<std::string> names;
    for (const QJsonValue& v : changes[key].toArray()) {
        const std::string address = v.toObject()["address"].toString().toStdString();
        names.insert(address.substr(address.rfind('/') + 1));
    }
    return names;
}

class CopyChangesDownload : public testing::TestWithParam<bool> {
  protected:
    CopyChangesDownload()
        : site_(dir_.Path() / "site"),
          server_((fs::create_directory(site_), "folder_server.py"),
                  GetParam() ? std::vector<std::string>{site_.string()}
                             : std::vector<std::string>{site_.string(), "--no-validators"},
                  std::chrono::seconds(20)) {}

    int Cli(std::vector<std::string> args, std::string* output = nullptr) {
        std::ostringstream out, err;
        const std::atomic<int> interrupts{0};
        const int status = RunCli(args, out, err, interrupts);
        if (output) {
            *output = out.str();
        }
        EXPECT_LE(status, 1) << err.str();
        return status;
    }
    QJsonObject Changes() {
        std::string out;
        EXPECT_EQ(Cli({Project(), "--changes", "--json"}, &out), 0);
        return QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
    }
    std::string Project() const { return (dir_.Path() / "site.qvp").string(); }

    test::TempDir dir_;
    fs::path site_;
    test::FixtureProcess server_;
};

TEST_P(CopyChangesDownload, UpdateListsNewChangedAndGoneFiles) {
    const int port = server_.Port("http");
    ASSERT_GT(port, 0);
    const auto index = [&](bool withD) {
        Write(site_ / "index.html",
              std::string("<a href=\"a.html\">a</a><a href=\"b.html\">b</a><img src=\"c.png\">"
                          "<link rel=\"stylesheet\" href=\"e.css\">") +
                  (withD ? "<a href=\"d.html\">d</a>" : ""),
              withD ? 0 : 100);
    };
    index(false);
    Write(site_ / "a.html", "<p>first</p>", 100);
    Write(site_ / "b.html", "<p>b</p>", 100);
    Write(site_ / "c.png", "PNG bytes", 100);
    Write(site_ / "e.css", "p { color: red }", 100);
    const std::string copy = (dir_.Path() / "copy").string();
    ASSERT_EQ(Cli({"-q", "-o", copy, "-p", Project(), "--set", "QV_REPORT=1", "--set",
                   "QV_THREADS=2", "http://127.0.0.1:" + std::to_string(port) + "/index.html"}),
              0);
    QJsonObject first = Changes();
    EXPECT_TRUE(first["first"].toBool());
    EXPECT_TRUE(Names(first, "new").empty());  // a first download lists none
    EXPECT_EQ(first["counts"].toObject()["new"].toInt(), 5);

    index(true);
    Write(site_ / "a.html", "<p>again</p>", 0);  // the same size, other bytes
    fs::remove(site_ / "b.html");
    Write(site_ / "c.png", "PNG bytes", 0);  // touched: the same bytes
    Write(site_ / "d.html", "<p>d</p>", 0);
    ASSERT_EQ(Cli({"-q", Project(), "-D"}), 1);  // b.html fails
    const QJsonObject second = Changes();
    EXPECT_FALSE(second["first"].toBool());
    EXPECT_TRUE(second["complete"].toBool());
    EXPECT_EQ(Names(second, "new"), std::set<std::string>{"d.html"});
    EXPECT_EQ(Names(second, "changed"), (std::set<std::string>{"index.html", "a.html"}));
    EXPECT_EQ(Names(second, "gone"), std::set<std::string>{"b.html"});
    EXPECT_EQ(second["counts"].toObject()["same"].toInt(), 2);  // c.png, e.css
    EXPECT_NE(second["gone"].toArray()[0].toObject()["reason"].toString().indexOf("404"), -1);
    EXPECT_EQ(second["changed"].toArray().size(), 2);

    // The log and the report tell them too; the text lists them by kind.
    const std::string log = ReadFile(dir_.Path() / "site.log");
    EXPECT_NE(log.find("Changes since the last download: 1 new, 2 changed, 1 gone"),
              std::string::npos);
    EXPECT_NE(
        log.find(" Gone: http://127.0.0.1:" + std::to_string(port) + "/b.html (HTTP code 404)"),
        std::string::npos);
    std::string report;
    for (const auto& entry : fs::directory_iterator(fs::path(copy) / "_QVReport")) {
        if (entry.path().extension() == ".htm") {
            report = ReadFile(entry.path());
        }
    }
    EXPECT_NE(report.find("Changes since the last download"), std::string::npos);
    EXPECT_NE(report.find("/d.html</TD>"), std::string::npos);
    std::string text;
    ASSERT_EQ(Cli({Project(), "--changes"}, &text), 0);
    EXPECT_NE(text.find("New: 1\n  http://127.0.0.1:" + std::to_string(port) + "/d.html\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Gone: 1\n"), std::string::npos) << text;

    // Nothing changed since: an update lists nothing (the failed b.html is
    // not gone again).
    ASSERT_EQ(Cli({"-q", Project(), "-D"}), 1);
    const QJsonObject third = Changes();
    EXPECT_TRUE(Names(third, "new").empty());
    EXPECT_TRUE(Names(third, "changed").empty());
    EXPECT_TRUE(Names(third, "gone").empty());
    EXPECT_EQ(third["counts"].toObject()["same"].toInt(), 5);

    // A damaged list is said, not shown as no changes.
    fs::path list;
    for (const auto& entry : fs::directory_iterator(fs::path(copy) / "_QVReport")) {
        if (entry.path().string().ends_with("_Changes.txt")) {
            list = entry.path();
        }
    }
    ASSERT_FALSE(list.empty());
    std::ofstream(list, std::ios::app) << "garbage\n";
    std::ostringstream out, err;
    const std::atomic<int> interrupts{0};
    EXPECT_EQ(RunCli({Project(), "--changes"}, out, err, interrupts), 1);
    EXPECT_NE(err.str().find("damaged"), std::string::npos) << err.str();
}

// An update whose body of a file is cut short keeps the copy of the download
// before (no fragment takes its place, none is left beside it), and calls the
// file not checked again rather than changed or gone; a download of the
// failed files only checks nothing else.
TEST_P(CopyChangesDownload, ACutUpdateKeepsTheCopyBefore) {
    if (!GetParam()) {
        GTEST_SKIP() << "one server is enough";
    }
    const int port = server_.Port("http");
    ASSERT_GT(port, 0);
    Write(site_ / "index.html", "<a href=\"a.html\">a</a><img src=\"c.png\">", 100);
    Write(site_ / "a.html", "<p>a</p>", 100);
    const std::string before(20000, 'x');
    Write(site_ / "c.png", before, 100);
    const std::string copy = (dir_.Path() / "copy").string();
    ASSERT_EQ(Cli({"-q", "-o", copy, "-p", Project(), "--set", "QV_THREADS=2",
                   "http://127.0.0.1:" + std::to_string(port) + "/index.html"}),
              0);
    Write(site_ / "c.png", std::string(20000, 'y'), 0);
    Write(site_ / "c.png.cut", "", 0);
    ASSERT_EQ(Cli({"-q", Project(), "-D"}), 1);
    EXPECT_EQ(ReadFile(fs::path(copy) / "c.png"), before);
    EXPECT_FALSE(fs::exists(fs::path(copy) / "c.png.qvpart"));
    const QJsonObject cut = Changes();
    EXPECT_TRUE(Names(cut, "changed").empty());
    EXPECT_TRUE(Names(cut, "gone").empty());
    EXPECT_EQ(cut["counts"].toObject()["unchecked"].toInt(), 1);

    ASSERT_EQ(Cli({"-q", Project(), "-D", "--mode", "failed"}), 1);
    const QJsonObject failedOnly = Changes();
    EXPECT_FALSE(failedOnly["complete"].toBool());
    EXPECT_EQ(failedOnly["counts"].toObject()["same"].toInt(), 0);
    EXPECT_EQ(failedOnly["counts"].toObject()["unchecked"].toInt(), 3);
    EXPECT_EQ(ReadFile(fs::path(copy) / "c.png"), before);

    fs::remove(site_ / "c.png.cut");
    ASSERT_EQ(Cli({"-q", Project(), "-D"}), 0);
    EXPECT_EQ(Names(Changes(), "changed"), std::set<std::string>{"c.png"});
    EXPECT_EQ(ReadFile(fs::path(copy) / "c.png"), std::string(20000, 'y'));
}

// A start page the server fails on an update keeps its address and its copy:
// its retries ask for it without the final "/", which the server does not
// have (404), but that says nothing of the page. It is not checked again, not
// gone, and the next good update finds it as it was rather than as a new file.
TEST_P(CopyChangesDownload, AFailingStartPageKeepsItsAddress) {
    if (!GetParam()) {
        GTEST_SKIP() << "one server is enough";
    }
    const int port = server_.Port("http");
    ASSERT_GT(port, 0);
    fs::create_directory(site_ / "d");
    Write(site_ / "d" / "index.html", "<a href=\"a.html\">a</a>", 100);
    Write(site_ / "d" / "a.html", "<p>a</p>", 100);
    const std::string copy = (dir_.Path() / "copy").string();
    const std::string start = "http://127.0.0.1:" + std::to_string(port) + "/d/";
    ASSERT_EQ(Cli({"-q", "-o", copy, "-p", Project(), "--set", "QV_RETRIES=2", start}), 0);
    // The start page's line of the tree: status, level, address, local path.
    const auto startLine = [&] {
        std::string tree;
        Cli({Project(), "--tree"}, &tree);
        const std::size_t at = tree.find(start.substr(0, start.size() - 1));
        if (at == std::string::npos) {
            return std::string();
        }
        const std::size_t begin = tree.rfind('\n', at) + 1;  // npos + 1: the first line
        return tree.substr(begin, tree.find('\n', at) - begin);
    };
    const std::string downloaded = startLine();
    ASSERT_EQ(downloaded.find("Downloaded\t0\t" + start + '\t'), 0u) << downloaded;
    const std::string copyPath = downloaded.substr(downloaded.rfind('\t') + 1);
    ASSERT_TRUE(fs::exists(copyPath)) << copyPath;

    const std::string page = ReadFile(copyPath);
    // A server error, then a body cut short (the page touched, so that it comes).
    const struct {
        const char* marker;
        const char* status;
    } failures[] = {{"index.html.status", "Error - 503"}, {"index.html.cut", "Error - 18"}};
    int secondsAgo = 50;  // each time newer, so that it is fetched again
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.marker);
        Write(site_ / "d" / failure.marker, "503", 0);
        Write(site_ / "d" / "index.html", "<a href=\"a.html\">a</a>", secondsAgo);
        secondsAgo -= 20;
        ASSERT_EQ(Cli({"-q", Project(), "-D"}), 1);
        EXPECT_EQ(startLine(), failure.status + std::string("\t0\t") + start + '\t' + copyPath);
        EXPECT_EQ(ReadFile(copyPath), page);
        const QJsonObject failed = Changes();
        EXPECT_TRUE(Names(failed, "gone").empty());
        EXPECT_TRUE(Names(failed, "new").empty());
        EXPECT_EQ(failed["counts"].toObject()["unchecked"].toInt(), 1);
        // The copy of the failed page is still a part of the copy: it is checked.
        std::string check;
        EXPECT_EQ(Cli({Project(), "--check"}, &check), 0);
        EXPECT_NE(check.find("Checked 2 pages"), std::string::npos) << check;

        fs::remove(site_ / "d" / failure.marker);
        ASSERT_EQ(Cli({"-q", Project(), "-D"}), 0);
        EXPECT_EQ(startLine(), downloaded);
        const QJsonObject good = Changes();
        EXPECT_TRUE(Names(good, "new").empty());
        EXPECT_TRUE(Names(good, "gone").empty());
        EXPECT_EQ(good["counts"].toObject()["same"].toInt(), 2);
    }
}

// An update of an unchanged site reads the pages whose links were all known
// again from the copy, where conversion wrote local names: a folder's page
// (default.htm, where the server has a page of that name too), a name with a
// query, and two addresses of one name (a blank and its escape) lead to the
// files they name, not to new addresses, and the copy's links stay as they were.
TEST_P(CopyChangesDownload, AnUpdateReadsTheCopysOwnLinks) {
    if (!GetParam()) {
        GTEST_SKIP() << "one server is enough";
    }
    const int port = server_.Port("http");
    ASSERT_GT(port, 0);
    fs::create_directory(site_ / "d");
    Write(site_ / "d" / "index.html",
          "<a href=\"a.html\">a</a> <a href=\"b.html\">b</a> <a href=\"x y.html\">x</a> "
          "<a href=\"x%20y.html\">x</a>",
          100);
    Write(site_ / "d" / "a.html", "<a href=\"./\">home</a>", 100);
    Write(site_ / "d" / "b.html",
          "<a href=\"/d/\">home</a> <a href=\"a.html\">a</a> <a href=\"c.html?x=1\">c</a> "
          "<a href=\"default.htm\">the other page</a>",
          100);
    Write(site_ / "d" / "c.html", "<a href=\"../d/b.html\">b</a>", 100);
    Write(site_ / "d" / "default.htm", "<a href=\"./\">home</a>", 100);
    Write(site_ / "d" / "x y.html", "<a href=\"x%20y.html\">x</a> <a href=\"x y.html\">x</a>", 100);
    const std::string copy = (dir_.Path() / "copy").string();
    ASSERT_EQ(Cli({"-q", "-o", copy, "-p", Project(),
                   "http://127.0.0.1:" + std::to_string(port) + "/d/"}),
              0);
    const auto pages = [&] {
        std::map<std::string, std::string> texts;
        for (const auto& entry : fs::directory_iterator(copy)) {
            if (entry.is_regular_file() && entry.path().extension() != ".log" &&
                entry.path().extension() != ".qvp" && entry.path().extension() != ".qvb") {
                texts[entry.path().filename().string()] = ReadFile(entry.path());
            }
        }
        return texts;
    };
    const auto before = pages();
    ASSERT_EQ(before.count("default_2.htm"), 1u);  // the server's own default.htm
    EXPECT_EQ(before.at("a.html"), "<a href=\"default.htm\">home</a>");
    EXPECT_EQ(before.at("default_2.htm"), "<a href=\"default.htm\">home</a>");

    ASSERT_EQ(Cli({"-q", Project(), "-D"}), 0);
    EXPECT_EQ(pages(), before);
    const QJsonObject changes = Changes();
    EXPECT_TRUE(Names(changes, "new").empty());
    EXPECT_TRUE(Names(changes, "gone").empty());
    EXPECT_EQ(changes["counts"].toObject()["same"].toInt(), 7);
    EXPECT_EQ(Cli({Project(), "--check"}), 0);

    // A page the server no longer has: its copy goes, and the unchanged page
    // that linked it (not read again: its links are in the tree) leads to it
    // online instead of to a file that is not there.
    fs::remove(site_ / "d" / "c.html");
    ASSERT_EQ(Cli({"-q", Project(), "-D"}), 1);
    const auto after = pages();
    EXPECT_EQ(after.count("c.html^x=1.htm"), 0u);
    EXPECT_EQ(after.at("b.html").find("c.html^x=1.htm"), std::string::npos) << after.at("b.html");
    EXPECT_NE(after.at("b.html").find("/d/c.html?x=1\""), std::string::npos) << after.at("b.html");
}

INSTANTIATE_TEST_SUITE_P(Validators, CopyChangesDownload, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Validators" : "BytesOnly";
                         });

// A transfer cut halfway and continued with a Range: the fingerprint is the
// whole file's, the part saved before the cut included.
TEST(CopyChangesResume, DigestCoversTheFileAResumeContinued) {
    test::TempDir dir;
    const std::string copy = (dir.Path() / "copy").string();
    const std::string address = "http://127.0.0.1:" + std::to_string(test::Servers().http) +
                                "/resumable/300000?cut=1&etag=e1";
    std::ostringstream out, err;
    const std::atomic<int> interrupts{0};
    ASSERT_EQ(RunCli({"-q", "-o", copy, "-p", (dir.Path() / "r.qvp").string(), address}, out, err,
                     interrupts),
              0)
        << err.str();
    std::string saved, list;
    for (const auto& entry : fs::recursive_directory_iterator(copy)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with("_Changes.txt")) {
            list = ReadFile(entry.path());
        } else if (entry.is_regular_file() &&
                   entry.path().parent_path().filename() != "_QVReport" &&
                   !name.ends_with(".log")) {
            saved = ReadFile(entry.path());
        }
    }
    ASSERT_EQ(saved.size(), 300000u);
    Sha1 sha;
    sha.Update(saved);
    EXPECT_NE(list.find("+ " + HexText(sha.Final()) + " 300000 "), std::string::npos) << list;
}

}  // namespace
}  // namespace qv
