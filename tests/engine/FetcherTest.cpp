#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "contents/FormatSize.h"
#include "engine/TransferTestSupport.h"
#include "engine/UrlCache.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;

std::time_t MTime(const std::string& internalPath) {
    struct stat st {};
    stat(NativePath(internalPath).c_str(), &st);
    return st.st_mtime;
}

TEST_F(TransferTest, FetchesAFileWithItsTimeAndStatusWords) {
    Fetcher inet(session_);
    ASSERT_TRUE(inet.OpenSession());
    std::string path;
    const FetchResult r = Fetch(inet, http_ + "/file/3000/data.zip", path);
    ASSERT_TRUE(r.success) << observer_.AllLogs();
    EXPECT_EQ(inet.Outcome(), kFetched);
    EXPECT_EQ(inet.Size(), 3000u);
    EXPECT_EQ(ReadFile(path), Pattern(3000));
    EXPECT_EQ(MTime(path), 1420070400);
    EXPECT_EQ(inet.LastModified(), 1420070400);
    EXPECT_EQ(r.fileType, kGroupArchive);
    EXPECT_EQ(observer_.words, (std::vector<std::string>{"Opening...", "Downloading..."}));

    // A blank in an address is sent escaped, as a browser sends it.
    path.clear();
    EXPECT_TRUE(Fetch(inet, http_ + "/file/30/sp ace.zip", path).success) << observer_.AllLogs();
    EXPECT_EQ(ReadFile(path), Pattern(30));
}

