// Whole downloads of the test server's small site through a project's download session.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "contents/ProjectFile.h"
#include "engine/DownloadSession.h"
#include "engine/Fetcher.h"
#include "project/LocalPath.h"
#include "session/ProjectBatch.h"
#include "session/SessionParser.h"
#include "support/TempDir.h"
#include "support/TestServers.h"

namespace qv {
namespace {

class Events : public EngineObserver {
  public:
    void OnEvent(const DownloadEvent& e) override {
        std::lock_guard lock(mutex_);
        if (e.slot >= 1 && !e.address.empty()) {
            ++otherWorkerLines;
        }
        if (e.mask & kEventStatusText) {
            statuses.push_back(e.statusText);
        }
    }
    void OnLog(int, const std::string& line) override {
        std::lock_guard lock(mutex_);
        logs.push_back(line);
    }
    int OtherWorkerLines() {
        std::lock_guard lock(mutex_);
        return otherWorkerLines;
    }
    std::vector<std::string> statuses, logs;
    int otherWorkerLines = 0;  // lines of workers other than worker 0

  private:
    std::mutex mutex_;
};

class SessionTest : public testing::Test {
  protected:
    SessionTest() {
        const int port = test::Servers().http;
        EXPECT_NE(port, 0);
        site_ = "http://127.0.0.1:" + std::to_string(port) + "/site/";
        ProjectSettings& s = project_.Settings();
        s.startUrls[0] = site_ + "index.htm";
        s.projectDir = InternalPath(dir_.Path().string()) + "\\";
        s.threads = 3;
        s.retries = 0;
        session_.SetParser(&parser_);
    }

    // Files the download saved (its log, beside them, is not one).
    int Saved() {
        int files = 0;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.Path())) {
            // Not the log, nor the program's own folders (the report, the list of files).
            const std::string path = e.path().string();
            files += e.is_regular_file() && !path.ends_with(".log") &&
                             path.find("/_QVReport/") == std::string::npos
                         ? 1
                         : 0;
        }
        return files;
    }

