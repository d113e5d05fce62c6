// The log, the report and the size texts, apart from a download.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "contents/DownloadLog.h"
#include "contents/FormatSize.h"
#include "support/TempDir.h"

namespace qv {
namespace {

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FormatSize, UnitBoundaries) {
    const struct {
        std::uint64_t size;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},
        {1023, "1023 bytes"},
        {1024, "1.0 KB"},
        {1048575, "1024.0 KB"},  // rounds up within its unit
        {1048576, "1.0 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.0 GB"},
        {1099511627775ull, "1024.0 GB"},
        {1099511627776ull, "1.0 TB"},
        {1125899906842624ull, "1.0 PB"},
        {~0ull, "16.0 EB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatSize(c.size), c.text) << c.size;
    }
}

TEST(LogText, DatesMasksAndEscapes) {
    setenv("TZ", "UTC", 1);
    tzset();
    const std::time_t t = 1773065109;  // 14:05:09 UTC, March 9, 2026
    EXPECT_EQ(DateText(t, true, true), "14:05:09, March 9, 2026");
    EXPECT_EQ(DateText(t, false, true), "14:05, March 9, 2026");
    EXPECT_EQ(DateText(t, true, false), "2:05:09 PM, March 9, 2026");
    EXPECT_EQ(DateText(t - 14 * 3600, false, false), "12:05 AM, March 9, 2026");
    EXPECT_EQ(DateText(t - 2 * 3600, false, false), "12:05 PM, March 9, 2026");

    const struct {
        const char* text;
        const char* masked;
    } masks[] = {
        {" Error (HTTP code 404) - 'http://bob:s3cret@a.test/x.htm'",
         " Error (HTTP code 404) - 'http://bob:***@a.test/x.htm'"},
        {"ftp://bob@a.test/", "ftp://bob@a.test/"},  // no password
        {"http://a.test/a@b.htm", "http://a.test/a@b.htm"},
        {"'http://a.test/login?qvlogin.user=bob&pass=s%26cret&keep=1' x",
         "'http://a.test/login?qvlogin.user=***&pass=***&keep=***' x"},
        {"http://a.test/form?qvpost.q=visible", "http://a.test/form?qvpost.q=visible"},
    };
    for (const auto& m : masks) {
        EXPECT_EQ(MaskSecrets(m.text), m.masked);
    }
    EXPECT_EQ(EscapeHtml("http://a.test/?a=<b>&c=\"d\"'"),
              "http://a.test/?a=&lt;b&gt;&amp;c=&quot;d&quot;&#39;");
    EXPECT_EQ(EscapeHtml("caf\xc3\xa9 \xff\x01"), "caf\xc3\xa9 ??");
    EXPECT_EQ(FileNameText("../a/b\\c"), ".._a_b_c");
    EXPECT_EQ(PrintableText("http://h/\x1b[2J\x1b]0;x\x07\x7f.htm"), "http://h/?[2J?]0;x??.htm");
    // Names and titles made from an address lose its user and password.
    const struct {
        const char* text;
        const char* plain;
    } titles[] = {
        {"bob:s3cret@a.test:8080", "a.test:8080"},
        {"http://bob:s3cret@a.test/x@y.htm", "http://a.test/x@y.htm"},
        {"bob@a.test", "bob@a.test"},  // no password
        {"My Site", "My Site"},
        {"Notes: me@home", "Notes: me@home"},
        {"a.test/x:y@z", "a.test/x:y@z"},  // past the host
    };
    for (const auto& t : titles) {
        EXPECT_EQ(WithoutCredentials(t.text), t.plain);
    }
    EXPECT_EQ(FileNameText("bob:s3cret@a.test"), "a.test");
    EXPECT_EQ(DownloadReport::PathFor("/d/", "bob:pw@h"), "/d/_QVReport/h_Report.htm");
}

TEST(DownloadLogTest, PathsKeepingAndMoving) {
    test::TempDir dir;
    const std::string folder = dir.Path().string() + "/";
    EXPECT_EQ(DownloadLog::PathFor("/p/Site.qvp", folder, "T"), "/p/Site.log");
    EXPECT_EQ(DownloadLog::PathFor("/p.x/Site", folder, "T"), "/p.x/Site.log");
    EXPECT_EQ(DownloadLog::PathFor("", folder, "My Site"), folder + "My Site.log");
    EXPECT_EQ(DownloadLog::PathFor("", folder, "a/../b"), folder + "a_.._b.log");

    std::vector<std::pair<int, std::string>> panel;
    DownloadLog log([&](int kind, const std::string& text) { panel.emplace_back(kind, text); });
    const std::string path = folder + "Site.log";
    std::string error;
    for (const bool keep : {false, true}) {
        ASSERT_TRUE(log.Prepare(path, false, error)) << error;
        EXPECT_EQ(log.Write(kLogText, "first"), 1);
        ASSERT_TRUE(log.Prepare(path, keep, error)) << error;
        EXPECT_EQ(log.Write(kLogText, "second\nline\x01"), 1);
        // With the previous log kept, a line of asterisks separates the two.
        EXPECT_EQ(Read(path),
                  keep ? "first\r\n\r\n**********\r\nsecond?line?\r\n" : "second?line?\r\n");
    }
    // Bytes that are not UTF-8 and control characters cannot break the log's lines;
    // a very long address is written whole.
    const std::string longAddress = "http://a.test/" + std::string(100000, 'x');
    EXPECT_EQ(log.Write(kLogText, " Error (HTTP code 404) - '" + longAddress + "\xff\r'"), 1);
    EXPECT_NE(Read(path).find(longAddress + "?" + "?'\r\n"), std::string::npos);
    EXPECT_EQ(panel.front().first, kLogClear);
    EXPECT_EQ(panel[panel.size() - 2], std::make_pair(int(kLogText), std::string("second?line?")));

    // A log that cannot be written: one error, the entries are still shown.
    std::filesystem::create_directory(folder + "Dir.log");
    EXPECT_FALSE(log.Prepare(folder + "Dir.log", false, error));
    EXPECT_NE(error.find("Cannot write the log file"), std::string::npos) << error;
    EXPECT_EQ(log.Write(kLogText, "lost"), 0);
    EXPECT_EQ(panel.back().second, "lost");

    ASSERT_TRUE(log.Prepare(path, false, error));
    log.Write(kLogText, "moved");
    EXPECT_TRUE(log.Move(folder + "New.log"));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(Read(folder + "New.log"), "moved\r\n");
    EXPECT_EQ(log.Path(), folder + "New.log");
}

TEST(DownloadLogTest, PanelTakesTheBeginningOfALongLog) {
    test::TempDir dir;
    const std::string note = "Note: The Log File is too big to be loaded completely.";
    dir.Write("short.log", "a\r\nb\r\n");
    EXPECT_EQ(DownloadLog::LoadForPanel(dir.File("short.log")), "a\r\nb\r\n");
    const std::size_t room = DownloadLog::kPanelLimit - note.size() - 2;
    for (const std::size_t size : {room, room + 1, std::size_t{100000}}) {
        dir.Write("long.log", std::string(size, 'x'));
        const std::string text = DownloadLog::LoadForPanel(dir.File("long.log"));
        if (size == room) {
            EXPECT_EQ(text, std::string(room, 'x'));
        } else {
            EXPECT_EQ(text, std::string(room, 'x') + "\r\n" + note);
            EXPECT_EQ(text.size(), DownloadLog::kPanelLimit);
        }
    }
    EXPECT_EQ(DownloadLog::LoadForPanel(dir.File("none.log")), "");
}

TEST(LogText, Entries) {
    setenv("TZ", "UTC", 1);
    tzset();
    LogEntryFacts facts;
    facts.now = 1773065109;
    facts.files = 13;
    facts.bytes = 1536;
    const std::string date = DateText(facts.now, true);
    EXPECT_EQ(LogEntryText(kLogStarted, facts), "Download is Started (" + date + ")\r\n");
    EXPECT_EQ(LogEntryText(kLogCompleted, facts), "\r\nDownload is Completed (" + date + ")");
    EXPECT_EQ(LogEntryText(kLogSummary, facts),
              "\r\nSummary:\r\n Number of Files: 13        Total Size: 1.5 KB");
    facts.preview = true;
    facts.limitReason = 2;
    EXPECT_EQ(LogEntryText(kLogStopped, facts),
              "\r\nPreview is Stopped (" + date + ") - Total Time exceeded the limit");
}

TEST(DownloadReportTest, RowsAreSafeHtml) {
    DownloadReport::Row row;
    row.error = true;
    row.code = 404;
    row.address = "http://a.test/<script>alert(1)</script>?qvlogin.pw=x";
    const std::string error = DownloadReport::RowText(row);
    EXPECT_EQ(error,
              "<TR class=\"data\" id=\"error\">\r\n"
              "<TD><CENTER><FONT COLOR=#FF0000>Error 404</FONT></CENTER></TD>\r\n"
              "<TD>http://a.test/&lt;script&gt;alert(1)&lt;/script&gt;?qvlogin.pw=***</TD>\r\n"
              "<TD><CENTER>&nbsp;</CENTER></TD>\r\n"
              "<TD><CENTER>0 bytes</CENTER></TD>\r\n"
              "<TD><CENTER>&nbsp;</CENTER></TD>\r\n"
              "<TD><CENTER>&nbsp;</CENTER></TD>\r\n"
              "</TR>\r\n\r\n");
    const struct {
        bool error;
        int code, result;
        const char* id;
        const char* status;
    } kinds[] = {
        {false, 0, 0, "downloaded", "Downloaded"}, {false, 0, 1, "skipped", "Skipped"},
        {false, 0, 2, "unchanged", "Unchanged"},   {false, 0, 8, "cache", "From cache"},
        {true, 0, 0, "downloaded", "Downloaded"},  // an error without a code
    };
    for (const auto& k : kinds) {
        row.error = k.error;
        row.code = k.code;
        row.result = k.result;
        const std::string text = DownloadReport::RowText(row);
        EXPECT_NE(text.find(std::string("id=\"") + k.id + "\""), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("<CENTER>") + k.status + "</CENTER>"), std::string::npos);
    }
}

}  // namespace
}  // namespace qv
