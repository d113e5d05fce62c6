// The statistics model of a running download, driven by events and a clock.
#include <gtest/gtest.h>

#include <string>

#include "engine/DownloadStatistics.h"

namespace qv {
namespace {

DownloadEvent Counters(int downloaded, int total, int filtered, int failed) {
    DownloadEvent e;
    e.mask = kEventDownloadedCount | kEventTotalCount | kEventFilteredCount | kEventFailedCount;
    e.downloadedCount = std::to_string(downloaded);
    e.totalCount = std::to_string(total);
    e.filteredCount = std::to_string(filtered);
    e.failedCount = std::to_string(failed);
    return e;
}

DownloadEvent ClockEvent(std::int64_t value) {
    DownloadEvent e;
    e.mask = kEventClock;
    e.clock = value;
    return e;
}

class StatisticsTest : public testing::Test {
  protected:
    std::int64_t now_ = 1000;
    DownloadStatistics stats_{[this] { return now_; }};
};

TEST_F(StatisticsTest, SpeedsAndTimes) {
    stats_.HandleEvent(ClockEvent(-1));
    EXPECT_TRUE(stats_.ClockRunning());
    EXPECT_EQ(stats_.CurrentSpeedText(), " 0.0 KB/sec");
    EXPECT_EQ(stats_.AverageSpeedText(), " 0.0 KB/sec");  // no whole second yet
    stats_.HandleEvent(ClockEvent(4096));
    stats_.HandleEvent(ClockEvent(4096));
    ++now_;
    stats_.Tick();
    EXPECT_EQ(stats_.CurrentSpeedText(), " 8.0 KB/sec");
    // A second without bytes halves the speed shown instead of dropping it to 0.
    ++now_;
    stats_.Tick();
    EXPECT_EQ(stats_.CurrentSpeedText(), " 4.0 KB/sec");
    EXPECT_EQ(stats_.AverageSpeedText(), " 4.0 KB/sec");  // 8 KB in 2 s
    EXPECT_EQ(stats_.SpeedPlot().size(), 2u);
    EXPECT_EQ(stats_.ElapsedText(), "0:00:02");

    // 90,061 s: a day, an hour, a minute and a second; hours within the day.
    now_ = 1000 + 90061;
    stats_.Tick();
    EXPECT_EQ(stats_.ElapsedText(), "1:01:01");
    EXPECT_EQ(ClockText(90061), "1:01:01");
    EXPECT_EQ(ClockText(3599), "0:59:59");

    stats_.HandleEvent(ClockEvent(-2));
    EXPECT_FALSE(stats_.ClockRunning());
    ++now_;
    stats_.Tick();  // stopped: the last values stay
    EXPECT_EQ(stats_.ElapsedText(), "1:01:01");
}

TEST_F(StatisticsTest, RemainingTime) {
    const struct {
        bool limit;
        int maxFiles, done, total, filtered, failed;
        std::int64_t elapsed, remaining;
    } cases[] = {
        {false, 0, 50, 200, 0, 0, 100, 75},    // a quarter done after 100 s
        {false, 0, 30, 200, 10, 10, 100, 75},  // filtered and failed files count as done
        {true, 100, 50, 200, 0, 0, 100, 50},   // the file limit is the total
        {false, 0, 0, 0, 0, 0, 100, 1},        // no total: 1
        {false, 0, 200, 200, 0, 0, 100, 1},    // all done: at least 1
        {false, 0, 250, 200, 0, 0, 100, 1},
    };
    for (const auto& c : cases) {
        now_ = 1000;
        stats_.SetFileLimit(c.limit, c.maxFiles);
        stats_.HandleEvent(ClockEvent(-1));
        stats_.HandleEvent(Counters(c.done, c.total, c.filtered, c.failed));
        now_ += c.elapsed;
        stats_.Tick();
        EXPECT_EQ(stats_.Remaining(), c.remaining) << c.done << "/" << c.total;
    }
    EXPECT_EQ(stats_.RemainingText(), "0:00:01");
}

TEST_F(StatisticsTest, CountersAndWorkerLines) {
    DownloadEvent e = Counters(3, 10, 1, 2);
    e.mask |= kEventStatusText | kEventSessionBytes | kEventProjectBytes;
    e.statusText = "Downloading...";
    e.sessionBytes = "1.5 KB";
    e.projectBytes = "3.0 KB";
    stats_.HandleEvent(e);
    EXPECT_EQ(stats_.Downloaded(), "3");
    EXPECT_EQ(stats_.Total(), "10");
    EXPECT_EQ(stats_.FilteredOut(), "1");
    EXPECT_EQ(stats_.Failed(), "2");
    EXPECT_EQ(stats_.Status(), "Downloading...");
    EXPECT_EQ(stats_.SessionBytes(), "1.5 KB");
    EXPECT_EQ(stats_.ProjectBytes(), "3.0 KB");

    DownloadEvent line;
    line.mask = kEventAddress | kEventSizeText | kEventStatusWord;
    line.slot = 4;
    line.address = "http://a.test/x.htm";
    line.sizeText = "2 KB";
    line.statusText = "Connecting...";
    stats_.HandleEvent(line);
    line.mask = kEventStatusWord;  // only the status word changes
    line.address.clear();
    line.statusText = "50 %";
    stats_.HandleEvent(line);
    ASSERT_EQ(stats_.Lines().size(), 5u);
    EXPECT_EQ(stats_.Lines()[4].address, "http://a.test/x.htm");
    EXPECT_EQ(stats_.Lines()[4].size, "2 KB");
    EXPECT_EQ(stats_.Lines()[4].status, "50 %");

    line.slot = 100;  // above the last line: nothing
    stats_.HandleEvent(line);
    EXPECT_EQ(stats_.Lines().size(), 5u);

    DownloadEvent start;  // a new session clears the lines
    start.mask = kEventStatusText;
    start.sessionStart = true;
    stats_.HandleEvent(start);
    EXPECT_TRUE(stats_.Lines().empty());
    EXPECT_EQ(stats_.RemainingText(), "0:00:00");
}

TEST(ColumnText, DropsLeadingFolders) {
    const auto within = [](std::size_t n) {
        return [n](std::string_view t) { return t.size() <= n; };
    };
    EXPECT_EQ(ColumnText("http://a.test/x/y/z.htm", within(40), "index.html"), "a.test/x/y/z.htm");
    EXPECT_EQ(ColumnText("http://a.test/x/y/z.htm", within(10), "index.html"), "../y/z.htm");
    EXPECT_EQ(ColumnText("http://a.test/x/y/z.htm", within(3), "index.html"), "../z.htm");
    EXPECT_EQ(ColumnText("http://a.test/x/", within(40), "index.html"), "a.test/x");
    EXPECT_EQ(ColumnText("", within(40), "index.html"), "index.html");
}

}  // namespace
}  // namespace qv