    std::string ReadLog() {
        std::ifstream in(project_.LogPath(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // A new download from `start` into an empty folder, the tree made anew.
    void DownloadAfresh(const std::string& start) {
        std::filesystem::remove_all(dir_.Path());
        std::filesystem::create_directories(dir_.Path());
        project_.Settings().startUrls[0] = start;
        project_.Settings().treeInit = 1;
        session_.SetStartMode(kNewDownload);
        session_.StartDownload();
        session_.Wait();
    }

    // Every node that says "Downloaded" has its file.
    void ExpectEveryDownloadedNodeHasItsFile() {
        ContentsTree& tree = project_.Tree();
        for (ContentsNode* n = tree.Root(); n; n = ContentsTree::NextPreOrder(n, tree.Root())) {
            if (n != tree.Root() && n->Status() == kDownloaded) {
                SCOPED_TRACE(n->Url());
                ASSERT_TRUE(n->HasLocalPath());
                EXPECT_TRUE(std::filesystem::exists(NativePath(n->LocalPath())));
            }
        }
    }

    int CountStatus(int status) {
        int count = 0;
        ContentsTree& tree = project_.Tree();
        for (ContentsNode* n = tree.Root(); n; n = ContentsTree::NextPreOrder(n, tree.Root())) {
            count += n != tree.Root() && n->Status() == status ? 1 : 0;
        }
        return count;
    }

    test::TempDir dir_;
    Events events_;
    Project project_;
    DownloadSession session_{project_, events_};
    SessionParser parser_{session_};
    std::string site_;
};

TEST_F(SessionTest, MirrorsTheSite) {
    session_.StartDownload();
    session_.Wait();
    EXPECT_EQ(session_.FinalStatus(), "Completed...");
    EXPECT_EQ(project_.Settings().lastDownloadType, kLastDownloadCompleted);
    // index, five pages, the style sheet, the logo and five images.
    EXPECT_EQ(session_.FilesDownloaded(), 13);
    EXPECT_EQ(Saved(), 13);
    EXPECT_EQ(CountStatus(kDownloaded), 13);
    EXPECT_EQ(session_.FilesFailed(), 5);  // the missing pages
    EXPECT_EQ(CountStatus(kError), 5);
    EXPECT_EQ(CountStatus(kFilteredOut), 1);  // the other server
    EXPECT_EQ(session_.FilesFilteredOut(), 1);
    const ContentsNode* away = project_.Tree().FindByAddress("http://other.test/x.htm", true);
    ASSERT_NE(away, nullptr);
    EXPECT_EQ(away->StatusDetail(), kReasonOtherServer);
    EXPECT_TRUE(std::filesystem::exists(dir_.Path() / "page3.htm"));
    EXPECT_TRUE(std::filesystem::exists(dir_.Path() / "img3.gif"));
    EXPECT_TRUE(project_.Tree().CheckInvariants());
    // The start page was saved with its link from the server's root made local.
    std::ifstream index(dir_.Path() / "index.htm");
    EXPECT_NE(std::string(std::istreambuf_iterator<char>(index), {}).find("href=\"page2.htm#top\""),
              std::string::npos);

    // Started again, nothing changed on the server: every file stays.
    session_.SetStartMode(kNewDownload);
    session_.StartDownload();
    session_.Wait();
    EXPECT_EQ(session_.FinalStatus(), "Completed...");
    EXPECT_EQ(session_.SessionBytes(), 0);
}

// The links of the start page: how many lead to a saved file and how many are
// full addresses; a link that is neither fails the test.
std::pair<int, int> LocalAndFullLinks(const std::filesystem::path& folder) {
    std::ifstream in(folder / "index.htm");
    const std::string page(std::istreambuf_iterator<char>(in), {});
    const std::regex attribute("(href|src)=\"([^\"]*)\"");
    std::pair<int, int> counts;
    for (std::sregex_iterator it(page.begin(), page.end(), attribute), end; it != end; ++it) {
        const std::string link = (*it)[2];
        if (link.starts_with("http://")) {
            ++counts.second;
        } else {
            EXPECT_TRUE(std::filesystem::is_regular_file(folder / link.substr(0, link.find('#'))))
                << link;
            ++counts.first;
        }
    }
    return counts;
}

TEST_F(SessionTest, FileLimitThenContinue) {
    project_.Settings().limitFileCount = 1;
    project_.Settings().maxFileCount = 4;
    session_.StartDownload();
    session_.Wait();
    EXPECT_EQ(session_.FinalStatus(), "Stopped - Number of Files exceeded the limit");
    EXPECT_EQ(project_.Settings().lastDownloadType, kLastDownloadStopped);
    EXPECT_LE(session_.FilesDownloaded(), 4);
    // Files the limit kept away are linked by their full addresses...
    EXPECT_GE(LocalAndFullLinks(dir_.Path()).second, 1 + 4);

    project_.Settings().limitFileCount = 0;
    ASSERT_TRUE(session_.ChooseStartMode(nullptr));
    EXPECT_EQ(session_.ChosenStartMode(), kContinueDownload);
    session_.StartDownload();
    session_.Wait();
    EXPECT_EQ(session_.FinalStatus(), "Completed...");
    EXPECT_EQ(CountStatus(kDownloaded), 13);
    EXPECT_EQ(Saved(), 13);
    // ... until the download goes on and saves them: only the other server stays.
    EXPECT_EQ(LocalAndFullLinks(dir_.Path()), std::make_pair(8, 1));
}

TEST_F(SessionTest, StopEndsTheSession) {
    project_.Settings().pauseSeconds = 1;  // slow enough to stop in the middle
    session_.StartDownload();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const auto start = std::chrono::steady_clock::now();
    session_.Stop();
    session_.Wait();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(session_.FinalStatus(), "Stopped");
    EXPECT_TRUE(session_.StoppedByUser());
    EXPECT_EQ(project_.Settings().lastDownloadType, kLastDownloadStopped);
    const std::string log = ReadLog();
    EXPECT_NE(log.find("\r\nDownload is Stopped ("), std::string::npos) << log;
    EXPECT_NE(log.find("\r\nSummary:\r\n Number of Files: "), std::string::npos) << log;
}

// A stop while a page's scan waits for the server's type of a link leaves the
// links after it unread: the page is not "Downloaded" but taken again by the
// next download, which reads them.
TEST_F(SessionTest, APageWhoseScanAStopCutIsTakenAgain) {
    const std::string root =
        "http://127.0.0.1:" + std::to_string(test::Servers().http) + "/stalled-type/";
    project_.Settings().startUrls[0] = root + "index.htm";
    project_.Settings().threads = 2;
    session_.SetStartMode(kNewDownload);
    session_.StartDownload();
    ContentsTree& tree = project_.Tree();
    const auto node = [&](const std::string& name) {
        std::lock_guard lock(project_.TreeLock());
        return tree.FindByAddress(root + name, true);
    };
    // Bounded: a.htm is a node before the type of "wait" is asked (3 s).
    for (int i = 0; i < 100 && !node("a.htm"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(node("wait"), nullptr);
    session_.Stop();
    session_.Wait();
    ASSERT_NE(node("index.htm"), nullptr);
    // Pending again (or taken by a worker as the stop came: the next download
    // takes that back too), not "Downloaded".
    EXPECT_NE(node("index.htm")->Status(), kDownloaded) << ReadLog();

    session_.SetStartMode(kContinueDownload);
    session_.StartDownload();
    session_.Wait();
    EXPECT_EQ(session_.FinalStatus(), "Completed...");
    ASSERT_NE(node("b.htm"), nullptr);
    EXPECT_EQ(node("b.htm")->Status(), kDownloaded);
    EXPECT_EQ(node("index.htm")->Status(), kDownloaded);
}

// A stop given at once after the start is not undone by the session starting.
TEST_F(SessionTest, StopRightAfterTheStartHolds) {
    for (int i = 0; i < 5; ++i) {
        session_.SetStartMode(kNewDownload);
        session_.StartDownload();
        session_.Stop();
        session_.Wait();
        EXPECT_EQ(session_.FinalStatus(), "Stopped");
        EXPECT_TRUE(session_.StoppedByUser());
        EXPECT_EQ(session_.FilesDownloaded(), 0);
    }
}

// The session works on the settings it started with; what the user changes
// meanwhile is kept for the next one, and the session's outcome is written back.
TEST_F(SessionTest, SettingsChangedDuringTheSessionWaitForTheNext) {
    project_.Settings().threads = 1;
    session_.StartDownload();
    ProjectSettings& s = project_.Settings();
    EXPECT_EQ(s.lastDownloadType, kLastDownloadRunning);  // saved now, the project reads "running"
    s.limitFileCount = 1;
    s.maxFileCount = 1;
    s.fileTypes = 0;
    s.retries = 7;
    session_.Wait();
    EXPECT_EQ(session_.FinalStatus(), "Completed...");
    EXPECT_EQ(session_.FilesDownloaded(), 13);
    EXPECT_EQ(s.lastDownloadType, kLastDownloadCompleted);
    EXPECT_EQ(s.maxFileCount, 1);
    EXPECT_EQ(s.retries, 7);
    EXPECT_FALSE(s.resolvedDir.empty());
}

// At speed level 10 the workers of a pass start as soon as there is work: the
// small site is shared out although it takes less than the old start spacing.
TEST_F(SessionTest, AllWorkersStartAtOnceAtFullSpeed) {
    project_.Settings().threads = 5;
    session_.StartDownload();
    session_.Wait();
    EXPECT_EQ(session_.FilesDownloaded(), 13);
    EXPECT_GT(events_.OtherWorkerLines(), 0);
}

TEST_F(SessionTest, StopReachesATransferThatNeverAnswers) {
    project_.Settings().startUrls[0] =
        "http://127.0.0.1:" + std::to_string(test::Servers().http) + "/hang";
    session_.StartDownload();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto start = std::chrono::steady_clock::now();
    session_.StopForClose();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(session_.FinalStatus(), "Stopped");
    // Closing the project ends the log with its summary alone.
    const std::string log = ReadLog();
    EXPECT_EQ(log.find("Download is Stopped"), std::string::npos) << log;
    EXPECT_NE(log.find("\r\nSummary:\r\n Number of Files: 0"), std::string::npos) << log;
}

TEST_F(SessionTest, PauseHoldsTheWorkersUntilResumed) {
    project_.Settings().threads = 1;
    project_.Settings().pauseSeconds = 1;
    session_.StartDownload();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    session_.Pause(true);
    EXPECT_TRUE(session_.Paused());
    // A file under way may still finish; after that nothing moves.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const int held = session_.FilesDownloaded();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(session_.FilesDownloaded(), held);
    EXPECT_TRUE(session_.Running());
    session_.Pause(false);
    session_.Wait();
    EXPECT_EQ(session_.FinalStatus(), "Completed...");
    EXPECT_EQ(session_.FilesDownloaded(), 13);
}

TEST_F(SessionTest, PreviewScansPagesOnly) {
    // Pages are fetched, parsed and deleted; other files are only listed.
    session_.StartDownload(nullptr, true);
    session_.Wait();
    EXPECT_EQ(session_.FinalStatus(), "Completed...");
    EXPECT_EQ(project_.Settings().lastDownloadType, kLastDownloadPreviewed);
    EXPECT_EQ(Saved(), 0);
    const ContentsNode* page = project_.Tree().FindByAddress(site_ + "page3.htm", true);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->Status(), kDownloading);
    const ContentsNode* image = project_.Tree().FindByAddress(site_ + "img3.gif", true);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Status(), kFilteredOut);
    EXPECT_EQ(image->StatusDetail(), kReasonPreview);

    // Kept pages stay on disk.
    project_.Settings().keepPreviewHtml = 1;
    session_.StartDownload(nullptr, true);
    session_.Wait();
    EXPECT_TRUE(std::filesystem::exists(dir_.Path() / "page3.htm"));
    EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "img3.gif"));
}

TEST_F(SessionTest, RetriesUpToTheSettingThenError) {
    const std::string failing =
        "http://127.0.0.1:" + std::to_string(test::Servers().http) + "/status/503";
    for (const int retries : {0, 1, 2}) {
        SCOPED_TRACE(retries);
        project_.Tree().DeleteAll();
        project_.Settings().startUrls[0] = failing;
        project_.Settings().retries = retries;
        session_.SetStartMode(kNewDownload);
        session_.StartDownload();
        session_.Wait();
        EXPECT_EQ(session_.FinalStatus(), "Completed...");
        EXPECT_EQ(session_.FilesFailed(), 1);
        const ContentsNode* node = project_.Tree().FindByAddress(failing, true);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->Status(), kError);
        EXPECT_EQ(node->StatusDetail(), 503);
        EXPECT_EQ(node->Attempts(), retries);
    }
}

