// One address into one file over HTTP(S): status words, types and names,
// statuses, limits, updates, the cache, certificates, speed and connections.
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

#include "base/StringTable.h"
#include "contents/FormatSize.h"
#include "engine/TransferTestSupport.h"
#include "engine/UrlCache.h"
#include "support/ClosedPort.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;

// The test expects one successful fetch to report kFetched and a Size of 3000, and to store the
// server's modification time both as the local file's modification time and in LastModified. It
// also expects kGroupArchive for this address and exactly the two status words shown, in that
// order.
TEST_F(TransferTest, FetchesAFileWithItsTimeAndStatusWords) {
    Fetcher inet(session_);
    ASSERT_TRUE(inet.OpenSession());
    std::string path;
    // Fetch fills path with the local file it wrote, and the checks below read that file. The path
    // is cleared before the second fetch, so it does not carry the first file's name into it.
    const FetchResult r = Fetch(inet, http_ + "/file/3000/data.zip", path);
    ASSERT_TRUE(r.success) << observer_.AllLogs();
    EXPECT_EQ(inet.Outcome(), kFetched);
    EXPECT_EQ(inet.Size(), 3000u);
    // Pattern(n) is the body the test server sends for /file/n, so the saved file must match it
    // byte for byte.
    EXPECT_EQ(ReadFile(path), Pattern(3000));
    EXPECT_EQ(MTime(path), 1420070400);
    EXPECT_EQ(inet.LastModified(), 1420070400);
    EXPECT_EQ(r.fileType, kGroupArchive);
    EXPECT_EQ(observer_.words, (std::vector<std::string>{"Opening...", "Downloading..."}));

    // A blank in an address is sent escaped, as a browser sends it.
    path.clear();
    // The same Fetcher is reused after a successful fetch, and this second body of 30 bytes must
    // also arrive whole.
    EXPECT_TRUE(Fetch(inet, http_ + "/file/30/sp ace.zip", path).success) << observer_.AllLogs();
    EXPECT_EQ(ReadFile(path), Pattern(30));
}

TEST_F(TransferTest, AFileTheDiskCutsShortIsNotASuccess) {
    // The whole body fits the write buffer, so the disk refuses it only when
    // the file closes: in a child whose files may not grow past 1 KB.
    const pid_t child = fork();
    // The limit and the ignored SIGXFSZ apply only to this child process, so the test runner's own
    // files are unaffected. With SIGXFSZ ignored, a write past the limit fails with an error
    // instead of killing the process.
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        // The soft and hard limits are both 1024 bytes, so the 3000-byte body cannot be written in
        // full.
        rlimit limit{1024, 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        Fetcher inet(session_);
        std::string path;
        const bool opened = inet.OpenSession();
        const FetchResult r = Fetch(inet, http_ + "/file/3000/data.zip", path);
        // Only the exit code reaches the parent, so the child checks for the logged write error
        // itself rather than through test assertions.
        const bool reported = observer_.AllLogs().find(" Error writing file") != std::string::npos;
        // Exit 0 requires all four conditions: the session opened, the fetch failed, the write
        // error was logged, and the session's stop was triggered. _exit skips the exit handlers of
        // the copied process.
        _exit(opened && !r.success && reported && session_.stop.Stopped() ? 0 : 1);
    }
    int status = 0;
    // The test passes only on a normal exit with code 0, so a crash or a signal in the child also
    // fails it.
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Each query asks the test server for a Content-Type, and the case fixes the file group, the
// handling and the end of the local name. In the expected names '?' appears as '^' and an encoded
// slash as '_', while an encoded '+' stays '+'.
TEST_F(TransferTest, ContentTypeDecidesTypeAndName) {
    struct Case {
        std::string path;
        int fileType;
        int handling;
        std::string ending;  // of the local path
    };
    // The png, html and pdf types add their extension after the name. The last two cases keep
    // their own .bin and .gif, yet svg+xml still counts as an image and rss+xml as a page.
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
    // No OpenSession call comes before these fetches; the cases expect Fetch to work on a freshly
    // built Fetcher.
    Fetcher inet(session_);
    for (const Case& c : cases) {
        std::string path;
        const FetchResult r = Fetch(inet, http_ + c.path, path);
        ASSERT_TRUE(r.success) << c.path << observer_.AllLogs();
        EXPECT_EQ(r.fileType, c.fileType) << c.path;
        EXPECT_EQ(r.handling, c.handling) << c.path;
        // ends_with ignores whatever folder the download directory puts in front of the name.
        EXPECT_TRUE(path.ends_with(c.ending)) << c.path << " -> " << path;
        // Being named is not enough: the file must really exist on disk.
        EXPECT_TRUE(std::filesystem::exists(NativePath(path))) << path;
    }
}

// The suggested name carries three encoded '../' steps. The file must still land directly in dir_,
// keeping only the last part of the name.
TEST_F(TransferTest, DispositionNameNeverLeavesTheDownloadFolder) {
    Fetcher inet(session_);
    std::string path;
    const FetchResult r =
        Fetch(inet, http_ + "/disposition?name=..%2F..%2F..%2Fevil.pdf&size=10", path);
    ASSERT_TRUE(r.success) << observer_.AllLogs();
    EXPECT_EQ(r.fileType, kGroupDocument);
    // weakly_canonical resolves '..' even where later parts do not exist, so a path that climbed
    // out would show a different parent.
    const auto native = std::filesystem::weakly_canonical(NativePath(path));
    EXPECT_EQ(native.parent_path(), std::filesystem::weakly_canonical(dir_.Path()));
    EXPECT_TRUE(path.ends_with("evil.pdf")) << path;
}

// A 500 before the last attempt asks for a retry and logs nothing; on the last attempt it is
// logged. A 404 never asks for a retry and is always logged. A 206 answering a request without a
// range counts as a retryable failure.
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
        // The fourth argument marks the last attempt, and that decides whether a retryable failure
        // is logged.
        const FetchResult r = Fetch(inet, http_ + c.path, path, c.lastAttempt);
        EXPECT_FALSE(r.success) << c.path;
        EXPECT_EQ(r.retryWanted, c.retry) << c.path;
        // On these failures ErrorCode and HttpStatus both carry the HTTP status.
        EXPECT_EQ(inet.ErrorCode(), c.errorCode) << c.path;
        EXPECT_EQ(inet.HttpStatus(), c.errorCode) << c.path;
        if (c.logged) {
            // The comparison is exact, so no other text may be logged for the failure.
            EXPECT_EQ(observer_.AllLogs(), " Error (HTTP code " + std::to_string(c.errorCode) +
                                               ") - '" + http_ + c.path + "'\n");
        } else {
            EXPECT_EQ(observer_.AllLogs(), "");
        }
    }
}