TEST_F(TransferTest, AFileTheDiskCutsShortIsNotASuccess) {
    // The whole body fits the write buffer, so the disk refuses it only when
    // the file closes: in a child whose files may not grow past 1 KB.
    const pid_t child = fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{1024, 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        Fetcher inet(session_);
        std::string path;
        const bool opened = inet.OpenSession();
        const FetchResult r = Fetch(inet, http_ + "/file/3000/data.zip", path);
        const bool reported = observer_.AllLogs().find(" Error writing file") != std::string::npos;
        _exit(opened && !r.success && reported && session_.stop.Stopped() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(TransferTest, ContentTypeDecidesTypeAndName) {
    struct Case {
        std::string path;
        int fileType;
        int handling;
        std::string ending;  // of the local path
    };
    const Case cases[] = {
        // A name with a query ends in the extension of its type.
        {"/file/50/a.bin?type=image%2Fpng", kGroupImage, 0, "a.bin^type=image_png.png"},
        {"/file/50/p.asp?type=text%2Fhtml", kGroupHtml, 0, "p.asp^type=text_html.htm"},
        {"/file/50/d.bin?type=application%2Fpdf", kGroupDocument, 1,
         "d.bin^type=application_pdf.pdf"},
        {"/file/50/f.bin?type=application%2Frss%2Bxml", kGroupHtml, 1,
         "f.bin^type=application_rss+xml.bin"},
        {"/file/50/v.gif?type=image%2Fsvg%2Bxml", kGroupImage, 1, "+xml.gif"},
    };
    Fetcher inet(session_);
    for (const Case& c : cases) {
        std::string path;
        const FetchResult r = Fetch(inet, http_ + c.path, path);
        ASSERT_TRUE(r.success) << c.path << observer_.AllLogs();
        EXPECT_EQ(r.fileType, c.fileType) << c.path;
        EXPECT_EQ(r.handling, c.handling) << c.path;
        EXPECT_TRUE(path.ends_with(c.ending)) << c.path << " -> " << path;
        EXPECT_TRUE(std::filesystem::exists(NativePath(path))) << path;
    }
}

TEST_F(TransferTest, DispositionNameNeverLeavesTheDownloadFolder) {
    Fetcher inet(session_);
    std::string path;
    const FetchResult r =
        Fetch(inet, http_ + "/disposition?name=..%2F..%2F..%2Fevil.pdf&size=10", path);
    ASSERT_TRUE(r.success) << observer_.AllLogs();
    EXPECT_EQ(r.fileType, kGroupDocument);
    const auto native = std::filesystem::weakly_canonical(NativePath(path));
    EXPECT_EQ(native.parent_path(), std::filesystem::weakly_canonical(dir_.Path()));
    EXPECT_TRUE(path.ends_with("evil.pdf")) << path;
}

TEST_F(TransferTest, StatusHandling) {
    struct Case {
        std::string path;
        bool lastAttempt;
        bool retry;
        bool logged;
        int errorCode;
    };
    const Case cases[] = {
        {"/status/404", false, false, true, 404}, {"/status/500", false, true, false, 500},
        {"/status/500", true, true, true, 500},   {"/status/503", true, true, true, 503},
        {"/status/206", true, true, true, 206},  // a 206 to a plain request
    };
    Fetcher inet(session_);
    for (const Case& c : cases) {
        observer_.Clear();
        std::string path;
        const FetchResult r = Fetch(inet, http_ + c.path, path, c.lastAttempt);
        EXPECT_FALSE(r.success) << c.path;
        EXPECT_EQ(r.retryWanted, c.retry) << c.path;
        EXPECT_EQ(inet.ErrorCode(), c.errorCode) << c.path;
        EXPECT_EQ(inet.HttpStatus(), c.errorCode) << c.path;
        if (c.logged) {
            EXPECT_EQ(observer_.AllLogs(), " Error (HTTP code " + std::to_string(c.errorCode) +
                                               ") - '" + http_ + c.path + "'\n");
        } else {
            EXPECT_EQ(observer_.AllLogs(), "");
        }
    }
}

// A loopback port that nothing listens on: bound, read and closed again.
int ClosedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

TEST_F(TransferTest, ConnectionFailuresWantARetry) {
    Fetcher inet(session_);
    const std::string address = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x.htm";
    for (const bool last : {false, true}) {
        observer_.Clear();
        std::string path;
        const FetchResult r = Fetch(inet, address, path, last);
        EXPECT_FALSE(r.success);
        EXPECT_TRUE(r.retryWanted);
        EXPECT_EQ(inet.ErrorCode(), 7);  // could not connect
        EXPECT_EQ(observer_.logs.size(), last ? 1u : 0u) << observer_.AllLogs();
    }
}

TEST_F(TransferTest, RedirectsFollowUpToTenDeep) {
    Fetcher inet(session_);
    std::string path;
    FetchResult r = Fetch(inet, http_ + "/redirect/3", path);
    ASSERT_TRUE(r.success) << observer_.AllLogs();
    EXPECT_EQ(ReadFile(path), "<html>end</html>");

    path.clear();
    r = Fetch(inet, http_ + "/redirect/10", path);
    EXPECT_TRUE(r.success) << observer_.AllLogs();

    observer_.Clear();
    path.clear();
    r = Fetch(inet, http_ + "/redirect/11", path);
    EXPECT_FALSE(r.success);
    EXPECT_FALSE(r.retryWanted);
    EXPECT_NE(observer_.AllLogs().find("(HTTP code 301)"), std::string::npos);

    // A 302 with "Allow to redirect" off is neither followed nor retried.
    session_.options.redirect = 0;
    path.clear();
    r = Fetch(inet, http_ + "/redirect/1?code=302", path);
    EXPECT_FALSE(r.success);
    EXPECT_FALSE(r.retryWanted);
    session_.options.redirect = 1;
    path.clear();
    EXPECT_TRUE(Fetch(inet, http_ + "/redirect/1?code=302", path).success);
}

TEST_F(TransferTest, RedirectsGoThroughTheTreeAndTheScope) {
    Fetcher inet(session_);
    ContentsNode* node = tree_.AddPageNode(tree_.Root(), 1);
    tree_.SetUrl(node, http_ + "/redirect-to?to=%2Fredirect%2F0");
    node->SetFileType(kGroupHtml);
    FetchRequest request;
    request.address = node->Url();
    request.node = node;
    std::string path = LocalPathFor(request.address);
    const std::string linked = path;
    FetchResult r = inet.Fetch(request, path);
    ASSERT_TRUE(r.success) << observer_.AllLogs() << inet.ErrorCode();
    EXPECT_EQ(node->Url(), http_ + "/redirect/0");
    EXPECT_EQ(node->Mark(), kMarkChanged);  // root-relative location
    // The node keeps the name of the address that was linked (named by its
    // content type), so links converted before the redirect still lead to it.
    EXPECT_TRUE(path.starts_with(linked)) << path;
    EXPECT_TRUE(std::filesystem::exists(NativePath(path))) << path;

    // Another node has the target already: this node keeps its address and its
    // own name, and gets its own copy.
    ContentsNode* second = tree_.AddPageNode(tree_.Root(), 1);
    tree_.SetUrl(second, http_ + "/redirect-to?to=%2Fredirect%2F0&again=1");
    second->SetFileType(kGroupHtml);
    request.node = second;
    request.address = second->Url();
    std::string secondPath = LocalPathFor(request.address);
    const std::string before = secondPath;
    observer_.Clear();
    r = inet.Fetch(request, secondPath);
    EXPECT_TRUE(r.success);
    EXPECT_TRUE(secondPath.starts_with(before)) << secondPath;
    EXPECT_TRUE(std::filesystem::exists(NativePath(secondPath))) << secondPath;
    EXPECT_EQ(second->Url(), http_ + "/redirect-to?to=%2Fredirect%2F0&again=1");

    // A location too long to be kept: cut short it would be another address.
    observer_.Clear();
    std::string longPath;
    r = Fetch(inet, http_ + "/redirect-to?to=%2F" + std::string(1100, 'a') + ".htm", longPath);
    EXPECT_FALSE(r.success);
    EXPECT_FALSE(r.retryWanted);
    EXPECT_NE(observer_.AllLogs().find("Redirect address too long"), std::string::npos)
        << observer_.AllLogs();

    // Out of scope: another server.
    observer_.Clear();
    const std::string away = "http://localhost:" + std::to_string(Servers().http) + "/redirect/0";
    std::string awayPath;
    r = Fetch(inet, http_ + "/redirect-to?to=" + away, awayPath);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(inet.ErrorCode(), kErrNotDownloaded);
    EXPECT_EQ(observer_.AllLogs(), " Error ('Url wasn't downloaded') - '" + away + "'\n");
}

TEST_F(TransferTest, AuthenticationOnlyToTheProjectSite) {
    Fetcher inet(session_);
    std::string path;
    EXPECT_FALSE(Fetch(inet, http_ + "/auth/a", path).success);  // no credentials
    EXPECT_EQ(inet.HttpStatus(), 401);

    settings_.userId = "joe";
    settings_.password = "secret";
    path.clear();
    ASSERT_TRUE(Fetch(inet, http_ + "/auth/a", path).success) << observer_.AllLogs();
    EXPECT_EQ(ReadFile(path), "<html>welcome</html>");

    // Another host asking for a password gets none.
    session_.credentialHosts = {"example.test"};
    path.clear();
    const FetchResult r = Fetch(inet, http_ + "/auth/b", path);
    EXPECT_FALSE(r.success);
    EXPECT_FALSE(r.retryWanted);
    EXPECT_EQ(inet.HttpStatus(), 401);
}

TEST_F(TransferTest, ProxyWithCredentials) {
    session_.options.connType = 0;
    session_.options.useProxy = 1;
    session_.options.proxyHost = "127.0.0.1";
    session_.options.proxyPort = Servers().proxy;
    Fetcher inet(session_);
    std::string path;
    FetchResult r = Fetch(inet, http_ + "/echo", path);
    EXPECT_FALSE(r.success);
    EXPECT_FALSE(r.retryWanted);
    EXPECT_EQ(inet.HttpStatus(), 407);

    session_.options.proxyUser = "puser";
    session_.options.proxyPassword = "ppass";
    path.clear();
    r = Fetch(inet, http_ + "/echo", path);
    ASSERT_TRUE(r.success) << observer_.AllLogs();
    EXPECT_NE(ReadFile(path).find("Via: 1.1 qvproxy"), std::string::npos);
    // The proxy's password is not the site's.
    EXPECT_EQ(ReadFile(path).find("Authorization"), std::string::npos);
}

TEST_F(TransferTest, RequestHeadersAgentAndPost) {
    settings_.agentType = 11;
    Fetcher inet(session_);
    FetchRequest request;
    request.address = http_ + "/echo";
    request.referrer = http_ + "/from.htm";
    std::string path = LocalPathFor(request.address);
    ASSERT_TRUE(inet.Fetch(request, path).success);
    const std::string echo = ReadFile(path);
    EXPECT_NE(echo.find("GET /echo"), std::string::npos);
    EXPECT_NE(echo.find("User-Agent: Mozilla/4.0"), std::string::npos);
    EXPECT_NE(echo.find("Accept: */*"), std::string::npos);
    EXPECT_NE(echo.find("Cache-Control: no-cache"), std::string::npos);
    EXPECT_NE(echo.find("Referer: " + http_ + "/from.htm"), std::string::npos);

    bool incomplete = true;
    std::string postPath;
    ASSERT_TRUE(Fetch(inet, http_ + "/echo?qvpost.a=1&b=2", postPath, true, &incomplete).success);
    EXPECT_FALSE(incomplete);
    const std::string posted = ReadFile(postPath);
    EXPECT_NE(posted.find("POST /echo\n"), std::string::npos) << posted;
    EXPECT_NE(posted.find("BODY a=1&b=2"), std::string::npos) << posted;
}

TEST_F(TransferTest, LoginCookieServesTheOtherWorkers) {
    Fetcher first(session_), second(session_);
    std::string path;
    EXPECT_FALSE(Fetch(second, http_ + "/private", path).success);
    path.clear();
    ASSERT_TRUE(Fetch(first, http_ + "/login?qvlogin.user=joe&pass=secret", path).success);
    path.clear();
    ASSERT_TRUE(Fetch(second, http_ + "/private", path).success) << observer_.AllLogs();
    EXPECT_EQ(ReadFile(path), "<html>private</html>");
}

// A partial file of which nothing is known (no validator kept from its first
// answer) is fetched again from the start, whether the server takes ranges or
// not: the rest of another version must not be appended to it.
TEST_F(TransferTest, ResumeWithRangeOrFromTheStart) {
    for (const std::string query : {"", "?norange=1"}) {
        SCOPED_TRACE(query);
        std::string path = LocalPathFor(http_ + "/range/5000" + query);
        std::filesystem::create_directories(std::filesystem::path(NativePath(path)).parent_path());
        std::ofstream(NativePath(path), std::ios::binary) << Pattern(5000).substr(0, 1200);
        Fetcher inet(session_);
        bool incomplete = true;
        const FetchResult r = Fetch(inet, http_ + "/range/5000" + query, path, true, &incomplete);
        ASSERT_TRUE(r.success) << observer_.AllLogs();
        EXPECT_FALSE(incomplete);
        EXPECT_EQ(inet.HttpStatus(), 200);
        EXPECT_EQ(ReadFile(path), Pattern(5000));
        EXPECT_EQ(inet.Size(), 5000u);
    }
}

TEST_F(TransferTest, ShortBodyGivesAPercentage) {
    Fetcher inet(session_);
    for (const bool last : {false, true}) {
        observer_.Clear();
        std::string path;
        bool incomplete = false;
        const FetchResult r = Fetch(inet, http_ + "/short/10000", path, last, &incomplete);
        EXPECT_FALSE(r.success);
        EXPECT_TRUE(r.retryWanted);
        EXPECT_TRUE(incomplete);
        EXPECT_EQ(inet.Size(), 50u);
        EXPECT_EQ(observer_.AllLogs().find("may be downloaded incompletely") != std::string::npos,
                  last);
    }
}

TEST_F(TransferTest, StopAndAbortEndTheTransferQuickly) {
    struct Case {
        std::string path;
        bool stop;  // else abort this slot
    };
    const Case cases[] = {
        {"/slow?bytes=200&delay=50", true},
        {"/slow?bytes=200&delay=50", false},
        {"/slow?bytes=5&first=20000", true},  // the server sends nothing at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        session_.stop.Reset();
        Fetcher inet(session_);
        std::thread stopper([&] {
            std::this_thread::sleep_for(300ms);
            if (c.stop) {
                session_.stop.Stop();
            } else {
                session_.abortRequest[3] = true;
            }
        });
        const auto start = std::chrono::steady_clock::now();
        std::string path;
        const FetchResult r = Fetch(inet, http_ + c.path, path, true, nullptr, 3);
        stopper.join();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
        EXPECT_FALSE(r.success);
        EXPECT_FALSE(r.retryWanted);
        EXPECT_EQ(r.aborted, c.stop);
    }
    session_.stop.Reset();
}

TEST_F(TransferTest, UpdateMethods) {
    Fetcher inet(session_);
    std::string path;
    ASSERT_TRUE(Fetch(inet, http_ + "/file/800/u.zip", path).success);

    // "When Changed": same time and size: unchanged.
    observer_.Clear();
    ASSERT_TRUE(Fetch(inet, http_ + "/file/800/u.zip", path).success);
    EXPECT_EQ(inet.Outcome(), kKept);
    EXPECT_EQ(observer_.words.back(), "Unchanged");
    // Another time on the server: fetched again.
    ASSERT_TRUE(Fetch(inet, http_ + "/file/800/u.zip?lm=1500000000", path).success);
    EXPECT_EQ(inet.Outcome(), kFetched);

    // "Never": an existing file stays, whatever the server has.
    settings_.updateMethod = 2;
    std::ofstream(NativePath(path)) << "mine";
    ASSERT_TRUE(Fetch(inet, http_ + "/file/900/u.zip?lm=1", path).success);
    EXPECT_EQ(inet.Outcome(), kKept);
    EXPECT_EQ(ReadFile(path), "mine");
    // "Always".
    settings_.updateMethod = 1;
    ASSERT_TRUE(Fetch(inet, http_ + "/file/800/u.zip", path).success);
    EXPECT_EQ(inet.Outcome(), kFetched);
}

TEST_F(TransferTest, SizeAndDiskLimits) {
    settings_.limitMaxFileSize = 1;
    settings_.maxFileSize = 1000;
    settings_.limitMinFileSize = 1;
    settings_.minFileSize = 100;
    Recompile();
    Fetcher inet(session_);
    struct Case {
        std::string path;
        int outcome;
        int reason;
        std::string log;
    };
    const Case cases[] = {
        {"/file/5000/big.zip", kNotFetched, kReasonTooBig, "(size 4.9 KB) exceeds the limit"},
        {"/file/10/tiny.zip", kNotFetched, kReasonTooSmall, "(size 10 bytes) is too small"},
        {"/file/500/ok.zip", kFetched, 0, ""},
        {"/file/5000/page.htm", kFetched, 0, ""},  // pages are not size-tested
    };
    for (const Case& c : cases) {
        observer_.Clear();
        std::string path;
        const FetchResult r = Fetch(inet, http_ + c.path, path);
        EXPECT_EQ(inet.Outcome(), c.outcome) << c.path;
        EXPECT_EQ(r.success, c.outcome == kFetched) << c.path;
        EXPECT_EQ(inet.RefusalReason(), c.reason) << c.path;
        if (!c.log.empty()) {
            EXPECT_EQ(observer_.AllLogs(), " File '" + http_ + c.path + "' " + c.log + "\n");
        }
    }
    settings_.limitDiskSpace = 1;
    settings_.maxDiskSpace = 1000;
    session_.projectBytes = 2000;
    std::string path;
    EXPECT_FALSE(Fetch(inet, http_ + "/file/500/ok2.zip", path).success);
    EXPECT_EQ(inet.Outcome(), kNotFetched);
}

TEST_F(TransferTest, CacheAndPreview) {
    test::TempDir cacheDir;
    UrlCache cache(cacheDir.Path().string());
    const std::string address = http_ + "/file/700/c.zip";
    const std::string source = cacheDir.File("source");
    std::ofstream(source, std::ios::binary) << std::string(700, 'c');
    ASSERT_TRUE(cache.Store(address, source, 1420070400));
    session_.cache = &cache;
    Fetcher inet(session_);
    std::string path;
    ASSERT_TRUE(Fetch(inet, address, path).success);
    EXPECT_EQ(inet.Outcome(), kFromCache);
    EXPECT_EQ(observer_.words.back(), "From cache");
    EXPECT_EQ(ReadFile(path), std::string(700, 'c'));

    // A different size on the server: not from the cache.
    std::string other;
    ASSERT_TRUE(cache.Store(http_ + "/file/701/d.zip", source, 1420070400));
    ASSERT_TRUE(Fetch(inet, http_ + "/file/701/d.zip", other).success);
    EXPECT_EQ(inet.Outcome(), kFetched);

    session_.preview = true;
    std::string previewPath;
    ASSERT_TRUE(Fetch(inet, http_ + "/file/100/p.zip", previewPath).success);
    EXPECT_EQ(inet.Outcome(), kKept);
    EXPECT_FALSE(std::filesystem::exists(NativePath(previewPath)));
}

TEST_F(TransferTest, HttpsVerifiesCertificates) {
    Fetcher inet(session_);
    std::string path;
    ASSERT_TRUE(Fetch(inet, https_ + "/file/100/s.zip", path).success) << observer_.AllLogs();
    EXPECT_EQ(ReadFile(path), Pattern(100));

    session_.options.caFile.clear();  // the system's trust only
    Fetcher strict(session_);
    observer_.Clear();
    path.clear();
    const FetchResult r = Fetch(strict, https_ + "/file/100/t.zip", path);
    EXPECT_FALSE(r.success);
    EXPECT_NE(observer_.AllLogs().find("certificate"), std::string::npos) << observer_.AllLogs();

    session_.options.ignoreCertErrors = 1;
    Fetcher lax(session_);
    path.clear();
    EXPECT_TRUE(Fetch(lax, https_ + "/file/100/u.zip", path).success) << observer_.AllLogs();
}

TEST_F(TransferTest, FtpFilesAndListings) {
    Fetcher inet(session_);
    std::string path;
    ASSERT_TRUE(Fetch(inet, ftp_ + "/pub/a.zip", path).success) << observer_.AllLogs();
    EXPECT_EQ(ReadFile(path), Pattern(5000, 3));
    EXPECT_EQ(inet.Size(), 5000u);
    EXPECT_EQ(MTime(path), 1420070400);

    for (const std::string folder : {"/pub/", "/pub"}) {
        std::string listing;
        const FetchResult r = Fetch(inet, ftp_ + folder, listing);
        ASSERT_TRUE(r.success) << folder << observer_.AllLogs();
        EXPECT_EQ(r.fileType, kGroupHtml);
        const std::string page = ReadFile(listing);
        EXPECT_TRUE(page.starts_with("<html>\r\n")) << page;
        EXPECT_NE(page.find("<a href=\"a.zip\">a.zip</a><br>\r\n"), std::string::npos) << page;
        EXPECT_NE(page.find("<a href=\"sub/\">sub/</a><br>\r\n"), std::string::npos) << page;
        EXPECT_TRUE(page.ends_with("</html>")) << page;
    }

    // With the project's user, the user's own folder is the server's root for it.
    settings_.userId = "joe";
    settings_.password = "secret";
    std::string mine;
    ASSERT_TRUE(Fetch(inet, ftp_ + "/home/joe/pub/mine.zip", mine).success) << observer_.AllLogs();
    EXPECT_EQ(ReadFile(mine), Pattern(3000, 5));

    std::string missing;
    const FetchResult r = Fetch(inet, ftp_ + "/pub/none.zip", missing, true);
    EXPECT_FALSE(r.success);
    EXPECT_TRUE(r.retryWanted);
}

TEST_F(TransferTest, FileCopies) {
    const std::string source = dir_.File("source.txt");
    std::ofstream(source) << "local content";
    struct timeval times[2] = {{1400000000, 0}, {1400000000, 0}};
    utimes(source.c_str(), times);
    Fetcher inet(session_);
    std::string path = InternalPath(dir_.File("copy/dest.txt"));
    ASSERT_TRUE(Fetch(inet, "file://" + source, path).success) << observer_.AllLogs();
    EXPECT_EQ(ReadFile(path), "local content");
    EXPECT_EQ(MTime(path), 1400000000);
    EXPECT_EQ(inet.Size(), 13u);

    std::string missing = InternalPath(dir_.File("copy/none.txt"));
    EXPECT_FALSE(Fetch(inet, "file://" + dir_.File("none.txt"), missing).success);
    EXPECT_EQ(inet.ErrorCode(), kErrFileNotFound);
}

TEST_F(TransferTest, ContentTypeQueryAndPlainGets) {
    Fetcher inet(session_);
    EXPECT_FALSE(inet.QueryContentType(http_ + "/file/10/x?type=image/gif").queried);
    session_.downloadRunning = true;
    const Fetcher::TypeQuery q = inet.QueryContentType(http_ + "/file/10/x?type=image/gif");
    EXPECT_TRUE(q.queried);
    EXPECT_EQ(q.fileType, kGroupImage);

    std::string text;
    ASSERT_TRUE(inet.GetToText(http_ + "/file/20/t.txt", text));
    EXPECT_EQ(text, Pattern(20));
    EXPECT_FALSE(inet.GetToText(http_ + "/status/404", text));
    std::uint64_t received = 0;
    const std::string file = InternalPath(dir_.File("got/file.bin"));
    ASSERT_TRUE(inet.GetToFile(http_ + "/redirect/2", file, received));
    EXPECT_EQ(ReadFile(file), "<html>end</html>");
    EXPECT_EQ(received, 16u);
}

TEST_F(TransferTest, ConnectionIsKeptAcrossFetches) {
    Fetcher inet(session_);
    std::string count;
    ASSERT_TRUE(inet.GetToText(http_ + "/connections", count));
    const int before = std::stoi(count);
    for (int i = 0; i < 5; ++i) {
        std::string path;
        ASSERT_TRUE(Fetch(inet, http_ + "/file/100/k" + std::to_string(i) + ".zip", path).success);
    }
    ASSERT_TRUE(inet.GetToText(http_ + "/connections", count));
    // One connection for the five fetches, one for each of the two plain requests.
    EXPECT_EQ(std::stoi(count) - before, 2);
}

TEST_F(TransferTest, SpeedLevelOneThrottles) {
    session_.throttle.SetLevel(1);
    Fetcher inet(session_);
    std::string path;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Fetch(inet, http_ + "/file/3072/slow.zip", path).success);
    // 1 KB a read, 190 ms after each read.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_EQ(ReadFile(path), Pattern(3072));
}

// A server that lies or breaks off: no answer of these is a whole file. The
// stall waits out the shortest time-out (10 s): the one slow case.
TEST_F(TransferTest, BrokenAnswersAreNeverComplete) {
    struct Case {
        std::string name;
        bool incomplete;  // body bytes were written: kept for a resume
        std::string log;  // on the last attempt
    };
    const Case cases[] = {
        {"badchunk", true, "may be downloaded incompletely"},
        {"cutchunk", true, "may be downloaded incompletely"},
        {"length4g", true, "may be downloaded incompletely"},
        {"negative", false, "Content-Length"},
        {"garbage", false, "Content-Length"},
        {"hugeheader", false, "Response header too large"},
        {"stall", true, "may be downloaded incompletely"},
    };
    settings_.timeout = 10;  // the shortest
    Fetcher inet(session_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        observer_.Clear();
        std::string path;
        bool incomplete = false;
        const FetchResult r = Fetch(inet, http_ + "/raw/" + c.name, path, true, &incomplete);
        EXPECT_FALSE(r.success);
        EXPECT_TRUE(r.retryWanted);
        EXPECT_EQ(incomplete, c.incomplete);
        EXPECT_NE(observer_.AllLogs().find(c.log), std::string::npos) << observer_.AllLogs();
        EXPECT_EQ(observer_.AllLogs().find("Out of memory"), std::string::npos)
            << observer_.AllLogs();
        if (c.incomplete) {
            EXPECT_LT(inet.Size(), 100u);  // a percentage
        }
    }
}

TEST_F(TransferTest, SizesPastFourGigabytes) {
    settings_.limitMaxFileSize = 1;
    settings_.maxFileSize = 1048576;
    Recompile();
    Fetcher inet(session_);
    std::string path;
    // 4 GiB + 50,000 bytes declared.
    EXPECT_FALSE(Fetch(inet, http_ + "/raw/length4g50k", path).success);
    EXPECT_EQ(inet.Outcome(), kNotFetched);
    EXPECT_EQ(inet.RefusalReason(), kReasonTooBig);
    EXPECT_NE(observer_.AllLogs().find("(size 4.0 GB) exceeds the limit"), std::string::npos)
        << observer_.AllLogs();
    // No length, or a body that unpacks larger: the limit holds for the bytes.
    for (const char* name : {"chunked2m", "gzipbomb"}) {
        SCOPED_TRACE(name);
        path.clear();
        EXPECT_FALSE(Fetch(inet, http_ + "/raw/" + name, path).success);
        EXPECT_EQ(inet.Outcome(), kNotFetched);
        EXPECT_EQ(inet.RefusalReason(), kReasonTooBig);
        EXPECT_FALSE(std::filesystem::exists(NativePath(path))) << path;
    }
}

TEST_F(TransferTest, ResumeKeepsOnlyARangeThatFits) {
    struct Case {
        std::string first;   // the answer cut in half
        std::string second;  // the answer to the resume
        int status;          // of the last answer
        int seed;            // of the body the file must hold
    };
    const Case cases[] = {
        // The rest, appended (a rest as long as the part is no reason to keep the part).
        {"etag=v1", "etag=v1", 206, 0},
        {"lm=1420070400", "lm=1420070400", 206, 0},
        {"etag=v1", "etag=v2&seed=1", 200, 1},    // changed on the server: If-Range gets it all
        {"etag=v1", "etag=v1&cr=whole", 200, 0},  // a 206 from the start
        {"etag=v1", "etag=v1&cr=later", 200, 0},  // a 206 after our offset
        {"etag=v1", "etag=v1&cr=total", 200, 0},  // a 206 of another length
        {"etag=v1", "etag=v1&cr=416", 200, 0},    // the range is not satisfiable
        // A server that ignores If-Range sends the rest of another version.
        {"etag=v1", "etag=v2&seed=1&ignoreifrange=1", 200, 1},
        {"lm=1420070400", "lm=1420070500&seed=1&ignoreifrange=1", 200, 1},
        // Nothing tells whether the rest belongs to the saved part: all of it.
        {"", "seed=1", 200, 1},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second);
        std::string path = LocalPathFor(http_ + "/resumable/5000/" + std::to_string(i++) + ".bin");
        Fetcher inet(session_);
        bool incomplete = false;
        EXPECT_FALSE(
            Fetch(inet, http_ + "/resumable/5000?cut=1&" + c.first, path, true, &incomplete)
                .success);
        ASSERT_TRUE(incomplete);
        ASSERT_EQ(ReadFile(path).size(), 2500u);
        const FetchResult r =
            Fetch(inet, http_ + "/resumable/5000?" + c.second, path, true, &incomplete);
        ASSERT_TRUE(r.success) << observer_.AllLogs();
        EXPECT_FALSE(incomplete);
        EXPECT_EQ(inet.HttpStatus(), c.status);
        EXPECT_EQ(ReadFile(path), Pattern(5000, c.seed));
        EXPECT_EQ(inet.Size(), 5000u);
        EXPECT_FALSE(std::filesystem::exists(NativePath(path) + ".qvresume"));
    }
}

// A cut first answer, then a retry that ignores the range and sends all of it:
// the file is whole, as a file and as a page held for its links, after a cut
// with and without a length.
TEST_F(TransferTest, ACutAnswerThenAWholeOneThatIgnoresTheRange) {
    constexpr int kRounds = 5;
    const std::string kinds[] = {"", "?page=1", "?chunked=1", "?page=1&chunked=1"};
    int key = 0;
    for (const bool hold : {false, true}) {
        session_.holdPages = hold;
        for (const std::string& kind : kinds) {
            for (int round = 0; round < kRounds; ++round) {
                SCOPED_TRACE(kind + (hold ? " held" : ""));
                const std::string address =
                    http_ + "/cutonce/" + std::to_string(key++) + "/204800" + kind;
                Fetcher inet(session_);
                std::string path;
                bool incomplete = false;
                FetchResult r = Fetch(inet, address, path, false, &incomplete);
                EXPECT_FALSE(r.success);
                EXPECT_TRUE(r.retryWanted);
                ASSERT_TRUE(incomplete);
                r = Fetch(inet, address, path, true, &incomplete);
                ASSERT_TRUE(r.success) << observer_.AllLogs();
                if (inet.HoldsPage()) {
                    ASSERT_TRUE(inet.WriteHeldPage(path));
                }
                EXPECT_EQ(inet.Size(), 204800u);
                EXPECT_EQ(ReadFile(path), Pattern(204800));
            }
        }
    }
}

TEST_F(TransferTest, RetryAfterIsWaitedForUpToABound) {
    struct Case {
        std::string path;
        bool retry;
        std::chrono::milliseconds atLeast, below;
    };
    const Case cases[] = {
        {"/retry-after/503?after=1", true, 900ms, 5s},
        {"/retry-after/429?after=%2B2", true, 900ms, 5s},  // an HTTP date
        {"/retry-after/503?after=3600", false, 0ms, 2s},   // beyond the bound: fails now
    };
    Fetcher inet(session_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        observer_.Clear();
        std::string path;
        const auto start = std::chrono::steady_clock::now();
        const FetchResult r = Fetch(inet, http_ + c.path, path, false);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.retryWanted, c.retry);
        EXPECT_GE(took, c.atLeast);
        EXPECT_LT(took, c.below);
        if (!c.retry) {
            EXPECT_NE(observer_.AllLogs().find("in 3600 seconds, more than 60"), std::string::npos)
                << observer_.AllLogs();
        }
    }
    // A stop ends the wait.
    std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);
        session_.stop.Stop();
    });
    const auto start = std::chrono::steady_clock::now();
    std::string path;
    const FetchResult r = Fetch(inet, http_ + "/retry-after/503?after=50", path, false);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(r.aborted);
    session_.stop.Reset();
}