// A start address that fails has its node, with the error, counted as failed;
// one that is not a page and comes short is retried like any file and ends
// incomplete.
TEST_F(SessionTest, FailedStartAddressesKeepTheirNode) {
    const std::string server = "http://127.0.0.1:" + std::to_string(test::Servers().http);
    const struct {
        std::string address;
        int detail;
        int attempts;
    } cases[] = {
        {server + "/status/404", 404, 0},
        {server + "/redirect/30", 301, 0},
        {server + "/redirect-to?code=302&to=http://other.test/x.htm", -3, 0},
        {server + "/short/20000/x.bin", kIncompleteDownload, 2},
    };
    project_.Settings().retries = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        DownloadAfresh(c.address);
        EXPECT_EQ(session_.FinalStatus(), "Completed...");
        EXPECT_EQ(session_.FilesFailed(), 1);
        EXPECT_EQ(session_.FilesFilteredOut(), 0);
        const ContentsNode* node = project_.Tree().StartNode(0);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->Url(), c.address);
        EXPECT_EQ(node->Status(), kError);
        EXPECT_EQ(node->StatusDetail(), c.detail);
        EXPECT_EQ(node->Attempts(), c.attempts);
    }
}

TEST_F(SessionTest, BranchDownloadsOnlyBelowItsNode) {
    session_.StartDownload();
    session_.Wait();
    ASSERT_EQ(session_.FilesDownloaded(), 13);
    std::filesystem::remove(dir_.Path() / "img3.gif");
    std::filesystem::remove(dir_.Path() / "img4.gif");
    ContentsNode* page3 = project_.Tree().FindByAddress(site_ + "page3.htm", true);
    ASSERT_NE(page3, nullptr);
    session_.SetStartMode(kNewDownload);
    session_.StartBranch(page3);
    session_.Wait();
    EXPECT_EQ(session_.FinalStatus(), "Completed...");
    EXPECT_TRUE(std::filesystem::exists(dir_.Path() / "img3.gif"));
    EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "img4.gif"));  // another branch
}

