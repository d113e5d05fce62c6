// The schedule: its store section, the due rules of each interval on a clock
// the test sets, and the order in which entries start and finish.
#include "app/Schedule.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <cstdlib>
#include <ctime>

#include "support/TempDir.h"

namespace qv {
namespace {

// Local time is UTC for these tests.
const int kUtc = [] {
    setenv("TZ", "UTC", 1);
    tzset();
    return 0;
}();

std::int64_t At(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<std::int64_t>(timegm(&t));
}

ScheduleEntry Entry(int interval, int hour, int minute = 0, int second = 0,
                    const std::string& file = "/p/a.qvp") {
    ScheduleEntry e;
    e.projectFile = file;
    e.interval = interval;
    e.hour = hour;
    e.minute = minute;
    e.second = second;
    return e;
}

TEST(Schedule, StoreSection) {
    test::TempDir dir;
    QSettings store(QString::fromStdString((dir.Path() / "q.ini").string()), QSettings::IniFormat);
    Schedule written;
    for (int i = 0; i < 8; ++i) {
        ScheduleEntry e = Entry(kScheduleYearly, 23, 59, 58, "/p/" + std::to_string(i) + ".qvp");
        e.day = 30;
        e.weekday = 6;
        e.month = 11;
        e.autoDisconnect = 1;
        e.autoShutdown = i % 2;
        written.Entries().push_back(e);
    }
    written.Save(store);
    EXPECT_EQ(store.value("Schedule/Data01").toUInt(), 4u | 30u << 8 | 6u << 16 | 11u << 24);
    EXPECT_EQ(store.value("Schedule/Time01").toUInt(), 58u | 59u << 8 | 23u << 16);
    EXPECT_EQ(store.value("Schedule/Other02").toUInt(), 1u | 1u << 8);
    Schedule read;
    read.Load(store);
    ASSERT_EQ(read.Entries().size(), 8u);
    EXPECT_EQ(read.Entries()[7].projectFile, "/p/7.qvp");
    EXPECT_EQ(read.Entries()[1].autoShutdown, 1);
    EXPECT_EQ(read.Entries()[0].month, 11);

    // Three written over eight: the rest stays in the store, unread.
    written.Entries().resize(3);
    written.Save(store);
    read.Load(store);
    EXPECT_EQ(read.Entries().size(), 3u);
    EXPECT_EQ(store.value("Schedule/FieName08").toString(), "/p/7.qvp");

    // No count, or one past the limit.
    store.setValue("Schedule/ProjectQuant", 0);
    read.Load(store);
    EXPECT_TRUE(read.Entries().empty());
    store.setValue("Schedule/ProjectQuant", 500);
    read.Load(store);
    EXPECT_EQ(read.Entries().size(), 100u);
}

TEST(Schedule, DueRulesOfEachInterval) {
    // Wednesday 2026-04-15.
    struct Case {
        const char* name;
        ScheduleEntry entry;
        std::int64_t now;
        bool due;
    };
    ScheduleEntry weekly = Entry(kScheduleWeekly, 10);
    weekly.weekday = 3;
    ScheduleEntry otherDay = weekly;
    otherDay.weekday = 4;
    ScheduleEntry monthly = Entry(kScheduleMonthly, 10);
    monthly.day = 14;
    ScheduleEntry day31 = Entry(kScheduleMonthly, 10);
    day31.day = 30;
    ScheduleEntry yearly = Entry(kScheduleYearly, 10);
    yearly.day = 14;
    yearly.month = 3;
    const Case cases[] = {
        {"daily at its time", Entry(kScheduleDaily, 10), At(2026, 4, 15, 10, 0, 0), true},
        {"daily 5 s late", Entry(kScheduleDaily, 10), At(2026, 4, 15, 10, 0, 5), true},
        {"daily 6 s late", Entry(kScheduleDaily, 10), At(2026, 4, 15, 10, 0, 6), false},
        {"daily early", Entry(kScheduleDaily, 10), At(2026, 4, 15, 9, 59, 59), false},
        {"weekly on its day", weekly, At(2026, 4, 15, 10, 0, 2), true},
        {"weekly on another day", otherDay, At(2026, 4, 15, 10, 0, 2), false},
        {"monthly on its day", monthly, At(2026, 4, 15, 10, 0, 1), true},
        {"monthly on another day", monthly, At(2026, 4, 16, 10, 0, 1), false},
        // April has no 31st: the day runs into May and never comes in April.
        {"day 31 in April", day31, At(2026, 4, 30, 10, 0, 1), false},
        {"day 31 in May", day31, At(2026, 5, 31, 10, 0, 1), true},
        {"yearly on its date", yearly, At(2026, 4, 15, 10, 0, 0), true},
        {"yearly a month later", yearly, At(2026, 5, 15, 10, 0, 0), false},
        {"disabled", Entry(kScheduleDisabled, 10), At(2026, 4, 15, 10, 0, 0), false},
        {"no project file", Entry(kScheduleDaily, 10, 0, 0, ""), At(2026, 4, 15, 10, 0, 0), false},
    };
    for (const Case& c : cases) {
        Schedule s;
        s.Entries().push_back(c.entry);
        EXPECT_EQ(s.Tick(c.now) == 0, c.due) << c.name;
    }
}

// Two entries due at the same second: the first starts, the second a second
// later, which ends the first's run uncounted; a run that ends within the
// window does not start again.
TEST(Schedule, StartsOneEntryATickAndReArmsAfterTheWindow) {
    Schedule s;
    s.Entries().push_back(Entry(kScheduleDaily, 10, 0, 0, "/p/a.qvp"));
    s.Entries().push_back(Entry(kScheduleDaily, 10, 0, 0, "/p/b.qvp"));
    EXPECT_TRUE(s.TickNeeded());
    const std::int64_t ten = At(2026, 4, 15, 10, 0, 0);
    EXPECT_EQ(s.Tick(ten), 0);
    EXPECT_EQ(s.Tick(ten + 1), 1);
    EXPECT_EQ(s.Entries()[0].runState, kScheduleFinished);
    EXPECT_EQ(s.Entries()[0].runCount, 0);
    EXPECT_EQ(s.Current(), &s.Entries()[1]);
    s.FinishCurrent(kScheduleFinished);
    EXPECT_EQ(s.Entries()[1].runCount, 1);
    EXPECT_EQ(s.Tick(ten + 2), -1);  // both finished within the window
    EXPECT_FALSE(s.TickNeeded());
    EXPECT_EQ(s.Tick(ten + 86400), 0);  // the next day, re-armed
}

// Every hour from the tick's start; one firing restarts the count of all.
TEST(Schedule, EveryCountsFromTheTicksStart) {
    const std::int64_t ten = At(2026, 4, 15, 10, 0, 0);
    Schedule s(ten);
    s.Entries().push_back(Entry(kScheduleEvery, 1));
    s.Entries().push_back(Entry(kScheduleEvery, 0, 0, 0));  // no length: never
    s.StartTicking(ten);
    EXPECT_EQ(s.Tick(ten + 3599), -1);
    EXPECT_EQ(s.Tick(ten + 3600 + 3), 0);
    s.FinishCurrent(kScheduleFinished);
    EXPECT_TRUE(s.TickNeeded());
    EXPECT_EQ(s.Tick(ten + 7200), -1);  // counted from the firing at 11:00:03
    EXPECT_EQ(s.Tick(ten + 7203), 0);
}

// An entry following the one above it runs once after each of its runs.
TEST(Schedule, FollowingPreviousCatchesUpRunByRun) {
    Schedule s;
    s.Entries().push_back(Entry(kScheduleDaily, 10, 0, 0, "/p/a.qvp"));
    s.Entries().push_back(Entry(kScheduleFollowingPrevious, 0, 0, 0, "/p/b.qvp"));
    const std::int64_t ten = At(2026, 4, 15, 10, 0, 0);
    EXPECT_EQ(s.Tick(ten), 0);
    EXPECT_EQ(s.Tick(ten + 1), -1);  // the first still runs
    s.FinishCurrent(kScheduleFinished);
    EXPECT_EQ(s.Tick(ten + 2), 1);
    s.FinishCurrent(kScheduleFinished);
    EXPECT_EQ(s.Tick(ten + 3), -1);  // caught up
    // A following entry first in the list never comes due.
    Schedule first;
    first.Entries().push_back(Entry(kScheduleFollowingPrevious, 0));
    EXPECT_EQ(first.Tick(ten), -1);
}

}  // namespace
}  // namespace qv
