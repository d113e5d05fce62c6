// Recording browsed pages into a project against the test servers: the page
// and the files it shows saved at their mapped places, its node booked, its
// links converted; failures and stops leave no file half-written.
#include "engine/PageRecorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>

#include "engine/DownloadSession.h"
#include "engine/Fetcher.h"
#include "engine/UrlCache.h"
#include "project/LocalPath.h"
#include "session/SessionParser.h"
#include "support/TempDir.h"
#include "support/TestServers.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

class LogLines : public EngineObserver {
  public:
    void OnEvent(const DownloadEvent&) override {}
    void OnLog(int, const std::string& line) override {
        std::lock_guard lock(mutex_);
        all_ += line + "\n";
    }
    std::string All() {
        std::lock_guard lock(mutex_);
        return all_;
    }

  private:
    std::mutex mutex_;
    std::string all_;
};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class PageRecorderTest : public testing::Test {
  protected:
    PageRecorderTest() {
        const test::ServerPorts& ports = test::Servers();
        EXPECT_NE(ports.http, 0) << "the test servers did not start";
        http_ = "http://127.0.0.1:" + std::to_string(ports.http);
        modern_ = "http://127.0.0.1:" + std::to_string(ports.modern);
        site_ = http_ + "/site/";
        ProjectSettings& s = project_.Settings();
        s.startUrls[0] = site_ + "index.htm";
        s.projectDir = InternalPath(dir_.Path().string()) + "\\";
        session_.SetParser(&parser_);
    }

    RecordOutcome Record(const std::string& address, const std::function<bool()>& goOn = {}) {
        RecordOutcome outcome = RecordPage(session_, address, goOn);
        session_.Wait();  // the caller's thread takes the session's changes
        return outcome;
    }

    ContentsNode* Node(const std::string& address) {
        return project_.Tree().FindByAddress(address, true);
    }

    // The saved file of a node that must be Downloaded with it.
    fs::path SavedFile(const std::string& address) {
        const ContentsNode* node = Node(address);
        EXPECT_NE(node, nullptr) << address;
        if (!node) {
            return {};
        }
        EXPECT_EQ(node->Status(), kDownloaded) << address;
        const fs::path file = NativePath(node->LocalPath());
        EXPECT_TRUE(fs::is_regular_file(file)) << address;
        EXPECT_GT(node->size, 0) << address;  // as it came, before its links were converted
        return file;
    }

    // Every file under the download folder, by its path there.
    std::set<std::string> Files() {
        std::set<std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(dir_.Path())) {
            if (e.is_regular_file()) {
                files.insert(fs::relative(e.path(), dir_.Path()).string());
            }
        }
        return files;
    }

    static bool HasTemporaryFile(const std::set<std::string>& files) {
        for (const std::string& f : files) {
            if (f.find("_QVrecording") != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // The hits /hits/<name> has counted.
    std::string Hits(const std::string& name) {
        Fetcher fetcher(session_.Transfer());
        std::string text;
        EXPECT_TRUE(fetcher.GetToText(http_ + "/hits/" + name + "?count=1", text));
        return text;
    }

    test::TempDir dir_;
    LogLines log_;
    Project project_;
    DownloadSession session_{project_, log_};
    SessionParser parser_{session_};
    std::string http_, modern_, site_;
};

TEST_F(PageRecorderTest, SavesThePageAndTheFilesItShowsWithItsLinksConverted) {
    project_.Settings().startUrls[0] = modern_ + "/";
    const std::string page = modern_ + "/docs/guide/page.html";
    const RecordOutcome outcome = Record(page);
    ASSERT_TRUE(outcome.recorded) << outcome.error;
    EXPECT_EQ(outcome.error, "");

    // The page where the mapping puts it, as the server sent it before its
    // links were converted.
    const fs::path modern = fs::path(QV_FIXTURES_DIR) / "modern";
    const fs::path saved = SavedFile(page);
    EXPECT_EQ(saved, dir_.Path() / "docs" / "guide" / "page.html");
    EXPECT_EQ(Node(page)->size,
              static_cast<std::int64_t>(fs::file_size(modern / "docs" / "guide" / "page.html")));
    // Its images, and its style sheet with the images and the sheet that one names.
    EXPECT_EQ(ReadFile(SavedFile(modern_ + "/img/deep.png")), ReadFile(modern / "img/deep.png"));
    EXPECT_EQ(ReadFile(SavedFile(modern_ + "/img/deep@2x.png")),
              ReadFile(modern / "img/deep@2x.png"));
    SavedFile(modern_ + "/css/theme.css?2022.1");
    EXPECT_EQ(ReadFile(SavedFile(modern_ + "/img/bg.png")), ReadFile(modern / "img/bg.png"));
    SavedFile(modern_ + "/css/fonts.css");
    EXPECT_EQ(outcome.files, 7);

    // Links to saved files lead to them; the pages not recorded keep their
    // web addresses, and their nodes wait in the tree.
    const std::string text = ReadFile(saved);
    EXPECT_NE(text.find(R"(src="../../img/deep.png")"), std::string::npos) << text;
    EXPECT_NE(text.find("href=\"" + modern_ + "/alias.html\""), std::string::npos) << text;
    const std::string before = R"(rel="stylesheet" href=")";
    const std::size_t at = text.find(before);
    ASSERT_NE(at, std::string::npos) << text;
    const std::string sheet =
        text.substr(at + before.size(), text.find('"', at + before.size()) - at - before.size());
    EXPECT_FALSE(sheet.starts_with("http")) << sheet;
    EXPECT_EQ(fs::weakly_canonical(saved.parent_path() / sheet),
              fs::weakly_canonical(SavedFile(modern_ + "/css/theme.css?2022.1")));
    const ContentsNode* alias = Node(modern_ + "/alias.html");
    ASSERT_NE(alias, nullptr);
    EXPECT_EQ(alias->Status(), kPending);
    EXPECT_FALSE(alias->HasLocalPath());
    EXPECT_FALSE(HasTemporaryFile(Files()));
    // The session's changes reached the project's settings.
    EXPECT_EQ(project_.Settings().resolvedDir, project_.Settings().projectDir);
}

TEST_F(PageRecorderTest, RecordingAgainUpdatesTheNodesItMade) {
    ASSERT_TRUE(Record(site_ + "index.htm").recorded);
    ContentsNode* index = Node(site_ + "index.htm");
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->Parent(), project_.Tree().Root());
    SavedFile(site_ + "logo.gif");
    SavedFile(site_ + "s.css");
    // Pages it links and the other server are only in the tree.
    for (const std::string& linked :
         {site_ + "page1.htm", std::string("http://other.test/x.htm")}) {
        ASSERT_NE(Node(linked), nullptr) << linked;
        EXPECT_EQ(Node(linked)->Status(), kPending) << linked;
    }
    const std::string first = ReadFile(SavedFile(site_ + "index.htm"));
    EXPECT_NE(first.find("href=\"" + site_ + "page2.htm\""), std::string::npos) << first;
    EXPECT_NE(first.find(R"(src="logo.gif")"), std::string::npos) << first;

    // A page the tree has already is booked on its node, where it is.
    ContentsNode* page2 = Node(site_ + "page2.htm");
    ASSERT_TRUE(Record(site_ + "page2.htm").recorded);
    EXPECT_EQ(Node(site_ + "page2.htm"), page2);
    EXPECT_EQ(page2->Parent(), index);
    SavedFile(site_ + "img2.gif");

    // The same page again: the same nodes, now with a link to the other
    // recorded page leading to its file.
    const int nodes = project_.Tree().NodeCount();
    const std::set<std::string> files = Files();
    const RecordOutcome again = Record(site_ + "index.htm");
    ASSERT_TRUE(again.recorded) << again.error;
    EXPECT_EQ(Node(site_ + "index.htm"), index);
    EXPECT_EQ(project_.Tree().NodeCount(), nodes);
    EXPECT_EQ(Files(), files);
    EXPECT_TRUE(project_.Tree().CheckInvariants());
    const std::string second = ReadFile(SavedFile(site_ + "index.htm"));
    EXPECT_NE(second.find(R"(href="page2.htm")"), std::string::npos) << second;
    EXPECT_NE(second.find(R"(href="page2.htm#top")"), std::string::npos) << second;
    EXPECT_NE(second.find("href=\"" + site_ + "page1.htm\""), std::string::npos) << second;
}

TEST_F(PageRecorderTest, AFailedFileIsNeitherWrittenNorBooked) {
    ASSERT_TRUE(Record(site_ + "index.htm").recorded);
    const std::set<std::string> files = Files();
    const int nodes = project_.Tree().NodeCount();
    const struct {
        std::string address;
        std::string why;  // in the error text
    } failures[] = {
        {http_ + "/short/1000", "broke off"},
        {http_ + "/raw/length4g", "broke off"},
        {http_ + "/raw/cutchunk", "broke off"},
        {http_ + "/raw/garbage", "Content-Length"},
        {http_ + "/raw/negative", "Content-Length"},
        {http_ + "/status/404", "404"},
        {http_ + "/redirect-to?to=file:///etc/passwd", "not a web address"},
        {http_ + "/redirect-to?to=http://localhost:" + std::to_string(test::Servers().http) +
             "/hits/recorder-away",
         "another server"},
        {http_ + "/redirect/12", "too many redirects"},
        {"file:///etc/passwd", "only web pages"},
        {"ftp://127.0.0.1:" + std::to_string(test::Servers().ftp) + "/pub/x.txt", "only web pages"},
        {"javascript:alert(1)", "only web pages"},
        {"", "no address"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.address);
        const RecordOutcome outcome = Record(f.address);
        EXPECT_FALSE(outcome.recorded);
        EXPECT_EQ(outcome.files, 0);
        EXPECT_NE(outcome.error.find(f.why), std::string::npos) << outcome.error;
        EXPECT_EQ(project_.Tree().NodeCount(), nodes);
        EXPECT_EQ(Files(), files);
    }
    EXPECT_EQ(Hits("recorder-away"), "0");  // a redirect to another server is not followed

    // A file of a page that fails is passed over: the page is recorded, the
    // file's node stays as it was and the link keeps its web address.
    const std::string conv = http_ + "/conv/in/";
    project_.Settings().startUrls[0] = conv + "index.htm";
    const RecordOutcome page = Record(conv + "index.htm");
    ASSERT_TRUE(page.recorded) << page.error;
    SavedFile(conv + "big.gif");
    const ContentsNode* cut = Node(conv + "cut.gif");
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->Status(), kPending);
    EXPECT_FALSE(cut->HasLocalPath());
    EXPECT_FALSE(fs::exists(dir_.Path() / "cut.gif"));
    EXPECT_FALSE(HasTemporaryFile(Files()));
    const std::string text = ReadFile(SavedFile(conv + "index.htm"));
    EXPECT_NE(text.find("src=\"" + conv + "cut.gif\""), std::string::npos) << text;
    EXPECT_NE(text.find(R"(src="big.gif")"), std::string::npos) << text;
}

TEST_F(PageRecorderTest, AStopLeavesNoTemporaryFile) {
    // 200 bytes, one every 20 ms: stopped after 150 ms, while its temporary
    // file is being written.
    const auto start = std::chrono::steady_clock::now();
    bool sawTemporaryFile = false;
    bool running = true;
    const RecordOutcome outcome = Record(http_ + "/slow?bytes=200&delay=20", [&] {
        sawTemporaryFile = sawTemporaryFile || HasTemporaryFile(Files());
        running = running && session_.Running();
        return std::chrono::steady_clock::now() - start < std::chrono::milliseconds(150);
    });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_TRUE(sawTemporaryFile);
    EXPECT_TRUE(running);  // the session counts as running while it records
    EXPECT_FALSE(session_.Running());
    EXPECT_FALSE(outcome.recorded);
    EXPECT_NE(outcome.error.find("stopped"), std::string::npos) << outcome.error;
    EXPECT_TRUE(Files().empty());
    EXPECT_EQ(project_.Tree().NodeCount(), 0);
    // The next recording goes on as usual.
    EXPECT_TRUE(Record(site_ + "page1.htm").recorded);

    // Nothing is recorded while a download runs.
    project_.Settings().startUrls[0] = http_ + "/slow?bytes=100&delay=20";
    session_.StartDownload();
    const RecordOutcome during = RecordPage(session_, site_ + "page2.htm", {});
    session_.Stop();
    session_.Wait();
    EXPECT_FALSE(during.recorded);
    EXPECT_NE(during.error.find("download runs"), std::string::npos) << during.error;
    EXPECT_EQ(Node(site_ + "page2.htm")->Status(), kPending);
}

TEST_F(PageRecorderTest, TakesTheCachedCopyOfAnAddress) {
    test::TempDir cacheDir;
    UrlCache cache(cacheDir.Path().string());
    cacheDir.Write("copy", "<html><a href=\"page1.htm\">one</a></html>");
    // The server does not know this page: only the cache has it.
    ASSERT_TRUE(cache.Store(site_ + "cached.htm", cacheDir.File("copy"), 0));
    session_.Transfer().cache = &cache;
    const RecordOutcome outcome = Record(site_ + "cached.htm");
    ASSERT_TRUE(outcome.recorded) << outcome.error;
    const std::string text = ReadFile(SavedFile(site_ + "cached.htm"));
    EXPECT_EQ(text, "<html><a href=\"" + site_ + "page1.htm\">one</a></html>");
    session_.Transfer().cache = nullptr;
}

TEST_F(PageRecorderTest, FramesAndStyleSheetsAreParsedForTheirFilesTenAtMost) {
    // A page only the cache holds: two frames the server has, a link to
    // another page, and twelve style sheets (from the cache) that each show
    // an image of the server.
    test::TempDir cacheDir;
    UrlCache cache(cacheDir.Path().string());
    std::string page = R"(<html><frameset><frame src="page1.htm"><frame src="page2.htm">)"
                       R"(</frameset><a href="page3.htm">3</a>)";
    for (int i = 0; i < 12; ++i) {
        const std::string n = std::to_string(i);
        page += "\n<link rel=\"stylesheet\" href=\"sheet" + n + ".css\">";
        cacheDir.Write("sheet" + n, "b { background: url(/file/30/dot" + n + ".gif) }\n");
        ASSERT_TRUE(cache.Store(site_ + "sheet" + n + ".css", cacheDir.File("sheet" + n), 0));
    }
    cacheDir.Write("page", page + "</html>\n");
    ASSERT_TRUE(cache.Store(site_ + "frames.htm", cacheDir.File("page"), 0));
    session_.Transfer().cache = &cache;
    const RecordOutcome outcome = Record(site_ + "frames.htm");
    session_.Transfer().cache = nullptr;
    ASSERT_TRUE(outcome.recorded) << outcome.error;

    // The frames with the images they show; not the page it only links.
    for (const char* name : {"page1.htm", "page2.htm", "img1.gif", "img2.gif"}) {
        SavedFile(site_ + name);
    }
    ASSERT_NE(Node(site_ + "page3.htm"), nullptr);
    EXPECT_EQ(Node(site_ + "page3.htm")->Status(), kPending);
    // Every style sheet, but only the first eight (ten with the frames) read
    // for the images they show.
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        const std::string n = std::to_string(i);
        SavedFile(site_ + "sheet" + n + ".css");
        const std::string dot = http_ + "/file/30/dot" + n + ".gif";
        if (i < 8) {
            EXPECT_EQ(ReadFile(SavedFile(dot)).size(), 30u);
        } else {
            EXPECT_EQ(Node(dot), nullptr);
        }
    }
    EXPECT_FALSE(HasTemporaryFile(Files()));
}

TEST_F(PageRecorderTest, APasswordStaysOutOfNamesAndTheLog) {
    const std::string port = std::to_string(test::Servers().http);
    const std::string withLogin = "http://joe:secret@127.0.0.1:" + port + "/auth/welcome.htm";
    const RecordOutcome outcome = Record(withLogin);
    ASSERT_TRUE(outcome.recorded) << outcome.error;
    EXPECT_EQ(ReadFile(SavedFile(withLogin)), "<html>welcome</html>");
    const RecordOutcome failed = Record("http://joe:secret@127.0.0.1:" + port + "/status/404");
    EXPECT_FALSE(failed.recorded);
    EXPECT_EQ(failed.error.find("secret"), std::string::npos) << failed.error;
    for (const std::string& file : Files()) {
        EXPECT_EQ(file.find("secret"), std::string::npos) << file;
    }
    const std::string log = log_.All();
    EXPECT_NE(log.find("/auth/welcome.htm"), std::string::npos) << log;
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
}

}  // namespace
}  // namespace qv