TEST_F(SessionTest, ConvertLinksOfABranchThenOfTheProject) {
    project_.Settings().linkConversion = 0;  // saved as served
    session_.StartDownload();
    session_.Wait();
    const auto index = [&] {
        std::ifstream in(dir_.Path() / "index.htm");
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    ASSERT_NE(index().find("href=\"/site/page2.htm#top\""), std::string::npos);
    ContentsNode* page2 = project_.Tree().FindByAddress(site_ + "page2.htm", true);
    ContentsNode* start = project_.Tree().FindByAddress(site_ + "index.htm", true);
    ASSERT_TRUE(page2 && start);

    // A branch: only its nodes are visited (and marked), the start page is not.
    // Its link to a page that was never saved gets that page's full address.
    EXPECT_EQ(session_.ConvertLinks(page2, false), 1);
    {
        std::ifstream in(dir_.Path() / "page2.htm");
        const std::string text(std::istreambuf_iterator<char>(in), {});
        EXPECT_NE(text.find("href=\"" + site_ + "missing2.htm\""), std::string::npos) << text;
    }
    for (ContentsNode* n = page2; n; n = ContentsTree::NextPreOrder(n, page2)) {
        EXPECT_EQ(n->Mark(), kMarkConverted) << n->Url();
    }
    EXPECT_NE(start->Mark(), kMarkConverted);
    EXPECT_NE(index().find("href=\"/site/page2.htm#top\""), std::string::npos);

    // The whole project: the start page's link from the server's root becomes
    // local (and the other pages' links to missing pages full addresses).
    EXPECT_EQ(session_.ConvertLinks(nullptr, false), 5);
    EXPECT_EQ(start->Mark(), kMarkConverted);
    EXPECT_NE(index().find("href=\"page2.htm#top\""), std::string::npos) << index();
}

// Whichever way a target's download ends, every link of the saved page leads
// to an existing local file or is the target's full address; converting
// during the download, after it and by the Convert Links command give the
// same page.
TEST_F(SessionTest, LinksLeadToACopyOrToTheFullAddress) {
    const std::string root = "http://127.0.0.1:" + std::to_string(test::Servers().http) + "/conv/";
    enum Way { kDuring, kAfter, kCommand };
    std::vector<std::string> pages;
    for (const Way way : {kDuring, kAfter, kCommand}) {
        SCOPED_TRACE(way);
        ProjectSettings& s = project_.Settings();
        s.offsite = 1;  // the closed port is tried
        s.belowStartDirOnly = 1;
        s.limitMaxFileSize = 1;
        s.maxFileSize = 2000;
        s.linkConversion = way == kCommand ? 0 : 1;
        s.convertDuringDownload = way == kDuring ? 1 : 0;
        DownloadAfresh(root + "in/index.htm");
        if (way == kCommand) {
            session_.ConvertLinks(nullptr, false);
        }
        std::ifstream in(dir_.Path() / "index.htm");
        pages.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_EQ(pages[1], pages[0]);
    EXPECT_EQ(pages[2], pages[0]);

    const std::regex attribute("(href|src)=\"([^\"]*)\"");
    std::vector<std::string> links;
    for (std::sregex_iterator it(pages[0].begin(), pages[0].end(), attribute), end; it != end;
         ++it) {
        links.push_back((*it)[2]);
    }
    ASSERT_EQ(links.size(), 10u) << pages[0];
    const std::string dead = links[2];
    struct Case {
        const char* written;
        std::string expected;  // empty: a local file that exists
    };
    const Case cases[] = {
        {"gone.htm", root + "in/gone.htm"},                      // 404
        {"broken.htm", root + "in/broken.htm"},                  // 500
        {"dead port", dead},                                     // cannot connect: as written
        {"big.gif", root + "in/big.gif"},                        // above the size limit
        {"pic.php?type=image/jpeg", ""},                         // saved under its type's name
        {"ok.htm#s", "ok.htm#s"},                                // saved, fragment kept
        {"../out.htm", root + "out.htm"},                        // outside the start folder
        {"sub/", ""},                                            // a folder's page
        {"no.htm?x=1&amp;y=2", root + "in/no.htm?x=1&amp;y=2"},  // 404, as HTML writes it
        {"cut.gif", root + "in/cut.gif"},                        // cut short: its part is no copy
    };
    for (std::size_t i = 0; i < links.size(); ++i) {
        SCOPED_TRACE(cases[i].written);
        if (!cases[i].expected.empty()) {
            EXPECT_EQ(links[i], cases[i].expected);
        }
        if (!links[i].starts_with("http://")) {
            const std::string path = links[i].substr(0, links[i].find('#'));
            EXPECT_TRUE(std::filesystem::is_regular_file(dir_.Path() / path)) << links[i];
        }
    }
    EXPECT_TRUE(dead.starts_with("http://127.0.0.1:")) << dead;
    EXPECT_TRUE(links[4].ends_with(".jpg") || links[4].ends_with(".jpeg")) << links[4];

    // A page left by a download that stopped names the local names reserved for
    // targets that never came; the Convert Links command (the session's
    // knowledge gone) gives them their full addresses.
    std::string stopped = pages[2];
    std::string target = root + "in/no.htm?x=1&y=2";
    const std::string name = session_.Mapping().MapToLocalPath(target, false, true);
    const std::string written = root + "in/no.htm?x=1&amp;y=2";
    stopped.replace(stopped.find(written), written.size(), name.substr(name.rfind('\\') + 1));
    std::ofstream(dir_.Path() / "index.htm", std::ios::trunc) << stopped;
    session_.Watch().Clear();
    project_.Settings().linkConversion = 1;  // the project of a download that converted
    project_.Settings().convertDuringDownload = 1;
    EXPECT_EQ(session_.ConvertLinks(nullptr, false), 1);
    std::ifstream in(dir_.Path() / "index.htm");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), pages[0]);
}

