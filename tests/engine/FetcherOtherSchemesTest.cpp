// FTP files and listings, file: copies, and the requests outside the download.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/TransferTestSupport.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;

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
    // A text is whole and within its limit, or none: servers that cut it, lie
    // about its length, send more than asked for or redirect to a local file.
    const struct {
        std::string path;
        std::size_t limit;
    } refused[] = {
        {"/short/1000", 4096},
        {"/raw/badchunk", 4096},
        {"/raw/cutchunk", 4096},
        {"/raw/negative", 4096},
        {"/raw/chunked2m", 1 << 20},
        {"/file/5000/t.txt", 1000},
        {"/redirect-to?to=file:///etc/passwd", 4096},
    };
    for (const auto& r : refused) {
        std::string got;
        EXPECT_FALSE(inet.GetToText(http_ + r.path, got, r.limit)) << r.path;
    }
    std::uint64_t received = 0;
    const std::string file = InternalPath(dir_.File("got/file.bin"));
    ASSERT_TRUE(inet.GetToFile(http_ + "/redirect/2", file, received));
    EXPECT_EQ(ReadFile(file), "<html>end</html>");
    EXPECT_EQ(received, 16u);
}

}  // namespace
}  // namespace qv::test