// A language file's text of the HTTP error reaches the log, its parts put in.
TEST_F(TransferTest, TheHttpErrorIsLoggedInTheLanguageFileText) {
    // The text source answers only number 55504 and gives nullopt for every other number. The
    // expected log shows %d filled with 404 and %s with the address.
    struct Translated {
        Translated() {
            SetStringSource([](int number) -> std::optional<std::string> {
                if (number == 55504) {
                    return " Fehler (HTTP-Code %d) - '%s'";
                }
                return std::nullopt;
            });
        }
        // Resetting in the destructor stops the override from reaching later tests, even when an
        // assertion returns early.
        ~Translated() { SetStringSource({}); }
    } translated;
    Fetcher inet(session_);
    std::string path;
    EXPECT_FALSE(Fetch(inet, http_ + "/status/404", path).success);
    EXPECT_EQ(observer_.AllLogs(), " Fehler (HTTP-Code 404) - '" + http_ + "/status/404'\n");
}

TEST_F(TransferTest, ConnectionFailuresWantARetry) {
    Fetcher inet(session_);
    // ClosedPort supplies a loopback port for the connection attempt, which the test expects to
    // fail.
    const std::string address = "http://127.0.0.1:" + std::to_string(test::ClosedPort()) + "/x.htm";
    // A connection failure wants a retry on both attempts, but only the last attempt writes a log
    // entry.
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

TEST_F(TransferTest, UpdateMethods) {
    Fetcher inet(session_);
    std::string path;
    // This first fetch creates the local file that the later update methods compare against.
    ASSERT_TRUE(Fetch(inet, http_ + "/file/800/u.zip", path).success);

    // "When Changed": same time and size: unchanged.
    observer_.Clear();
    // Fetching the same address again, with path still naming the earlier file, must give kKept
    // and end with the status word "Unchanged".
    ASSERT_TRUE(Fetch(inet, http_ + "/file/800/u.zip", path).success);
    EXPECT_EQ(inet.Outcome(), kKept);
    EXPECT_EQ(observer_.words.back(), "Unchanged");
    // Another time on the server: fetched again.
    ASSERT_TRUE(Fetch(inet, http_ + "/file/800/u.zip?lm=1500000000", path).success);
    EXPECT_EQ(inet.Outcome(), kFetched);

    // "Never": an existing file stays, whatever the server has.
    settings_.updateMethod = 2;
    // Four bytes replace the saved file, so under "Never" its content must survive a fetch of a
    // 900-byte file.
    std::ofstream(NativePath(path)) << "mine";
    ASSERT_TRUE(Fetch(inet, http_ + "/file/900/u.zip?lm=1", path).success);
    EXPECT_EQ(inet.Outcome(), kKept);
    EXPECT_EQ(ReadFile(path), "mine");
    // "Always".
    settings_.updateMethod = 1;
    // Under "Always" the file is fetched again even though nothing on the server changed.
    ASSERT_TRUE(Fetch(inet, http_ + "/file/800/u.zip", path).success);
    EXPECT_EQ(inet.Outcome(), kFetched);
}

TEST_F(TransferTest, SizeAndDiskLimits) {
    settings_.limitMaxFileSize = 1;
    settings_.maxFileSize = 1000;
    settings_.limitMinFileSize = 1;
    settings_.minFileSize = 100;
    // Recompile runs after the limits change and before the Fetcher is built.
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
        // success is true only when the outcome is kFetched.
        EXPECT_EQ(r.success, c.outcome == kFetched) << c.path;
        EXPECT_EQ(inet.RefusalReason(), c.reason) << c.path;
        if (!c.log.empty()) {
            EXPECT_EQ(observer_.AllLogs(), " File '" + http_ + c.path + "' " + c.log + "\n");
        }
    }
    // projectBytes of 2000 already exceeds the maxDiskSpace of 1000. A 500-byte file that passes
    // both size limits is therefore still not fetched.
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
    // The cached copy is 700 'c' bytes. A saved file holding those bytes, rather than
    // Pattern(700), proves the data came from the cache.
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
    // The same 700-byte copy is stored under an address whose server reports 701 bytes. The size
    // mismatch forces a network fetch.
    ASSERT_TRUE(cache.Store(http_ + "/file/701/d.zip", source, 1420070400));
    ASSERT_TRUE(Fetch(inet, http_ + "/file/701/d.zip", other).success);
    EXPECT_EQ(inet.Outcome(), kFetched);

    // In preview mode the fetch succeeds and reports kKept, yet no file is written.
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

    // Each options change below is followed by a new Fetcher. With caFile cleared, the fetch must
    // fail and the log must mention a certificate.
    session_.options.caFile.clear();  // the system's trust only
    Fetcher strict(session_);
    observer_.Clear();
    path.clear();
    const FetchResult r = Fetch(strict, https_ + "/file/100/t.zip", path);
    EXPECT_FALSE(r.success);
    EXPECT_NE(observer_.AllLogs().find("certificate"), std::string::npos) << observer_.AllLogs();

    // With ignoreCertErrors set to 1, the same server is fetched successfully.
    session_.options.ignoreCertErrors = 1;
    Fetcher lax(session_);
    path.clear();
    EXPECT_TRUE(Fetch(lax, https_ + "/file/100/u.zip", path).success) << observer_.AllLogs();
}