// Targets whose names collide get counter names when their links are
// converted; two of them are then saved as ".html" by their content type. Only
// the page that links them waits for the pass at the end of the download, and
// every link leads to a saved file.
TEST_F(SessionTest, RenamedTargetsAloneSendTheirPageToThePass) {
    DownloadAfresh("http://127.0.0.1:" + std::to_string(test::Servers().http) +
                   "/collide/index.htm");
    EXPECT_EQ(session_.FinalStatus(), "Completed...");
    EXPECT_EQ(CountStatus(kDownloaded), 7);
    EXPECT_EQ(session_.ConvertedFiles(), 1);
    std::ifstream in(dir_.Path() / "index.htm");
    const std::string page(std::istreambuf_iterator<char>(in), {});
    const std::regex attribute("href=\"([^\"]*)\"");
    int links = 0;
    for (std::sregex_iterator it(page.begin(), page.end(), attribute), end; it != end; ++it) {
        EXPECT_TRUE(std::filesystem::is_regular_file(dir_.Path() / std::string((*it)[1])))
            << (*it)[1];
        ++links;
    }
    EXPECT_EQ(links, 6);
}

TEST_F(SessionTest, ConnectionsLoweredAndRaisedDuringTheSession) {
    project_.Settings().pauseSeconds = 1;
    session_.StartDownload();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    session_.SetThreads(1);
    // A worker above the new count may finish the file it has; then only worker 0 works.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const int lowered = events_.OtherWorkerLines();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(events_.OtherWorkerLines(), lowered);
    session_.SetThreads(3);
    session_.Wait();
    EXPECT_GT(events_.OtherWorkerLines(), lowered);
    EXPECT_EQ(session_.FinalStatus(), "Completed...");
    EXPECT_EQ(session_.FilesDownloaded(), 13);
}

class QuietUi : public ProjectFileUi {
  public:
    void Error(const std::string& message) override { errors.push_back(message); }
    bool Ask(const std::string&) override { return false; }
    void Log(const std::string&) override {}
    std::vector<std::string> errors;
};

TEST_F(SessionTest, BatchOfProjectsRunsEachAndSavesIt) {
    QuietUi ui;
    const std::string first = (dir_.Path() / "first.qvp").string();
    const std::string second = (dir_.Path() / "second.qvp").string();
    {
        ProjectSettings s = project_.Settings();
        ContentsTree empty;
        ASSERT_TRUE(SaveProjectFile(first, s, empty, false, ui));
        s.startUrls[0] = site_ + "s.css";
        ASSERT_TRUE(SaveProjectFile(second, s, empty, false, ui));
    }
    std::mutex mutex;
    std::vector<std::pair<std::size_t, int>> states;
    ProjectBatch batch(session_);
    ASSERT_TRUE(batch.Start({first, (dir_.Path() / "gone.qvp").string(), second}, ui,
                            [&](std::size_t i, int state) {
                                std::lock_guard lock(mutex);
                                states.emplace_back(i, state);
                            }));
    batch.Wait();
    const std::vector<std::pair<std::size_t, int>> expected = {
        {0, kItemRunning}, {0, kItemFinishedWithErrors}, {2, kItemRunning}, {2, kItemFinished}};
    EXPECT_EQ(states, expected);  // the missing project is skipped
    EXPECT_EQ(project_.Settings().startUrls[0], site_ + "s.css");

    // Each project was saved with its outcome.
    ProjectSettings loaded;
    ContentsTree tree;
    ASSERT_TRUE(LoadProjectFile(first, loaded, tree, false, false, ui));
    EXPECT_EQ(loaded.lastDownloadType, kLastDownloadCompleted);
    EXPECT_NE(tree.FindByAddress(site_ + "page5.htm", true), nullptr);

    EXPECT_FALSE(batch.Start({}, ui, [](std::size_t, int) {}));
    EXPECT_EQ(ui.errors.back(), "Please select the project you want to download.");
}

class PickMode : public StartQuestions {
  public:
    explicit PickMode(int mode) : mode_(mode) {}
    bool ChooseStartMode(int enabled, int preselected, int& chosen) override {
        offered = enabled;
        offeredDefault = preselected;
        chosen = mode_;
        return mode_ != 0;
    }
    bool InitializeTree() override { return true; }
    int offered = 0, offeredDefault = 0;

  private:
    int mode_;
};

TEST_F(SessionTest, StartChoicesFollowTheLastOutcome) {
    EXPECT_FALSE(session_.ComputeStartChoices().ask);  // never downloaded: only a new download

    project_.Settings().limitFileCount = 1;
    project_.Settings().maxFileCount = 2;
    session_.StartDownload();
    session_.Wait();
    StartChoices choices = session_.ComputeStartChoices();
    EXPECT_TRUE(choices.ask);
    EXPECT_TRUE(choices.enabled & kContinueDownload);
    EXPECT_EQ(choices.preselected, kContinueDownload);

    project_.Settings().limitFileCount = 0;
    session_.StartDownload();
    session_.Wait();
    ASSERT_EQ(session_.FinalStatus(), "Completed...");
    // The missing pages failed: failed-only is offered, a new download is the default.
    PickMode failedOnly(kFailedOnly);
    ASSERT_TRUE(session_.ChooseStartMode(&failedOnly));
    EXPECT_EQ(failedOnly.offered, kNewDownload | kFailedOnly);
    EXPECT_EQ(failedOnly.offeredDefault, kNewDownload);
    EXPECT_EQ(session_.ChosenStartMode(), kFailedOnly);
    session_.StartDownload();
    session_.Wait();
    EXPECT_EQ(session_.FilesDownloaded(), 0);
    EXPECT_EQ(session_.FilesFailed(), 5);  // only the failed files were tried again

    PickMode cancel(0);
    EXPECT_FALSE(session_.ChooseStartMode(&cancel));
}