TEST_F(TransferTest, RedirectsOf303307And308) {
    struct Case {
        std::string path;
        int redirect;  // the "Allow to redirect" option
        bool followed;
        std::string content;  // of the saved file
    };
    const Case cases[] = {
        {"/redirect/1?code=303", 1, true, "<html>end</html>"},
        {"/redirect/1?code=307", 1, true, "<html>end</html>"},
        {"/redirect/1?code=308", 1, true, "<html>end</html>"},
        {"/redirect/1?code=303", 0, false, ""},
        {"/redirect/1?code=307", 0, false, ""},
        {"/redirect/1?code=308", 0, true, "<html>end</html>"},  // permanent, as 301
        // A form: 307 and 308 post it again, 303 asks with GET.
        {"/redirect-to?code=307&to=%2Fecho?qvpost.a=1&b=2", 1, true, "BODY a=1&b=2"},
        {"/redirect-to?code=308&to=%2Fecho?qvpost.a=1&b=2", 1, true, "BODY a=1&b=2"},
        {"/redirect-to?code=303&to=%2Fecho%3Fget%3D1?qvpost.a=1&b=2", 1, true, "GET /echo?get=1"},
    };
    Fetcher inet(session_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.redirect));
        session_.options.redirect = c.redirect;
        observer_.Clear();
        std::string path;
        const FetchResult r = Fetch(inet, http_ + c.path, path, false);
        EXPECT_EQ(r.success, c.followed) << observer_.AllLogs() << inet.HttpStatus();
        EXPECT_FALSE(r.retryWanted);
        if (c.followed) {
            EXPECT_NE(ReadFile(path).find(c.content), std::string::npos) << ReadFile(path);
        } else {
            EXPECT_NE(observer_.AllLogs().find("(HTTP code 30"), std::string::npos);
        }
    }
    session_.options.redirect = 1;
}