TEST_F(TransferTest, ConnectionIsKeptAcrossFetches) {
    Fetcher inet(session_);
    std::string count;
    ASSERT_TRUE(inet.GetToText(http_ + "/connections", count));
    // before already counts the first request's own connection. The difference therefore covers
    // one connection for the five fetches plus one for the second request, which gives 2.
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
    // 3072 bytes take three reads, and 3 × 190 ms = 570 ms, which clears the 500 ms bound with
    // some margin.
    ASSERT_TRUE(Fetch(inet, http_ + "/file/3072/slow.zip", path).success);
    // 1 KB a read, 190 ms after each read.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_EQ(ReadFile(path), Pattern(3072));
}

TEST_F(TransferTest, SizesPastFourGigabytes) {
    settings_.limitMaxFileSize = 1;
    // The size limit is 1048576 bytes, that is 1.0 MB in FormatSize terms.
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
        // Over a copy of an earlier download (written beside it): nothing of it stays.
        std::filesystem::create_directories(std::filesystem::path(NativePath(path)).parent_path());
        std::ofstream(NativePath(path)) << "an earlier copy";
        EXPECT_FALSE(Fetch(inet, http_ + "/raw/" + name, path).success);
        EXPECT_EQ(inet.Outcome(), kNotFetched);
        // After the second refusal, no ".qvpart" file may remain beside the earlier copy.
        EXPECT_FALSE(std::filesystem::exists(NativePath(path) + ".qvpart")) << path;
    }
}

TEST_F(TransferTest, CompressedPagesAreSavedDecoded) {
    // The page is served compressed. In both modes the saved file must hold the decoded page, and
    // Size must equal its decoded length.
    for (const bool hold : {false, true}) {
        session_.holdPages = hold;
        Fetcher inet(session_);
        std::string path;
        const FetchResult r = Fetch(inet, http_ + "/gzip/p.htm", path);
        ASSERT_TRUE(r.success) << observer_.AllLogs();
        // When pages are held, the page stays in memory until WriteHeldPage writes it to path, so
        // the file is read only after that call.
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

// Below 1024 the size is printed as plain bytes. From 1024 up it is divided by 1024 per step with
// one decimal, so 1536 / 1024 prints "1.5 KB". The second argument turns 0 into "unknown", and the
// third prints the value as a percentage.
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