TEST_F(SessionTest, RedirectedAndSlowStartAddresses) {
    const std::string server = "http://127.0.0.1:" + std::to_string(test::Servers().http);
    const struct {
        std::string address;
        std::uintmax_t size;
    } cases[] = {
        {server + "/redirect-to?code=302&to=/site/s.css", 21},
        {server + "/slow?bytes=20&delay=50", 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        DownloadAfresh(c.address);
        EXPECT_EQ(session_.FinalStatus(), "Completed...");
        EXPECT_EQ(session_.FilesDownloaded(), 1);
        const ContentsNode* node = project_.Tree().StartNode(0);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->Status(), kDownloaded);
        ASSERT_TRUE(node->HasLocalPath());
        EXPECT_EQ(std::filesystem::file_size(NativePath(node->LocalPath())), c.size);
    }
}

TEST_F(SessionTest, HundredConnectionsAndMore) {
    // 100 is the most; a higher setting is held to it.
    for (const int threads : {100, 250}) {
        project_.Tree().DeleteAll();
        project_.Settings().threads = threads;
        session_.SetStartMode(kNewDownload);
        session_.StartDownload();
        session_.Wait();
        EXPECT_EQ(session_.FinalStatus(), "Completed...");
        EXPECT_EQ(session_.FilesDownloaded(), 13);
    }
}

// Records which threads parsed, passing every call on.
class ThreadRecordingParser : public PageParser {
  public:
    explicit ThreadRecordingParser(PageParser& inner) : inner_(inner) {}
    int ParseByType(const std::string& address, const std::string& localPath, ContentsNode* node,
                    std::string* body = nullptr) override {
        Record();
        return inner_.ParseByType(address, localPath, node, body);
    }
    int ParseSavedCopy(const std::string& address, const std::string& localPath,
                       ContentsNode* node) override {
        Record();
        return inner_.ParseSavedCopy(address, localPath, node);
    }
    bool ExpandStartAddress(std::string& address) override {
        return inner_.ExpandStartAddress(address);
    }
    int ConvertFile(ContentsNode* node) override { return inner_.ConvertFile(node); }
    bool TakeNeedsConversion() override { return inner_.TakeNeedsConversion(); }
    int PrintingCopy(ContentsNode* node, std::string& output) override {
        return inner_.PrintingCopy(node, output);
    }
    std::set<std::thread::id> threads_;
    int pages_ = 0;

  private:
    void Record() {
        std::lock_guard lock(mutex_);
        threads_.insert(std::this_thread::get_id());
        ++pages_;
    }
    PageParser& inner_;
    std::mutex mutex_;
};

TEST_F(SessionTest, OneWorkerParsesEveryPageWhenAskedTo) {
    // With the DOM parser chosen, the other workers queue their pages for
    // worker 0; the mirror comes out the same.
    ThreadRecordingParser recorder(parser_);
    session_.SetParser(&recorder);
    project_.Settings().useDomParser = 1;
    project_.Settings().threads = 4;
    session_.StartDownload();
    session_.Wait();
    EXPECT_EQ(session_.FinalStatus(), "Completed...");
    EXPECT_EQ(session_.FilesDownloaded(), 13);
    EXPECT_EQ(CountStatus(kError), 5);
    EXPECT_EQ(recorder.threads_.size(), 1u);
    EXPECT_GE(recorder.pages_, 13);
    EXPECT_TRUE(project_.Tree().CheckInvariants());
}

TEST_F(SessionTest, NoStartAddressCompletesWithNothing) {
    project_.Settings().startUrls[0].clear();
    session_.StartDownload();
    session_.Wait();
    EXPECT_EQ(session_.FinalStatus(), "Completed...");
    EXPECT_EQ(session_.FilesDownloaded(), 0);
}

// Pages wait in memory for their scan and are written once, with the server's
// file time; one larger than that memory allows is written as it comes.
TEST_F(SessionTest, PagesAreWrittenOnceWithTheServersTime) {
    const std::string server = "http://127.0.0.1:" + std::to_string(test::Servers().http);
    const int sizes[] = {3000, 3000000};
    ProjectSettings& s = project_.Settings();
    s.singleUrl = 0;
    s.urlCount = 2;
    const auto address = [&](int size) {
        return server + "/file/" + std::to_string(size) + "/p" + std::to_string(size) + ".htm";
    };
    for (int i = 0; i < 2; ++i) {
        s.startUrls[i] = address(sizes[i]);
    }
    session_.StartDownload();
    session_.Wait();
    for (const int size : sizes) {
        const ContentsNode* page = project_.Tree().FindByAddress(address(size), true);
        ASSERT_NE(page, nullptr) << size;
        EXPECT_EQ(page->Status(), kDownloaded);
        const std::filesystem::path file = NativePath(page->LocalPath());
        EXPECT_EQ(std::filesystem::file_size(file), static_cast<std::uintmax_t>(size));
        struct stat st {};
        stat(file.c_str(), &st);
        EXPECT_EQ(st.st_mtime, 1420070400) << size;
    }
}