TEST_F(TransferTest, NoPasswordInAReferer) {
    const std::string here = http_.substr(7);  // 127.0.0.1:port
    struct Case {
        std::string referrer;
        std::string sent;  // the Referer line, empty for none
    };
    const Case cases[] = {
        {"http://bob:s3cretPW@" + here + "/from.htm", "Referer: http://" + here + "/from.htm"},
        {"http://" + here + "/do.php?qvlogin.user=bob&pw=s3cretPW",
         "Referer: http://" + here + "/do.php"},
        {"http://" + here + "/f.php?qvpost.pw=s3cretPW", "Referer: http://" + here + "/f.php"},
        {"http://bob:s3cretPW@other.test/from.htm", ""},
        {"http://other.test/do.php?qvlogin.user=bob&pw=s3cretPW", ""},
        {"http://other.test/plain.htm", "Referer: http://other.test/plain.htm"},
    };
    Fetcher inet(session_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.referrer);
        FetchRequest request;
        request.address = http_ + "/echo";
        request.referrer = c.referrer;
        std::string path = LocalPathFor(request.address);
        ASSERT_TRUE(inet.Fetch(request, path).success);
        const std::string echo = ReadFile(path);
        EXPECT_EQ(echo.find("s3cretPW"), std::string::npos) << echo;
        if (c.sent.empty()) {
            EXPECT_EQ(echo.find("Referer"), std::string::npos) << echo;
        } else {
            EXPECT_NE(echo.find(c.sent + "\n"), std::string::npos) << echo;
        }
    }
}