TEST_F(SessionTest, AHeldPageTheDiskRefusesStopsTheSession) {
    // In a child whose files may not grow past 1 KB, as on a full disk.
    const std::string address =
        "http://127.0.0.1:" + std::to_string(test::Servers().http) + "/file/3000/p.htm";
    project_.Settings().startUrls[0] = address;
    const pid_t child = fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{1024, 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        session_.StartDownload();
        session_.Wait();
        const ContentsNode* page = project_.Tree().FindByAddress(address, true);
        // Not downloaded: the next download takes it again; no half-written page stays.
        const bool pending = page && page->Status() != kDownloaded && !page->HasLocalPath() &&
                             !std::filesystem::exists(dir_.Path() / "p.htm");
        const bool logged = ReadLog().find(" Error writing file") != std::string::npos;
        _exit(pending && logged && session_.StoppedByUser() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
}

// The log and the report of a download, line by line, with the times, the
// server's port and the temporary folder masked. One connection keeps the order.
TEST_F(SessionTest, LogAndReportOfADownload) {
    ProjectSettings& s = project_.Settings();
    s.threads = 1;
    s.report = 1;
    s.title = "Site";
    project_.SetFile((dir_.Path() / "Site.qvp").string());
    session_.StartDownload();
    session_.Wait();
    const std::string folder = dir_.Path().string();
    EXPECT_EQ(project_.LogPath(), folder + "/Site.log");
    EXPECT_EQ(project_.ReportPath(), folder + "/_QVReport/Site_Report.htm");
    EXPECT_TRUE(std::filesystem::exists(folder + "/_QVReport/qvlogo.gif"));

    const auto masked = [&](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::string text(std::istreambuf_iterator<char>(in), {});
        static const std::regex date(
            R"(\d{1,2}:\d{2}(:\d{2})?( [AP]M)?, [A-Z][a-z]+ \d{1,2}, \d{4})");
        text = std::regex_replace(text, date, "DATE");
        for (const std::string& from : {site_, folder}) {
            for (std::size_t at = text.find(from); at != std::string::npos;
                 at = text.find(from, at)) {
                text.replace(at, from.size(), from == site_ ? "SITE/" : "DIR");
            }
        }
        return text;
    };
    const std::string expected = std::string(QV_FIXTURES_DIR) + "/expected/";
    const struct {
        std::string actual, expected;
    } files[] = {
        {project_.LogPath(), expected + "site.log"},
        {project_.ReportPath(), expected + "site_Report.htm"},
    };
    for (const auto& f : files) {
        std::ifstream in(f.expected, std::ios::binary);
        const std::string want(std::istreambuf_iterator<char>(in), {});
        const std::string got = masked(f.actual);
        EXPECT_EQ(got, want) << f.expected;
        if (got != want) {
            std::ofstream(f.expected + ".actual", std::ios::binary) << got;
        }
    }
}

// Links to addresses that redirect lead offline to the copy of the target,
// whether the links were converted before the redirect was known or after the
// download, and also where another link already named the target.
TEST_F(SessionTest, LinksToRedirectedAddressesLeadToTheTargetsCopy) {
    const std::string server = "http://127.0.0.1:" + std::to_string(test::Servers().http);
    for (const int duringDownload : {1, 0}) {
        SCOPED_TRACE(duringDownload);
        project_.Settings().convertDuringDownload = duringDownload;
        DownloadAfresh(server + "/redirecting/index.htm");
        EXPECT_EQ(session_.FinalStatus(), "Completed...");
        EXPECT_EQ(session_.FilesFailed(), 0);
        EXPECT_EQ(ReadLog().find("HTTP code"), std::string::npos) << ReadLog();

        std::ifstream in(dir_.Path() / "index.htm", std::ios::binary);
        const std::string page(std::istreambuf_iterator<char>(in), {});
        const std::string targets[] = {"t301.htm", "t307.htm", "t308.htm", "t308.htm", "t302.htm"};
        std::size_t at = 0;
        for (const std::string& target : targets) {
            at = page.find("href=\"", at);
            ASSERT_NE(at, std::string::npos) << page;
            at += 6;
            const std::string link = page.substr(at, page.find('"', at) - at);
            SCOPED_TRACE(link);
            EXPECT_EQ(link.find(':'), std::string::npos) << page;
            std::ifstream linked(dir_.Path() / link, std::ios::binary);
            std::string content(std::istreambuf_iterator<char>(linked), {});
            // A redirect to a page another node had saved already leads on to it.
            if (const std::size_t on = content.find("http-equiv=\"refresh\" content=\"0; url=");
                on != std::string::npos) {
                const std::size_t from = content.find("url=", on) + 4;
                const std::string next = content.substr(from, content.find('"', from) - from);
                EXPECT_NE(content.find("<a href=\"" + next + "\">"), std::string::npos);
                std::ifstream led((dir_.Path() / link).parent_path() / next, std::ios::binary);
                content.assign(std::istreambuf_iterator<char>(led), {});
            }
            EXPECT_EQ(content, "<html>" + target + "</html>");
        }
        // r308.htm leads to t308.htm, which the index links too: each node that
        // says "Downloaded" has its file.
        ExpectEveryDownloadedNodeHasItsFile();
        // The image behind a name without a type is saved with its type's
        // extension. (Converted after the download, a link to it names its full
        // address: the name the link's address was given is not kept.)
        const std::size_t src = page.find("src=\"");
        ASSERT_NE(src, std::string::npos) << page;
        const std::string image = page.substr(src + 5, page.find('"', src + 5) - src - 5);
        if (duringDownload) {
            EXPECT_TRUE(image.ends_with(".gif")) << image;
            EXPECT_TRUE(std::filesystem::is_regular_file(dir_.Path() / image)) << image;
        }
        EXPECT_TRUE(std::filesystem::is_regular_file(dir_.Path() / "rimg" / "default.gif"));
        EXPECT_EQ(CountStatus(kDownloaded), 7);
    }
}

// A page whose name a folder of the copy already holds (or the reverse) fails
// alone; the download goes on and completes.
TEST_F(SessionTest, APageThatCannotBeSavedFailsAlone) {
    const std::string server = "http://127.0.0.1:" + std::to_string(test::Servers().http);
    for (const int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        project_.Settings().threads = threads;
        DownloadAfresh(server + "/clash/index.htm");
        EXPECT_EQ(session_.FinalStatus(), "Completed...") << ReadLog();
        EXPECT_EQ(session_.FilesFailed(), 1);
        EXPECT_EQ(session_.FilesDownloaded(), 3);  // the index, c.htm and one of the two
        EXPECT_TRUE(std::filesystem::exists(dir_.Path() / "c.htm"));
        EXPECT_EQ(CountStatus(kError), 1);
    }
}

// A page outside the size limits is fetched for its links, not kept, and says
// why; a later continue does not fetch it again.
TEST_F(SessionTest, PagesOutsideTheSizeLimitsAreFilteredOutWithTheirReason) {
    ProjectSettings& s = project_.Settings();
    s.limitMinFileSize = 1;
    s.minFileSize = 1e9;
    session_.StartDownload();
    session_.Wait();
    EXPECT_EQ(session_.FinalStatus(), "Completed...");
    EXPECT_EQ(Saved(), 0);
    EXPECT_EQ(CountStatus(kDownloading), 0);
    for (const char* name : {"index.htm", "page3.htm", "img3.gif"}) {
        SCOPED_TRACE(name);
        const ContentsNode* node = project_.Tree().FindByAddress(site_ + name, true);
        ASSERT_NE(node, nullptr);  // found through the pages' links
        EXPECT_EQ(node->Status(), kFilteredOut);
        EXPECT_EQ(node->StatusDetail(), kReasonTooSmall);
    }
    EXPECT_EQ(session_.FilesFilteredOut(), CountStatus(kFilteredOut));
}

// A link on another server whose name gives no type is refused without a
// request: its server is not asked for the type when no type would let it in
// (images from anywhere would: off here). Nor is a server a redirect leads to,
// whether the redirect answers the type query or the fetch.
TEST_F(SessionTest, NoTypeQueryToAServerOutsideTheProject) {
    const std::string server = "http://127.0.0.1:" + std::to_string(test::Servers().http);
    project_.Settings().imagesAnywhere = 0;
    DownloadAfresh(server + "/offsite/index.htm");
    EXPECT_EQ(session_.FinalStatus(), "Completed...");
    Fetcher inet(session_.Transfer());
    std::string hits;
    ASSERT_TRUE(inet.GetToText(server + "/hits/noext?count=1", hits));
    EXPECT_EQ(hits, "0");
    ASSERT_TRUE(inet.GetToText(server + "/hits/away?count=1", hits));
    EXPECT_EQ(hits, "0");
    const std::string away =
        "http://localhost:" + std::to_string(test::Servers().http) + "/hits/noext";
    const ContentsNode* node = project_.Tree().FindByAddress(away, true);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->Status(), kFilteredOut);
    EXPECT_EQ(node->StatusDetail(), kReasonOtherServer);
}

// A new download asks for its start address once, whether its tree is made
// anew or kept: a worker that finds the start node taken by another does not
// fetch the address again (a second answer would overwrite the page's copy).
TEST_F(SessionTest, ANewDownloadFetchesItsStartAddressOnce) {
    const std::string server = "http://127.0.0.1:" + std::to_string(test::Servers().http);
    Fetcher inet(session_.Transfer());
    for (int run = 0; run < 10; ++run) {
        const std::string start = server + "/hits/once" + std::to_string(run) + ".txt";
        SCOPED_TRACE(start);
        DownloadAfresh(start);  // the tree made anew
        EXPECT_EQ(session_.FilesDownloaded(), 1);
        project_.Settings().treeInit = 0;  // the tree kept, its nodes wanted again
        session_.SetStartMode(kNewDownload);
        session_.StartDownload();
        session_.Wait();
        std::string hits;
        ASSERT_TRUE(inet.GetToText(start + "?count=1", hits));
        EXPECT_EQ(hits, "2");
    }
}

// A page that came through a redirect is read where it came from: its relative
// links and its "#" resolve against the address that answered. No node is left
// "Downloaded" without its file, and the link to the redirect leads to the copy.
TEST_F(SessionTest, APageAfterARedirectIsReadWhereItCameFrom) {
    const std::string server = "http://127.0.0.1:" + std::to_string(test::Servers().http);
    for (const int duringDownload : {1, 0}) {
        SCOPED_TRACE(duringDownload);
        project_.Settings().convertDuringDownload = duringDownload;
        DownloadAfresh(server + "/moved/index.htm");
        EXPECT_EQ(session_.FinalStatus(), "Completed...");
        EXPECT_EQ(session_.FilesFailed(), 0) << ReadLog();
        EXPECT_EQ(project_.Tree().FindByAddress(server + "/moved/old/next.htm", false), nullptr);
        EXPECT_NE(project_.Tree().FindByAddress(server + "/moved/new/next.htm", false), nullptr);
        ExpectEveryDownloadedNodeHasItsFile();
        EXPECT_EQ(CountStatus(kDownloaded), 3);  // the index, the page and next.htm
        std::ifstream in(dir_.Path() / "index.htm", std::ios::binary);
        const std::string index(std::istreambuf_iterator<char>(in), {});
        const std::size_t at = index.find("href=\"") + 6;
        const std::string link = index.substr(at, index.find('"', at) - at);
        std::ifstream linked(dir_.Path() / link, std::ios::binary);
        const std::string page(std::istreambuf_iterator<char>(linked), {});
        EXPECT_NE(page.find("<a href=\"#\">"), std::string::npos) << link << ": " << page;
    }
}

}  // namespace
}  // namespace qv