TEST_F(TransferTest, LocalFilesOnlyFromALocalStart) {
    const std::string source = dir_.File("secret.txt");
    std::ofstream(source) << "local secret";
    const std::string fifo = dir_.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Were the pipe opened for reading, this writer would free it.
    std::thread writer([&] {
        std::this_thread::sleep_for(2s);
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            close(fd);
        }
    });
    struct Case {
        std::string address;
        std::string linkedFrom;
        std::string start;  // the project's start address
        bool copied;
        std::string log;
    };
    const std::string page = "file://" + dir_.File("index.htm");
    const Case cases[] = {
        {"file://" + source, "", http_ + "/", true, ""},  // a start address
        {"file://" + source, page, page, true, ""},       // a local page of a local project
        {"file://" + source, http_ + "/p.htm", page, false,
         "('Local file linked from a network page refused')"},
        {"file://" + source, page, http_ + "/", false,
         "('Local file refused: the project does not start from a local file')"},
        {"file://" + fifo, "", page, false, "('Not a regular file')"},
        {http_ + "/redirect-to?code=302&to=file://" + source, "", http_ + "/", false,
         "('Redirect to a local file or another scheme refused') - 'file://" + source},
        {http_ + "/redirect-to?code=302&to=javascript:alert(1)", "", http_ + "/", false,
         "('Redirect to a local file or another scheme refused') - 'javascript:alert(1)'"},
    };
    Fetcher inet(session_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address + " from " + c.linkedFrom);
        settings_.startUrls[0] = c.start;
        observer_.Clear();
        FetchRequest request;
        request.address = c.address;
        request.linkedFrom = c.linkedFrom;
        std::string path = InternalPath(dir_.File("copy/out.txt"));
        std::filesystem::remove(NativePath(path));
        const auto start = std::chrono::steady_clock::now();
        const FetchResult r = inet.Fetch(request, path);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
        EXPECT_EQ(r.success, c.copied) << observer_.AllLogs();
        EXPECT_EQ(std::filesystem::exists(NativePath(path)), c.copied);
        EXPECT_NE(observer_.AllLogs().find(c.log), std::string::npos) << observer_.AllLogs();
    }
    writer.join();
}

TEST_F(TransferTest, CompressedPagesAreSavedDecoded) {
    for (const bool hold : {false, true}) {
        session_.holdPages = hold;
        Fetcher inet(session_);
        std::string path;
        const FetchResult r = Fetch(inet, http_ + "/gzip/p.htm", path);
        ASSERT_TRUE(r.success) << observer_.AllLogs();
        if (hold) {
            ASSERT_TRUE(inet.HoldsPage());
            EXPECT_TRUE(inet.HeldPage().starts_with("<html><a href=\"n1.htm\">"));
            ASSERT_TRUE(inet.WriteHeldPage(path));
        }
        const std::string page = ReadFile(path);
        EXPECT_TRUE(page.starts_with("<html><a href=\"n1.htm\">")) << page.substr(0, 20);
        EXPECT_EQ(inet.Size(), page.size());
    }
}

TEST(FormatSize, Texts) {
    EXPECT_EQ(FormatSize(500), "500 bytes");
    EXPECT_EQ(FormatSize(1023), "1023 bytes");
    EXPECT_EQ(FormatSize(1024), "1.0 KB");
    EXPECT_EQ(FormatSize(1536), "1.5 KB");
    EXPECT_EQ(FormatSize(1048576), "1.0 MB");
    EXPECT_EQ(FormatSize(1073741824), "1.0 GB");
    EXPECT_EQ(FormatSize(1099511627776ull), "1.0 TB");
    EXPECT_EQ(FormatSize(0), "0 bytes");
    EXPECT_EQ(FormatSize(0, true), "unknown");
    EXPECT_EQ(FormatSize(42, false, true), "42%");
}

}  // namespace
}  // namespace qv::test
